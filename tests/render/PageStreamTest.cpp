// Page streams read back with independent readers: libcups' raster reader for PWG and Apple
// raster, Poppler for the PDF form.
#include <cairo.h>
#include <gtest/gtest.h>
#include <poppler.h>

#include <cstring>
#include <memory>

#include "render/PageStream.h"
#include "spooler/PrintFormat.h"
#include "support/FakeSpooler.h"
#include "support/RasterReader.h"

namespace {

// One resolution serves both axes, so the band's pixel coordinates written in writeTwoPages can be
// compared directly with what the readers report, and the PDF check renders at kDpi / 72 to land
// on the same grid.
constexpr int kDpi = 100;

// Two pages: the first white with a black band over rows [100, 300) and columns [50, 150), the
// second all white. Sent in uneven bunches of rows, as a renderer does at band edges.
std::string writeTwoPages(const std::string& format, FakeSpooler& spooler)
{
    // Looking up "p" by key registers that printer in the fake spooler before a job is created on
    // it.
    spooler.printers["p"];
    int jobId = 0;
    spooler.createJob("p", "doc", kA4Media, jobId);
    spooler.startDocument("p", jobId, "doc", format);
    // The last argument is the number of pages the stream is told to expect; it must match the two
    // pages written below.
    std::unique_ptr<PageStream> stream = MakePageStream(format, spooler, kDpi, kDpi, 2);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
    // void. On failure an empty string goes back, and the caller's read fails.
    EXPECT_NE(stream, nullptr);
    if (!stream)
        return {};
    const PageGeometry& g = stream->geometry();
    // Rows with some slack at their ends, and the unused top byte of each pixel set at random.
    const size_t stride = static_cast<size_t>(g.width) + 3;
    // One buffer of 37 rows is reused for every bunch. The row stride is width + 3 pixels, so the
    // stream has to step by the given stride rather than by the width.
    std::vector<uint32_t> rows(stride * 37);
    for (int page = 0; page < 2; ++page) {
        EXPECT_EQ(stream->beginPage(), 1);
        // The last bunch of a page holds whatever is left. For example, with top = 1110 and a
        // height of 1169, count is min(37, 59) = 37. At top = 1147 it is 22.
        for (int top = 0; top < g.height; top += 37) {
            const int count = std::min(37, g.height - top);
            // The buffer is refilled for every bunch: white in the low 24 bits, with a top byte
            // hashed from the index. A stream that read the top byte would turn white pixels into
            // something else.
            for (size_t i = 0; i < rows.size(); ++i)
                rows[i] = 0xFFFFFFu | static_cast<uint32_t>((i * 2654435761u) & 0xFF000000u);
            // Only page 0 gets the band. Its pixels are black in RGB but carry 0x5A in the top
            // byte, and they cover columns 50 to 149 inclusive.
            for (int r = 0; r < count && page == 0; ++r) {
                if (top + r >= 100 && top + r < 300)
                    std::fill_n(&rows[static_cast<size_t>(r) * stride + 50], 100, 0x5A000000u);
            }
            // The stride is given in bytes, which is four per uint32_t pixel.
            EXPECT_EQ(stream->writeRows(rows.data(), stride * 4, count), 1);
        }
        EXPECT_EQ(stream->endPage(), 1);
    }
    EXPECT_EQ(stream->finish(), 1);
    EXPECT_EQ(spooler.finishDocument("p"), 1);
    // The last submission is the document just finished on printer "p".
    return spooler.submissions.back().data;
}

TEST(PageStreamTest, RasterStreamsCarryEveryPageAndPixel)
{
    // SCOPED_TRACE tags each failure with the format, so the two raster kinds can be told apart in
    // the output.
    for (const char* format : {kPwgRasterFormat, kAppleRasterFormat}) {
        SCOPED_TRACE(format);
        FakeSpooler spooler;
        const std::string data = writeTwoPages(format, spooler);
        std::vector<RasterPage> pages;
        ASSERT_TRUE(ReadRasterPages(data, pages));
        ASSERT_EQ(pages.size(), 2u);
        // The expected size is computed on its own here, not taken from the stream, so a stream
        // reporting the wrong geometry fails the test.
        const PageGeometry g = A4PageGeometry(kDpi, kDpi);
        for (const RasterPage& page : pages) {
            EXPECT_EQ(page.header.cupsWidth, static_cast<unsigned>(g.width));
            EXPECT_EQ(page.header.cupsHeight, static_cast<unsigned>(g.height));
            EXPECT_EQ(page.header.HWResolution[0], static_cast<unsigned>(kDpi));
            // This overload writes 24-bit sRGB even though the pages hold only black and white.
            EXPECT_EQ(page.header.cupsBitsPerPixel, 24u);
            EXPECT_EQ(page.header.cupsColorSpace, CUPS_CSPACE_SRGB);
        }
        // The inked extents are inclusive: columns 50..149 and rows 100..299 are exactly the band.
        // White rows with random top bytes add nothing to them.
        EXPECT_EQ(pages[0].left, 50);
        EXPECT_EQ(pages[0].right, 149);
        EXPECT_EQ(pages[0].top, 100);
        EXPECT_EQ(pages[0].bottom, 299);
        EXPECT_TRUE(pages[1].blank());
    }
}

// Pixel runs of every length around the 128-pixel limit, lone pixels, and blocks of equal rows
// longer than one repeat count can say, read back pixel for pixel: in colour (runs of three-byte
// pixels), in grey and on one bit (runs of single bytes, which pay only from three on).
TEST(PageStreamTest, RasterCompressionKeepsEveryPixel)
{
    // The pattern mixes three kinds of rows. Rows 500 to 799 are all one colour. Every third row
    // is hashed per pixel, so it has no runs. The other rows hold runs whose length changes every
    // 40 rows: y = 41 gives band 1 and runs of 38, and its pixels 0..37 are all (0 ^ 256), which
    // is 0x100.
    auto pixel = [](int x, int y) -> uint32_t {
        if (y >= 500 && y < 800)
            return 0x123456u;  // 300 equal rows
        const int band = y / 40;
        const int run = 1 + (band * 37) % 300;  // runs of 1 to 300 pixels
        const int piece = x / run;
        return (y % 3 == 0) ? static_cast<uint32_t>(x * 2654435761u) & 0xFFFFFFu  // no runs at all
                            : static_cast<uint32_t>((piece * 40503u) ^ (band << 8)) & 0xFFFFFFu;
    };
    // The weights add up to 256, so white maps to 255. For 0x3060A0: (48*77 + 96*151 + 160*28) >>
    // 8 = 22672 >> 8 = 88.
    auto grey = [](uint32_t p) {
        return (((p >> 16) & 0xFF) * 77 + ((p >> 8) & 0xFF) * 151 + (p & 0xFF) * 28) >> 8;
    };
    // Each case turns on exactly one output space, so the stream has only one to choose from.
    struct Case {
        const char* format;
        bool colour, grey, black;
    } cases[] = {
        {kPwgRasterFormat, true, false, false}, {kAppleRasterFormat, true, false, false},
        {kPwgRasterFormat, false, true, false}, {kAppleRasterFormat, false, true, false},
        {kPwgRasterFormat, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + (c.colour ? ", colour"
                                              : c.grey ? ", grey"
                                                       : ", 1 bit"));
        PrintFormat format;
        format.kind = PrintFormat::Kind::OwnRaster;
        format.format = c.format;
        format.geometry = A4PageGeometry(kDpi, kDpi);
        format.colour = c.colour;
        format.grey = c.grey;
        format.black = c.black;
        FakeSpooler spooler;
        spooler.printers["p"];
        int jobId = 0;
        spooler.createJob("p", "doc", kA4Media, jobId);
        spooler.startDocument("p", jobId, "doc", c.format);
        // This overload takes the PrintFormat and the page count, here one page.
        std::unique_ptr<PageStream> stream = MakePageStream(format, spooler, 1);
        ASSERT_NE(stream, nullptr);
        const PageGeometry& g = stream->geometry();
        // This buffer has no slack, so the stride is exactly width * 4 bytes.
        std::vector<uint32_t> rows(static_cast<size_t>(g.width) * 64);
        // The content counts as colour only in the colour cases. Either way, only the one space
        // enabled in the format is available.
        ASSERT_EQ(stream->beginPage(PageContent{c.colour, false}), 1);
        for (int top = 0; top < g.height; top += 64) {
            const int count = std::min(64, g.height - top);
            for (int r = 0; r < count; ++r) {
                // Rows 500 to 799 are equal in colour, but their words differ by this byte. They
                // still have to read back as the same colour.
                for (int x = 0; x < g.width; ++x)  // the top byte differs from row to row
                    rows[static_cast<size_t>(r) * g.width + x] =
                        pixel(x, top + r) | (static_cast<uint32_t>(r) << 24);
            }
            ASSERT_EQ(stream->writeRows(rows.data(), static_cast<size_t>(g.width) * 4, count), 1);
        }
        ASSERT_EQ(stream->endPage(), 1);
        ASSERT_EQ(stream->finish(), 1);

        const std::string& data = spooler.submissions.back().data;
        // The shared helper reads the submission from offset 0 through libcups' own raster reader,
        // not the code under test.
        raster_reader_detail::Source source{&data, 0};
        cups_raster_t* raster =
            cupsRasterOpenIO(raster_reader_detail::read, &source, CUPS_RASTER_READ);
        ASSERT_NE(raster, nullptr);
        cups_page_header2_t header;
        ASSERT_TRUE(cupsRasterReadHeader2(raster, &header));
        // The line size comes from the header: 3 bytes a pixel in colour, 1 in grey, and 8 pixels
        // a byte on one bit.
        std::vector<unsigned char> line(header.cupsBytesPerLine);
        int wrong = 0;
        for (int y = 0; y < g.height; ++y) {
            ASSERT_EQ(cupsRasterReadPixels(raster, line.data(), header.cupsBytesPerLine),
                      header.cupsBytesPerLine);
            // Bad pixels are counted rather than asserted one by one, so a broken page gives a
            // single failure.
            for (int x = 0; x < g.width; ++x) {
                const uint32_t want = pixel(x, y);
                // The sRGB bytes come in R, G, B order and are reassembled as 0xRRGGBB to match
                // pixel().
                if (c.colour)
                    wrong += ((uint32_t{line[x * 3]} << 16) | (uint32_t{line[x * 3 + 1]} << 8) |
                              line[x * 3 + 2]) != want;
                else if (c.grey)
                    wrong += line[x] != grey(want);
                else  // a set bit is black: the pixels darker than mid-grey
                    wrong += ((line[x / 8] >> (7 - x % 8)) & 1) != (grey(want) < 128 ? 1 : 0);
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
    // rfind from position 0 only matches at the very start, so this checks that the data begins
    // with the PDF header.
    ASSERT_EQ(data.rfind("%PDF-", 0), 0u);

    std::unique_ptr<GBytes, void (*)(GBytes*)> bytes(g_bytes_new(data.data(), data.size()),
                                                     g_bytes_unref);
    GError* error = nullptr;
    std::unique_ptr<PopplerDocument, void (*)(gpointer)> document(
        poppler_document_new_from_bytes(bytes.get(), nullptr, &error), g_object_unref);
    // Poppler's error message, when there is one, is added to the failure output.
    ASSERT_NE(document, nullptr) << (error ? error->message : "");
    ASSERT_EQ(poppler_document_get_n_pages(document.get()), 2);

    std::unique_ptr<PopplerPage, void (*)(gpointer)> page(
        poppler_document_get_page(document.get(), 0), g_object_unref);
    double width = 0, height = 0;
    poppler_page_get_size(page.get(), &width, &height);
    // A4 is 210 by 297 mm, which is 595.28 by 841.89 points at 72 points per inch.
    EXPECT_NEAR(width, 595.28, 0.01);
    EXPECT_NEAR(height, 841.89, 0.01);

    // Rendered back at the stream's own resolution, the black band is where it was written.
    const PageGeometry g = A4PageGeometry(kDpi, kDpi);
    // The surface is the same size as the stream's pages, so the band's pixel coordinates carry
    // over unchanged.
    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, g.width, g.height), cairo_surface_destroy);
    cairo_t* cr = cairo_create(surface.get());
    // A new cairo image surface starts out zeroed, which reads as black. Painting it white first
    // means only the ink the page draws shows up as black.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    // Poppler draws in points, and the scale maps them to pixels at kDpi.
    cairo_scale(cr, kDpi / 72.0, kDpi / 72.0);
    poppler_page_render(page.get(), cr);
    cairo_destroy(cr);
    // The surface must be flushed before its memory is read directly.
    cairo_surface_flush(surface.get());
    // RGB24 stores each pixel as one native 32-bit word with the top byte unused. Masking it off
    // gives 0xRRGGBB.
    auto pixel = [&](int x, int y) {
        const unsigned char* data = cairo_image_surface_get_data(surface.get());
        return *reinterpret_cast<const uint32_t*>(
                   data + y * cairo_image_surface_get_stride(surface.get()) + x * 4) &
               0xFFFFFF;
    };
    EXPECT_EQ(pixel(100, 200), 0u);
    // These probes sit two or three pixels inside the band's corners, so edge smoothing during
    // rendering doesn't matter. The white probes sit five pixels outside it.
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
        // The fake spooler is set to fail once the limit of 1000 is passed. Rows of noise make
        // sure every format gets that far within one page.
        spooler.failWriteAfter = 1000;
        int jobId = 0;
        spooler.createJob("p", "doc", kA4Media, jobId);
        spooler.startDocument("p", jobId, "doc", format);
        std::unique_ptr<PageStream> stream = MakePageStream(format, spooler, kDpi, kDpi, 1);
        ASSERT_NE(stream, nullptr);
        const PageGeometry& g = stream->geometry();
        std::vector<uint32_t> noise(static_cast<size_t>(g.width));
        int ok = stream->beginPage();
        for (int row = 0; row < g.height && ok; ++row) {
            // The noise changes with both the pixel and the row, so neither runs nor repeated rows
            // can shrink the output.
            for (size_t i = 0; i < noise.size(); ++i)
                noise[i] = static_cast<uint32_t>(i * 7919 + row * 104729);
            // A stride of 0 is fine for a single row.
            ok = stream->writeRows(noise.data(), 0, 1);
        }
        // Short-circuit evaluation skips endPage and finish once a step has failed. Some step has
        // to report 0 for the test to pass.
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
    // One row of a full-height page is written, and then the page is closed.
    ASSERT_EQ(stream->writeRows(row.data(), 0, 1), 1);
    EXPECT_EQ(stream->endPage(), 0);  // a page short of rows
}

// One page a colour all over: sent through stream with content, read back as its first row.
struct PageRow {
    // The header is zeroed so that a page whose header read fails doesn't leave garbage behind.
    cups_page_header2_t header{};
    std::vector<unsigned char> row;
    double inked = 0;  // share of set bits over the whole page
};

// All pages go through one stream and one document. Each page is a single colour with its own
// content.
std::vector<PageRow> sendPlainPages(const PrintFormat& format,
                                    const std::vector<std::pair<uint32_t, PageContent>>& pages)
{
    FakeSpooler spooler;
    spooler.printers["p"];
    int jobId = 0;
    spooler.createJob("p", "doc", kA4Media, jobId);
    spooler.startDocument("p", jobId, "doc", format.format);
    std::unique_ptr<PageStream> stream =
        MakePageStream(format, spooler, static_cast<int>(pages.size()));
    EXPECT_NE(stream, nullptr);
    if (!stream)
        return {};
    for (const auto& [colour, content] : pages) {
        std::vector<uint32_t> row(static_cast<size_t>(stream->geometry().width), colour);
        EXPECT_EQ(stream->beginPage(content), 1);
        // A stride of 0 makes every one of the page's rows read from the same single-row buffer.
        EXPECT_EQ(stream->writeRows(row.data(), 0, stream->geometry().height), 1);
        EXPECT_EQ(stream->endPage(), 1);
    }
    EXPECT_EQ(stream->finish(), 1);

    std::vector<PageRow> read;
    struct Source {
        const std::string* data;
        size_t offset;
    } source{&spooler.submissions.back().data, 0};
    // This lambda captures nothing, so it converts to the plain function pointer that
    // cupsRasterOpenIO takes. It returns 0 once the offset reaches the end of the data.
    auto reader = [](void* context, unsigned char* buffer, size_t size) -> ssize_t {
        auto* s = static_cast<Source*>(context);
        const size_t n = std::min(size, s->data->size() - s->offset);
        std::memcpy(buffer, s->data->data() + s->offset, n);
        s->offset += n;
        return static_cast<ssize_t>(n);
    };
    cups_raster_t* raster = cupsRasterOpenIO(reader, &source, CUPS_RASTER_READ);
    PageRow page;
    while (raster && cupsRasterReadHeader2(raster, &page.header)) {
        // The line length can differ from page to page because each page may pick a different
        // colour space.
        page.row.assign(page.header.cupsBytesPerLine, 0);
        long bits = 0;
        for (unsigned y = 0; y < page.header.cupsHeight; ++y) {
            // Set bits are counted over every line. On a one-bit page that is the share of black
            // pixels. On other pages the value is not checked.
            cupsRasterReadPixels(raster, page.row.data(), page.header.cupsBytesPerLine);
            for (unsigned char byte : page.row)
                bits += __builtin_popcount(byte);
        }
        page.inked = double(bits) / (double(page.header.cupsWidth) * page.header.cupsHeight);
        // row holds the page's last line. Since the page is a single colour, that line matches the
        // first.
        read.push_back(page);
    }
    cupsRasterClose(raster);
    return read;
}

// Each page goes in the finest colour space its content needs among those the printer takes.
TEST(PageStreamTest, PagesTakeTheColourSpaceTheirContentNeeds)
{
    const PageContent colourPicture{true, true};
    const PageContent greyText{false, false};
    const PageContent greyPicture{false, true};
    PrintFormat format;
    format.kind = PrintFormat::Kind::OwnRaster;
    format.format = kPwgRasterFormat;
    format.geometry = A4PageGeometry(kDpi, kDpi);
    // All three spaces are allowed here, so each page's content alone decides which one it gets.
    format.colour = format.grey = format.black = true;

    // Colour printer: colour stays colour, line art goes on one bit cut at mid-grey, pictures
    // as grey (0x3060A0 is grey 88).
    std::vector<PageRow> pages = sendPlainPages(
        format, {{0x3060A0, colourPicture}, {0x3060A0, greyText}, {0x3060A0, greyPicture}});
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].header.cupsColorSpace, CUPS_CSPACE_SRGB);
    EXPECT_EQ(std::vector<unsigned char>(pages[0].row.begin(), pages[0].row.begin() + 3),
              (std::vector<unsigned char>{0x30, 0x60, 0xA0}));
    // Text goes on one bit. Grey 88 is darker than 128, so every pixel is set.
    EXPECT_EQ(pages[1].header.cupsColorSpace, CUPS_CSPACE_K);
    EXPECT_EQ(pages[1].header.cupsBitsPerColor, 1u);
    EXPECT_EQ(pages[1].inked, 1.0);
    // CUPS_CSPACE_SW stores brightness, so the byte is the grey value 88 itself, not an amount of
    // ink.
    EXPECT_EQ(pages[2].header.cupsColorSpace, CUPS_CSPACE_SW);
    EXPECT_EQ(pages[2].header.cupsBitsPerColor, 8u);
    EXPECT_EQ(pages[2].row[0], 88);

    // A monochrome printer of grey and one bit: the same without colour.
    format.colour = false;
    pages = sendPlainPages(format, {{0x3060A0, colourPicture}, {0x3060A0, greyText}});
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].header.cupsColorSpace, CUPS_CSPACE_SW);
    EXPECT_EQ(pages[0].row[0], 88);
    EXPECT_EQ(pages[1].header.cupsColorSpace, CUPS_CSPACE_K);
    EXPECT_EQ(pages[1].inked, 1.0);

    // A printer of one bit only: text is cut at mid-grey, pictures dithered; colour too.
    format.grey = false;
    // Greys of 0x7F7F7F and 0x808080 are 127 and 128 under the same weights. That puts them on
    // either side of the text cut, and it makes the dithered pictures about half inked.
    pages = sendPlainPages(format, {{0x7F7F7F, greyText},
                                    {0x808080, greyText},
                                    {0x808080, greyPicture},
                                    {0x808080, colourPicture},
                                    {0xFFFFFF, greyPicture},
                                    {0x000000, greyPicture}});
    ASSERT_EQ(pages.size(), 6u);
    for (const PageRow& page : pages) {
        EXPECT_EQ(page.header.cupsColorSpace, CUPS_CSPACE_K);
        EXPECT_EQ(page.header.cupsBitsPerColor, 1u);
    }
    EXPECT_EQ(pages[0].inked, 1.0);  // just darker than mid-grey: black
    EXPECT_EQ(pages[1].inked, 0.0);  // mid-grey text: white
    EXPECT_NEAR(pages[2].inked, 0.5, 0.02);
    EXPECT_NEAR(pages[3].inked, 0.5, 0.02);
    EXPECT_EQ(pages[4].inked, 0.0);
    EXPECT_EQ(pages[5].inked, 1.0);

    // A grey printer sends colour as grey.
    format.grey = true;
    format.black = false;
    pages = sendPlainPages(format, {{0x3060A0, colourPicture}});
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].header.cupsColorSpace, CUPS_CSPACE_SW);
    EXPECT_EQ(pages[0].row[0], 88);
}

// A driver's CUPS raster keeps the driver's header and its colour space for every page.
TEST(PageStreamTest, DriverRasterKeepsTheDriversHeader)
{
    cups_page_header2_t header;
    // A real PWG header is built for one-bit black at 150 dpi. Its width and line length are then
    // narrowed together: 1200 pixels at 8 a byte is 150 bytes.
    ASSERT_TRUE(cupsRasterInitPWGHeader(&header, pwgMediaForPWG(kA4Media), "black_1", 150, 150,
                                        "one-sided", nullptr));
    std::strcpy(header.cupsPageSizeName, "A4");
    header.cupsWidth = 1200;  // the printable area only
    header.cupsBytesPerLine = 150;
    PrinterDevice device;
    device.driverHeader.assign(reinterpret_cast<const char*>(&header), sizeof(header));
    // Given only a driver header, the chosen format is the driver's raster, and it takes the
    // header's width.
    const PrintFormat format = ChoosePrintFormat(device);
    ASSERT_EQ(format.kind, PrintFormat::Kind::DriverRaster);
    EXPECT_EQ(format.geometry.width, 1200);

    const std::vector<PageRow> pages =
        sendPlainPages(format, {{0x000000, PageContent{false, false}}, {0xFF0000, {}}});
    ASSERT_EQ(pages.size(), 2u);
    for (const PageRow& page : pages) {
        EXPECT_STREQ(page.header.cupsPageSizeName, "A4");
        EXPECT_EQ(page.header.cupsWidth, 1200u);
        EXPECT_EQ(page.header.HWResolution[0], 150u);
    }
    // Black text gives fully set pages.
    EXPECT_EQ(pages[0].inked, 1.0);
    EXPECT_NEAR(pages[1].inked, 1 - 76 / 255.0, 0.02);  // red is a dark grey (76), dithered
}

}  // namespace
