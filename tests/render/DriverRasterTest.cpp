// A driver's CUPS raster in every colour space, colour order and depth we write, read back with
// libcups' own reader; the headers come from libcups' own PPD interpreter, so that the line and
// pixel sizes we check against are CUPS's, not ours. Headers we cannot write are refused and the
// job goes in a form the spooler converts. Whole pages rendered into a driver's raster are
// compared with pdftoppm's rendering of the same document.
#include <cups/ppd.h>
#include <cups/raster.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>

#include "print/PdfPrinter.h"
#include "render/PageStream.h"
#include "spooler/PrintFormat.h"
#include "support/ColourTestPdf.h"
#include "support/FakeSpooler.h"
#include "support/InProcessConverter.h"
#include "support/PageDifference.h"
#include "support/RasterReader.h"
#include "support/RecordingProgress.h"
#include "support/TempDir.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // the PPD interface, as CUPS 2 has it

namespace {

// The page header libcups makes of a PPD whose default colour model asks for this raster, on a
// page of 7 × 2 pixels at 100 dpi ("Tiny") or on A4 less margins of 1/4 to 1/2 inch. The
// interpreter fills in cupsBitsPerPixel, cupsBytesPerLine and cupsNumColors itself.
std::string interpretedHeader(const TempDir& dir, unsigned space, unsigned order, unsigned bits,
                              bool a4 = false)
{
    const std::string path = dir.path() + "/test.ppd";
    std::ofstream(path)
        << "*PPD-Adobe: \"4.3\"\n"
           "*FormatVersion: \"4.3\"\n"
           "*FileVersion: \"1.0\"\n"
           "*LanguageVersion: English\n"
           "*LanguageEncoding: ISOLatin1\n"
           "*PCFileName: \"TEST.PPD\"\n"
           "*Manufacturer: \"Test\"\n"
           "*Product: \"(Test)\"\n"
           "*ModelName: \"Test\"\n"
           "*ShortNickName: \"Test\"\n"
           "*NickName: \"Test\"\n"
           "*PSVersion: \"(3010.000) 0\"\n"
           "*cupsFilter: \"application/vnd.cups-raster 0 rastertotest\"\n"
           "*OpenUI *PageSize: PickOne\n"
           "*DefaultPageSize: "
        << (a4 ? "A4" : "Tiny")
        << "\n"
           "*PageSize Tiny: \"<</PageSize[5.04 1.44]/ImagingBBox null>>"
           "setpagedevice\"\n"
           "*PageSize A4: \"<</PageSize[595 842]/ImagingBBox null>>setpagedevice\"\n"
           "*CloseUI: *PageSize\n"
           "*DefaultImageableArea: Tiny\n"
           "*ImageableArea Tiny: \"0 0 5.04 1.44\"\n"
           "*ImageableArea A4: \"18 36 577 806\"\n"
           "*DefaultPaperDimension: Tiny\n"
           "*PaperDimension Tiny: \"5.04 1.44\"\n"
           "*PaperDimension A4: \"595 842\"\n"
           "*OpenUI *ColorModel: PickOne\n"
           "*DefaultColorModel: Test\n"
           "*ColorModel Test: \"<</HWResolution[100 100]/cupsColorSpace "
        << space << "/cupsColorOrder " << order << "/cupsBitsPerColor " << bits
        << ">>setpagedevice\"\n"
           "*CloseUI: *ColorModel\n";
    std::unique_ptr<ppd_file_t, void (*)(ppd_file_t*)> ppd(ppdOpenFile(path.c_str()), ppdClose);
    if (!ppd)
        return {};
    ppdMarkDefaults(ppd.get());
    cups_page_header2_t header;
    if (cupsRasterInterpretPPD(&header, ppd.get(), 0, nullptr, nullptr) != 0)
        return {};
    return std::string(reinterpret_cast<const char*>(&header), sizeof(header));
}

cups_page_header2_t headerOf(const std::string& bytes)
{
    cups_page_header2_t header{};
    if (bytes.size() == sizeof(header))
        std::memcpy(&header, bytes.data(), sizeof(header));
    return header;
}

std::vector<unsigned char> fromHex(const std::string& hex)
{
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

// Every line of every page of a raster stream, as libcups reads them (a planar page has its
// height's lines once for every colorant), and the page headers.
bool readLines(const std::string& data, std::vector<cups_page_header2_t>& headers,
               std::vector<std::vector<unsigned char>>& lines)
{
    raster_reader_detail::Source source{&data, 0};
    cups_raster_t* raster = cupsRasterOpenIO(raster_reader_detail::read, &source, CUPS_RASTER_READ);
    if (!raster)
        return false;
    bool ok = true;
    cups_page_header2_t header;
    while (ok && cupsRasterReadHeader2(raster, &header)) {
        headers.push_back(header);
        const unsigned count =
            header.cupsHeight *
            (header.cupsColorOrder == CUPS_ORDER_PLANAR ? header.cupsNumColors : 1);
        for (unsigned i = 0; i < count && ok; ++i) {
            std::vector<unsigned char> line(header.cupsBytesPerLine);
            ok = cupsRasterReadPixels(raster, line.data(), header.cupsBytesPerLine) ==
                 header.cupsBytesPerLine;
            lines.push_back(line);
        }
    }
    cupsRasterClose(raster);
    return ok;
}

PrinterDevice driverDevice(const std::string& header)
{
    PrinterDevice device;
    device.xDpi = device.yDpi = 100;
    device.documentFormats = {kPdfFormat, kAppleRasterFormat, kPwgRasterFormat};
    device.driverHeader = header;
    return device;
}

// Red, green, blue, white, black, grey and a dark grey, as cairo's RGB24 pixels.
const std::vector<uint32_t> kTinyRow = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF,
                                        0x000000, 0x808080, 0x404040};

// The tiny page in each colour space, one line of it: chunky and banded at 8 and at 1 bit. Light
// spaces (W, RGB) keep the rendered values; K is the grey's complement (grey = (77 R + 151 G +
// 28 B) / 256: 76, 150, 27, 255, 0, 128, 64); CMY is 255 - RGB; CMYK removes all shared colour
// as black (full under-colour removal: the greys are black ink alone). One bit is cut at
// mid-grey: a colorant's dot where its light value is below 128 (so the grey 128 is no ink). The
// bit layouts follow the CUPS Raster Format's "Pixel Value Coding": chunky pixels of three
// colorants are nibbles "0RGB", of four "CMYK", the first pixel in the high nibble; bands and
// one-colorant pixels take a bit a pixel from the high bit. A planar page's planes are a banded
// line's bands; 16 bits repeat each byte (255 is 65535).
struct SpaceCase {
    const char* name;
    unsigned space;
    int colours;
    const char* chunky8;
    const char* banded8;
    const char* chunky1;
    const char* banded1;
};
const SpaceCase kSpaces[] = {
    {"W", CUPS_CSPACE_W, 1, "4c 96 1b ff 00 80 40", "4c 96 1b ff 00 80 40", "54", "54"},
    {"sGray", CUPS_CSPACE_SW, 1, "4c 96 1b ff 00 80 40", "4c 96 1b ff 00 80 40", "54", "54"},
    {"K", CUPS_CSPACE_K, 1, "b3 69 e4 00 ff 7f bf", "b3 69 e4 00 ff 7f bf", "aa", "aa"},
    {"RGB", CUPS_CSPACE_RGB, 3, "ff0000 00ff00 0000ff ffffff 000000 808080 404040",
     "ff0000ff008040 00ff00ff008040 0000ffff008040", "42 17 07 00", "94 54 34"},
    {"sRGB", CUPS_CSPACE_SRGB, 3, "ff0000 00ff00 0000ff ffffff 000000 808080 404040",
     "ff0000ff008040 00ff00ff008040 0000ffff008040", "42 17 07 00", "94 54 34"},
    {"AdobeRGB", CUPS_CSPACE_ADOBERGB, 3, "ff0000 00ff00 0000ff ffffff 000000 808080 404040",
     "ff0000ff008040 00ff00ff008040 0000ffff008040", "42 17 07 00", "94 54 34"},
    {"CMY", CUPS_CSPACE_CMY, 3, "00ffff ff00ff ffff00 000000 ffffff 7f7f7f bfbfbf",
     "00ffff00ff7fbf ff00ff00ff7fbf ffff0000ff7fbf", "35 60 70 70", "6a aa ca"},
    {"YMC", CUPS_CSPACE_YMC, 3, "ffff00 ff00ff 00ffff 000000 ffffff 7f7f7f bfbfbf",
     "ffff0000ff7fbf ff00ff00ff7fbf 00ffff00ff7fbf", "65 30 70 70", "ca aa 6a"},
    {"CMYK", CUPS_CSPACE_CMYK, 4, "00ffff00 ff00ff00 ffff0000 00000000 000000ff 0000007f 000000bf",
     "00ffff00000000 ff00ff00000000 ffff0000000000 00000000ff7fbf", "6a c0 10 10", "60 a0 c0 0a"},
    {"KCMY", CUPS_CSPACE_KCMY, 4, "0000ffff 00ff00ff 00ffff00 00000000 ff000000 7f000000 bf000000",
     "00000000ff7fbf 00ffff00000000 ff00ff00000000 ffff0000000000", "35 60 80 80", "0a 60 a0 c0"},
    {"YMCK", CUPS_CSPACE_YMCK, 4, "ffff0000 ff00ff00 00ffff00 00000000 000000ff 0000007f 000000bf",
     "ffff0000000000 ff00ff00000000 00ffff00000000 00000000ff7fbf", "ca 60 10 10", "c0 a0 60 0a"},
};

// Sends pages of rows through a stream for format: each page's rows once for every pass the
// stream asks; the data the spooler received.
std::string sendRows(const PrintFormat& format, const std::vector<uint32_t>& row, int pages,
                     PageContent content, int* passes = nullptr)
{
    FakeSpooler spooler;
    spooler.printers["p"];
    int jobId = 0;
    spooler.createJob("p", "doc", kA4Media, jobId);
    spooler.startDocument("p", jobId, "doc", format.format);
    std::unique_ptr<PageStream> stream = MakePageStream(format, spooler, pages);
    EXPECT_NE(stream, nullptr);
    if (!stream)
        return {};
    for (int page = 0; page < pages; ++page) {
        EXPECT_EQ(stream->beginPage(content), 1);
        if (passes)
            *passes = stream->passes();
        for (int pass = 0; pass < stream->passes(); ++pass)
            EXPECT_EQ(stream->writeRows(row.data(), 0, stream->geometry().height), 1);
        EXPECT_EQ(stream->endPage(), 1);
    }
    EXPECT_EQ(stream->finish(), 1);
    return spooler.submissions.back().data;
}

TEST(DriverRasterTest, EverySpaceOrderAndDepthHoldsTheKnownColours)
{
    TempDir dir("orvo-raster");
    const char* const orders[] = {"chunky", "banded", "planar"};
    for (const SpaceCase& c : kSpaces) {
        for (unsigned bits : {1u, 8u, 16u}) {
            for (unsigned order : {CUPS_ORDER_CHUNKED, CUPS_ORDER_BANDED, CUPS_ORDER_PLANAR}) {
                SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(bits) + " bits, " +
                             orders[order]);
                const std::string header = interpretedHeader(dir, c.space, order, bits);
                ASSERT_FALSE(header.empty());
                if (headerOf(header).cupsBitsPerColor != bits)
                    continue;  // libcups gives sRGB and Adobe RGB eight bits at least
                ASSERT_EQ(headerOf(header).cupsWidth, 7u);
                EXPECT_EQ(DriverRasterProblem(header), "");
                const PrintFormat format = ChoosePrintFormat(driverDevice(header));
                ASSERT_EQ(format.kind, PrintFormat::Kind::DriverRaster);
                EXPECT_EQ(format.fallbackReason, "");

                // One page of the row twice: the line repeat and the planes' boundaries show.
                int passes = 0;
                const std::string data =
                    sendRows(format, kTinyRow, 1, PageContent{true, false}, &passes);
                std::vector<cups_page_header2_t> headers;
                std::vector<std::vector<unsigned char>> lines;
                ASSERT_TRUE(readLines(data, headers, lines));
                ASSERT_EQ(headers.size(), 1u);
                EXPECT_EQ(std::memcmp(&headers[0], header.data(), sizeof(headers[0])), 0);
                EXPECT_EQ(passes, order == CUPS_ORDER_PLANAR ? c.colours : 1);

                std::vector<unsigned char> expected =
                    fromHex(bits == 1 ? (order == CUPS_ORDER_CHUNKED ? c.chunky1 : c.banded1)
                                      : (order == CUPS_ORDER_CHUNKED ? c.chunky8 : c.banded8));
                if (bits == 16) {
                    std::vector<unsigned char> doubled;
                    for (unsigned char byte : expected)
                        doubled.insert(doubled.end(), {byte, byte});
                    expected = doubled;
                }
                std::vector<std::vector<unsigned char>> want;
                const size_t planes = order == CUPS_ORDER_PLANAR ? c.colours : 1;
                const size_t planeBytes = expected.size() / planes;
                for (size_t p = 0; p < planes; ++p) {
                    const std::vector<unsigned char> plane(expected.begin() + p * planeBytes,
                                                           expected.begin() + (p + 1) * planeBytes);
                    want.insert(want.end(), {plane, plane});  // both rows
                }
                EXPECT_EQ(lines, want);
            }
        }
    }
}

// The byte layout of sixteen bits, spelled out: CMYK chunky, then KCMY banded, red and black.
TEST(DriverRasterTest, SixteenBitsRepeatEachByte)
{
    TempDir dir("orvo-raster");
    struct Case {
        unsigned space, order;
        const char* line;
    } cases[] = {
        {CUPS_CSPACE_CMYK, CUPS_ORDER_CHUNKED, "0000ffffffff0000 000000000000ffff"},
        {CUPS_CSPACE_KCMY, CUPS_ORDER_BANDED, "0000ffff 00000000 ffff0000 ffff0000"},
    };
    for (const Case& c : cases) {
        const std::string header = interpretedHeader(dir, c.space, c.order, 16);
        cups_page_header2_t h = headerOf(header);
        // Two pixels wide: red, black.
        h.cupsWidth = 2;
        h.cupsBytesPerLine = 16;
        const std::string narrow(reinterpret_cast<const char*>(&h), sizeof(h));
        const PrintFormat format = ChoosePrintFormat(driverDevice(narrow));
        ASSERT_EQ(format.kind, PrintFormat::Kind::DriverRaster);
        std::vector<cups_page_header2_t> headers;
        std::vector<std::vector<unsigned char>> lines;
        ASSERT_TRUE(readLines(sendRows(format, {0xFF0000, 0x000000}, 1, PageContent{true, false}),
                              headers, lines));
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], fromHex(c.line));
    }
}

// Pictures on one bit are dithered, every colorant to its own share of dots: a flat 0x3060A0 is
// cyan 112, magenta 64, yellow 0 and black 95 of 255 after under-colour removal.
TEST(DriverRasterTest, OneBitPicturesGiveEachColorantItsShareOfDots)
{
    TempDir dir("orvo-raster");
    for (unsigned order : {CUPS_ORDER_CHUNKED, CUPS_ORDER_BANDED, CUPS_ORDER_PLANAR}) {
        SCOPED_TRACE(order);
        cups_page_header2_t h = headerOf(interpretedHeader(dir, CUPS_CSPACE_KCMY, order, 1));
        h.cupsWidth = 64;
        h.cupsHeight = 64;
        h.cupsBytesPerLine = order == CUPS_ORDER_CHUNKED ? 32 : order == CUPS_ORDER_BANDED ? 32 : 8;
        const PrintFormat format = ChoosePrintFormat(
            driverDevice(std::string(reinterpret_cast<const char*>(&h), sizeof(h))));
        ASSERT_EQ(format.kind, PrintFormat::Kind::DriverRaster);
        std::vector<RgbPage> pages;
        ASSERT_TRUE(DecodeRasterPages(
            sendRows(format, std::vector<uint32_t>(64, 0x3060A0), 1, PageContent{true, true}), 64,
            pages));
        ASSERT_EQ(pages.size(), 1u);
        // Ink removes light: red loses cyan and black, green magenta and black, blue yellow and
        // black; a colour's dots never fall on black's, which would leave the page too light.
        EXPECT_NEAR(pages[0].rgb[0], 255 - 112 - 95, 6);
        EXPECT_NEAR(pages[0].rgb[1], 255 - 64 - 95, 6);
        EXPECT_NEAR(pages[0].rgb[2], 255 - 0 - 95, 6);
    }
}

// What a driver asks for that we do not write, or a header whose sizes disagree, is refused with
// its reason; the job then goes as PDF for the spooler to render for the driver, else as PWG
// raster, else not at all.
TEST(DriverRasterTest, HeadersWeCannotWriteFallBackToWhatTheSpoolerConverts)
{
    TempDir dir("orvo-raster");
    struct Case {
        const char* name;
        unsigned space, order, bits;
        void (*spoil)(cups_page_header2_t&);
        const char* reason;
    } cases[] = {
        {"CIE Lab", CUPS_CSPACE_CIELab, CUPS_ORDER_CHUNKED, 8, nullptr, "CIELab"},
        {"CIE XYZ", CUPS_CSPACE_CIEXYZ, CUPS_ORDER_CHUNKED, 16, nullptr, "CIEXYZ"},
        {"ICC", CUPS_CSPACE_ICC1, CUPS_ORDER_CHUNKED, 8, nullptr, "ICC"},
        {"light inks", CUPS_CSPACE_KCMYcm, CUPS_ORDER_CHUNKED, 1, nullptr, "KCMYcm"},
        {"RGB and a text black", CUPS_CSPACE_RGBW, CUPS_ORDER_CHUNKED, 8, nullptr, "RGBW"},
        {"DeviceN", CUPS_CSPACE_DEVICE1, CUPS_ORDER_CHUNKED, 8, nullptr, "DeviceN"},
        {"two bits", CUPS_CSPACE_CMYK, CUPS_ORDER_BANDED, 2, nullptr, "2 bits a colour"},
        {"four bits", CUPS_CSPACE_K, CUPS_ORDER_CHUNKED, 4, nullptr, "4 bits a colour"},
        {"an order of no name", CUPS_CSPACE_CMYK, CUPS_ORDER_CHUNKED, 8,
         [](cups_page_header2_t& h) { h.cupsColorOrder = static_cast<cups_order_t>(3); },
         "order 3"},
        {"a line too long", CUPS_CSPACE_CMY, CUPS_ORDER_CHUNKED, 8,
         [](cups_page_header2_t& h) { h.cupsBytesPerLine += 1; }, "do not agree"},
        {"a band too short", CUPS_CSPACE_KCMY, CUPS_ORDER_BANDED, 1,
         [](cups_page_header2_t& h) { h.cupsBytesPerLine = 1; }, "do not agree"},
        {"unpadded three-colour pixels", CUPS_CSPACE_RGB, CUPS_ORDER_CHUNKED, 1,
         [](cups_page_header2_t& h) { h.cupsBitsPerPixel = 3; }, "do not agree"},
        {"colours miscounted", CUPS_CSPACE_CMYK, CUPS_ORDER_PLANAR, 8,
         [](cups_page_header2_t& h) { h.cupsNumColors = 3; }, "do not agree"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cups_page_header2_t h = headerOf(interpretedHeader(dir, c.space, c.order, c.bits, true));
        ASSERT_GT(h.cupsWidth, 0u);
        if (c.spoil)
            c.spoil(h);
        const std::string header(reinterpret_cast<const char*>(&h), sizeof(h));
        const std::string problem = DriverRasterProblem(header);
        EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;

        PrinterDevice device = driverDevice(header);
        PrintFormat chosen = ChoosePrintFormat(device);
        EXPECT_EQ(chosen.kind, PrintFormat::Kind::VectorPdf);
        EXPECT_EQ(chosen.format, kPdfFormat);
        EXPECT_EQ(chosen.driverHeader, "");
        EXPECT_NE(chosen.fallbackReason.find(problem), std::string::npos) << chosen.fallbackReason;

        device.documentFormats = {kPwgRasterFormat};
        chosen = ChoosePrintFormat(device);
        EXPECT_EQ(chosen.kind, PrintFormat::Kind::Fallback);
        EXPECT_EQ(chosen.format, kPwgRasterFormat);
        EXPECT_EQ(chosen.geometry.xDpi, 100);
        EXPECT_NE(chosen.fallbackReason, "");

        device.documentFormats.clear();
        EXPECT_EQ(ChoosePrintFormat(device).kind, PrintFormat::Kind::None);

        // Handed such a header all the same, the stream refuses to start.
        PrintFormat forced;
        forced.kind = PrintFormat::Kind::DriverRaster;
        forced.format = kCupsRasterFormat;
        forced.driverHeader = header;
        forced.geometry = {100, 100, static_cast<int>(h.cupsWidth), static_cast<int>(h.cupsHeight)};
        FakeSpooler spooler;
        EXPECT_EQ(MakePageStream(forced, spooler, 1), nullptr);
    }
}

// Whole documents printed into a driver's raster (100 dpi, A4's printable area) on a spooler in
// memory, decoded and compared with pdftoppm's rendering, both at a quarter of the resolution: a
// page of text with patches of colour, then a photograph (ColourTestPdf.h).
class DriverRasterPageTest : public ::testing::Test {
protected:
    TempDir m_dir{"orvo-raster"};
};

TEST_F(DriverRasterPageTest, PrintedPagesMatchTheDocument)
{
    const std::string pdf = m_dir.path() + "/doc.pdf";
    ASSERT_TRUE(WriteColourTestPdf(pdf));
    constexpr int kFactor = 4;
    // Measured: 0.018 on the text page and 0.009 on the photograph at 8 and 16 bits, 0.025 on
    // both at one bit. A raster read in the wrong colorant order is several times further off.
    constexpr double kLimit = 0.05;
    struct Case {
        const char* name;
        unsigned space, order, bits;
        int misreadAs;  // a space of as many colorants in another order, or -1
    } cases[] = {
        {"CMY, 8 bits, chunky", CUPS_CSPACE_CMY, CUPS_ORDER_CHUNKED, 8, CUPS_CSPACE_YMC},
        {"KCMY, 1 bit, banded", CUPS_CSPACE_KCMY, CUPS_ORDER_BANDED, 1, CUPS_CSPACE_CMYK},
        {"CMYK, 8 bits, planar", CUPS_CSPACE_CMYK, CUPS_ORDER_PLANAR, 8, CUPS_CSPACE_KCMY},
        {"YMCK, 16 bits, banded", CUPS_CSPACE_YMCK, CUPS_ORDER_BANDED, 16, CUPS_CSPACE_CMYK},
        {"RGB, 16 bits, planar", CUPS_CSPACE_RGB, CUPS_ORDER_PLANAR, 16, -1},
        {"CMY, 1 bit, chunky", CUPS_CSPACE_CMY, CUPS_ORDER_CHUNKED, 1, CUPS_CSPACE_YMC},
        {"K, 16 bits, chunky", CUPS_CSPACE_K, CUPS_ORDER_CHUNKED, 16, -1},
        {"W, 8 bits, planar", CUPS_CSPACE_W, CUPS_ORDER_PLANAR, 8, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSpooler spooler;
        FakeSpooler::Printer& printer = spooler.printers["driver"];
        printer.device = driverDevice(interpretedHeader(m_dir, c.space, c.order, c.bits, true));
        RecordingProgress progress;
        ASSERT_EQ(PrintPdf(pdf, "driver", "doc", spooler, InProcessConverter(), progress).success,
                  1)
            << progress.task.InfoText();
        ASSERT_EQ(spooler.submissions.size(), 1u);
        EXPECT_EQ(spooler.submissions[0].format, kCupsRasterFormat);

        std::vector<RgbPage> pages;
        ASSERT_TRUE(DecodeRasterPages(spooler.submissions[0].data, kFactor, pages));
        ASSERT_EQ(pages.size(), 2u);
        const cups_page_header2_t& h = pages[0].header;
        EXPECT_EQ(h.cupsColorSpace, c.space);
        EXPECT_EQ(h.cupsColorOrder, c.order);
        EXPECT_EQ(h.cupsBitsPerColor, c.bits);
        // The printable area is the raster, the page 20 pixels inside it.
        const int width = static_cast<int>(h.cupsWidth);
        const int height = static_cast<int>(h.cupsHeight);
        const PagePlacement place = PlacePage(595, 842, width - 40, height - 40);
        for (int i = 0; i < 2; ++i) {
            RgbPage expected;
            ASSERT_TRUE(RenderPlacedPage(pdf, i + 1, place.width, place.height, place.x, place.y,
                                         width, height, kFactor, m_dir.path() + "/expected",
                                         expected));
            if (c.space == CUPS_CSPACE_K || c.space == CUPS_CSPACE_W)
                MakeGrey(expected);
            const double rmse = PageRmse(pages[i], expected);
            std::printf("%s, page %d: RMSE %.4f\n", c.name, i + 1, rmse);
            EXPECT_LT(rmse, kLimit) << "page " << i + 1;
        }
        if (c.misreadAs >= 0) {
            std::vector<RgbPage> misread;
            ASSERT_TRUE(
                DecodeRasterPages(spooler.submissions[0].data, kFactor, misread, c.misreadAs));
            RgbPage expected;
            ASSERT_TRUE(RenderPlacedPage(pdf, 2, place.width, place.height, place.x, place.y, width,
                                         height, kFactor, m_dir.path() + "/expected", expected));
            const double rmse = PageRmse(misread[1], expected);
            std::printf("%s, page 2 misread: RMSE %.4f\n", c.name, rmse);
            EXPECT_GT(rmse, 3 * kLimit);
        }
    }
}

}  // namespace
