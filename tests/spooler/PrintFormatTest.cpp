// The format choice: what a queue accepts and what its printer takes decide the form of a job, and
// the A4 device page it is written on.
#include <gtest/gtest.h>

#include "spooler/PrintFormat.h"

namespace {

// PWG raster is preferred over Apple raster, and Apple raster over PDF, whatever order the queue
// lists them in. PDF listed first still loses. Octet-stream and other types are ignored, and no
// known format gives an empty string.
TEST(PrintFormatTest, FormatIsPwgRasterElseAppleRasterElsePdf)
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

TEST(PrintFormatTest, A4IsPortraitAtTheRequestedResolution)
{
    // The values are 210 and 297 mm at dpi / 25.4, truncated rather than rounded. For example, 297
    // / 25.4 * 600 = 7015.7 gives 7015, and at 300 dpi 3507.87 gives 3507. A zero resolution gives
    // zero.
    const PageGeometry g = A4PageGeometry(600, 600);
    EXPECT_EQ(g.width, 4960);   // 210 mm at 600 dpi
    EXPECT_EQ(g.height, 7015);  // 297 mm
    const PageGeometry mixed = A4PageGeometry(600, 300);
    EXPECT_EQ(mixed.width, 4960);
    EXPECT_EQ(mixed.height, 3507);
    EXPECT_EQ(A4PageGeometry(0, 600).width, 0);
}

// What a queue's printer takes decides the form of the job, best form first.
TEST(PrintFormatTest, ChoosesThePrintersOwnFormFirst)
{
    using Kind = PrintFormat::Kind;
    // The queue defaults to 300 dpi and accepts all three formats, so only printerFormats and the
    // raster lists decide.
    auto device = [](std::vector<std::string> printerFormats) {
        PrinterDevice d;
        d.xDpi = d.yDpi = 300;
        d.documentFormats = {kPdfFormat, kAppleRasterFormat, kPwgRasterFormat};
        d.printerFormats = std::move(printerFormats);
        return d;
    };
    struct Case {
        const char* name;
        PrinterDevice device;
        Kind kind;
        const char* format;
        int dpi;
        bool colour, grey, black;
    } cases[] = {
        {"PWG raster, finest up to 600 dpi", device({kPwgRasterFormat}), Kind::OwnRaster,
         kPwgRasterFormat, 600, true, true, false},
        {"PWG raster above 600 dpi only: the lowest", device({kPwgRasterFormat}), Kind::OwnRaster,
         kPwgRasterFormat, 1200, false, false, true},
        {"PWG before Apple raster", device({kAppleRasterFormat, kPwgRasterFormat}), Kind::OwnRaster,
         kPwgRasterFormat, 600, true, true, false},
        {"Apple raster", device({kAppleRasterFormat}), Kind::OwnRaster, kAppleRasterFormat, 300,
         false, true, false},
        {"PDF", device({kPdfFormat}), Kind::VectorPdf, kPdfFormat, 600, false, false, false},
        {"nothing known: the queue's default resolution", device({}), Kind::Fallback,
         kPwgRasterFormat, 300, true, false, false},
        {"raster listed without colour spaces", device({kPwgRasterFormat}), Kind::Fallback,
         kPwgRasterFormat, 300, true, false, false},
    };
    // Case 0 has sRGB and grey types, giving colour and grey. From 300, 600 and 1200 it takes 600,
    // the finest not above 600.
    cases[0].device.pwgRasterTypes = {"srgb_8", "sgray_8"};
    cases[0].device.pwgRasterDpi = {300, 600, 1200};
    // Case 1 has black_1 only and every resolution above 600, so the lowest, 1200, is taken.
    cases[1].device.pwgRasterTypes = {"black_1"};
    cases[1].device.pwgRasterDpi = {2400, 1200};
    // Case 2: URF also lists colour here, yet PWG still wins at its 600.
    cases[2].device.pwgRasterTypes = {"srgb_8", "sgray_8"};
    cases[2].device.pwgRasterDpi = {600};
    cases[2].device.urfTypes = {"W8", "SRGB24"};
    cases[2].device.urfDpi = {300};
    // Case 3: W8 alone gives grey only, at 300 picked from 150 and 300.
    cases[3].device.urfTypes = {"W8"};
    cases[3].device.urfDpi = {150, 300};
    // Case 6 lists a resolution but no raster types, so it falls back to PWG at the queue's 300
    // with colour set.
    cases[6].device.pwgRasterDpi = {600};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PrintFormat chosen = ChoosePrintFormat(c.device);
        EXPECT_EQ(chosen.kind, c.kind);
        EXPECT_EQ(chosen.format, c.format);
        EXPECT_EQ(chosen.geometry.xDpi, c.dpi);
        EXPECT_EQ(chosen.colour, c.colour);
        EXPECT_EQ(chosen.grey, c.grey);
        EXPECT_EQ(chosen.black, c.black);
    }
}

}  // namespace
