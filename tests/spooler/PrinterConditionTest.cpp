// Printer state reasons, as CUPS and IPP printers word them, in the words a front desk reads.
#include <gtest/gtest.h>

#include "spooler/PrinterCondition.h"
#include "spooler/Spooler.h"

namespace {

// Keywords and suffixes of RFC 8011 section 5.4.12 and the PWG 5100.9 additions (door-open,
// media-needed, marker-supply-*).
TEST(PrinterConditionTest, ReasonsReadAsWords)
{
    struct Case {
        std::vector<std::string> reasons;
        const char* blocking;
        const char* all;
    } cases[] = {
        {{}, "", ""},
        {{"none"}, "", ""},
        {{"media-empty-error"}, "打印机缺纸", "打印机缺纸"},
        // No suffix is an error; a warning or a report does not stop the printer.
        {{"media-empty"}, "打印机缺纸", "打印机缺纸"},
        {{"media-needed-warning"}, "", "打印机缺纸"},
        {{"media-empty-report"}, "", "打印机缺纸"},
        {{"media-jam-error"}, "打印机卡纸", "打印机卡纸"},
        // A door and a cover are the same to the clerk: said once.
        {{"door-open-error", "cover-open-error"}, "打印机盖板打开", "打印机盖板打开"},
        {{"toner-low-report"}, "", "墨粉不足"},
        {{"toner-low-error"}, "", "墨粉不足"},
        {{"marker-supply-empty-error"}, "墨粉用完", "墨粉用完"},
        // The network backends report an unreachable printer as offline-report: it prints nothing.
        {{"offline-report"}, "打印机离线", "打印机离线"},
        {{"paused"}, "打印机已暂停", "打印机已暂停"},
        // Table order, whatever the printer's; blocking words before the others, each once.
        {{"toner-low-warning", "media-jam-error", "offline-report"},
         "打印机离线、打印机卡纸",
         "打印机离线、打印机卡纸、墨粉不足"},
        {{"media-empty-warning", "media-needed-error"}, "打印机缺纸", "打印机缺纸"},
        // Reasons with no words of ours, and look-alikes of ours.
        {{"cups-waiting-for-job-completed", "connecting-to-device", "media-empty-errors", "-error"},
         "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.reasons));
        const PrinterConditions conditions = DescribePrinterReasons(c.reasons);
        EXPECT_EQ(conditions.blockingText(), c.blocking);
        EXPECT_EQ(conditions.text(), c.all);
        EXPECT_EQ(conditions.empty(), std::string(c.all).empty());
    }
}

TEST(PrinterConditionTest, PausedOrRejectingQueueIsPaused)
{
    SpoolerQueue queue;
    queue.reasons = {"media-empty-error"};
    EXPECT_EQ(DescribeQueue(queue).text(), "打印机缺纸");
    queue.stopped = true;
    EXPECT_EQ(DescribeQueue(queue).blockingText(), "打印机已暂停、打印机缺纸");
    queue.stopped = false;
    queue.acceptingJobs = false;
    queue.reasons = {"paused"};  // cupsdisable sets both: said once
    EXPECT_EQ(DescribeQueue(queue).text(), "打印机已暂停");
}

}  // namespace
