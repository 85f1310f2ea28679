// Printing and job watching against a private CUPS scheduler: printers of every kind a shop has
// (colour and monochrome IPP Everywhere, Apple raster only, PDF only, a classic driver, one that
// is switched off), each keeping what it receives, and a queue whose backend fails on demand.
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <poppler.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>

#include "print/CPrintTask.h"
#include "print/JobWait.h"
#include "print/PdfPrinter.h"
#include "print/PrintSteps.h"
#include "print/RenderChild.h"
#include "spooler/CPrinterHelp.h"
#include "spooler/CupsSpooler.h"
#include "spooler/PrintFormat.h"
#include "support/InProcessConverter.h"
#include "support/OpenFiles.h"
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
        const PrintResult result = PrintPdf(t.task().filePath, t.queue, t.task().DocName(), spooler,
                                            InProcessConverter(), t.progress);
        t.jobId = result.jobId;
        return result.success;
    }
    static int wait(QueueTask& t, Spooler& spooler)
    {
        return WaitJobResult(t.queue, t.jobId, t.task().DocName(), spooler, Clock::System(),
                             t.progress)
            .success;
    }

    // Prints the task as a running worker does: through the renderer process.
    static int printThroughRenderer(QueueTask& t)
    {
        PrintSteps steps({}, s_cups->server(), Clock::System(), ORVO_RENDER_EXECUTABLE);
        const PrintResult result = steps.PrintPdf(t.task(), t.queue, t.progress);
        t.jobId = result.jobId;
        return result.success;
    }

    // The documents a printer kept (ippeveprinter's own spool by default), newest last.
    static std::vector<fs::path> keptDocuments(const std::string& extension = ".pwg",
                                               std::string folder = {})
    {
        if (folder.empty())
            folder = s_cups->ippSpool();
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file() && entry.path().extension() == extension)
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

    // Which page of a document of WriteNumberedPagesPdf each page of a PDF is, in its order (0
    // for a page that does not say).
    static std::vector<int> numberedPdfPages(const std::string& data)
    {
        std::vector<int> numbers;
        std::unique_ptr<GBytes, void (*)(GBytes*)> bytes(g_bytes_new(data.data(), data.size()),
                                                         g_bytes_unref);
        std::unique_ptr<PopplerDocument, void (*)(gpointer)> document(
            poppler_document_new_from_bytes(bytes.get(), nullptr, nullptr), g_object_unref);
        for (int i = 0; document && i < poppler_document_get_n_pages(document.get()); ++i) {
            std::unique_ptr<PopplerPage, void (*)(gpointer)> page(
                poppler_document_get_page(document.get(), i), g_object_unref);
            std::unique_ptr<char, void (*)(gpointer)> text(poppler_page_get_text(page.get()),
                                                           g_free);
            const std::string words = text ? text.get() : "";
            const size_t at = words.find("page ");
            numbers.push_back(at == std::string::npos ? 0 : std::atoi(words.c_str() + at + 5));
        }
        return numbers;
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

    // A text page framed by a black line along its edges (so that the placed page shows), then a
    // photograph in colour; both A4.
    bool writeTextAndPicture(const std::string& path)
    {
        auto text = [](cairo_t* cr, double width, double height) {
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_paint(cr);
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_set_line_width(cr, 4);
            cairo_rectangle(cr, 2, 2, width - 4, height - 4);
            cairo_stroke(cr);
            cairo_select_font_face(cr, "sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
            cairo_set_font_size(cr, 12);
            for (int line = 0; line < 40; ++line) {
                cairo_move_to(cr, 50, 60 + line * 18);
                cairo_show_text(cr, "Brake pads 刹车片 2 x 460.00, labour 1.5 h");
            }
        };
        auto picture = [](cairo_t* cr, double width, double height) {
            std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> photo(
                cairo_image_surface_create(CAIRO_FORMAT_RGB24, 200, 280), cairo_surface_destroy);
            unsigned char* data = cairo_image_surface_get_data(photo.get());
            const int stride = cairo_image_surface_get_stride(photo.get());
            for (int y = 0; y < 280; ++y) {
                auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
                for (int x = 0; x < 200; ++x)
                    row[x] = (uint32_t(x * 255 / 200) << 16) | (uint32_t(y * 255 / 280) << 8) | 40;
            }
            cairo_surface_mark_dirty(photo.get());
            cairo_scale(cr, width / 200, height / 280);
            cairo_set_source_surface(cr, photo.get(), 0, 0);
            cairo_paint(cr);
        };
        return WriteTestPdf(path, {TestPage{595, 842, text}, TestPage{595, 842, picture}});
    }

    // Prints the text and picture pages on queue and waits for the outcome; the job's id.
    int printTextAndPicture(const std::string& queue)
    {
        const std::string pdf = m_tmp.path() + "/text-and-picture.pdf";
        if (!writeTextAndPicture(pdf))
            return 0;
        auto worker = makeTask(queue, "kinds");
        worker->task().filePath = pdf;
        CupsSpooler spooler(s_cups->server());
        EXPECT_EQ(print(*worker, spooler), 1)
            << worker->task().InfoText() << " " << spooler.lastError();
        EXPECT_EQ(wait(*worker, spooler), 1);
        EXPECT_EQ(worker->task().InfoText(), "打印完成");
        return worker->jobId;
    }

    // What a person or the system does to the scheduler while the agent watches a job: each act
    // runs once, when a row of the task shows its text, after the act before it has run.
    struct Act {
        std::string shown;
        std::function<void()> run;
    };
    class ActingProgress : public RecordingProgress {
    public:
        ActingProgress(const Clock& clock, std::vector<Act> acts)
            : RecordingProgress(clock), m_acts(std::move(acts))
        {
        }
        void Refresh() override
        {
            RecordingProgress::Refresh();
            if (m_next < m_acts.size() &&
                infos.back().find(m_acts[m_next].shown) != std::string::npos)
                m_acts[m_next++].run();
        }
        size_t actsRun() const { return m_next; }

    private:
        std::vector<Act> m_acts;
        size_t m_next = 0;
    };

    // The wall clock running three times as fast (or speed times), for waits that take a turn only
    // a scheduler can give: a wait that never settles ends within a minute rather than three.
    // Sleeps are real.
    class FastClock : public Clock {
    public:
        explicit FastClock(int speed = 3) : m_speed(speed) {}
        int64_t Now() const override
        {
            const auto real = std::chrono::steady_clock::now() - m_start;
            return m_base +
                   m_speed * std::chrono::duration_cast<std::chrono::milliseconds>(real).count() /
                       1000;
        }
        int SleepOrStop(int ms, StopSignal& stop) const override
        {
            return Clock::System().SleepOrStop(ms, stop);
        }

    private:
        const int m_speed;
        const int64_t m_base = Clock::System().Now();
        const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    };

    // The job as the scheduler has it now.
    static SpoolerJob::State jobState(const std::string& queue, int jobId)
    {
        CupsSpooler spooler(s_cups->server());
        std::vector<SpoolerJob> jobs;
        EXPECT_EQ(spooler.jobs(queue, jobs), 1) << spooler.lastError();
        for (const SpoolerJob& job : jobs) {
            if (job.id == jobId)
                return job.state;
        }
        ADD_FAILURE() << "job " << jobId << " not found";
        return SpoolerJob::State::Canceled;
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
    ASSERT_EQ(printThroughRenderer(*worker), 1)
        << worker->task().InfoText() << " " << spooler.lastError();
    // The colour printer's tray is face up: the pages go last first (PilesReadFromPageOne).
    EXPECT_EQ(
        worker->progress.infos,
        (std::vector<std::string>{"准备打印", "正在解析文档", "3页文档准备打印", "正在打印2页",
                                  "正在打印1页", "正在打印0页", "打印数据已发送到设备"}));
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
    ASSERT_EQ(printThroughRenderer(*worker), 1) << worker->task().InfoText();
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

    // Last page first, for the face-up tray.
    const RasterPage& landscape = pages[1];
    EXPECT_NEAR(landscape.left, areaLeft + 20, 1);
    EXPECT_NEAR(landscape.right, areaRight - 20 - 1, 1);
    EXPECT_NEAR(landscape.top - areaTop, areaBottom - 1 - landscape.bottom,
                2);  // centred vertically
    EXPECT_NEAR(
        double(landscape.right - landscape.left + 1) / (landscape.bottom - landscape.top + 1),
        842.0 / 595.0, 0.01);

    const RasterPage& receipt = pages[0];
    EXPECT_NEAR(receipt.top, areaTop + 20, 1);
    EXPECT_NEAR(receipt.bottom, areaBottom - 20 - 1, 1);
    EXPECT_NEAR(receipt.left - areaLeft, areaRight - 1 - receipt.right, 2);  // centred horizontally
    EXPECT_NEAR(double(receipt.right - receipt.left + 1) / (receipt.bottom - receipt.top + 1),
                227.0 / 1701.0, 0.01);

    s_cups->run("lpadmin -p " + s_cups->ippQueue() +
                " -o media-default=iso_a4_210x297mm -o orientation-requested-default=3");
}

// What a queue's printer takes is read once for all its orders, and read again after an order
// failed in a way the printer may have caused. Here a queue described as a printer that takes PDF
// is set up anew as the colour raster printer: the next order still goes as PDF; once an order
// has failed on the queue (it stopped taking jobs for a while), the one after goes as raster. The
// queue prints to /dev/null, so that no printer of the other tests is kept busy.
TEST_F(CupsPrintTest, PrinterIsReadAgainAfterAFailureItMayHaveCaused)
{
    const std::string queue = "orvo-changing";
    const std::string ppds = s_cups->value("ORVO_CUPS_DIR") + "/etc/ppd/";
    auto describeAs = [&](const std::string& ppd) {
        return s_cups->run("lpadmin -p " + queue + " -E -v file:///dev/null -P " + ppds + ppd);
    };
    ASSERT_EQ(describeAs("orvo-pdf.ppd"), 0);
    const std::string pdf = m_tmp.path() + "/one.pdf";
    ASSERT_TRUE(WriteTestPdf(pdf, {TestPage{}}));
    PrintSteps steps({}, s_cups->server(), Clock::System(), ORVO_RENDER_EXECUTABLE);
    // Prints an order on the queue; what its job's document starts with, or the failure.
    auto print = [&](const char* title) {
        auto t = makeTask(queue, title);
        t->task().filePath = pdf;
        const PrintResult result = steps.PrintPdf(t->task(), queue, t->progress);
        if (!result.success)
            return t->task().InfoText();
        char name[32];
        std::snprintf(name, sizeof(name), "/d%05d-001", result.jobId);
        return readFile(s_cups->value("ORVO_CUPS_JOB_SPOOL") + name).substr(0, 4);
    };

    EXPECT_EQ(print("before"), "%PDF");
    ASSERT_EQ(describeAs("orvo-ipp.ppd"), 0);
    EXPECT_EQ(print("changed"), "%PDF");
    ASSERT_EQ(s_cups->run("cupsreject " + queue), 0);
    EXPECT_EQ(print("refused"), "失败,打印DC创建失败");
    ASSERT_EQ(s_cups->run("cupsaccept " + queue), 0);
    EXPECT_EQ(print("after"), "RaS2");
    s_cups->run("lpadmin -x " + queue);
}

TEST_F(CupsPrintTest, UnknownPrinterCannotBeOpened)
{
    const std::string pdf = m_tmp.path() + "/one.pdf";
    ASSERT_TRUE(WriteTestPdf(pdf, {TestPage{}}));
    auto worker = makeTask("no-such-queue", "x");
    worker->task().filePath = pdf;
    CupsSpooler spooler(s_cups->server());
    EXPECT_EQ(printThroughRenderer(*worker), 0);
    EXPECT_EQ(worker->task().InfoText(), "失败,打印设备打开失败");
}

// A failure the scheduler causes leaves one line in the PRINT log beside the document: the step,
// the queue, the task's detail and the scheduler's own reason, which the row cannot show.
TEST_F(CupsPrintTest, PrintFailuresAreLoggedWithTheSchedulersReason)
{
    auto t = makeTask("no-such-queue", "x");
    t->task().filePath = m_tmp.path() + "/one.pdf";
    ASSERT_TRUE(WriteTestPdf(t->task().filePath, {TestPage{}}));
    PrintSteps steps({}, s_cups->server(), Clock::System(), ORVO_RENDER_EXECUTABLE);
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

// How the job wait reads the outcomes a real scheduler gives a job. A held job is waited for,
// the row saying so, and prints once released.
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
        {"held, released while waited for", "print", true, false, "打印完成"},
        {"cancelled", "print", true, true, "失败,已删除"},
        {"aborted", "abort", false, false, "失败,错误"},
        {"paper out", "paper-out", false, false, "失败,错误 - 缺纸"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s_cups->setFailMode(c.backend);
        FastClock clock;
        int jobId = 0;
        ActingProgress progress(
            clock, {{"任务已暂停",
                     [&] { s_cups->run("lp -i " + std::to_string(jobId) + " -H resume"); }}});
        progress.task.daySeq = 3;
        progress.task.title = c.name;
        jobId = submitRawJob(progress.task.DocName(), c.hold);
        ASSERT_GT(jobId, 0) << cupsLastErrorString();
        if (c.cancel) {
            ASSERT_EQ(cupsCancelJob2(CUPS_HTTP_DEFAULT, s_cups->failQueue().c_str(), jobId, 0),
                      IPP_STATUS_OK);
        }
        CupsSpooler spooler(s_cups->server());
        EXPECT_EQ(WaitJobResult(s_cups->failQueue(), jobId, progress.task.DocName(), spooler, clock,
                                progress)
                      .success,
                  1);
        EXPECT_EQ(progress.task.InfoText(), c.info);
        EXPECT_EQ(progress.actsRun(), c.hold && !c.cancel ? 1u : 0u);
    }
}

// The printer runs out of paper while the task's job prints, as a backend or filter reports it,
// with a "STATE: +media-empty-error" line: the row says so while the job waits. Paper put in within
// the wait lets the job print; a printer left empty fails the task for it, and its job is
// cancelled.
TEST_F(CupsPrintTest, PrinterConditionIsShownThenClearedOrFailsTheTask)
{
    struct Case {
        const char* name;
        bool cleared;
        int speed;  // of the clock: the wait that runs out does so within seconds
        const char* info;
        SpoolerJob::State state;
    } cases[] = {
        {"paper put in within the wait", true, 3, "打印完成", SpoolerJob::State::Completed},
        {"still out of paper when the time is up", false, 40, "失败,打印机缺纸",
         SpoolerJob::State::Canceled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s_cups->setFailMode("condition media-empty-error");
        s_cups->holdCondition();
        FastClock clock(c.speed);
        ActingProgress progress(clock, {{"打印机缺纸", [&] {
                                             if (c.cleared)
                                                 s_cups->clearCondition();
                                         }}});
        progress.task.daySeq = 6;
        progress.task.title = c.name;
        const int jobId = submitRawJob(progress.task.DocName(), false);
        ASSERT_GT(jobId, 0) << cupsLastErrorString();
        CupsSpooler spooler(s_cups->server());
        const PrintResult result = WaitJobResult(s_cups->failQueue(), jobId,
                                                 progress.task.DocName(), spooler, clock, progress);
        s_cups->clearCondition();
        EXPECT_EQ(progress.task.InfoText(), c.info);
        EXPECT_EQ(result.success, c.cleared ? 1 : 0);
        EXPECT_EQ(progress.actsRun(), 1u);
        // The row said why, in the waiting text.
        const auto said =
            std::find_if(progress.infos.begin(), progress.infos.end(), [](const std::string& info) {
                return info.rfind("等待打印结果,", 0) == 0 &&
                       info.size() > std::string(",打印机缺纸").size() &&
                       info.ends_with(",打印机缺纸");
            });
        EXPECT_NE(said, progress.infos.end()) << ::testing::PrintToString(progress.infos);
        // In order: the printer's words while the condition lasts, and none once it cleared.
        const std::vector<std::string> conditions = c.cleared
                                                        ? std::vector<std::string>{"打印机缺纸", ""}
                                                        : std::vector<std::string>{"打印机缺纸"};
        EXPECT_EQ(progress.conditions, conditions);
        if (c.cleared) {
            const auto after = std::find_if(said, progress.infos.end(), [](const std::string& i) {
                return !i.ends_with(",打印机缺纸");
            });
            EXPECT_TRUE(std::none_of(after, progress.infos.end(), [](const std::string& i) {
                return i.find("缺纸") != std::string::npos;
            })) << ::testing::PrintToString(progress.infos);
        }
        EXPECT_EQ(jobState(s_cups->failQueue(), jobId), c.state);
    }
    s_cups->setFailMode("print");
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

// What each kind of printer receives: its own raster in the colour space a page needs (one bit
// for text where the printer takes it, on a colour printer too; else grey), at its resolution, on
// A4, placed inside A4's printable area; the pages come out.
TEST_F(CupsPrintTest, EachPrinterGetsWhatItTakes)
{
    struct Case {
        const char* name;
        std::string queue;
        std::string spool;      // where the printer keeps what it received
        std::string extension;  // of the kept document
        cups_cspace_t textSpace, pictureSpace;
        unsigned textBits, pictureBits;
        bool faceUp;  // the pages arrive last first
    } cases[] = {
        {"colour", s_cups->ippQueue(), s_cups->ippSpool(), ".pwg", CUPS_CSPACE_K, CUPS_CSPACE_SRGB,
         1, 8, true},
        {"colour, Letter by default", s_cups->value("ORVO_CUPS_LETTER_QUEUE"), s_cups->ippSpool(),
         ".pwg", CUPS_CSPACE_K, CUPS_CSPACE_SRGB, 1, 8, true},
        // Its command refuses colour raster: the pages come out only on one bit and in grey.
        {"monochrome", s_cups->value("ORVO_CUPS_MONO_QUEUE"), s_cups->value("ORVO_CUPS_MONO_SPOOL"),
         ".pwg", CUPS_CSPACE_K, CUPS_CSPACE_SW, 1, 8, false},
        {"Apple raster", s_cups->value("ORVO_CUPS_URF_QUEUE"), s_cups->value("ORVO_CUPS_URF_SPOOL"),
         ".urf", CUPS_CSPACE_SW, CUPS_CSPACE_SRGB, 8, 8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t keptBefore = keptDocuments(c.extension, c.spool).size();
        ASSERT_GT(printTextAndPicture(c.queue), 0);
        const std::vector<fs::path> kept = keptDocuments(c.extension, c.spool);
        ASSERT_EQ(kept.size(), keptBefore + 1);
        std::vector<RasterPage> pages;
        ASSERT_TRUE(ReadRasterPages(readFile(kept.back()), pages));
        ASSERT_EQ(pages.size(), 2u);
        const RasterPage& text = pages[c.faceUp ? 1 : 0];
        const RasterPage& picture = pages[c.faceUp ? 0 : 1];
        EXPECT_EQ(text.header.cupsColorSpace, c.textSpace);
        EXPECT_EQ(text.header.cupsBitsPerColor, c.textBits);
        EXPECT_EQ(picture.header.cupsColorSpace, c.pictureSpace);
        EXPECT_EQ(picture.header.cupsBitsPerColor, c.pictureBits);

        PrinterDevice device;
        CupsSpooler spooler(s_cups->server());
        ASSERT_EQ(GetPrinterDevice(spooler, c.queue, device), 1);
        const PageGeometry a4 = A4PageGeometry(600, 600);
        for (const RasterPage& page : pages) {
            EXPECT_EQ(page.header.HWResolution[0], 600u);
            EXPECT_EQ(page.header.HWResolution[1], 600u);
            EXPECT_EQ(page.header.cupsWidth, static_cast<unsigned>(a4.width));
            EXPECT_EQ(page.header.cupsHeight, static_cast<unsigned>(a4.height));
            EXPECT_FALSE(page.blank());
        }
        // The frame of the text page is the placed page: 20 pixels inside A4's printable area,
        // full height (the area is wider than an A4 page's proportions), centred across.
        const int areaLeft = device.leftMargin * 600 / 2540;
        const int areaTop = device.topMargin * 600 / 2540;
        const int areaRight = a4.width - device.rightMargin * 600 / 2540;
        const int areaBottom = a4.height - device.bottomMargin * 600 / 2540;
        EXPECT_NEAR(text.top, areaTop + 20, 2);
        EXPECT_NEAR(text.bottom, areaBottom - 20 - 1, 2);
        EXPECT_NEAR(text.left - areaLeft, areaRight - 1 - text.right, 3);
        EXPECT_NEAR(double(text.right - text.left + 1) / (text.bottom - text.top + 1),
                    595.0 / 842.0, 0.01);
    }
    // The monochrome printer's command made its output of both pages.
    bool printed = false;
    for (const auto& entry : fs::directory_iterator(s_cups->value("ORVO_CUPS_MONO_OUTPUT")))
        printed = printed || fs::file_size(entry.path()) > 0;
    EXPECT_TRUE(printed);
}

// Each printer's pile of sheets reads from page 1 down. A face-up tray (the colour, Apple raster
// and PDF printers) lays each sheet on the one before, so it must receive the pages last first:
// its own raster the renderer sends in that order, a PDF CUPS puts in that order itself. A
// face-down tray (the monochrome printer, the driver's) receives them first to last. What each
// printer kept is what it received, in the order it printed.
TEST_F(CupsPrintTest, PilesReadFromPageOne)
{
    const std::string pdf = m_tmp.path() + "/numbered.pdf";
    ASSERT_TRUE(WriteNumberedPagesPdf(pdf, 3));
    enum Kept { Raster, Pdf, DriverJob };
    struct Case {
        const char* name;
        std::string queue;
        std::string spool;  // where the printer keeps what it received
        std::string extension;
        Kept kept;
        bool lastPageFirst;  // as the queue reports its printer
        std::vector<int> received;
    } cases[] = {
        {"colour", s_cups->ippQueue(), s_cups->ippSpool(), ".pwg", Raster, true, {3, 2, 1}},
        {"Apple raster",
         s_cups->value("ORVO_CUPS_URF_QUEUE"),
         s_cups->value("ORVO_CUPS_URF_SPOOL"),
         ".urf",
         Raster,
         true,
         {3, 2, 1}},
        {"PDF",
         s_cups->value("ORVO_CUPS_PDF_QUEUE"),
         s_cups->value("ORVO_CUPS_PDF_SPOOL"),
         ".pdf",
         Pdf,
         true,
         {3, 2, 1}},
        {"monochrome",
         s_cups->value("ORVO_CUPS_MONO_QUEUE"),
         s_cups->value("ORVO_CUPS_MONO_SPOOL"),
         ".pwg",
         Raster,
         false,
         {1, 2, 3}},
        {"driver", s_cups->value("ORVO_CUPS_LJ_QUEUE"), {}, {}, DriverJob, false, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrinterDevice device;
        CupsSpooler spooler(s_cups->server());
        ASSERT_EQ(GetPrinterDevice(spooler, c.queue, device), 1) << spooler.lastError();
        EXPECT_EQ(device.lastPageFirst, c.lastPageFirst);

        const size_t keptBefore = c.spool.empty() ? 0 : keptDocuments(c.extension, c.spool).size();
        auto worker = makeTask(c.queue, "numbered");
        worker->task().filePath = pdf;
        ASSERT_EQ(printThroughRenderer(*worker), 1) << worker->task().InfoText();
        ASSERT_EQ(wait(*worker, spooler), 1);
        ASSERT_EQ(worker->task().InfoText(), "打印完成");

        std::string data;
        if (c.kept == DriverJob) {
            char name[32];
            std::snprintf(name, sizeof(name), "/d%05d-001", worker->jobId);
            data = readFile(s_cups->value("ORVO_CUPS_JOB_SPOOL") + name);
        } else {
            const std::vector<fs::path> kept = keptDocuments(c.extension, c.spool);
            ASSERT_EQ(kept.size(), keptBefore + 1);
            data = readFile(kept.back());
        }
        std::vector<int> received;
        if (c.kept == Pdf) {
            received = numberedPdfPages(data);
        } else {
            std::vector<RasterPage> pages;
            ASSERT_TRUE(ReadRasterPages(data, pages));
            received = NumberedPagesOrder(pages);
        }
        EXPECT_EQ(received, c.received);
    }
}

// A printer that takes PDF gets the placed pages as a PDF whose text is still text: the text page
// holds no picture, and the file stays near the size of the document. (CUPS puts the pages in the
// order of the printer's output tray: PilesReadFromPageOne.)
TEST_F(CupsPrintTest, PdfPrinterGetsVectorPages)
{
    const std::string spool = s_cups->value("ORVO_CUPS_PDF_SPOOL");
    ASSERT_GT(printTextAndPicture(s_cups->value("ORVO_CUPS_PDF_QUEUE")), 0);
    const std::vector<fs::path> kept = keptDocuments(".pdf", spool);
    ASSERT_FALSE(kept.empty());
    const std::string data = readFile(kept.back());
    std::unique_ptr<GBytes, void (*)(GBytes*)> bytes(g_bytes_new(data.data(), data.size()),
                                                     g_bytes_unref);
    std::unique_ptr<PopplerDocument, void (*)(gpointer)> document(
        poppler_document_new_from_bytes(bytes.get(), nullptr, nullptr), g_object_unref);
    ASSERT_NE(document, nullptr);
    ASSERT_EQ(poppler_document_get_n_pages(document.get()), 2);
    EXPECT_LT(data.size(), 3 * fs::file_size(m_tmp.path() + "/text-and-picture.pdf"));
    int textPages = 0;
    for (int i = 0; i < 2; ++i) {
        std::unique_ptr<PopplerPage, void (*)(gpointer)> page(
            poppler_document_get_page(document.get(), i), g_object_unref);
        double width = 0;
        double height = 0;
        poppler_page_get_size(page.get(), &width, &height);
        EXPECT_NEAR(width, 595.28, 0.5);
        EXPECT_NEAR(height, 841.89, 0.5);
        GList* images = poppler_page_get_image_mapping(page.get());
        if (!images) {
            std::unique_ptr<char, void (*)(gpointer)> text(poppler_page_get_text(page.get()),
                                                           g_free);
            EXPECT_NE(std::string(text.get()).find("Brake pads"), std::string::npos);
            ++textPages;
        }
        poppler_page_free_image_mapping(images);
    }
    EXPECT_EQ(textPages, 1);
}

// A classic driver queue gets the CUPS raster its PPD describes (one bit of black, at its default
// of 300 dpi, A4's printable area) and its driver makes the printer's language of it.
TEST_F(CupsPrintTest, DriverQueueGetsTheDriversRaster)
{
    const int jobId = printTextAndPicture(s_cups->value("ORVO_CUPS_LJ_QUEUE"));
    ASSERT_GT(jobId, 0);
    char name[32];
    std::snprintf(name, sizeof(name), "/d%05d-001", jobId);
    std::vector<RasterPage> pages;
    ASSERT_TRUE(ReadRasterPages(readFile(s_cups->value("ORVO_CUPS_JOB_SPOOL") + name), pages));
    ASSERT_EQ(pages.size(), 2u);
    for (const RasterPage& page : pages) {
        EXPECT_EQ(page.header.cupsColorSpace, CUPS_CSPACE_K);
        EXPECT_EQ(page.header.cupsBitsPerColor, 1u);
        EXPECT_EQ(page.header.HWResolution[0], 300u);
        EXPECT_STREQ(page.header.cupsPageSizeName, "A4");
        EXPECT_FALSE(page.blank());
    }
    // The frame fills the printable area less 20 pixels each side, down, and is centred across.
    const int width = static_cast<int>(pages[0].header.cupsWidth);
    const int height = static_cast<int>(pages[0].header.cupsHeight);
    EXPECT_NEAR(pages[0].top, 20, 2);
    EXPECT_NEAR(pages[0].bottom, height - 21, 2);
    EXPECT_NEAR(pages[0].left, width - 1 - pages[0].right, 3);
    const std::string pcl = readFile(s_cups->value("ORVO_CUPS_LJ_OUTPUT"));
    EXPECT_EQ(pcl.rfind("\x1b"
                        "E",
                        0),
              0u);  // a printer reset opens the PCL
    EXPECT_GT(pcl.size(), 10000u);
}

// A switched-off printer: CUPS keeps the job processing and says the printer is unavailable. The
// task ends offline within a few polls, and the job is cancelled so that it cannot print later.
TEST_F(CupsPrintTest, SwitchedOffPrinterIsOfflineAndItsJobCancelled)
{
    const std::string queue = s_cups->value("ORVO_CUPS_OFF_QUEUE");
    const std::string pdf = m_tmp.path() + "/one.pdf";
    ASSERT_TRUE(WriteTestPdf(pdf, {TestPage{}}));
    auto worker = makeTask(queue, "off");
    worker->task().filePath = pdf;
    CupsSpooler spooler(s_cups->server());
    ASSERT_EQ(print(*worker, spooler), 1) << worker->task().InfoText();
    EXPECT_EQ(wait(*worker, spooler), 1);
    EXPECT_EQ(worker->task().InfoText(), "失败,离线");
    const std::vector<std::string> infos = worker->progress.infos;
    EXPECT_LE(std::count_if(infos.begin(), infos.end(),
                            [](const std::string& info) { return info.rfind("等待", 0) == 0; }),
              5);

    std::vector<SpoolerJob> jobs;
    ASSERT_EQ(spooler.jobs(queue, jobs), 1);
    auto job = std::find_if(jobs.begin(), jobs.end(),
                            [&](const SpoolerJob& j) { return j.id == worker->jobId; });
    ASSERT_NE(job, jobs.end());
    EXPECT_EQ(job->state, SpoolerJob::State::Canceled);
}

// The shop pauses the printer (cupsdisable) while the task's job waits in its queue, and resumes
// it (cupsenable) while the agent still watches: the row says the printer is paused, and the job
// that then prints is reported printed, not cancelled.
TEST_F(CupsPrintTest, PausedQueueResumedWithinTheWaitPrints)
{
    const std::string queue = s_cups->ippQueue();
    ASSERT_EQ(s_cups->run("cupsdisable " + queue), 0);
    struct Resume {
        const std::string& queue;
        ~Resume() { s_cups->run("cupsenable " + queue); }
    } resume{queue};

    const std::string pdf = m_tmp.path() + "/paused.pdf";
    ASSERT_TRUE(WriteTestPdf(pdf, {TestPage{}}));
    FastClock clock;
    ActingProgress progress(clock, {{"打印机已暂停", [&] { s_cups->run("cupsenable " + queue); }}});
    progress.task.daySeq = 5;
    progress.task.title = "paused";
    const size_t keptBefore = keptDocuments().size();
    CupsSpooler spooler(s_cups->server());
    const PrintResult printed =
        PrintPdf(pdf, queue, progress.task.DocName(), spooler, InProcessConverter(), progress);
    ASSERT_EQ(printed.success, 1) << progress.task.InfoText() << " " << spooler.lastError();

    progress.infos.clear();
    const PrintResult result =
        WaitJobResult(queue, printed.jobId, progress.task.DocName(), spooler, clock, progress);
    EXPECT_EQ(progress.actsRun(), 1u);
    EXPECT_EQ(result.success, 1);
    EXPECT_EQ(progress.task.InfoText(), "打印完成");
    EXPECT_EQ(jobState(queue, printed.jobId), SpoolerJob::State::Completed);
    EXPECT_EQ(keptDocuments().size(), keptBefore + 1);

    // A stop cancels the job it watched; one the scheduler has finished stays as it is.
    EXPECT_EQ(spooler.cancelJob(queue, printed.jobId), 0);
    EXPECT_EQ(jobState(queue, printed.jobId), SpoolerJob::State::Completed);
}

// The scheduler restarts while the job prints, as an update or a shop's "restart the printer
// service" does: the wait reads nothing while it is down, asks the new scheduler, and the job it
// put back in the queue prints and is reported printed, never cancelled.
TEST_F(CupsPrintTest, SchedulerRestartMidJobEndsPrinted)
{
    s_cups->setFailMode("slow");
    std::ofstream(s_cups->value("ORVO_CUPS_SLOW_SECONDS")) << "2\n";
    const std::string queue = s_cups->failQueue();
    FastClock clock;
    bool stopped = false;
    bool started = false;
    ActingProgress progress(clock,
                            {{"处理中:正在打印", [&] { stopped = s_cups->stopScheduler(); }},
                             {"无法获取打印状态", [&] { started = s_cups->startScheduler(); }}});
    progress.task.daySeq = 4;
    progress.task.title = "restart";
    const int jobId = submitRawJob(progress.task.DocName(), false);
    ASSERT_GT(jobId, 0) << cupsLastErrorString();

    CupsSpooler spooler(s_cups->server());
    const PrintResult result =
        WaitJobResult(queue, jobId, progress.task.DocName(), spooler, clock, progress);
    if (!started)
        s_cups->startScheduler();
    ASSERT_TRUE(stopped);
    ASSERT_TRUE(started);
    EXPECT_EQ(result.success, 1);
    EXPECT_EQ(progress.task.InfoText(), "打印完成");
    EXPECT_EQ(jobState(queue, jobId), SpoolerJob::State::Completed);
    std::ofstream(s_cups->value("ORVO_CUPS_SLOW_SECONDS")) << "60\n";
}

// A scheduler that gives a job's document one second to arrive whole (CUPS's
// MultipleOperationTimeout, 900 s by default), for renders that take longer.
class CupsLongPrintTest : public CupsPrintTest {
protected:
    static void SetUpTestSuite() { s_cups = new PrivateCups("--multiple-operation-timeout 1"); }

    // A machine slower than the scheduler's limit: the real renderer, whose second page the worker
    // hears of only after two and a half seconds, when another order arrives. CUPS looks at the
    // jobs still waiting for their documents every ten seconds, and at once when a job arrives.
    class SlowMachine : public DocumentConverter {
    public:
        ConvertOutcome convert(const std::string& document, const PrintPlan& plan,
                               ConvertListener& listener) const override
        {
            Late late(listener);
            return m_renderer.convert(document, plan, late);
        }

    private:
        class Late : public ConvertListener {
        public:
            explicit Late(ConvertListener& listener) : m_listener(listener) {}
            bool pageCount(int count) override { return m_listener.pageCount(count); }
            void pageStarted(int index) override
            {
                if (++m_pages == 2) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
                    EXPECT_EQ(s_cups->run("lp -d " + s_cups->failQueue() + " /etc/hostname"), 0);
                }
                m_listener.pageStarted(index);
            }
            int writeDocument(const void* data, size_t size) override
            {
                return m_listener.writeDocument(data, size);
            }
            bool stopRequested() override { return m_listener.stopRequested(); }

        private:
            ConvertListener& m_listener;
            int m_pages = 0;
        };

        const RenderChild m_renderer{ORVO_RENDER_EXECUTABLE};
    };

    static size_t jobCount(const std::string& queue)
    {
        CupsSpooler spooler(s_cups->server());
        std::vector<SpoolerJob> jobs;
        EXPECT_EQ(spooler.jobs(queue, jobs), 1) << spooler.lastError();
        return jobs.size();
    }

    std::string spoolFolder() const { return m_tmp.path() + "/spool"; }
};

// A document whose render outlasts the scheduler's limit: spooled, it is rendered whole before its
// job is made, and every page reaches the printer; streamed into its job as it is rendered, the
// scheduler aborts the job before it starts, and the task says that the print system gave up
// waiting for the document rather than blame the printer.
TEST_F(CupsLongPrintTest, LongRenderPrintsWholeOnlyWhenSpooled)
{
    const std::string pdf = m_tmp.path() + "/long.pdf";
    ASSERT_TRUE(WriteNumberedPagesPdf(pdf, 3));
    const std::string queue = s_cups->ippQueue();
    CupsSpooler spooler(s_cups->server());
    // CUPS reports its MultipleOperationTimeout as the queue's multiple-operation-time-out.
    PrinterDevice device;
    ASSERT_EQ(GetPrinterDevice(spooler, queue, device), 1) << spooler.lastError();
    EXPECT_EQ(device.multipleOperationTimeOut, 1);

    struct Case {
        const char* name;
        bool spooled;
        const char* info;
    } cases[] = {
        {"spooled", true, "打印完成"},
        {"streamed", false, "失败,打印系统等待文档超时"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t keptBefore = keptDocuments().size();
        auto worker = makeTask(queue, c.name);
        const PrintOutcome printed =
            PrintPdf(pdf, queue, worker->task().DocName(), spooler, SlowMachine(), worker->progress,
                     SpoolRule{c.spooled ? spoolFolder() : std::string()});
        // Streamed, the document arrives whole too, after its job was aborted.
        ASSERT_EQ(printed.success, 1) << worker->task().InfoText() << ": " << printed.log;
        worker->jobId = printed.jobId;
        const PrintResult waited = WaitJobResult(queue, worker->jobId, worker->task().DocName(),
                                                 spooler, Clock::System(), worker->progress);
        EXPECT_EQ(waited.success, 1);
        EXPECT_EQ(worker->task().InfoText(), c.info);
        EXPECT_TRUE(OpenFilesUnder(spoolFolder()).empty());

        const std::vector<fs::path> kept = keptDocuments();
        if (!c.spooled) {
            EXPECT_EQ(kept.size(), keptBefore);
            EXPECT_NE(waited.log.find("job " + std::to_string(worker->jobId) + " on queue \"" +
                                      queue + "\" was aborted by the scheduler before it started"),
                      std::string::npos)
                << waited.log;
            continue;
        }
        ASSERT_EQ(kept.size(), keptBefore + 1);
        std::vector<RasterPage> pages;
        ASSERT_TRUE(ReadRasterPages(readFile(kept.back()), pages));
        // The colour printer's tray is face up: last page first.
        EXPECT_EQ(NumberedPagesOrder(pages), (std::vector<int>{3, 2, 1}));
    }
}

// A stop while a long document is spooled ends its render at once (at the page being rendered),
// and leaves no job on the scheduler and no file behind.
TEST_F(CupsLongPrintTest, StopWhileSpoolingLeavesNoJobAndNoFile)
{
    const std::string pdf = m_tmp.path() + "/long.pdf";
    ASSERT_TRUE(WriteNumberedPagesPdf(pdf, 20));
    const std::string queue = s_cups->ippQueue();
    const size_t jobsBefore = jobCount(queue);
    ActingProgress progress(Clock::System(), {{"正在打印", [&] { progress.stop.Stop(); }}});
    progress.task.daySeq = 5;
    progress.task.title = "stopped";
    CupsSpooler spooler(s_cups->server());
    const PrintOutcome printed =
        PrintPdf(pdf, queue, progress.task.DocName(), spooler, RenderChild(ORVO_RENDER_EXECUTABLE),
                 progress, SpoolRule{spoolFolder()});
    EXPECT_EQ(printed.success, 0);
    EXPECT_EQ(printed.jobId, 0);
    EXPECT_EQ(progress.actsRun(), 1u);
    // Pages go last first: the render ended long before the document's first page.
    EXPECT_EQ(std::count(progress.infos.begin(), progress.infos.end(), "正在打印0页"), 0);
    EXPECT_NE(printed.log.find("the worker's stop"), std::string::npos) << printed.log;
    EXPECT_EQ(jobCount(queue), jobsBefore);
    EXPECT_TRUE(OpenFilesUnder(spoolFolder()).empty());
    EXPECT_TRUE(fs::is_empty(spoolFolder()));
}

}  // namespace
