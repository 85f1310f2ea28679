/*
 * Keeps an append-only journal of orders and report deliveries, with one escaped, tab-separated
 * line per event in a file for each local day, and rebuilds the state from it at start. Load lists
 * the journal files, deletes those older than the keep window and feeds every complete line of the
 * rest, oldest file first, to a Replay. Replay folds orders, job ids, results and unacknowledged
 * reports; Load then seeds the order-id set and the report counter that the Append methods go on
 * from. Each Append takes the mutex and writes its line with a single O_APPEND write, syncing it
 * when the next start depends on it.
 */
#include "controller/OrderJournal.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <map>

#include "util/Clock.h"

namespace {

constexpr char kPrefix[] = "journal_";
constexpr char kSuffix[] = ".log";

std::string dayText(int64_t time)
{
    return FormatLocalTime(time, "%Y-%m-%d");
}

bool isJournalName(const std::string& name)
{
    // The name must be the prefix, ten characters for the date as dayText writes it, and the
    // suffix; the date's characters themselves are not checked.
    const size_t prefix = sizeof kPrefix - 1;
    const size_t suffix = sizeof kSuffix - 1;
    return name.size() == prefix + 10 + suffix && name.compare(0, prefix, kPrefix) == 0 &&
           name.compare(name.size() - suffix, suffix, kSuffix) == 0;
}

// When no tab is left, tab is npos, so substr takes the rest of the line. The field count is
// therefore always the number of tabs plus one: an empty line gives one empty field, and a
// trailing tab gives a last empty field.
std::vector<std::string> splitFields(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

// Only an optional leading minus followed by digits is accepted; empty text, a lone "-" and any
// other character fail and leave value untouched.
bool readNumber(const std::string& text, int64_t& value)
{
    if (text.empty() || text.size() > 19)
        return false;
    int64_t result = 0;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size())
        return false;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        result = result * 10 + (text[i] - '0');
    }
    value = text[0] == '-' ? -result : result;
    return true;
}

// The fields of a report from its number on: seq, name, "-" or "=" + argument (so that "-" itself
// survives), then the properties' names and values.
void addReportFields(std::vector<std::string>& fields, uint64_t seq, const std::string& name,
                     const std::string* argument, const PropertyMap& properties)
{
    fields.push_back(std::to_string(seq));
    fields.push_back(name);
    // The "=" marker keeps an argument that is itself "-" (written "=-") apart from a missing one
    // ("-").
    fields.push_back(argument ? "=" + *argument : "-");
    for (const auto& [key, value] : properties) {
        fields.push_back(key);
        fields.push_back(value);
    }
}

// Reads the report whose fields begin at from, as addReportFields wrote them.
bool readReport(const std::vector<std::string>& f, size_t from, JournalReport& report)
{
    int64_t seq = 0;
    // After from come seq, name and argument, then name/value pairs, so the count left must be
    // odd. For a P line of P, 7, name, -, k, v: from 1 leaves 5 fields, so it is accepted. Seq
    // must be positive because numbering starts at 1 (++m_lastSeq from 0).
    if (f.size() < from + 3 || (f.size() - from) % 2 != 1 || !readNumber(f[from], seq) || seq <= 0)
        return false;
    report.seq = static_cast<uint64_t>(seq);
    report.name = f[from + 1];
    // substr(1) drops the "=" marker; a "-" leaves argument empty.
    if (f[from + 2] != "-")
        report.argument = f[from + 2].substr(1);
    for (size_t i = from + 3; i + 1 < f.size(); i += 2)
        report.properties.emplace(f[i], f[i + 1]);
    return true;
}

// Replays one file's events onto what the files before it left.
class Replay {
public:
    // A field that fails to unescape drops the whole line. f is never empty because splitFields
    // always returns at least one field.
    void line(const std::vector<std::string>& raw)
    {
        std::vector<std::string> f;
        for (const std::string& field : raw) {
            std::string text;
            if (!OrderJournal::Unescape(field, text))
                return;
            f.push_back(std::move(text));
        }
        const std::string& kind = f[0];
        int64_t a = 0, b = 0;
        // An O line needs exactly nine fields. A second O line with an id already seen is ignored,
        // so the first one wins.
        if (kind == "O" && f.size() == 9 && readNumber(f[3], a) && readNumber(f[4], b)) {
            if (m_orderIndex.count(f[1]))
                return;
            JournalOrder order;
            order.printerKey = f[2];
            order.task.orderId = f[1];
            order.task.daySeq = static_cast<int>(a);
            order.task.createTime = b;
            order.task.title = f[5];
            order.task.contentType = f[6];
            order.task.content = f[7];
            order.task.printerName = f[8];
            m_orderIndex[f[1]] = orders.size();
            orders.push_back(std::move(order));
        } else if (kind == "R" && f.size() >= 4) {
            JournalReport report;
            const bool withReport = readReport(f, 4, report);
            if (f.size() > 4 && !withReport)
                return;
            if (JournalOrder* order = find(f[1])) {
                order->task.stage = f[2];
                order->task.detail = f[3];
                order->task.finished = 1;
            }
            if (withReport)
                keep(std::move(report));
        } else if (kind == "J" && f.size() == 3 && readNumber(f[2], a)) {
            // A job id for an order not seen is ignored.
            if (JournalOrder* order = find(f[1]))
                order->task.jobId = static_cast<int>(a);
        } else if (kind == "P") {
            JournalReport report;
            if (readReport(f, 1, report))
                keep(std::move(report));
        } else if (kind == "A" && f.size() == 2 && readNumber(f[1], a)) {
            // The report leaves the pending set, but lastSeq stays, so numbering goes on past
            // acknowledged reports. An A line for an unknown number changes nothing.
            reports.erase(static_cast<uint64_t>(a));
        }
    }

    // Orders in the order their O lines came; reports keyed by number, so iterating them gives the
    // order in which they were numbered.
    std::vector<JournalOrder> orders;
    std::map<uint64_t, JournalReport> reports;
    uint64_t lastSeq = 0;

private:
    void keep(JournalReport report)
    {
        // A later line with the same number replaces the earlier report.
        lastSeq = std::max(lastSeq, report.seq);
        reports[report.seq] = std::move(report);
    }
    JournalOrder* find(const std::string& orderId)
    {
        const auto it = m_orderIndex.find(orderId);
        // The index is kept instead of a pointer because push_back in line may move the vector's
        // elements.
        return it == m_orderIndex.end() ? nullptr : &orders[it->second];
    }
    std::map<std::string, size_t> m_orderIndex;
};

}  // namespace

OrderJournal::OrderJournal(std::string folder, const Clock& clock)
    : m_folder(std::move(folder)), m_clock(clock)
{
}

std::string OrderJournal::Escape(const std::string& field)
{
    std::string out;
    out.reserve(field.size());
    // After escaping, a field holds no tab, CR or LF, so tabs split fields and newlines split
    // lines with no ambiguity. Backslash is doubled so that a literal "\t" in the text stays apart
    // from an escaped tab.
    for (const char c : field) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

bool OrderJournal::Unescape(const std::string& field, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            out += field[i];
            continue;
        }
        // A lone backslash at the end, or any escape other than the four that Escape writes, makes
        // the field unreadable.
        if (++i == field.size())
            return false;
        switch (field[i]) {
            case '\\':
                out += '\\';
                break;
            case 't':
                out += '\t';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            default:
                return false;
        }
    }
    return true;
}

std::string OrderJournal::TodayPath() const
{
    // The clock is read on every call, so lines written after local midnight go to the new day's
    // file.
    return m_folder + "/" + kPrefix + dayText(m_clock.Now()) + kSuffix;
}

OrderJournal::Contents OrderJournal::Load()
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(m_folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (isJournalName(entry->d_name))
                names.emplace_back(entry->d_name);
        }
        closedir(dir);
    }
    // Dates in the names sort as text.
    std::sort(names.begin(), names.end());
    // The name of the file dated kKeepDays days ago. Names that sort below it are older and are
    // unlinked: with 31 days, a file from 32 days ago is deleted and one from exactly 31 days ago
    // is kept. Comparing as text works because prefix and suffix are equal and the date has a
    // fixed width.
    const std::string oldestKept =
        kPrefix + dayText(m_clock.Now() - int64_t(kKeepDays) * 24 * 3600) + kSuffix;

    Replay replay;
    for (const std::string& name : names) {
        const std::string path = m_folder + "/" + name;
        if (name < oldestKept) {
            unlink(path.c_str());
            continue;
        }
        std::ifstream in(path, std::ios::binary);
        std::string line;
        off_t whole = 0;  // bytes up to the last complete line
        // A line without its newline was torn by a crash: it did not happen, and it is cut off,
        // or the next line written would join it and be lost with it.
        while (std::getline(in, line) && !in.eof()) {
            replay.line(splitFields(line));
            // The +1 counts the newline that getline consumed.
            whole += static_cast<off_t>(line.size()) + 1;
        }
        if (!line.empty() && in.eof())
            truncate(path.c_str(), whole);
    }

    Contents contents;
    contents.orders = std::move(replay.orders);
    for (auto& [seq, report] : replay.reports)
        contents.reports.push_back(std::move(report));
    // The lock covers only the members that the Append methods and Knows share.
    std::lock_guard lock(m_mutex);
    for (const JournalOrder& order : contents.orders)
        m_orderIds.insert(order.task.orderId);
    m_lastSeq = replay.lastSeq;
    return contents;
}

bool OrderJournal::Knows(const std::string& orderId) const
{
    std::lock_guard lock(m_mutex);
    return m_orderIds.count(orderId) != 0;
}

bool OrderJournal::append(const std::vector<std::string>& fields, bool sync)
{
    std::string line;
    for (const std::string& field : fields) {
        if (!line.empty())
            line += '\t';
        line += Escape(field);
    }
    line += '\n';
    // The caller holds m_mutex, so lines never interleave and numbers follow the file's order.
    const int fd = open(TodayPath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // A short write counts as a failure; fdatasync runs only after the whole line was written.
    bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    if (ok && sync)
        ok = fdatasync(fd) == 0;
    close(fd);
    return ok;
}

bool OrderJournal::AppendOrder(const std::string& printerKey, const CPrintTask& task)
{
    std::lock_guard lock(m_mutex);
    // The id is recorded before the write, so Knows is true for this order even when the line
    // could not be written.
    m_orderIds.insert(task.orderId);
    return append({"O", task.orderId, printerKey, std::to_string(task.daySeq),
                   std::to_string(task.createTime), task.title, task.contentType, task.content,
                   task.printerName},
                  true);
}

bool OrderJournal::AppendJob(const CPrintTask& task, int jobId)
{
    std::lock_guard lock(m_mutex);
    return append({"J", task.orderId, std::to_string(jobId)}, true);
}

uint64_t OrderJournal::AppendResult(const CPrintTask& task, const std::string& report,
                                    const std::string* argument, const PropertyMap& properties)
{
    std::lock_guard lock(m_mutex);
    // The number is taken before the write, and the write's result is not checked, so a failed
    // line still uses up its number.
    const uint64_t seq = ++m_lastSeq;
    std::vector<std::string> fields = {"R", task.orderId, task.stage, task.detail};
    addReportFields(fields, seq, report, argument, properties);
    append(fields, true);
    return seq;
}

uint64_t OrderJournal::NextSeq()
{
    std::lock_guard lock(m_mutex);
    // Shares the counter with AppendResult, so within one process a report not journalled never
    // gets a number that a journalled one has.
    return ++m_lastSeq;
}

void OrderJournal::AppendAcknowledged(uint64_t seq)
{
    std::lock_guard lock(m_mutex);
    // Not synced: if the line is lost, the report stays among the unacknowledged reports at the
    // next Load.
    append({"A", std::to_string(seq)}, false);
}
