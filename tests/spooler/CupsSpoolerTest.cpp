// The CUPS spooler against a private scheduler: printer list, device settings, open, cancel.
#include <cups/raster.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include "spooler/CPrinterHelp.h"
#include "spooler/CupsSpooler.h"
#include "spooler/PrintFormat.h"
#include "spooler/PrinterDeviceCache.h"
#include "support/PrivateCups.h"
#include "support/TempDir.h"

namespace {

class CupsSpoolerTest : public PrivateCupsTest {};

TEST_F(CupsSpoolerTest, ListsEveryQueueInCupsOrder)
{
    CupsSpooler spooler(s_cups->server());
    std::vector<std::string> names;
    std::string why;
    ASSERT_EQ(EnumPrinterNames(spooler, names, why), 1) << why;
    EXPECT_EQ(names, (std::vector<std::string>{"orvo-cmy", "orvo-deskjet", "orvo-fail", "orvo-ipp",
                                               "orvo-letter", "orvo-lj", "orvo-mono", "orvo-off",
                                               "orvo-pdf", "orvo-urf"}));
    // A queue's jobs can be read exactly when it is one of them.
    CPrinterHelp help(spooler);
    std::vector<JobEntry> jobs;
    EXPECT_EQ(help.GetJobList(s_cups->ippQueue(), jobs), 1);
    EXPECT_EQ(help.GetJobList("no-such-queue", jobs), 0);
    // The action, its object and the scheduler's reason.
    const std::string failed = "cannot read the state of queue \"no-such-queue\" at ";
    EXPECT_EQ(spooler.lastError().substr(0, failed.size()), failed) << spooler.lastError();
    EXPECT_GT(spooler.lastError().size(), failed.size() + s_cups->server().size() + 2)
        << spooler.lastError();
}

TEST_F(CupsSpoolerTest, DeviceIsWhatTheQueueDefaultsTo)
{
    CupsSpooler spooler(s_cups->server());
    PrinterDevice device;
    ASSERT_EQ(GetPrinterDevice(spooler, s_cups->ippQueue(), device), 1) << spooler.lastError();
    // ippeveprinter's default resolution, and the margins it lists for A4 (its default media,
    // US Letter, has others).
    EXPECT_EQ(device.xDpi, 600);
    EXPECT_EQ(device.yDpi, 600);
    EXPECT_EQ(device.leftMargin, 340);
    EXPECT_EQ(device.topMargin, 102);
    EXPECT_EQ(device.rightMargin, 340);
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

// Every queue lists every format CUPS converts from; what its printer takes is read from the
// queue's PPD and attributes, and decides what a job is sent as.
TEST_F(CupsSpoolerTest, LearnsWhatThePrinterBehindEachQueueTakes)
{
    using Kind = PrintFormat::Kind;
    const struct {
        const char* queue;
        std::vector<std::string> printerFormats;
        Kind kind;
        const char* format;
        int dpi;
        bool colour, grey, black;
    } cases[] = {
        {"orvo-ipp", {kPwgRasterFormat}, Kind::OwnRaster, kPwgRasterFormat, 600, true, true, true},
        {"orvo-mono",
         {kPwgRasterFormat},
         Kind::OwnRaster,
         kPwgRasterFormat,
         600,
         false,
         true,
         true},
        {"orvo-urf",
         {kAppleRasterFormat},
         Kind::OwnRaster,
         kAppleRasterFormat,
         600,
         true,
         true,
         false},
        {"orvo-pdf", {kPdfFormat}, Kind::VectorPdf, kPdfFormat, 600, false, false, false},
        // The sample laser driver: one bit of black, 150, 300 or 600 dpi, 300 by default.
        {"orvo-lj", {}, Kind::DriverRaster, kCupsRasterFormat, 300, false, false, true},
        // The sample DeskJet driver: KCMY on one bit at 300 dpi by default; the Debian inkjet
        // driver: CMY on eight at 600 dpi.
        {"orvo-deskjet", {}, Kind::DriverRaster, kCupsRasterFormat, 300, false, false, true},
        {"orvo-cmy", {}, Kind::DriverRaster, kCupsRasterFormat, 600, true, false, false},
        {"orvo-fail", {}, Kind::Fallback, kPwgRasterFormat, kFallbackPrintDpi, true, false, false},
    };
    auto cache = std::make_shared<PrinterDeviceCache>();
    CupsSpooler spooler(s_cups->server(), cache);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.queue);
        PrinterDevice device;
        ASSERT_EQ(GetPrinterDevice(spooler, c.queue, device), 1) << spooler.lastError();
        EXPECT_EQ(device.printerFormats, c.printerFormats);
        const PrintFormat chosen = ChoosePrintFormat(device);
        EXPECT_EQ(chosen.kind, c.kind);
        EXPECT_EQ(chosen.format, c.format);
        EXPECT_EQ(chosen.geometry.xDpi, c.dpi);
        EXPECT_EQ(chosen.geometry.yDpi, c.dpi);
        EXPECT_EQ(chosen.colour, c.colour);
        EXPECT_EQ(chosen.grey, c.grey);
        EXPECT_EQ(chosen.black, c.black);
        // Learnt once: a later spooler sharing the cache asks nothing.
        PrinterDevice cached;
        EXPECT_TRUE(cache->find(c.queue, cached));
    }

    // The driver's raster is A4's printable area as its PPD gives it: 18 to 577 points across,
    // 36 to 806 up.
    PrinterDevice lj;
    ASSERT_EQ(GetPrinterDevice(spooler, "orvo-lj", lj), 1);
    EXPECT_EQ(lj.leftMargin, 635);
    EXPECT_EQ(lj.bottomMargin, 1270);
    EXPECT_EQ(lj.rightMargin, 635);
    EXPECT_EQ(lj.topMargin, 1270);
    const PrintFormat driver = ChoosePrintFormat(lj);
    EXPECT_NEAR(driver.geometry.width, (577 - 18) * 300 / 72.0, 1);
    EXPECT_NEAR(driver.geometry.height, (806 - 36) * 300 / 72.0, 1);
}

// A driver queue gets its page at the default resolution of its own PPD, as lp prints, whatever
// finer ones its driver offers: the sample laser driver as installed (300 dpi), with the default
// the shop set with lpadmin, and with a default finer than 600 dpi, which gives way to the finest
// choice up to 600 dpi.
TEST_F(CupsSpoolerTest, DriverQueuePrintsAtItsOwnDefaultResolution)
{
    TempDir dir("orvo-resolution");
    const std::string finer = dir.path() + "/finer.ppd";
    {
        std::ifstream in(s_cups->dir() + "/etc/ppd/orvo-lj.ppd");
        std::ofstream out(finer);
        std::string line;
        while (std::getline(in, line)) {
            if (line == "*DefaultResolution: 300dpi") {
                out << "*DefaultResolution: 1200dpi\n"
                       "*Resolution 1200dpi/1200dpi: \"<</HWResolution[1200 1200]"
                       "/cupsBitsPerColor 1/cupsColorSpace 3>>setpagedevice\"\n";
                continue;
            }
            out << line << "\n";
        }
    }
    const struct {
        const char* queue;
        std::string model;
        int dpi;
    } cases[] = {
        {"orvo-res-default", "-m drv:///sample.drv/laserjet.ppd", 300},
        {"orvo-res-150", "-m drv:///sample.drv/laserjet.ppd -o Resolution=150dpi", 150},
        {"orvo-res-600", "-m drv:///sample.drv/laserjet.ppd -o Resolution=600dpi", 600},
        {"orvo-res-1200", "-P " + PrivateCups::quoted(finer), 600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.queue);
        ASSERT_EQ(s_cups->run(std::string("lpadmin -p ") + c.queue + " -E -v file:///dev/null " +
                              c.model),
                  0);
        CupsSpooler spooler(s_cups->server());
        PrinterDevice device;
        ASSERT_EQ(GetPrinterDevice(spooler, c.queue, device), 1) << spooler.lastError();
        const PrintFormat chosen = ChoosePrintFormat(device);
        ASSERT_EQ(chosen.kind, PrintFormat::Kind::DriverRaster) << chosen.fallbackReason;
        EXPECT_EQ(chosen.geometry.xDpi, c.dpi);
        EXPECT_EQ(chosen.geometry.yDpi, c.dpi);
        EXPECT_NEAR(chosen.geometry.width, (577 - 18) * c.dpi / 72.0, 1);
        cups_page_header2_t header;
        ASSERT_EQ(chosen.driverHeader.size(), sizeof(header));
        std::memcpy(&header, chosen.driverHeader.data(), sizeof(header));
        EXPECT_EQ(header.HWResolution[0], static_cast<unsigned>(c.dpi));
        EXPECT_EQ(header.HWResolution[1], static_cast<unsigned>(c.dpi));
    }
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

// A scheduler without a single queue answers that it has none, which libcups reports as an error
// ("No destinations added."): no printers, not a print system that cannot be asked.
TEST(CupsSpoolerEmptyTest, ASchedulerWithoutQueuesListsNone)
{
    const char* before = std::getenv("CUPS_SERVER");
    const std::string server = before ? before : "";
    {
        PrivateCups empty;
        CupsSpooler spooler(empty.server());
        std::vector<std::string> names;
        std::string why;
        ASSERT_EQ(EnumPrinterNames(spooler, names, why), 1) << why;
        for (const std::string& queue : names)
            ASSERT_EQ(empty.run("lpadmin -x " + queue), 0) << queue;
        names = {"left over"};
        EXPECT_EQ(EnumPrinterNames(spooler, names, why), 1) << why;
        EXPECT_TRUE(names.empty());
    }
    if (before)
        setenv("CUPS_SERVER", server.c_str(), 1);
    else
        unsetenv("CUPS_SERVER");
}

TEST(CupsSpoolerDownTest, NoSchedulerMeansNothingToRead)
{
    CupsSpooler spooler("127.0.0.1:1");
    std::vector<std::string> names = {"left over"};
    std::string why;
    EXPECT_EQ(EnumPrinterNames(spooler, names, why), 0);
    EXPECT_TRUE(names.empty());
    // What failed, the scheduler it could not reach, and libcups' own reason.
    const std::string action = "cannot connect to the CUPS scheduler at 127.0.0.1:1: ";
    EXPECT_EQ(why.substr(0, action.size()), action) << why;
    EXPECT_GT(why.size(), action.size()) << why;
    std::vector<JobEntry> jobs;
    EXPECT_EQ(CPrinterHelp(spooler).GetJobList("anything", jobs), 0);
}

}  // namespace
