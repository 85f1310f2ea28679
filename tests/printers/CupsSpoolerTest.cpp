// The CUPS spooler against a private scheduler: printer list, device settings, open, cancel.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "printers/CPrinterHelp.h"
#include "printers/CupsSpooler.h"
#include "printers/PageStream.h"
#include "support/PrivateCups.h"

namespace {

class CupsSpoolerTest : public PrivateCupsTest {};

TEST_F(CupsSpoolerTest, ListsEveryQueueInCupsOrder)
{
    CupsSpooler spooler(s_cups->server());
    EXPECT_EQ(EnumPrinterNames(spooler),
              (std::vector<std::string>{s_cups->failQueue(), s_cups->ippQueue()}));
    CPrinterHelp help(spooler);
    EXPECT_EQ(help.OpenPrinterFull(s_cups->ippQueue()), 1);
    EXPECT_EQ(help.OpenPrinterFull("no-such-queue"), 0);
}

TEST_F(CupsSpoolerTest, DeviceIsWhatTheQueueDefaultsTo)
{
    CupsSpooler spooler(s_cups->server());
    PrinterDevice device;
    ASSERT_EQ(GetPrinterDevice(spooler, s_cups->ippQueue(), device), 1) << spooler.lastError();
    // ippeveprinter's defaults: 600 dpi, US Letter with its margins.
    EXPECT_EQ(device.xDpi, 600);
    EXPECT_EQ(device.yDpi, 600);
    EXPECT_EQ(device.leftMargin, 635);
    EXPECT_EQ(device.topMargin, 102);
    EXPECT_EQ(device.rightMargin, 635);
    EXPECT_EQ(device.bottomMargin, 1168);
    EXPECT_EQ(ChooseDocumentFormat(device.documentFormats), kPwgRasterFormat);

    // A queue that names neither resolution nor media: the fallback resolution, the whole page.
    PrinterDevice raw;
    ASSERT_EQ(GetPrinterDevice(spooler, s_cups->failQueue(), raw), 1);
    EXPECT_EQ(raw.xDpi, kFallbackPrintDpi);
    EXPECT_EQ(raw.leftMargin + raw.topMargin + raw.rightMargin + raw.bottomMargin, 0);

    PrinterDevice none;
    EXPECT_EQ(GetPrinterDevice(spooler, "no-such-queue", none), 0);
}

TEST_F(CupsSpoolerTest, AbandonedDocumentCanBeCancelled)
{
    CupsSpooler spooler(s_cups->server());
    int jobId = 0;
    ASSERT_EQ(spooler.createJob(s_cups->ippQueue(), "7_半途", kA4Media, jobId), 1)
        << spooler.lastError();
    ASSERT_EQ(spooler.startDocument(s_cups->ippQueue(), jobId, "7_半途", kPwgRasterFormat), 1);
    ASSERT_EQ(spooler.writeDocument("RaS2", 4), 1);
    // The document stops halfway; the same connection must still cancel its job.
    ASSERT_EQ(spooler.cancelJob(s_cups->ippQueue(), jobId), 1) << spooler.lastError();

    std::vector<SpoolerJob> jobs;
    ASSERT_EQ(spooler.jobs(s_cups->ippQueue(), jobs), 1);
    auto job =
        std::find_if(jobs.begin(), jobs.end(), [&](const SpoolerJob& j) { return j.id == jobId; });
    ASSERT_NE(job, jobs.end());
    EXPECT_EQ(job->name, "7_半途");
    EXPECT_EQ(job->state, SpoolerJob::State::Canceled);
}

// The scheduler given to the spooler is the one used, whatever libcups would choose on its own:
// here a thread that has never heard of the private scheduler.
TEST_F(CupsSpoolerTest, GivenSchedulerServesAThreadWithoutCupsServer)
{
    const std::string server = s_cups->server();
    unsetenv("CUPS_SERVER");
    int created = 0;
    int cancelled = 0;
    std::thread([&] {
        CupsSpooler spooler(server);
        int jobId = 0;
        created = spooler.createJob(s_cups->ippQueue(), "8_elsewhere", kA4Media, jobId);
        if (created)
            cancelled = spooler.cancelJob(s_cups->ippQueue(), jobId);
    }).join();
    setenv("CUPS_SERVER", server.c_str(), 1);
    EXPECT_EQ(created, 1);
    EXPECT_EQ(cancelled, 1);
}

TEST(CupsSpoolerDownTest, NoSchedulerMeansNothingToRead)
{
    CupsSpooler spooler("127.0.0.1:1");
    EXPECT_TRUE(EnumPrinterNames(spooler).empty());
    EXPECT_EQ(CPrinterHelp(spooler).OpenPrinterFull("anything"), 0);
    std::vector<JobEntry> jobs;
    EXPECT_EQ(CPrinterHelp(spooler).GetJobList("anything", jobs), 0);
}

}  // namespace
