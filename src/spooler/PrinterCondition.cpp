/*
 * Turns printer-state-reasons keywords into the words a front desk reads. DescribePrinterReasons
 * splits each keyword from its severity suffix and looks it up in a fixed table that says whether
 * it stops the printer. It then sorts the matches into table order and files each entry's words
 * once, as blocking or advisory. DescribeQueue adds a paused queue as one more reason,
 * ReadPrinterConditions asks the spooler and joins the words, and PrinterStatusLine appends them
 * to an activity line unless that line already ends with them.
 */
#include "spooler/PrinterCondition.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "spooler/Spooler.h"

namespace {

// BySeverity blocks only for an error, which includes a keyword with no suffix; Always blocks
// whatever the suffix; Never never blocks.
enum class Blocks { BySeverity, Always, Never };

struct Condition {
    std::string_view keyword;  // without its severity suffix
    const char* words;
    Blocks blocks;
};

// In the order a clerk should read them: what stops the printer first. Several keywords share
// their words (a cover is a door to the clerk); the words appear once.
constexpr Condition kConditions[] = {
    {"offline", "打印机离线", Blocks::Always},
    {"paused", "打印机已暂停", Blocks::Always},
    {"media-empty", "打印机缺纸", Blocks::BySeverity},
    {"media-needed", "打印机缺纸", Blocks::BySeverity},
    {"media-jam", "打印机卡纸", Blocks::BySeverity},
    {"door-open", "打印机盖板打开", Blocks::BySeverity},
    {"cover-open", "打印机盖板打开", Blocks::BySeverity},
    {"interlock-open", "打印机盖板打开", Blocks::BySeverity},
    {"input-tray-missing", "纸盒未装好", Blocks::BySeverity},
    {"output-area-full", "出纸盒已满", Blocks::BySeverity},
    {"toner-empty", "墨粉用完", Blocks::BySeverity},
    {"marker-supply-empty", "墨粉用完", Blocks::BySeverity},
    {"toner-low", "墨粉不足", Blocks::Never},
    {"marker-supply-low", "墨粉不足", Blocks::Never},
};

enum class Severity { Error, Warning, Report };

// The keyword without its suffix, and the suffix's severity.
std::string_view splitSeverity(std::string_view reason, Severity& severity)
{
    static constexpr std::pair<std::string_view, Severity> kSuffixes[] = {
        {"-error", Severity::Error},
        {"-warning", Severity::Warning},
        {"-report", Severity::Report}};
    for (const auto& [suffix, level] : kSuffixes) {
        // The length check leaves a keyword before the suffix: a reason that is only "-error"
        // keeps its whole text and so matches no entry.
        if (reason.size() > suffix.size() && reason.ends_with(suffix)) {
            severity = level;
            return reason.substr(0, reason.size() - suffix.size());
        }
    }
    // No suffix reads as an error, so a bare "media-jam" blocks.
    severity = Severity::Error;
    return reason;
}

void addOnce(std::vector<std::string>& words, const char* word)
{
    if (std::find(words.begin(), words.end(), word) == words.end())
        words.push_back(word);
}

std::string joined(const std::vector<std::string>& first, const std::vector<std::string>& then)
{
    std::string text;
    // The separator goes only between words: blocking {A} and advisory {B} give "A、B", and two
    // empty lists give an empty string.
    for (const auto* list : {&first, &then}) {
        for (const std::string& word : *list)
            text += (text.empty() ? "" : "、") + word;
    }
    return text;
}

}  // namespace

std::string PrinterConditions::blockingText() const
{
    return joined(blocking, {});
}

std::string PrinterConditions::text() const
{
    return joined(blocking, advisory);
}

PrinterConditions DescribePrinterReasons(const std::vector<std::string>& reasons)
{
    // Table order, not the printer's: the same conditions always read the same.
    std::vector<std::pair<const Condition*, bool>> found;  // condition, blocks
    for (const std::string& reason : reasons) {
        Severity severity;
        const std::string_view keyword = splitSeverity(reason, severity);
        for (const Condition& condition : kConditions) {
            if (condition.keyword != keyword)
                continue;
            const bool blocks =
                condition.blocks == Blocks::Always ||
                (condition.blocks == Blocks::BySeverity && severity == Severity::Error);
            found.emplace_back(&condition, blocks);
        }
    }
    // Pointers into kConditions compare by their place in the array, so this sorts into table
    // order whatever order the printer gave; the bool only breaks ties for one entry reported
    // twice.
    std::sort(found.begin(), found.end());
    PrinterConditions conditions;
    for (const auto& [condition, blocks] : found) {
        if (blocks)
            addOnce(conditions.blocking, condition->words);
    }
    // A condition that also blocks is said once, as blocking.
    for (const auto& [condition, blocks] : found) {
        // Words already filed as blocking are skipped: "door-open-error" with "cover-open-warning"
        // map to the same words, so the cover is said only as blocking.
        if (!blocks && std::find(conditions.blocking.begin(), conditions.blocking.end(),
                                 condition->words) == conditions.blocking.end())
            addOnce(conditions.advisory, condition->words);
    }
    return conditions;
}

PrinterConditions DescribeQueue(const SpoolerQueue& queue)
{
    std::vector<std::string> reasons = queue.reasons;
    // A paused queue adds "paused", which always blocks; if the printer already reported it,
    // addOnce keeps its words once.
    if (queue.paused())
        reasons.push_back("paused");
    return DescribePrinterReasons(reasons);
}

std::string ReadPrinterConditions(Spooler& spooler, const std::string& printer)
{
    SpoolerQueue queue;
    // An empty printer name or an unanswered query gives the same empty text as a printer that
    // reports nothing.
    if (printer.empty() || !spooler.printerState(printer, queue))
        return {};
    return DescribeQueue(queue).text();
}

std::string PrinterStatusLine(const std::string& activity, const std::string& conditions)
{
    // An activity already ending in the separator and these conditions comes back unchanged, so
    // the conditions are not said twice.
    if (conditions.empty() || activity.ends_with("," + conditions))
        return activity;
    if (activity.empty())
        return conditions;
    return activity + "," + conditions;
}
