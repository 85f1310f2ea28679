// What the band renderer finds out about each page decides the colour space the page goes in:
// line art (text and drawings in black, dark colours and white) on one bit where the printer
// takes it, cut at mid-grey as pdftoppm's rendering cut alike shows it; pictures, shadings and
// tints in grey; colour in colour where taken. Pages rendered into a spooler in memory and read
// back with libcups.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "render/BandRenderer.h"
#include "render/PageStream.h"
#include "spooler/PrintFormat.h"
#include "support/FakeSpooler.h"
#include "support/PageDifference.h"
#include "support/RasterReader.h"
#include "support/TempDir.h"
#include "support/TestPdf.h"

namespace {

constexpr int kDpi = 300;

// The form a printer taking PWG raster of these types at kDpi gets.
PrintFormat pwgPrinter(std::vector<std::string> types)
{
    PrinterDevice device;
    device.printerFormats = {kPwgRasterFormat};
    device.pwgRasterTypes = std::move(types);
    device.pwgRasterDpi = {kDpi};
    return ChoosePrintFormat(device);
}

// The place of a page of width × height points on the whole A4 sheet of format, 20 pixels in.
PagePlacement placeOn(const PrintFormat& format, double width, double height)
{
    return PlacePage(width, height, format.geometry.width - 40, format.geometry.height - 40);
}

// Every page of pdf rendered into a stream of format, placed as placeOn places it, as the
// renderer of a print does; the document the spooler received.
std::string renderDocument(const std::string& pdf, const PrintFormat& format)
{
    FakeSpooler spooler;
    spooler.printers["p"];
    int jobId = 0;
    spooler.createJob("p", "doc", kA4Media, jobId);
    spooler.startDocument("p", jobId, "doc", format.format);
    BandRenderer renderer(format.geometry, 0, 0);
    if (!renderer.open(pdf))
        return {};
    renderer.setContentChecks(format.pageColourMatters(), format.pagePicturesMatter());
    std::unique_ptr<PageStream> stream = MakePageStream(format, spooler, renderer.pageCount());
    if (!stream)
        return {};
    for (int i = 0; i < renderer.pageCount(); ++i) {
        double width = 0, height = 0;
        renderer.pageSize(i, width, height);
        if (!renderer.sendPage(*stream, i, placeOn(format, width, height)))
            return {};
    }
    return stream->finish() ? spooler.submissions.back().data : std::string();
}

void text(cairo_t* cr, double r, double g, double b)
{
    cairo_set_source_rgb(cr, r, g, b);
    cairo_select_font_face(cr, "sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 11);
    for (int line = 0; line < 30; ++line) {
        cairo_move_to(cr, 50, 80 + line * 16);
        cairo_show_text(cr, "Brake pads 刹车片 2 x 460.00, labour 1.5 h");
    }
}

// A repair order in black: text, a framed table, a heading.
void blackOrder(cairo_t* cr, double width, double height)
{
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    text(cr, 0, 0, 0);
    cairo_set_font_size(cr, 20);
    cairo_move_to(cr, 50, 50);
    cairo_show_text(cr, "维修工单 Repair order 1042");
    cairo_set_line_width(cr, 0.8);
    for (int row = 0; row <= 6; ++row) {
        cairo_move_to(cr, 50, 600 + row * 16);
        cairo_line_to(cr, width - 50, 600 + row * 16);
    }
    cairo_rectangle(cr, 50, 600, width - 100, 96);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 3);
    cairo_rectangle(cr, 10, 10, width - 20, height - 20);
    cairo_stroke(cr);
}

void photo(cairo_t* cr, double width, double /*height*/)
{
    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> picture(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, 120, 90), cairo_surface_destroy);
    unsigned char* data = cairo_image_surface_get_data(picture.get());
    const int stride = cairo_image_surface_get_stride(picture.get());
    for (int y = 0; y < 90; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
        for (int x = 0; x < 120; ++x)
            row[x] = (uint32_t(x * 2) << 16) | (uint32_t(y * 2) << 8) | uint32_t(x + y);
    }
    cairo_surface_mark_dirty(picture.get());
    text(cr, 0, 0, 0);
    cairo_save(cr);
    cairo_translate(cr, 50, 600);
    cairo_scale(cr, (width - 100) / 120, 200.0 / 90);
    cairo_set_source_surface(cr, picture.get(), 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
}

void shading(cairo_t* cr, double width, double /*height*/)
{
    text(cr, 0, 0, 0);
    std::unique_ptr<cairo_pattern_t, void (*)(cairo_pattern_t*)> gradient(
        cairo_pattern_create_linear(50, 0, width - 50, 0), cairo_pattern_destroy);
    cairo_pattern_add_color_stop_rgb(gradient.get(), 0, 0, 0, 0);
    cairo_pattern_add_color_stop_rgb(gradient.get(), 1, 1, 1, 1);
    cairo_set_source(cr, gradient.get());
    cairo_rectangle(cr, 50, 600, width - 100, 100);
    cairo_fill(cr);
}

// A PDF of two pages drawing a picture without an image XObject of colour: an inline image (BI
// ... EI in the content), then an image mask painted in black.
bool writeInlineAndMaskPdf(const std::string& path)
{
    const std::string inlineImage =
        "q 400 0 0 300 100 400 cm BI /W 4 /H 4 /CS /G /BPC 8 ID "
        "\x20\x60\xA0\xE0\x60\xA0\xE0\x20\xA0\xE0\x20\x60\xE0\x20\x60\xA0 EI Q";
    const std::string masked = "0 0 0 rg q 400 0 0 200 100 400 cm /M Do Q";
    auto stream = [](const std::string& dictionary, const std::string& content) {
        return "<< " + dictionary + "/Length " + std::to_string(content.size()) + " >>\nstream\n" +
               content + "\nendstream";
    };
    return WriteRawPdf(
        path,
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
         stream("", inlineImage),
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 6 0 R"
         " /Resources << /XObject << /M 7 0 R >> >> >>",
         stream("", masked),
         stream("/Type /XObject /Subtype /Image /Width 8 /Height 4 /ImageMask true "
                "/BitsPerComponent 1 ",
                std::string("\xF0\x0F\xF0\x0F", 4))});
}

struct Space {
    cups_cspace_t space;
    unsigned bits;
};
constexpr Space kOneBit{CUPS_CSPACE_K, 1};
constexpr Space kGrey{CUPS_CSPACE_SW, 8};
constexpr Space kColour{CUPS_CSPACE_SRGB, 8};

std::vector<Space> spacesOf(const std::string& data)
{
    std::vector<RasterPage> pages;
    std::vector<Space> spaces;
    if (!ReadRasterPages(data, pages))
        return spaces;
    for (const RasterPage& page : pages)
        spaces.push_back({page.header.cupsColorSpace, page.header.cupsBitsPerColor});
    return spaces;
}

bool operator==(const Space& a, const Space& b)
{
    return a.space == b.space && a.bits == b.bits;
}

void PrintTo(const Space& s, std::ostream* out)
{
    *out << "space " << s.space << ", " << s.bits << " bits";
}

class BandRendererTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return m_dir.path() + "/" + name; }

    TempDir m_dir{"orvo-bands"};
};

// The pages of each kind, on a monochrome printer (one bit and grey, as a laser takes them) and
// on a colour printer that takes one bit too. Dark red is dark enough to come out black when cut;
// mid-grey text would vanish or turn black, so it stays grey, as does black laid on at half
// strength.
TEST_F(BandRendererTest, LineArtGoesOnOneBitAndPicturesInGrey)
{
    const PrintFormat mono = pwgPrinter({"black_1", "sgray_8"});
    const PrintFormat colour = pwgPrinter({"black_1", "sgray_8", "srgb_8"});
    const std::vector<TestPage> pages = {
        {595, 842, blackOrder},
        {595, 842, [](cairo_t* cr, double, double) { text(cr, 0.55, 0, 0); }},
        {595, 842, [](cairo_t* cr, double, double) { text(cr, 0.6, 0.6, 0.6); }},
        {595, 842,
         [](cairo_t* cr, double, double) {
             text(cr, 0, 0, 0);
             cairo_set_source_rgba(cr, 0, 0, 0, 0.5);
             cairo_rectangle(cr, 50, 600, 300, 100);
             cairo_fill(cr);
         }},
        {595, 842, photo},
        {595, 842, shading},
        // No page: nothing to dither.
        {595, 842,
         [](cairo_t* cr, double, double) {
             cairo_set_source_rgb(cr, 1, 1, 1);
             cairo_paint(cr);
         }},
    };
    ASSERT_TRUE(WriteTestPdf(path("kinds.pdf"), pages));
    ASSERT_TRUE(writeInlineAndMaskPdf(path("inline.pdf")));
    struct Case {
        const char* printer;
        const PrintFormat& format;
        std::string pdf;
        std::vector<Space> spaces;
    } cases[] = {
        {"monochrome",
         mono,
         path("kinds.pdf"),
         {kOneBit, kOneBit, kGrey, kGrey, kGrey, kGrey, kOneBit}},
        {"colour",
         colour,
         path("kinds.pdf"),
         {kOneBit, kColour, kGrey, kGrey, kColour, kGrey, kOneBit}},
        {"monochrome", mono, path("inline.pdf"), {kGrey, kGrey}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.printer) + ", " + c.pdf);
        const std::string data = renderDocument(c.pdf, c.format);
        ASSERT_FALSE(data.empty());
        EXPECT_EQ(spacesOf(data), c.spaces);
    }
}

// Pixels of page a (black and white, at full resolution) that no pixel of b within one pixel
// matches: where two rasterisers' coverage of an edge falls either side of half, a pixel differs
// but its neighbour matches.
long unmatched(const RgbPage& a, const RgbPage& b)
{
    long count = 0;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            const double value = a.rgb[(static_cast<size_t>(y) * a.width + x) * 3];
            bool matched = false;
            for (int dy = -1; dy <= 1 && !matched; ++dy) {
                for (int dx = -1; dx <= 1 && !matched; ++dx) {
                    const int nx = x + dx;
                    const int ny = y + dy;
                    matched = nx >= 0 && ny >= 0 && nx < b.width && ny < b.height &&
                              b.rgb[(static_cast<size_t>(ny) * b.width + nx) * 3] == value;
                }
            }
            count += matched ? 0 : 1;
        }
    }
    return count;
}

// A page of line art on one bit is the page pdftoppm renders, cut at mid-grey, up to the edges
// of strokes and letters; placed two pixels off, the same rendering is not.
TEST_F(BandRendererTest, OneBitLineArtIsTheDocumentCutAtMidGrey)
{
    const std::string pdf = path("order.pdf");
    ASSERT_TRUE(WriteTestPdf(pdf, {TestPage{595, 842, blackOrder}}));
    const PrintFormat mono = pwgPrinter({"black_1", "sgray_8"});
    std::vector<RgbPage> pages;
    ASSERT_TRUE(DecodeRasterPages(renderDocument(pdf, mono), 1, pages));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].header.cupsColorSpace, CUPS_CSPACE_K);
    EXPECT_EQ(pages[0].header.cupsBitsPerColor, 1u);

    const PagePlacement place = placeOn(mono, 595, 842);
    const int width = mono.geometry.width;
    const int height = mono.geometry.height;
    RgbPage expected;
    ASSERT_TRUE(RenderPlacedPage(pdf, 1, place.width, place.height, place.x, place.y, width, height,
                                 1, path("expected"), expected, true));
    RgbPage shifted;
    ASSERT_TRUE(RenderPlacedPage(pdf, 1, place.width, place.height, place.x + 2, place.y, width,
                                 height, 1, path("shifted"), shifted, true));
    const long sent = unmatched(pages[0], expected) + unmatched(expected, pages[0]);
    const long off = unmatched(pages[0], shifted) + unmatched(shifted, pages[0]);
    std::printf("unmatched pixels: %ld, placed 2 pixels off: %ld\n", sent, off);
    // Measured: 70 of 8.7 million, and 92,102 two pixels off.
    EXPECT_LT(sent, 1000);
    EXPECT_GT(off, 10000);
}

// A one-page PDF of this content stream, A4.
bool writeContentPdf(const std::string& path, const std::string& content)
{
    return WriteRawPdf(
        path, {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
               "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                   "\nendstream"});
}

// Hairlines (width 0) and strokes a tenth of a point wide, as a form's grid draws them: on one
// bit, cut at mid-grey, each is a solid black line, unbroken; in grey, an unbroken line as drawn.
TEST_F(BandRendererTest, LinesThinnerThanAPixelArePrintedSolid)
{
    // Across, down and slanting, at places that fall on and between pixel rows.
    const std::string pdf = path("hairlines.pdf");
    ASSERT_TRUE(writeContentPdf(pdf,
                                "0 0 0 RG 0 w 50 700 m 545 700 l S 50 650.37 m 545 650.37 l S "
                                "100 100 m 100 600 l S 150 150 m 500 600 l S "
                                "0.1 w 50 620.6 m 545 620.6 l S"));
    struct Line {
        const char* what;
        double x0, y0, x1, y1;  // in points, from the bottom left
    } lines[] = {
        {"hairline across", 60, 700, 535, 700},
        {"hairline across, between rows", 60, 650.37, 535, 650.37},
        {"hairline down", 100, 110, 100, 590},
        {"hairline slanting", 160, 163, 490, 587},
        {"tenth of a point", 60, 620.6, 535, 620.6},
    };
    const PrintFormat mono = pwgPrinter({"black_1", "sgray_8"});
    const PrintFormat grey = pwgPrinter({"sgray_8"});
    for (const PrintFormat* format : {&mono, &grey}) {
        const bool oneBit = format == &mono;
        SCOPED_TRACE(oneBit ? "one bit" : "grey");
        std::vector<RgbPage> pages;
        ASSERT_TRUE(DecodeRasterPages(renderDocument(pdf, *format), 1, pages));
        ASSERT_EQ(pages.size(), 1u);
        const RgbPage& page = pages[0];
        const PagePlacement place = placeOn(*format, 595, 842);
        const double scale = place.width / 595.0;
        // Along each line, a point of it every few pixels: the darkest pixel within one of it.
        for (const Line& line : lines) {
            SCOPED_TRACE(line.what);
            double lightest = 0;
            for (double t = 0; t <= 1; t += 0.002) {
                const double x = place.x + (line.x0 + (line.x1 - line.x0) * t) * scale;
                const double y = place.y + (842 - line.y0 - (line.y1 - line.y0) * t) * scale;
                double darkest = 255;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const size_t at = (static_cast<size_t>(y + dy) * page.width +
                                           static_cast<size_t>(x + dx)) *
                                          3;
                        darkest = std::min(darkest, page.rgb[at]);
                    }
                }
                lightest = std::max(lightest, darkest);
            }
            EXPECT_LT(lightest, oneBit ? 30 : 240);
        }
    }
}

// A figure that the document draws as a group of its own (a transparency group: Poppler draws it
// apart and lays it on the page) is drawn whole, on every band.
TEST_F(BandRendererTest, AFigureDrawnApartIsDrawnWholeOnEveryBand)
{
    const std::string pdf = path("group.pdf");
    ASSERT_TRUE(WriteTestPdf(pdf, {TestPage{595, 842, [](cairo_t* cr, double width, double) {
                                                cairo_set_source_rgb(cr, 1, 1, 1);
                                                cairo_paint(cr);
                                                text(cr, 0, 0, 0);
                                                cairo_push_group(cr);
                                                for (int i = 0; i < 60; ++i) {
                                                    cairo_set_source_rgb(cr, 0, 0.3, 0.8);
                                                    cairo_rectangle(cr, 40, 60 + i * 12, width - 80,
                                                                    6);
                                                    cairo_fill(cr);
                                                }
                                                cairo_pop_group_to_source(cr);
                                                cairo_paint_with_alpha(cr, 0.8);
                                            }}}));
    const PrintFormat colour = pwgPrinter({"srgb_8"});
    std::vector<RgbPage> pages;
    ASSERT_TRUE(DecodeRasterPages(renderDocument(pdf, colour), 4, pages));
    ASSERT_EQ(pages.size(), 1u);
    const PagePlacement place = placeOn(colour, 595, 842);
    RgbPage expected;
    ASSERT_TRUE(RenderPlacedPage(pdf, 1, place.width, place.height, place.x, place.y,
                                 colour.geometry.width, colour.geometry.height, 4, path("expected"),
                                 expected));
    // Drawn whole: about 0.02. Whole bands of the figure missing (two threads replaying the one
    // drawing of the group) came to several times the bound.
    EXPECT_LT(PageRmse(pages[0], expected), 0.06);
}

// A page that cannot be drawn whole (here a dash pattern cairo refuses, which leaves the rest of
// the page undrawn) ends the conversion, saying which page and why: printed, the page would miss
// everything after it.
TEST_F(BandRendererTest, APageThatCannotBeDrawnWholeIsNotSent)
{
    const std::string pdf = path("dash.pdf");
    ASSERT_TRUE(writeContentPdf(pdf,
                                "0 0 0 RG 2 w 50 700 m 545 700 l S [-1 2] 0 d "
                                "50 500 m 545 500 l S 50 400 m 545 400 l S"));
    const PrintFormat mono = pwgPrinter({"black_1", "sgray_8"});
    FakeSpooler spooler;
    BandRenderer renderer(mono.geometry, 0, 0);
    ASSERT_TRUE(renderer.open(pdf));
    std::unique_ptr<PageStream> stream = MakePageStream(mono, spooler, 1);
    ASSERT_TRUE(stream);
    EXPECT_EQ(renderer.sendPage(*stream, 0, placeOn(mono, 595, 842)), 0);
    EXPECT_NE(renderer.drawFailure().find("page 1 could not be drawn: invalid"), std::string::npos)
        << renderer.drawFailure();
}

}  // namespace
