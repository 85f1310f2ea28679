// The job status mapping and the spooler operations built on the spooler interface.
#include <gtest/gtest.h>

#include "spooler/CPrinterHelp.h"
#include "spooler/JobStatus.h"
#include "support/FakeSpooler.h"

namespace {

// The cases show which bit wins when several are set: paused over error, deleting over printed,
// spooling over printing, offline over paper out. Only error joins offline and paper out to its
// text as " - " suffixes. Printed with deleted still counts as printed, while deleted alone is
// failed. Of these cases, only spooling and printing give InProgress, and unread bits or zero give
// Failed with empty text.
TEST(JobStatusTest, FirstStatusBitFoundDecides)
{
    struct Case {
        unsigned bits;
        int state;
        const char* text;
    } cases[] = {
        {JobStatusPaused, JobEntry::Failed, "已暂停"},
        {JobStatusPaused | JobStatusError, JobEntry::Failed, "已暂停"},
        {JobStatusError, JobEntry::Failed, "错误"},
        {JobStatusError | JobStatusOffline, JobEntry::Failed, "错误 - 离线"},
        {JobStatusError | JobStatusPaperOut, JobEntry::Failed, "错误 - 缺纸"},
        {JobStatusError | JobStatusOffline | JobStatusPaperOut, JobEntry::Failed,
         "错误 - 离线 - 缺纸"},
        {JobStatusDeleting | JobStatusPrinted, JobEntry::Failed, "正在删除"},
        {JobStatusSpooling | JobStatusPrinting, JobEntry::InProgress, "正在缓冲"},
        {JobStatusPrinting, JobEntry::InProgress, "正在打印"},
        {JobStatusOffline | JobStatusPaperOut, JobEntry::Failed, "离线"},
        {JobStatusPaperOut, JobEntry::Failed, "缺纸"},
        {JobStatusPrinted | JobStatusDeleted, JobEntry::Printed, "打印完成"},
        {JobStatusDeleted, JobEntry::Failed, "已删除"},
        {0x200 | 0x400 | 0x800 | 0x1000, JobEntry::Failed, ""},  // bits nobody reads
        {0, JobEntry::Failed, ""},
    };
    for (const Case& c : cases) {
        // A failing case is labelled by its bit value.
        SCOPED_TRACE(c.bits);
        // The document name passes through unchanged, whatever the bits.
        const JobEntry entry = MakeJobEntry("3_Invoice", c.bits);
        EXPECT_EQ(entry.state, c.state);
        EXPECT_EQ(entry.statusText, c.text);
        EXPECT_EQ(entry.documentName, "3_Invoice");
    }
}

// The paper-out flag changes nothing for Pending, Held, Processing or Completed. The offline flag
// turns Pending's 0 and Processing's Printing into Offline alone. Stopped and Aborted are errors
// that add Offline, and Aborted also adds PaperOut. Canceled reads as Deleted even when offline.
TEST(JobStatusTest, CupsJobStatesReadAsStatusBits)
{
    using State = SpoolerJob::State;
    struct Case {
        State state;
        bool offline;
        bool paperOut;
        unsigned bits;
    } cases[] = {
        {State::Pending, false, true, 0},
        // Waiting or printing on a printer that cannot be reached: offline.
        {State::Pending, true, true, JobStatusOffline},
        {State::Held, false, true, JobStatusPaused},
        {State::Processing, false, true, JobStatusPrinting},
        {State::Processing, true, false, JobStatusOffline},
        {State::Stopped, false, false, JobStatusError},
        {State::Stopped, true, false, JobStatusError | JobStatusOffline},
        {State::Aborted, false, true, JobStatusError | JobStatusPaperOut},
        {State::Aborted, true, true, JobStatusError | JobStatusOffline | JobStatusPaperOut},
        {State::Canceled, true, false, JobStatusDeleted},
        {State::Completed, false, true, JobStatusPrinted},
    };
    for (const Case& c : cases) {
        SpoolerJob job;
        job.state = c.state;
        job.offline = c.offline;
        job.paperOut = c.paperOut;
        // The state is cast to int so that it can label a failing case.
        EXPECT_EQ(JobStatusBits(job), c.bits) << static_cast<int>(c.state);
    }
}

// GetJobList returns 1 for a known printer and appends one entry per spooler job. It returns 0 for
// an unknown printer.
TEST(JobStatusTest, JobListAppendsEveryJobInSpoolerOrder)
{
    FakeSpooler spooler;
    auto& jobs = spooler.printers["HP 办公室"].jobs;
    jobs.push_back({7, "1_a", SpoolerJob::State::Completed});
    // This job is Aborted with paperOut set, so it gets Error plus PaperOut and the error text
    // with the paper-out suffix.
    jobs.push_back({9, "2_b", SpoolerJob::State::Aborted, false, true});
    // An empty document name is kept, not skipped.
    jobs.push_back({12, "", SpoolerJob::State::Pending});

    // One entry is already present, so the three jobs land at indexes 1 to 3 and the size becomes
    // 1 + 3 = 4.
    std::vector<JobEntry> list(1);  // what the caller had stays
    ASSERT_EQ(CPrinterHelp(spooler).GetJobList("HP 办公室", list), 1);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[1].jobId, 7);
    EXPECT_EQ(list[1].statusText, "打印完成");
    // Completed and Aborted jobs are not active; the Pending job below is.
    EXPECT_FALSE(list[1].active);
    EXPECT_EQ(list[2].documentName, "2_b");
    EXPECT_EQ(list[2].statusText, "错误 - 缺纸");
    EXPECT_FALSE(list[2].active);
    EXPECT_EQ(list[3].jobId, 12);
    EXPECT_TRUE(list[3].active);

    std::vector<JobEntry> none;
    EXPECT_EQ(CPrinterHelp(spooler).GetJobList("missing", none), 0);
}

// Each axis is capped at 600 on its own, so 1200x600 gives 600x600. Zero on both axes gives
// kFallbackPrintDpi. Other fields such as leftMargin are copied as they are.
TEST(JobStatusTest, DeviceResolutionIsTheQueueDefaultUpTo600Dpi)
{
    struct Case {
        int xDpi, yDpi;
        int expectX, expectY;
    } cases[] = {
        {600, 600, 600, 600},
        {300, 300, 300, 300},
        {1200, 1200, 600, 600},
        {1200, 600, 600, 600},
        {0, 0, kFallbackPrintDpi, kFallbackPrintDpi},  // the queue names none
    };
    for (const Case& c : cases) {
        FakeSpooler spooler;
        spooler.printers["p"].device.xDpi = c.xDpi;
        spooler.printers["p"].device.yDpi = c.yDpi;
        spooler.printers["p"].device.leftMargin = 635;
        PrinterDevice device;
        ASSERT_EQ(GetPrinterDevice(spooler, "p", device), 1);
        EXPECT_EQ(device.xDpi, c.expectX);
        EXPECT_EQ(device.yDpi, c.expectY);
        EXPECT_EQ(device.leftMargin, 635);
    }

    FakeSpooler spooler;
    PrinterDevice untouched;
    untouched.xDpi = 123;
    // An unknown printer returns 0 and leaves the caller's device as it was.
    EXPECT_EQ(GetPrinterDevice(spooler, "missing", untouched), 0);
    EXPECT_EQ(untouched.xDpi, 123);
}

}  // namespace
