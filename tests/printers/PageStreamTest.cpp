// Page streams read back with independent readers: libcups' raster reader for PWG and Apple
// raster, Poppler for the PDF form.
#include <cairo.h>
#include <gtest/gtest.h>
#include <poppler.h>

#include <memory>

#include "printers/PageStream.h"
#include "support/FakeSpooler.h"
#include "support/RasterReader.h"

namespace {

// Resolution of every stream here, in both directions; if it truncates as the 600 dpi figures
// below do, A4 comes to 826 by 1169 pixels.
constexpr int kDpi = 100;

// Two pages: the first white with a black band over rows [100, 300) and columns [50, 150), the
// second all white. Sent in uneven bunches of rows, as a renderer does at band edges.
std::string writeTwoPages(const std::string& format, FakeSpooler& spooler)
{
    // operator[] makes an entry for "p", so the job created next has a printer to go to.
    spooler.printers["p"];
    int jobId = 0;
    spooler.createJob("p", "doc", kA4Media, jobId);
    spooler.startDocument("p", jobId, "doc", format);
    // The last argument matches the number of pages each test writes, 2 here; a null stream fails
    // the expectation and an empty document is returned.
    std::unique_ptr<PageStream> stream = MakePageStream(format, spooler, kDpi, kDpi, 2);
    EXPECT_NE(stream, nullptr);
    if (!stream)
        return {};
    const PageGeometry& g = stream->geometry();
    // Rows with some slack at their ends, and the unused top byte of each pixel set at random.
    const size_t stride = static_cast<size_t>(g.width) + 3;
    // Room for one bunch of 37 rows of stride pixels each; writeRows gets the stride in bytes,
    // stride * 4, so the three slack pixels at each row's end are skipped, not read as the start
    // of the next row.
    std::vector<uint32_t> rows(stride * 37);
    for (int page = 0; page < 2; ++page) {
        EXPECT_EQ(stream->beginPage(), 1);
        for (int top = 0; top < g.height; top += 37) {
            // count trims the last bunch: 1169 rows make 31 bunches of 37 and a last one of 22.
            const int count = std::min(37, g.height - top);
            // The whole buffer is refilled for every bunch, so band pixels from the previous bunch
            // never reach rows outside [100, 300); the low 24 bits are white and the top byte
            // varies with i.
            for (size_t i = 0; i < rows.size(); ++i)
                rows[i] = 0xFFFFFFu | static_cast<uint32_t>((i * 2654435761u) & 0xFF000000u);
            // Only the first page gets the band; top + r is the row on the page, and the fill
            // covers columns 50 to 149 with 0x5A000000, black in its low 24 bits with a nonzero
            // top byte the stream must ignore.
            for (int r = 0; r < count && page == 0; ++r) {
                if (top + r >= 100 && top + r < 300)
                    std::fill_n(&rows[static_cast<size_t>(r) * stride + 50], 100, 0x5A000000u);
            }
            EXPECT_EQ(stream->writeRows(rows.data(), stride * 4, count), 1);
        }
        EXPECT_EQ(stream->endPage(), 1);
    }
    // finish closes the stream, then finishDocument hands the bytes to the fake spooler, whose
    // last submission is the document returned.
    EXPECT_EQ(stream->finish(), 1);
    EXPECT_EQ(spooler.finishDocument("p"), 1);
    return spooler.submissions.back().data;
}

// Preference goes by format, not by list order: the first case lists PDF first and still gets PWG
// raster, and a list with none of the three, empty or not, gets an empty string.
TEST(PageStreamTest, FormatIsPwgRasterElseAppleRasterElsePdf)
{
    struct Case {
        std::vector<std::string> accepted;
        std::string chosen;
    } cases[] = {
        {{"application/pdf", "image/urf", "image/pwg-raster"}, kPwgRasterFormat},
        {{"application/pdf", "image/urf"}, kAppleRasterFormat},
        {{"application/octet-stream", "application/pdf"}, kPdfFormat},
        {{"application/postscript", "image/jpeg"}, ""},
        {{}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseDocumentFormat(c.accepted), c.chosen);
}

TEST(PageStreamTest, A4IsPortraitAtTheRequestedResolution)
{
    // Width follows the first resolution and height the second, truncated: 210 mm / 25.4 × 600 =
    // 4960.6 gives 4960, and 297 mm at 300 dpi = 3507.9 gives 3507; a zero resolution gives zero
    // pixels.
    const PageGeometry g = A4PageGeometry(600, 600);
    EXPECT_EQ(g.width, 4960);   // 210 mm at 600 dpi
    EXPECT_EQ(g.height, 7015);  // 297 mm
    const PageGeometry mixed = A4PageGeometry(600, 300);
    EXPECT_EQ(mixed.width, 4960);
    EXPECT_EQ(mixed.height, 3507);
    EXPECT_EQ(A4PageGeometry(0, 600).width, 0);
}

TEST(PageStreamTest, RasterStreamsCarryEveryPageAndPixel)
{
    for (const char* format : {kPwgRasterFormat, kAppleRasterFormat}) {
        SCOPED_TRACE(format);
        FakeSpooler spooler;
        const std::string data = writeTwoPages(format, spooler);
        std::vector<RasterPage> pages;
        // Both raster formats read back as 24-bit sRGB, so the top byte of each written pixel does
        // not reach the data.
        ASSERT_TRUE(ReadRasterPages(data, pages));
        ASSERT_EQ(pages.size(), 2u);
        const PageGeometry g = A4PageGeometry(kDpi, kDpi);
        for (const RasterPage& page : pages) {
            EXPECT_EQ(page.header.cupsWidth, static_cast<unsigned>(g.width));
            EXPECT_EQ(page.header.cupsHeight, static_cast<unsigned>(g.height));
            EXPECT_EQ(page.header.HWResolution[0], static_cast<unsigned>(kDpi));
            EXPECT_EQ(page.header.cupsBitsPerPixel, 24u);
            EXPECT_EQ(page.header.cupsColorSpace, CUPS_CSPACE_SRGB);
        }
        // Bounds are inclusive: columns [50, 150) and rows [100, 300) as written come back as
        // 50..149 and 100..299, and the second page reads as blank.
        EXPECT_EQ(pages[0].left, 50);
        EXPECT_EQ(pages[0].right, 149);
        EXPECT_EQ(pages[0].top, 100);
        EXPECT_EQ(pages[0].bottom, 299);
        EXPECT_TRUE(pages[1].blank());
    }
}

// Pixel runs of every length around the 128-pixel limit, lone pixels, and blocks of equal rows
// longer than one repeat count can say, read back pixel for pixel.
TEST(PageStreamTest, RasterCompressionKeepsEveryPixel)
{
    // Every third row gets a different value per pixel, so it has no runs; the others repeat each
    // value for run pixels, set per 40-row band: band 0 gives runs of 1, band 4 (rows 160 to 199)
    // gives 1 + 148 = 149, past the 128 limit.
    auto pixel = [](int x, int y) -> uint32_t {
        if (y >= 500 && y < 800)
            return 0x123456u;  // 300 equal rows
        const int band = y / 40;
        const int run = 1 + (band * 37) % 300;  // runs of 1 to 300 pixels
        const int piece = x / run;
        return (y % 3 == 0) ? static_cast<uint32_t>(x * 2654435761u) & 0xFFFFFFu  // no runs at all
                            : static_cast<uint32_t>((piece * 40503u) ^ (band << 8)) & 0xFFFFFFu;
    };
    for (const char* format : {kPwgRasterFormat, kAppleRasterFormat}) {
        SCOPED_TRACE(format);
        FakeSpooler spooler;
        spooler.printers["p"];
        int jobId = 0;
        spooler.createJob("p", "doc", kA4Media, jobId);
        spooler.startDocument("p", jobId, "doc", format);
        std::unique_ptr<PageStream> stream = MakePageStream(format, spooler, kDpi, kDpi, 1);
        ASSERT_NE(stream, nullptr);
        const PageGeometry& g = stream->geometry();
        // Rows are packed, width * 4 bytes each, in bunches of 64; 1169 rows make 18 full bunches
        // and a last of 17.
        std::vector<uint32_t> rows(static_cast<size_t>(g.width) * 64);
        ASSERT_EQ(stream->beginPage(), 1);
        for (int top = 0; top < g.height; top += 64) {
            const int count = std::min(64, g.height - top);
            for (int r = 0; r < count; ++r) {
                for (int x = 0; x < g.width; ++x)  // the top byte differs from row to row
                    rows[static_cast<size_t>(r) * g.width + x] =
                        pixel(x, top + r) | (static_cast<uint32_t>(r) << 24);
            }
            ASSERT_EQ(stream->writeRows(rows.data(), static_cast<size_t>(g.width) * 4, count), 1);
        }
        ASSERT_EQ(stream->endPage(), 1);
        ASSERT_EQ(stream->finish(), 1);

        const std::string& data = spooler.submissions.back().data;
        // The submitted bytes are opened with libcups' own reader through the support read
        // callback, apart from the code that wrote them.
        raster_reader_detail::Source source{&data, 0};
        cups_raster_t* raster =
            cupsRasterOpenIO(raster_reader_detail::read, &source, CUPS_RASTER_READ);
        ASSERT_NE(raster, nullptr);
        cups_page_header2_t header;
        ASSERT_TRUE(cupsRasterReadHeader2(raster, &header));
        std::vector<unsigned char> line(header.cupsBytesPerLine);
        int wrong = 0;
        for (int y = 0; y < g.height; ++y) {
            // Each row must come back whole, cupsBytesPerLine bytes, for every one of the page's
            // rows.
            ASSERT_EQ(cupsRasterReadPixels(raster, line.data(), header.cupsBytesPerLine),
                      header.cupsBytesPerLine);
            // Each pixel reads back as three bytes, red first, rebuilt as 0xRRGGBB to compare with
            // pixel(), which leaves out the top byte that was set when writing.
            for (int x = 0; x < g.width; ++x) {
                const uint32_t got = (line[x * 3] << 16) | (line[x * 3 + 1] << 8) | line[x * 3 + 2];
                wrong += got != pixel(x, y);
            }
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_FALSE(cupsRasterReadHeader2(raster, &header));  // and nothing after the page
        cupsRasterClose(raster);
    }
}

TEST(PageStreamTest, PdfFormHasOneA4PagePerPageWithItsPixels)
{
    FakeSpooler spooler;
    const std::string data = writeTwoPages(kPdfFormat, spooler);
    // rfind at position 0 checks only that the data begins with the PDF header.
    ASSERT_EQ(data.rfind("%PDF-", 0), 0u);

    std::unique_ptr<GBytes, void (*)(GBytes*)> bytes(g_bytes_new(data.data(), data.size()),
                                                     g_bytes_unref);
    GError* error = nullptr;
    std::unique_ptr<PopplerDocument, void (*)(gpointer)> document(
        poppler_document_new_from_bytes(bytes.get(), nullptr, &error), g_object_unref);
    ASSERT_NE(document, nullptr) << (error ? error->message : "");
    ASSERT_EQ(poppler_document_get_n_pages(document.get()), 2);

    std::unique_ptr<PopplerPage, void (*)(gpointer)> page(
        poppler_document_get_page(document.get(), 0), g_object_unref);
    double width = 0, height = 0;
    poppler_page_get_size(page.get(), &width, &height);
    // A4 in points: 210 mm / 25.4 × 72 = 595.28, and 297 mm gives 841.89.
    EXPECT_NEAR(width, 595.28, 0.01);
    EXPECT_NEAR(height, 841.89, 0.01);

    // Rendered back at the stream's own resolution, the black band is where it was written.
    const PageGeometry g = A4PageGeometry(kDpi, kDpi);
    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, g.width, g.height), cairo_surface_destroy);
    cairo_t* cr = cairo_create(surface.get());
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    // Scaling points to pixels by 100/72 makes the surface's coordinates the same as the stream's
    // pixel coordinates.
    cairo_scale(cr, kDpi / 72.0, kDpi / 72.0);
    poppler_page_render(page.get(), cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface.get());
    // CAIRO_FORMAT_RGB24 keeps each pixel in a 32-bit word with an unused top byte, so it is
    // masked off before comparing.
    auto pixel = [&](int x, int y) {
        const unsigned char* data = cairo_image_surface_get_data(surface.get());
        return *reinterpret_cast<const uint32_t*>(
                   data + y * cairo_image_surface_get_stride(surface.get()) + x * 4) &
               0xFFFFFF;
    };
    // Samples sit two or three pixels inside the band's edges and a few pixels outside it, so
    // resampling at the edges does not decide the result.
    EXPECT_EQ(pixel(100, 200), 0u);
    EXPECT_EQ(pixel(52, 102), 0u);
    EXPECT_EQ(pixel(147, 297), 0u);
    EXPECT_EQ(pixel(45, 200), 0xFFFFFFu);
    EXPECT_EQ(pixel(100, 305), 0xFFFFFFu);
    EXPECT_EQ(pixel(400, 1000), 0xFFFFFFu);
}

TEST(PageStreamTest, SpoolerWriteFailureFailsTheStream)
{
    for (const char* format : {kPwgRasterFormat, kAppleRasterFormat, kPdfFormat}) {
        SCOPED_TRACE(format);
        FakeSpooler spooler;
        spooler.printers["p"];
        // The fake spooler is set to fail its writes after 1000; the noise rows change with column
        // and row, so the data written keeps growing until it meets the failure.
        spooler.failWriteAfter = 1000;
        int jobId = 0;
        spooler.createJob("p", "doc", kA4Media, jobId);
        spooler.startDocument("p", jobId, "doc", format);
        std::unique_ptr<PageStream> stream = MakePageStream(format, spooler, kDpi, kDpi, 1);
        ASSERT_NE(stream, nullptr);
        const PageGeometry& g = stream->geometry();
        std::vector<uint32_t> noise(static_cast<size_t>(g.width));
        int ok = stream->beginPage();
        // The loop stops at the first failed writeRows, and the && chain skips endPage and finish
        // once a step has failed, so ok is 0 wherever the failure showed.
        for (int row = 0; row < g.height && ok; ++row) {
            for (size_t i = 0; i < noise.size(); ++i)
                noise[i] = static_cast<uint32_t>(i * 7919 + row * 104729);
            ok = stream->writeRows(noise.data(), 0, 1);
        }
        ok = ok && stream->endPage() && stream->finish();
        EXPECT_EQ(ok, 0);
    }
}

TEST(PageStreamTest, PagesMustBeWhole)
{
    FakeSpooler spooler;
    spooler.printers["p"];
    int jobId = 0;
    spooler.createJob("p", "doc", kA4Media, jobId);
    spooler.startDocument("p", jobId, "doc", kPwgRasterFormat);
    std::unique_ptr<PageStream> stream = MakePageStream(kPwgRasterFormat, spooler, kDpi, kDpi, 1);
    ASSERT_NE(stream, nullptr);
    std::vector<uint32_t> row(static_cast<size_t>(stream->geometry().width), 0xFFFFFFu);
    ASSERT_EQ(stream->beginPage(), 1);
    // One row of a page that is geometry().height rows tall; endPage refuses the short page.
    ASSERT_EQ(stream->writeRows(row.data(), 0, 1), 1);
    EXPECT_EQ(stream->endPage(), 0);  // a page short of rows
}

}  // namespace
