// Printing and job watching against a private CUPS scheduler: an IPP Everywhere printer that keeps
// what it receives, and a queue whose backend fails on demand.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "print/CPrintTask.h"
#include "print/JobWait.h"
#include "print/PdfPrinter.h"
#include "print/PrintSteps.h"
#include "printers/CPrinterHelp.h"
#include "printers/CupsSpooler.h"
#include "printers/PageStream.h"
#include "support/PrivateCups.h"
#include "support/RasterReader.h"
#include "support/RecordingProgress.h"
#include "support/TempDir.h"
#include "support/TestPdf.h"

namespace {

namespace fs = std::filesystem;

class CupsPrintTest : public PrivateCupsTest {
protected:
    // A task for the queue, whose steps the test runs on its own thread.
    struct QueueTask {
        std::string queue;
        RecordingProgress progress;
        int jobId = 0;
        CPrintTask& task() { return progress.task; }
    };
    static std::unique_ptr<QueueTask> makeTask(const std::string& queue, const std::string& title)
    {
        auto t = std::make_unique<QueueTask>();
        t->queue = queue;
        t->task().daySeq = 3;
        t->task().title = title;
        return t;
    }
    static int print(QueueTask& t, Spooler& spooler)
    {
        const PrintResult result =
            PrintPdf(t.task().filePath, t.queue, t.task().DocName(), spooler, t.progress);
        t.jobId = result.jobId;
        return result.success;
    }
    static int wait(QueueTask& t, Spooler& spooler)
    {
        return WaitJobResult(t.queue, t.jobId, t.task().DocName(), spooler, Clock::System(),
                             t.progress)
            .success;
    }

    // The raster documents ippeveprinter kept, newest last.
    static std::vector<fs::path> keptDocuments()
    {
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(s_cups->ippSpool())) {
            if (entry.is_regular_file() && entry.path().extension() == ".pwg")
                files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
            return fs::last_write_time(a) < fs::last_write_time(b);
        });
        return files;
    }

    static std::string readFile(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // A job on the failing queue, submitted straight through libcups; its id.
    static int submitRawJob(const std::string& title, bool hold)
    {
        cups_option_t* options = nullptr;
        int count = 0;
        if (hold)
            count = cupsAddOption("job-hold-until", "indefinite", count, &options);
        const std::string queue = s_cups->failQueue();
        const int id =
            cupsCreateJob(CUPS_HTTP_DEFAULT, queue.c_str(), title.c_str(), count, options);
        cupsFreeOptions(count, options);
        if (id <= 0)
            return 0;
        if (cupsStartDocument(CUPS_HTTP_DEFAULT, queue.c_str(), id, title.c_str(), CUPS_FORMAT_RAW,
                              1) != HTTP_STATUS_CONTINUE)
            return 0;
        const char data[] = "a document\n";
        cupsWriteRequestData(CUPS_HTTP_DEFAULT, data, sizeof(data) - 1);
        return cupsFinishDocument(CUPS_HTTP_DEFAULT, queue.c_str()) <= IPP_STATUS_OK_CONFLICTING
                   ? id
                   : 0;
    }

    TempDir m_tmp{"orvo-print"};
};

TEST_F(CupsPrintTest, ThreePagesAreOneJobOfThreeA4PagesThatPrints)
{
    const std::string pdf = m_tmp.path() + "/three.pdf";
    ASSERT_TRUE(WriteTestPdf(pdf, {TestPage{}, TestPage{}, TestPage{}}));
    auto worker = makeTask(s_cups->ippQueue(), "Invoice 发票");
    worker->task().filePath = pdf;
    const size_t keptBefore = keptDocuments().size();

    CupsSpooler spooler(s_cups->server());
    ASSERT_EQ(print(*worker, spooler), 1)
        << worker->task().InfoText() << " " << spooler.lastError();
    EXPECT_EQ(
        worker->progress.infos,
        (std::vector<std::string>{"准备打印", "正在解析文档", "3页文档准备打印", "正在打印0页",
                                  "正在打印1页", "正在打印2页", "打印数据已发送到设备"}));
    const int jobId = worker->jobId;
    ASSERT_GT(jobId, 0);

    std::vector<SpoolerJob> jobs;
    ASSERT_EQ(spooler.jobs(s_cups->ippQueue(), jobs), 1) << spooler.lastError();
    ASSERT_EQ(std::count_if(jobs.begin(), jobs.end(),
                            [&](const SpoolerJob& job) { return job.id == jobId; }),
              1);
    EXPECT_EQ(std::find_if(jobs.begin(), jobs.end(),
                           [&](const SpoolerJob& job) { return job.id == jobId; })
                  ->name,
              "3_Invoice 发票");

    EXPECT_EQ(wait(*worker, spooler), 1);
    EXPECT_EQ(worker->task().InfoText(), "打印完成");

    const std::vector<fs::path> kept = keptDocuments();
    ASSERT_EQ(kept.size(), keptBefore + 1);
    std::vector<RasterPage> pages;
    ASSERT_TRUE(ReadRasterPages(readFile(kept.back()), pages));
    ASSERT_EQ(pages.size(), 3u);
    const PageGeometry a4 = A4PageGeometry(600, 600);
    for (const RasterPage& page : pages) {
        EXPECT_EQ(page.header.cupsWidth, static_cast<unsigned>(a4.width));
        EXPECT_EQ(page.header.cupsHeight, static_cast<unsigned>(a4.height));
        EXPECT_FALSE(page.blank());
    }
}

TEST_F(CupsPrintTest, PagesAreA4PortraitAndCentredWhateverTheQueueDefaults)
{
    // The queue prefers US Letter in landscape; neither may show in the raster.
    ASSERT_EQ(
        s_cups->run("lpadmin -p " + s_cups->ippQueue() +
                    " -o media-default=na_letter_8.5x11in -o orientation-requested-default=4"),
        0);
    PrinterDevice device;
    CupsSpooler spooler(s_cups->server());
    ASSERT_EQ(GetPrinterDevice(spooler, s_cups->ippQueue(), device), 1);

    // A landscape page, then a till receipt about 80 mm wide and 600 mm long (whole points: cairo
    // paints whole points only).
    const std::string pdf = m_tmp.path() + "/shapes.pdf";
    ASSERT_TRUE(WriteTestPdf(pdf, {TestPage{842, 595, {}}, TestPage{227, 1701, {}}}));
    auto worker = makeTask(s_cups->ippQueue(), "shapes");
    worker->task().filePath = pdf;
    const size_t keptBefore = keptDocuments().size();
    ASSERT_EQ(print(*worker, spooler), 1) << worker->task().InfoText();
    EXPECT_EQ(wait(*worker, spooler), 1);
    EXPECT_EQ(worker->task().InfoText(), "打印完成");

    const std::vector<fs::path> kept = keptDocuments();
    ASSERT_EQ(kept.size(), keptBefore + 1);
    std::vector<RasterPage> pages;
    ASSERT_TRUE(ReadRasterPages(readFile(kept.back()), pages));
    ASSERT_EQ(pages.size(), 2u);
    for (const RasterPage& page : pages) {
        EXPECT_EQ(page.header.PageSize[0], 595u);
        EXPECT_EQ(page.header.PageSize[1], 841u);
        EXPECT_EQ(page.header.HWResolution[0], 600u);
        EXPECT_STREQ(page.header.cupsPageSizeName, kA4Media);
        ASSERT_FALSE(page.blank());
    }

    // The printable area is what the queue's default media leaves; the page goes 20 pixels inside.
    const PageGeometry a4 = A4PageGeometry(600, 600);
    const int areaLeft = device.leftMargin * 600 / 2540;
    const int areaTop = device.topMargin * 600 / 2540;
    const int areaRight = a4.width - device.rightMargin * 600 / 2540;  // exclusive
    const int areaBottom = a4.height - device.bottomMargin * 600 / 2540;
    ASSERT_GT(areaLeft, 0);

    const RasterPage& landscape = pages[0];
    EXPECT_NEAR(landscape.left, areaLeft + 20, 1);
    EXPECT_NEAR(landscape.right, areaRight - 20 - 1, 1);
    EXPECT_NEAR(landscape.top - areaTop, areaBottom - 1 - landscape.bottom,
                2);  // centred vertically
    EXPECT_NEAR(
        double(landscape.right - landscape.left + 1) / (landscape.bottom - landscape.top + 1),
        842.0 / 595.0, 0.01);

    const RasterPage& receipt = pages[1];
    EXPECT_NEAR(receipt.top, areaTop + 20, 1);
    EXPECT_NEAR(receipt.bottom, areaBottom - 20 - 1, 1);
    EXPECT_NEAR(receipt.left - areaLeft, areaRight - 1 - receipt.right, 2);  // centred horizontally
    EXPECT_NEAR(double(receipt.right - receipt.left + 1) / (receipt.bottom - receipt.top + 1),
                227.0 / 1701.0, 0.01);

    s_cups->run("lpadmin -p " + s_cups->ippQueue() +
                " -o media-default=iso_a4_210x297mm -o orientation-requested-default=3");
}

TEST_F(CupsPrintTest, UnknownPrinterCannotBeOpened)
{
    const std::string pdf = m_tmp.path() + "/one.pdf";
    ASSERT_TRUE(WriteTestPdf(pdf, {TestPage{}}));
    auto worker = makeTask("no-such-queue", "x");
    worker->task().filePath = pdf;
    CupsSpooler spooler(s_cups->server());
    EXPECT_EQ(print(*worker, spooler), 0);
    EXPECT_EQ(worker->task().InfoText(), "失败,打印设备打开失败");
}

// A failure the scheduler causes leaves one line in the PRINT log beside the document: the step,
// the queue, the task's detail and the scheduler's own reason, which the row cannot show.
TEST_F(CupsPrintTest, PrintFailuresAreLoggedWithTheSchedulersReason)
{
    auto t = makeTask("no-such-queue", "x");
    t->task().filePath = m_tmp.path() + "/one.pdf";
    ASSERT_TRUE(WriteTestPdf(t->task().filePath, {TestPage{}}));
    PrintSteps steps({}, s_cups->server());
    EXPECT_EQ(steps.PrintPdf(t->task(), t->queue, t->progress).success, 0);

    std::vector<std::string> lines;
    for (const auto& entry : fs::directory_iterator(m_tmp.path())) {
        if (entry.path().filename().string().rfind("PRINT_", 0) != 0)
            continue;
        std::ifstream log(entry.path());
        for (std::string line; std::getline(log, line);)
            lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 1u);
    const std::string prefix = "|print|no-such-queue|打印设备打开失败|";
    ASSERT_EQ(lines[0].substr(8, prefix.size()), prefix) << lines[0];
    EXPECT_GT(lines[0].size(), 8 + prefix.size()) << "no reason: " << lines[0];
}

// How the job wait reads the outcomes a real scheduler gives a job.
TEST_F(CupsPrintTest, JobWaitReadsEveryOutcome)
{
    struct Case {
        const char* name;
        const char* backend;  // what the failing queue's device does
        bool hold;
        bool cancel;
        const char* info;
    } cases[] = {
        {"printed", "print", false, false, "打印完成"},
        {"held", "print", true, false, "失败,已暂停"},
        {"cancelled", "print", true, true, "失败,已删除"},
        {"aborted", "abort", false, false, "失败,错误"},
        {"paper out", "paper-out", false, false, "失败,错误 - 缺纸"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s_cups->setFailMode(c.backend);
        auto worker = makeTask(s_cups->failQueue(), c.name);
        const int jobId = submitRawJob(worker->task().DocName(), c.hold);
        ASSERT_GT(jobId, 0) << cupsLastErrorString();
        if (c.cancel) {
            ASSERT_EQ(cupsCancelJob2(CUPS_HTTP_DEFAULT, s_cups->failQueue().c_str(), jobId, 0),
                      IPP_STATUS_OK);
        }
        worker->jobId = jobId;
        CupsSpooler spooler(s_cups->server());
        EXPECT_EQ(wait(*worker, spooler), 1);
        EXPECT_EQ(worker->task().InfoText(), c.info);
        if (c.hold && !c.cancel) {
            cupsCancelJob2(CUPS_HTTP_DEFAULT, s_cups->failQueue().c_str(), jobId, 0);
        }
    }
}

// A finished job of an earlier run under the same document name does not stand for this one.
TEST_F(CupsPrintTest, JobWaitFollowsItsOwnJobNotItsName)
{
    s_cups->setFailMode("abort");
    auto worker = makeTask(s_cups->failQueue(), "same");
    const int earlier = submitRawJob(worker->task().DocName(), false);
    ASSERT_GT(earlier, 0);
    worker->jobId = earlier;
    CupsSpooler spooler(s_cups->server());
    wait(*worker, spooler);
    ASSERT_EQ(worker->task().InfoText(), "失败,错误");

    s_cups->setFailMode("print");
    auto second = makeTask(s_cups->failQueue(), "same");
    const int jobId = submitRawJob(second->task().DocName(), false);
    ASSERT_GT(jobId, 0);
    second->jobId = jobId;
    EXPECT_EQ(wait(*second, spooler), 1);
    EXPECT_EQ(second->task().InfoText(), "打印完成");
}

}  // namespace
