// PDF printing against a spooler in memory: where pages land, what is sent in which format, and
// every failure text.
#include <cairo.h>
#include <gtest/gtest.h>
#include <poppler.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "print/PdfPrinter.h"
#include "spooler/PrintFormat.h"
#include "support/FakeSpooler.h"
#include "support/InProcessConverter.h"
#include "support/OpenFiles.h"
#include "support/RasterReader.h"
#include "support/RecordingProgress.h"
#include "support/TempDir.h"
#include "support/TestPdf.h"

namespace {

namespace fs = std::filesystem;

TEST(PlacePageTest, LargestFitCentredInsideTheMargin)
{
    struct Case {
        double pageWidth, pageHeight;
        int width, height;
        PagePlacement expected;
    } cases[] = {
        // Taller than the area: scaled to its height, centred across.
        {100, 200, 100, 100, {45, 20, 50, 100}},
        // Wider than the area: full width, centred down.
        {200, 100, 100, 100, {20, 45, 100, 50}},
        // Truncations: 100 × 0.495 is 49 pixels, and (100 - 49) / 2 halves down to 25.
        {100, 200, 100, 99, {45, 20, 49, 99}},
        // Same proportions as the area: fills it.
        {595, 842, 595, 842, {20, 20, 595, 842}},
    };
    for (const Case& c : cases) {
        const PagePlacement p = PlacePage(c.pageWidth, c.pageHeight, c.width, c.height);
        EXPECT_EQ(p.x, c.expected.x);
        EXPECT_EQ(p.y, c.expected.y);
        EXPECT_EQ(p.width, c.expected.width);
        EXPECT_EQ(p.height, c.expected.height);
    }
    // No size, or a size whose scaled form no int holds: no placement (the page prints blank).
    const struct {
        double pageWidth, pageHeight;
        int width, height;
    } empty[] = {
        {0, 842, 100, 100},        {595, 842, 0, 100},          {1, 10000000, 4700, 6900},
        {10000000, 1, 4700, 6900}, {1e-300, 1e300, 4700, 6900}, {NAN, 842, 100, 100},
        {INFINITY, 842, 100, 100},
    };
    for (const auto& e : empty)
        EXPECT_TRUE(PlacePage(e.pageWidth, e.pageHeight, e.width, e.height).empty())
            << e.pageWidth << " x " << e.pageHeight;
}

// Progress that notes how many rows were drawn when the job was made, and can stop the worker
// then.
class JobNotingProgress : public RecordingProgress {
public:
    void JobCreated(int /*jobId*/) override
    {
        rowsBeforeJob = infos.size();
        if (stopAtJob)
            stop.Stop();
    }

    size_t rowsBeforeJob = 0;
    bool stopAtJob = false;
};

class PdfPrinterTest : public ::testing::Test {
public:
    PdfPrinterTest() { reset(); }

    // A 100-dpi queue taking PWG raster and PDF, and a fresh task for it.
    void reset()
    {
        m_spooler = FakeSpooler();
        FakeSpooler::Printer& printer = m_spooler.printers["Office 打印机"];
        printer.device.xDpi = printer.device.yDpi = 100;
        printer.device.documentFormats = {"application/octet-stream", kPwgRasterFormat, kPdfFormat};
        task().daySeq = 4;
        task().title = "Repair order";
        task().filePath = path("doc.pdf");
        task().stage.clear();
        task().detail.clear();
        m_progress.infos.clear();
        m_progress.rowsBeforeJob = 0;
        m_progress.stopAtJob = false;
        m_progress.stop.Reset();
        m_spool = SpoolRule{path("spool")};
    }

    CPrintTask& task() { return m_progress.task; }
    PrintOutcome print()
    {
        return PrintPdf(task().filePath, "Office 打印机", task().DocName(), m_spooler, m_converter,
                        m_progress, m_spool);
    }
    PrinterDevice& device() { return m_spooler.printers["Office 打印机"].device; }
    std::string path(const std::string& name) const { return m_tmp.path() + "/" + name; }
    // Prints the task's one-page document (width × height points) and compares the raster sent
    // with the page rendered whole at the same place.
    void comparesWithWholePage(double width, double height);

    TempDir m_tmp{"orvo-pdf"};
    JobNotingProgress m_progress;
    FakeSpooler m_spooler;
    InProcessConverter m_converter;
    SpoolRule m_spool;
};

TEST_F(PdfPrinterTest, FailuresNameTheirCause)
{
    struct Case {
        const char* name;
        std::function<void(PdfPrinterTest&)> arrange;
        const char* info;
        bool jobLeft;  // a job was made (and must then be cancelled)
    } cases[] = {
        {"unknown printer", [](PdfPrinterTest& t) { t.m_spooler.printers.clear(); },
         "失败,打印设备打开失败", false},
        {"not a PDF",
         [](PdfPrinterTest& t) { std::ofstream(t.task().filePath) << "<html>404</html>"; },
         "失败,文件解析失败", false},
        {"missing file", [](PdfPrinterTest& t) { t.task().filePath = t.path("gone.pdf"); },
         "失败,文件解析失败", false},
        {"no pages", [](PdfPrinterTest& t) { WriteEmptyPdf(t.task().filePath); },
         "失败,文件解析为空页", false},
        {"margins leave nothing",
         [](PdfPrinterTest& t) { t.device().leftMargin = t.device().rightMargin = 10490; },
         "失败,设备参数获取异常", false},
        {"no format we make",
         [](PdfPrinterTest& t) { t.device().documentFormats = {"application/postscript"}; },
         "失败,打印DC创建失败", false},
        {"job refused", [](PdfPrinterTest& t) { t.m_spooler.failCreate = true; },
         "失败,打印DC创建失败", false},
        {"document refused", [](PdfPrinterTest& t) { t.m_spooler.failStart = true; },
         "失败,关联打印机异常", true},
        {"connection lost halfway", [](PdfPrinterTest& t) { t.m_spooler.failWriteAfter = 300; },
         "失败,关联打印机异常", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        ASSERT_TRUE(WriteTestPdf(task().filePath, {TestPage{}, TestPage{}}));
        c.arrange(*this);
        const PrintResult result = print();
        EXPECT_EQ(result.success, 0);
        EXPECT_EQ("失败," + result.detail, c.info);
        EXPECT_EQ(task().InfoText(), c.info);
        // The failure itself is not shown here: the caller refreshes the row.
        EXPECT_NE(m_progress.infos.back(), task().InfoText());
        ASSERT_EQ(m_spooler.submissions.size(), c.jobLeft ? 1u : 0u);
        if (c.jobLeft) {
            EXPECT_TRUE(m_spooler.submissions[0].canceled);
        }
    }
}

// A document whose pages at two seconds each would outlast the time the spooler gives a job's
// document is rendered whole into a spool file before its job is made; a shorter one streams into
// its job from its first page. Either way every page arrives, in order, and no file stays.
TEST_F(PdfPrinterTest, LongDocumentIsRenderedWholeBeforeItsJobIsMade)
{
    struct Case {
        const char* name;
        int limitSeconds;  // as the spooler reports it; 0 when it does not
        bool spoolFolder;
        bool spooled;
    } cases[] = {
        {"a few pages, on CUPS's default limit", 0, true, false},
        {"a few pages, on a generous limit", 60, true, false},
        {"long for the spooler's limit", 5, true, true},
        {"long, with nowhere to spool", 5, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        if (!c.spoolFolder)
            m_spool = SpoolRule{};
        device().printerFormats = {kPwgRasterFormat};
        device().pwgRasterTypes = {"sgray_8"};
        device().pwgRasterDpi = {100};
        device().multipleOperationTimeOut = c.limitSeconds;
        ASSERT_TRUE(WriteNumberedPagesPdf(task().filePath, 3));
        const PrintOutcome result = print();
        ASSERT_EQ(result.success, 1) << task().InfoText() << ": " << result.log;
        ASSERT_EQ(m_spooler.submissions.size(), 1u);
        const FakeSpooler::Submission& job = m_spooler.submissions[0];
        EXPECT_TRUE(job.finished);
        std::vector<RasterPage> pages;
        ASSERT_TRUE(ReadRasterPages(job.data, pages));
        EXPECT_EQ(NumberedPagesOrder(pages), (std::vector<int>{1, 2, 3}));

        const auto& rows = m_progress.infos;
        const auto first = std::find(rows.begin(), rows.end(), "正在打印0页");
        const auto last = std::find(rows.begin(), rows.end(), "正在打印2页");
        ASSERT_NE(last, rows.end());
        if (c.spooled)
            EXPECT_GT(m_progress.rowsBeforeJob, static_cast<size_t>(last - rows.begin()));
        else
            EXPECT_LE(m_progress.rowsBeforeJob, static_cast<size_t>(first - rows.begin()));
        EXPECT_TRUE(OpenFilesUnder(path("spool")).empty());
        EXPECT_FALSE(fs::exists(path("spool")) && !fs::is_empty(path("spool")));
    }
}

// A long document that cannot be spooled whole prints nothing: no job is made, no file stays, and
// the text says why; the log names the document, the queue, the folder and the reason. Neither is
// the printer's fault.
TEST_F(PdfPrinterTest, SpoolThatCannotBeWrittenFailsTheOrderWhole)
{
    std::ofstream(path("a-file")) << "not a folder";
    struct Case {
        const char* name;
        std::string folder;
        uint64_t reserveBytes;
        const char* info;
        const char* logged;
    } cases[] = {
        // As root no permission is wanting: a file stands where the folder goes.
        {"spool folder cannot be made", path("a-file/spool"), 0, "失败,打印数据缓存失败",
         "cannot make the spool folder"},
        {"file system at its reserve", path("spool"), UINT64_MAX / 2, "失败,磁盘空间不足",
         "MiB free"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        m_spool = SpoolRule{c.folder, c.reserveBytes};
        device().multipleOperationTimeOut = 1;
        ASSERT_TRUE(WriteNumberedPagesPdf(task().filePath, 2));
        const PrintOutcome result = print();
        EXPECT_EQ(result.success, 0);
        EXPECT_EQ(task().InfoText(), c.info);
        EXPECT_TRUE(m_spooler.submissions.empty());
        EXPECT_FALSE(result.printerInQuestion);
        EXPECT_NE(result.log.find("printing " + task().filePath + " on Office 打印机 failed"),
                  std::string::npos)
            << result.log;
        EXPECT_NE(result.log.find(c.logged), std::string::npos) << result.log;
        EXPECT_NE(result.log.find(c.folder), std::string::npos) << result.log;
        EXPECT_TRUE(OpenFilesUnder(m_tmp.path()).empty());
        EXPECT_FALSE(fs::is_directory(c.folder) && !fs::is_empty(c.folder));
    }
}

// A stop while the spooled document goes to its job ends the sending and takes the job back.
TEST_F(PdfPrinterTest, StopWhileTheSpoolIsSentCancelsItsJob)
{
    device().multipleOperationTimeOut = 1;
    m_progress.stopAtJob = true;
    ASSERT_TRUE(WriteNumberedPagesPdf(task().filePath, 2));
    EXPECT_EQ(print().success, 0);
    ASSERT_EQ(m_spooler.submissions.size(), 1u);
    EXPECT_TRUE(m_spooler.submissions[0].data.empty());
    EXPECT_FALSE(m_spooler.submissions[0].finished);
    EXPECT_TRUE(m_spooler.submissions[0].canceled);
    EXPECT_TRUE(OpenFilesUnder(path("spool")).empty());
}

TEST_F(PdfPrinterTest, QueueTakingOnlyPdfGetsAPdfOfTheRasterPages)
{
    device().documentFormats = {"application/octet-stream", kPdfFormat};
    ASSERT_TRUE(WriteTestPdf(task().filePath, {TestPage{}, TestPage{842, 595, {}}, TestPage{}}));
    const PrintResult result = print();
    ASSERT_EQ(result.success, 1) << task().InfoText();
    ASSERT_EQ(m_spooler.submissions.size(), 1u);
    const FakeSpooler::Submission& job = m_spooler.submissions[0];
    EXPECT_EQ(job.name, "4_Repair order");
    EXPECT_EQ(job.documentName, "4_Repair order");
    EXPECT_EQ(job.media, "iso_a4_210x297mm");
    EXPECT_EQ(job.format, kPdfFormat);
    EXPECT_TRUE(job.finished);
    EXPECT_EQ(result.jobId, job.jobId);

    std::unique_ptr<GBytes, void (*)(GBytes*)> bytes(g_bytes_new(job.data.data(), job.data.size()),
                                                     g_bytes_unref);
    std::unique_ptr<PopplerDocument, void (*)(gpointer)> document(
        poppler_document_new_from_bytes(bytes.get(), nullptr, nullptr), g_object_unref);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(poppler_document_get_n_pages(document.get()), 3);
}

TEST_F(PdfPrinterTest, QueueTakingAppleRasterGetsAppleRaster)
{
    device().documentFormats = {kPdfFormat, kAppleRasterFormat};
    ASSERT_TRUE(WriteTestPdf(task().filePath, {TestPage{}, TestPage{}}));
    const PrintResult result = print();
    ASSERT_EQ(result.success, 1) << task().InfoText();
    ASSERT_EQ(m_spooler.submissions.size(), 1u);
    EXPECT_EQ(m_spooler.submissions[0].format, kAppleRasterFormat);
    std::vector<RasterPage> pages;
    ASSERT_TRUE(ReadRasterPages(m_spooler.submissions[0].data, pages));
    EXPECT_EQ(pages.size(), 2u);
}

// A printer with a face-up tray gets the raster it takes last page first, so that its pile reads
// from page 1; a document CUPS still converts or filters (any PDF) is put in order by CUPS, as an
// lp job is. The stages name the document's pages in the order they are sent.
TEST_F(PdfPrinterTest, FaceUpTrayGetsItsOwnRasterLastPageFirst)
{
    auto pwg = [](PrinterDevice& d) {
        d.printerFormats = {kPwgRasterFormat};
        d.pwgRasterTypes = {"srgb_8", "sgray_8"};
        d.pwgRasterDpi = {100};
    };
    auto urf = [](PrinterDevice& d) {
        d.printerFormats = {kAppleRasterFormat};
        d.urfTypes = {"W8"};
        d.urfDpi = {100};
    };
    cups_page_header2_t header;
    ASSERT_TRUE(cupsRasterInitPWGHeader(&header, pwgMediaForPWG(kA4Media), "sgray_8", 100, 100,
                                        "one-sided", nullptr));
    std::strcpy(header.cupsPageSizeName, "A4");
    auto driver = [&](PrinterDevice& d) {
        d.driverHeader.assign(reinterpret_cast<const char*>(&header), sizeof(header));
    };
    auto vectorPdf = [](PrinterDevice& d) { d.printerFormats = {kPdfFormat}; };
    auto convertedPdf = [](PrinterDevice& d) { d.documentFormats = {kPdfFormat}; };
    struct Case {
        const char* name;
        std::function<void(PrinterDevice&)> printer;
        bool lastPageFirst;
        const char* format;
        std::vector<int> order;  // the document's pages (from 1) as they are sent
    } cases[] = {
        {"PWG raster, face up", pwg, true, kPwgRasterFormat, {3, 2, 1}},
        {"PWG raster, face down", pwg, false, kPwgRasterFormat, {1, 2, 3}},
        {"Apple raster, face up", urf, true, kAppleRasterFormat, {3, 2, 1}},
        {"driver raster, face up", driver, true, kCupsRasterFormat, {3, 2, 1}},
        {"vector PDF, face up", vectorPdf, true, kPdfFormat, {1, 2, 3}},
        {"PDF the queue converts, face up", convertedPdf, true, kPdfFormat, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        c.printer(device());
        device().lastPageFirst = c.lastPageFirst;
        ASSERT_TRUE(WriteNumberedPagesPdf(task().filePath, 3));
        ASSERT_EQ(print().success, 1) << task().InfoText();
        std::vector<std::string> stages;
        std::copy_if(m_progress.infos.begin(), m_progress.infos.end(), std::back_inserter(stages),
                     [](const std::string& info) { return info.rfind("正在打印", 0) == 0; });
        std::vector<std::string> expected;
        for (int page : c.order)
            expected.push_back("正在打印" + std::to_string(page - 1) + "页");
        EXPECT_EQ(stages, expected);
        const FakeSpooler::Submission& job = m_spooler.submissions.at(0);
        EXPECT_EQ(job.format, c.format);
        if (job.format == kPdfFormat)
            continue;
        std::vector<RasterPage> pages;
        ASSERT_TRUE(ReadRasterPages(job.data, pages));
        EXPECT_EQ(NumberedPagesOrder(pages), c.order);
    }
}

// A page whose size scales beyond any pixel count (1 by 10,000,000 points) prints blank, as a page
// that cannot be read, and the next page follows.
TEST_F(PdfPrinterTest, ExtremePageSizePrintsBlank)
{
    ASSERT_TRUE(WriteTestPdf(task().filePath, {TestPage{1, 10000000, {}}, TestPage{}}));
    ASSERT_EQ(print().success, 1) << task().InfoText();
    std::vector<RasterPage> pages;
    ASSERT_TRUE(ReadRasterPages(m_spooler.submissions.at(0).data, pages));
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_TRUE(pages[0].blank());
    EXPECT_FALSE(pages[1].blank());
}

// Rendering in bands must give the picture one whole-page rendering gives: no seams, no shifts,
// whether the bands are replayed from a recording of the page or, for a page of more operations
// than a recording may hold (100,000 strokes), drawn from the page itself band by band.
TEST_F(PdfPrinterTest, BandsJoinIntoTheWholePage)
{
    auto drawing = [](cairo_t* cr, double width, double height) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 0.1, 0.3, 0.8);
        cairo_set_line_width(cr, 1.3);
        for (double y = 3; y < height; y += 7.7) {
            cairo_move_to(cr, 0, y);
            cairo_line_to(cr, width, height - y);
        }
        cairo_stroke(cr);
        cairo_select_font_face(cr, "sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 31);
        for (double y = 40; y < height; y += 57) {
            cairo_move_to(cr, 20, y);
            cairo_show_text(cr, "Brake pads 刹车片 2 × 460.00");
        }
    };
    const struct {
        const char* name;
        std::function<bool(const std::string&)> write;
        double width, height;
    } cases[] = {
        {"text and lines",
         [&](const std::string& path) {
             return WriteTestPdf(path, {TestPage{612, 1008, drawing}});
         },
         612, 1008},
        {"100,000 strokes", [](const std::string& path) { return WriteStrokesPdf(path, 100000); },
         595, 842},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        device().xDpi = device().yDpi = 300;  // several bands per page
        device().leftMargin = 500;
        device().topMargin = 300;
        ASSERT_TRUE(c.write(task().filePath));
        comparesWithWholePage(c.width, c.height);
    }
}

void PdfPrinterTest::comparesWithWholePage(double pageWidth, double pageHeight)
{
    const PrintResult result = print();
    ASSERT_EQ(result.success, 1) << task().InfoText();

    // The sent page, row by row.
    const std::string& data = m_spooler.submissions.at(0).data;
    struct Source {
        const std::string* data;
        size_t offset;
    } source{&data, 0};
    auto read = [](void* context, unsigned char* buffer, size_t size) -> ssize_t {
        auto* s = static_cast<Source*>(context);
        const size_t n = std::min(size, s->data->size() - s->offset);
        memcpy(buffer, s->data->data() + s->offset, n);
        s->offset += n;
        return static_cast<ssize_t>(n);
    };
    cups_raster_t* raster = cupsRasterOpenIO(read, &source, CUPS_RASTER_READ);
    ASSERT_NE(raster, nullptr);
    cups_page_header2_t header;
    ASSERT_TRUE(cupsRasterReadHeader2(raster, &header));

    // The same page rendered whole at the same place.
    const PageGeometry g = A4PageGeometry(300, 300);
    const int originX = 500 * 300 / 2540;
    const int originY = 300 * 300 / 2540;
    const PagePlacement place =
        PlacePage(pageWidth, pageHeight, g.width - originX - 40, g.height - originY - 40);
    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> whole(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, g.width, g.height), cairo_surface_destroy);
    {
        GError* error = nullptr;
        gchar* uri = g_filename_to_uri(task().filePath.c_str(), nullptr, nullptr);
        std::unique_ptr<PopplerDocument, void (*)(gpointer)> document(
            poppler_document_new_from_file(uri, nullptr, &error), g_object_unref);
        g_free(uri);
        std::unique_ptr<PopplerPage, void (*)(gpointer)> page(
            poppler_document_get_page(document.get(), 0), g_object_unref);
        cairo_t* cr = cairo_create(whole.get());
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_rectangle(cr, originX + place.x, originY + place.y, place.width, place.height);
        cairo_clip(cr);
        cairo_translate(cr, originX + place.x, originY + place.y);
        cairo_scale(cr, place.width / pageWidth, place.height / pageHeight);
        poppler_page_render_for_printing(page.get(), cr);
        cairo_destroy(cr);
        cairo_surface_flush(whole.get());
    }

    ASSERT_EQ(header.cupsHeight, static_cast<unsigned>(g.height));
    std::vector<unsigned char> row(header.cupsBytesPerLine);
    const unsigned char* pixels = cairo_image_surface_get_data(whole.get());
    const int stride = cairo_image_surface_get_stride(whole.get());
    int differing = 0;
    int firstRow = -1;
    for (int y = 0; y < g.height; ++y) {
        ASSERT_EQ(cupsRasterReadPixels(raster, row.data(), header.cupsBytesPerLine),
                  header.cupsBytesPerLine);
        const auto* expected =
            reinterpret_cast<const uint32_t*>(pixels + static_cast<size_t>(y) * stride);
        for (int x = 0; x < g.width; ++x) {
            const uint32_t sent = (row[x * 3] << 16) | (row[x * 3 + 1] << 8) | row[x * 3 + 2];
            if (sent != (expected[x] & 0xFFFFFF)) {
                ++differing;
                if (firstRow < 0)
                    firstRow = y;
            }
        }
    }
    cupsRasterClose(raster);
    EXPECT_EQ(differing, 0) << "first differing row " << firstRow;
}

}  // namespace
