// PWG, Apple and CUPS raster streams. libcups lays out the stream and page headers; the pixels are
// converted and compressed here, straight from 32-bit pixels, because libcups' own writer wants
// packed pixels and compares pixel by pixel through memcmp, which made it the slowest step of
// printing a page.
//
// A driver's CUPS raster takes the page in whatever its PPD asks for, among: W, sGray and K; RGB,
// sRGB and Adobe RGB (the rendered values, unconverted); CMY and YMC; CMYK, KCMY and YMCK; each
// at 1, 8 or 16 bits a colorant, its pixels chunky (a pixel's colorants together), banded (each
// line holds one colorant's band after the other) or planar (the whole page of one colorant
// after the other, so the page's rows come once for every colorant). The conversions are plain
// on purpose: the driver owns the printer's colour, and it receives what a PDF's DeviceRGB and
// DeviceGray mean. Anything else a header asks for (CIE or ICC spaces, 2 or 4 bits, a header
// whose line length disagrees with its pixels) is refused, and the page goes to the spooler in a
// form it converts instead (PrintFormat).
//
// The formats compress a page line by line alike: one byte repeats the line (count - 1), then
// runs of units, each opened by a byte: 0-127 repeats the next unit (count - 1) times more,
// 129-255 takes (257 - byte) units as they are. A unit is a chunky pixel's bytes (one byte below
// eight bits a pixel), or one colorant's value in a banded or planar line (CUPS Raster Format,
// "Compressed Raster Data Format").
#include <cups/raster.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "printers/PageStream.h"
#include "printers/PdfPageStream_p.h"
#include "printers/PrintFormat.h"

namespace {

constexpr size_t kFlushBytes = 256 * 1024;
constexpr int kMaxRun = 128;
constexpr int kMaxLineRepeat = 256;

struct RasterClose {
    void operator()(cups_raster_t* raster) const { cupsRasterClose(raster); }
};

bool initA4Header(cups_page_header2_t& header, const char* type, int xDpi, int yDpi)
{
    pwg_media_t* a4 = pwgMediaForPWG(kA4Media);
    return a4 && cupsRasterInitPWGHeader(&header, a4, type, xDpi, yDpi, "one-sided", nullptr);
}

// The colorants a raster holds, in its order. Spaces that name the same colorants in another
// order share the conversion and differ in where each colorant goes.
enum class Colorants { None, W, K, Rgb, Cmy, Ymc, Cmyk, Kcmy, Ymck };

Colorants colorantsOf(unsigned space)
{
    switch (space) {
        case CUPS_CSPACE_W:
        case CUPS_CSPACE_SW:
            return Colorants::W;
        case CUPS_CSPACE_K:
            return Colorants::K;
        case CUPS_CSPACE_RGB:
        case CUPS_CSPACE_SRGB:
        case CUPS_CSPACE_ADOBERGB:
            return Colorants::Rgb;
        case CUPS_CSPACE_CMY:
            return Colorants::Cmy;
        case CUPS_CSPACE_YMC:
            return Colorants::Ymc;
        case CUPS_CSPACE_CMYK:
            return Colorants::Cmyk;
        case CUPS_CSPACE_KCMY:
            return Colorants::Kcmy;
        case CUPS_CSPACE_YMCK:
            return Colorants::Ymck;
        default:
            return Colorants::None;
    }
}

int colourCount(Colorants colorants)
{
    switch (colorants) {
        case Colorants::W:
        case Colorants::K:
            return 1;
        case Colorants::Rgb:
        case Colorants::Cmy:
        case Colorants::Ymc:
            return 3;
        case Colorants::Cmyk:
        case Colorants::Kcmy:
        case Colorants::Ymck:
            return 4;
        case Colorants::None:
            break;
    }
    return 0;
}

// How a page's pixels are laid out in its raster, as its header says.
struct Layout {
    Colorants colorants = Colorants::None;
    int colours = 0;    // colorants a pixel has
    unsigned bits = 0;  // a colorant's: 1, 8 or 16
    unsigned order = CUPS_ORDER_CHUNKED;
    size_t lineBytes = 0;  // of one line: all colorants, or one plane's
    size_t bandBytes = 0;  // one colorant's share of a line (banded and planar)
    size_t unit = 1;       // bytes the compression counts in: a pixel, or a colorant's value
    int passes = 1;        // planar: the page's rows once for every colorant
};

const char* spaceName(unsigned space)
{
    static const char* const names[] = {"W",     "RGB",  "RGBA",    "K",      "CMY",    "YMC",
                                        "CMYK",  "YMCK", "KCMY",    "KCMYcm", "GMCK",   "GMCS",
                                        "WHITE", "GOLD", "SILVER",  "CIEXYZ", "CIELab", "RGBW",
                                        "sGray", "sRGB", "AdobeRGB"};
    if (space < sizeof(names) / sizeof(names[0]))
        return names[space];
    if (space >= CUPS_CSPACE_ICC1 && space <= CUPS_CSPACE_ICCF)
        return "ICC";
    if (space >= CUPS_CSPACE_DEVICE1 && space <= CUPS_CSPACE_DEVICEF)
        return "DeviceN";
    return "unknown";
}

// The layout of header's pages; false, and why in problem, for a page we cannot write exactly as
// the header describes it. cupsBitsPerPixel and cupsBytesPerLine must be what libcups' own
// interpreter makes of the rest (a driver reads the lines by them): below 8 bits a colorant,
// chunky pixels of three colorants are padded to four.
bool layoutOf(const cups_page_header2_t& header, Layout& layout, std::string& problem)
{
    const unsigned space = header.cupsColorSpace;
    Layout l;
    l.colorants = colorantsOf(space);
    l.colours = colourCount(l.colorants);
    l.bits = header.cupsBitsPerColor;
    l.order = header.cupsColorOrder;
    const std::string what = "colour space " + std::to_string(space) + " (" + spaceName(space) +
                             "), " + std::to_string(l.bits) + " bits a colour, order " +
                             std::to_string(l.order);
    if (l.colorants == Colorants::None || (l.bits != 1 && l.bits != 8 && l.bits != 16) ||
        l.order > CUPS_ORDER_PLANAR) {
        problem = what + ": not a raster we write";
        return false;
    }
    const uint64_t width = header.cupsWidth;
    const uint64_t n = static_cast<uint64_t>(l.colours);
    const uint64_t bitsPerPixel =
        l.order != CUPS_ORDER_CHUNKED ? l.bits : l.bits * (l.bits < 8 && n == 3 ? 4 : n);
    l.bandBytes = static_cast<size_t>((width * l.bits + 7) / 8);
    const uint64_t lineBytes = l.order == CUPS_ORDER_CHUNKED  ? (width * bitsPerPixel + 7) / 8
                               : l.order == CUPS_ORDER_BANDED ? l.bandBytes * n
                                                              : l.bandBytes;
    if (header.cupsWidth == 0 || header.cupsHeight == 0 ||
        (header.cupsNumColors != 0 && header.cupsNumColors != n) ||
        header.cupsBitsPerPixel != bitsPerPixel || header.cupsBytesPerLine != lineBytes) {
        problem = what + ": its header says " + std::to_string(header.cupsNumColors) +
                  " colours, " + std::to_string(header.cupsBitsPerPixel) + " bits a pixel, " +
                  std::to_string(header.cupsBytesPerLine) + " bytes a line for " +
                  std::to_string(header.cupsWidth) + " pixels, which do not agree";
        return false;
    }
    l.lineBytes = static_cast<size_t>(lineBytes);
    l.unit = l.order == CUPS_ORDER_CHUNKED ? static_cast<size_t>((bitsPerPixel + 7) / 8)
                                           : (l.bits + 7) / 8;
    l.passes = l.order == CUPS_ORDER_PLANAR ? l.colours : 1;
    layout = l;
    return true;
}

inline unsigned greyOf(uint32_t pixel)
{
    return (((pixel >> 16) & 0xFF) * 77 + ((pixel >> 8) & 0xFF) * 151 + (pixel & 0xFF) * 28) >> 8;
}

// One row's colorants, eight bits each: colorant c of pixel x goes to planes[c][x * step]. Light
// for W and RGB, ink for the rest: K is the grey's complement, CMY the complement of RGB, and
// CMYK takes out under its colours as much black as all three share (full under-colour removal:
// greys and black print with black alone).
void colorantsOfRow(const uint32_t* in, int width, Colorants colorants,
                    unsigned char* const* planes, size_t step)
{
    // Where cyan, magenta, yellow and black go among the planes.
    int c = 0, m = 1, y = 2, k = 3;
    switch (colorants) {
        case Colorants::W:
        case Colorants::K: {
            const unsigned flip = colorants == Colorants::K ? 255 : 0;
            unsigned char* out = planes[0];
            for (int x = 0; x < width; ++x, out += step)
                *out = static_cast<unsigned char>(flip ^ greyOf(in[x]));
            return;
        }
        case Colorants::Rgb:
        case Colorants::Cmy:
        case Colorants::Ymc: {
            const unsigned flip = colorants == Colorants::Rgb ? 0 : 255;
            if (colorants == Colorants::Ymc)
                std::swap(c, y);
            unsigned char* pc = planes[c];
            unsigned char* pm = planes[m];
            unsigned char* py = planes[y];
            for (int x = 0; x < width; ++x, pc += step, pm += step, py += step) {
                *pc = static_cast<unsigned char>(flip ^ ((in[x] >> 16) & 0xFF));
                *pm = static_cast<unsigned char>(flip ^ ((in[x] >> 8) & 0xFF));
                *py = static_cast<unsigned char>(flip ^ (in[x] & 0xFF));
            }
            return;
        }
        case Colorants::Cmyk:
        case Colorants::Kcmy:
        case Colorants::Ymck: {
            if (colorants == Colorants::Kcmy)
                k = 0, c = 1, m = 2, y = 3;
            else if (colorants == Colorants::Ymck)
                std::swap(c, y);
            unsigned char* pc = planes[c];
            unsigned char* pm = planes[m];
            unsigned char* py = planes[y];
            unsigned char* pk = planes[k];
            for (int x = 0; x < width; ++x, pc += step, pm += step, py += step, pk += step) {
                const unsigned cyan = 255 - ((in[x] >> 16) & 0xFF);
                const unsigned magenta = 255 - ((in[x] >> 8) & 0xFF);
                const unsigned yellow = 255 - (in[x] & 0xFF);
                const unsigned black = std::min({cyan, magenta, yellow});
                *pc = static_cast<unsigned char>(cyan - black);
                *pm = static_cast<unsigned char>(magenta - black);
                *py = static_cast<unsigned char>(yellow - black);
                *pk = static_cast<unsigned char>(black);
            }
            return;
        }
        case Colorants::None:
            return;
    }
}

// An 8 × 8 ordered dither: pictures keep their tones on one bit a pixel, and every row can be
// made on its own (bands arrive in any size).
constexpr unsigned char kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

class RasterPageStream : public PageStream {
public:
    // header: the page header for colour pages; grey and black: the headers of grey pages and of
    // pages on one bit (null when the printer takes none), each the same size of page.
    RasterPageStream(const PageGeometry& geometry, DocumentSink& sink, cups_mode_t mode,
                     const cups_page_header2_t* colour, const cups_page_header2_t* grey,
                     const cups_page_header2_t* black)
        : PageStream(geometry), m_sink(sink)
    {
        if (colour)
            m_colour = *colour, m_hasColour = true;
        if (grey)
            m_grey = *grey, m_hasGrey = true;
        if (black)
            m_black = *black, m_hasBlack = true;
        m_out.reserve(kFlushBytes + static_cast<size_t>(geometry.width) * 8);
        // libcups writes the stream's sync word now and each page's header when asked; both
        // arrive in m_out through capture().
        m_headers.reset(cupsRasterOpenIO(&RasterPageStream::capture, this, mode));
        m_ok = m_headers != nullptr && (m_hasColour || m_hasGrey || m_hasBlack);
    }

    int beginPage(const PageContent& content) override
    {
        if (!m_ok || m_rowsLeft != 0)
            return m_ok = false, 0;
        // Grey wherever the page has no colour or the printer takes no colour; one bit only when
        // the printer takes nothing finer.
        const cups_page_header2_t* header = nullptr;
        if (m_hasColour && (content.colour || (!m_hasGrey && !m_hasBlack)))
            header = &m_colour;
        else if (m_hasGrey)
            header = &m_grey;
        else if (m_hasBlack)
            header = &m_black;
        else
            header = &m_colour;
        m_page = *header;
        std::string problem;
        m_ok = layoutOf(m_page, m_layout, problem) &&
               m_page.cupsWidth == static_cast<unsigned>(m_geometry.width) &&
               m_page.cupsHeight == static_cast<unsigned>(m_geometry.height) &&
               cupsRasterWriteHeader2(m_headers.get(), &m_page);
        m_dither = content.pictures;
        m_line.assign(m_layout.lineBytes, 0);
        m_pending.assign(m_layout.lineBytes, 0);
        // Colorants go straight into the line where they take whole bytes of it side by side.
        m_direct = m_layout.bits == 8 && m_layout.order != CUPS_ORDER_PLANAR;
        m_planes.assign(m_direct ? 0 : static_cast<size_t>(m_geometry.width) * m_layout.colours, 0);
        m_repeat = 0;
        m_pass = 0;
        m_rowsLeft = m_geometry.height * m_layout.passes;
        m_row = 0;
        return m_ok ? 1 : 0;
    }

    int passes() const override { return m_layout.passes; }

    int writeRows(const uint32_t* pixels, size_t stride, int rows) override
    {
        if (!m_ok || rows < 0 || rows > m_rowsLeft || rows > m_geometry.height - m_row)
            return m_ok = false, 0;
        m_rowsLeft -= rows;
        for (int y = 0; y < rows && m_ok; ++y) {
            convert(reinterpret_cast<const uint32_t*>(
                reinterpret_cast<const unsigned char*>(pixels) + stride * static_cast<size_t>(y)));
            ++m_row;
            if (m_repeat > 0 && m_repeat < kMaxLineRepeat &&
                std::memcmp(m_line.data(), m_pending.data(), m_layout.lineBytes) == 0) {
                ++m_repeat;
                continue;
            }
            emitPending();
            m_pending.swap(m_line);
            m_repeat = 1;
        }
        if (m_row == m_geometry.height) {
            // A plane's last line repeats nothing of the next plane's first.
            emitPending();
            ++m_pass;
            m_row = 0;
        }
        flush();
        return m_ok ? 1 : 0;
    }

    int endPage() override
    {
        m_ok = m_ok && m_rowsLeft == 0;
        return m_ok ? 1 : 0;
    }

    int finish() override
    {
        m_headers.reset();
        flush();
        return m_ok && m_rowsLeft == 0 ? 1 : 0;
    }

private:
    static ssize_t capture(void* context, unsigned char* data, size_t size)
    {
        auto* self = static_cast<RasterPageStream*>(context);
        self->m_out.insert(self->m_out.end(), data, data + size);
        self->flush();
        return self->m_ok ? static_cast<ssize_t>(size) : -1;
    }

    // One row of 32-bit pixels into m_line, as the page's raster lays it out: for a planar page
    // the colorant of this pass only.
    void convert(const uint32_t* in)
    {
        const Layout& l = m_layout;
        const int width = m_geometry.width;
        unsigned char* planes[4];
        if (m_direct) {
            // Eight bits: side by side in a chunky pixel, or each colorant's band after the last.
            const bool chunky = l.order == CUPS_ORDER_CHUNKED;
            for (int c = 0; c < l.colours; ++c)
                planes[c] = m_line.data() + (chunky ? c : c * l.bandBytes);
            colorantsOfRow(in, width, l.colorants, planes, chunky ? l.colours : 1);
            return;
        }
        for (int c = 0; c < l.colours; ++c)
            planes[c] = m_planes.data() + static_cast<size_t>(c) * width;
        colorantsOfRow(in, width, l.colorants, planes, 1);
        std::fill(m_line.begin(), m_line.end(), 0);
        const int first = l.order == CUPS_ORDER_PLANAR ? m_pass : 0;
        const int last = l.order == CUPS_ORDER_PLANAR ? m_pass + 1 : l.colours;
        for (int c = first; c < last; ++c) {
            unsigned char* band =
                m_line.data() + (l.order == CUPS_ORDER_BANDED ? c * l.bandBytes : 0);
            if (l.bits == 16)
                sixteenBits(planes[c], l.order == CUPS_ORDER_CHUNKED ? c : -1, band);
            else if (l.bits == 8)
                std::memcpy(band, planes[c], static_cast<size_t>(width));
            else
                oneBit(planes[c], c, band);
        }
    }

    // Where the page's black is, for a colorant beside black; null for the black and elsewhere.
    const unsigned char* blackBeside(int colorant) const
    {
        const int black = m_layout.colorants == Colorants::Kcmy ? 0 : 3;
        if (m_layout.colours != 4 || colorant == black)
            return nullptr;
        return m_planes.data() + static_cast<size_t>(black) * m_geometry.width;
    }

    // Sixteen bits a colorant: the byte twice over (255 is 65535), so that the byte order, native
    // to the stream's writer, is no matter. chunkyIndex: the colorant's place in a chunky pixel,
    // -1 for a band or plane of its own.
    void sixteenBits(const unsigned char* plane, int chunkyIndex, unsigned char* out) const
    {
        const size_t step = chunkyIndex < 0 ? 2 : 2 * static_cast<size_t>(m_layout.colours);
        out += chunkyIndex < 0 ? 0 : 2 * chunkyIndex;
        for (int x = 0; x < m_geometry.width; ++x, out += step)
            out[0] = out[1] = plane[x];
    }

    // One bit a colorant: a dot of ink, or for W and RGB a lit dot. Text is cut at mid-grey so
    // that its edges stay sharp; pictures are dithered, every colorant on the same pattern. Beside
    // black a colour's dots go where its ink or black is wanted (its value before under-colour
    // removal) and black is not, so that the two never share a dot and together cover as much
    // as the page asks. In a chunky pixel of three or four colorants each pixel takes a nibble,
    // the first colorant in the nibble's bit 2 (three, after a padding bit) or bit 3 (four), the
    // first pixel in the high nibble; otherwise eight pixels a byte, the first in the high bit.
    void oneBit(const unsigned char* plane, int colorant, unsigned char* out) const
    {
        const unsigned char* bayer = kBayer[m_row % 8];
        const bool light =
            m_layout.colorants == Colorants::W || m_layout.colorants == Colorants::Rgb;
        const bool nibbles = m_layout.order == CUPS_ORDER_CHUNKED && m_layout.colours > 1;
        const unsigned bit = static_cast<unsigned>(m_layout.colours - 1 - colorant);
        const unsigned char* black = blackBeside(colorant);
        for (int x = 0; x < m_geometry.width; ++x) {
            const unsigned threshold = m_dither ? bayer[x % 8] * 4u + 2u : 128u;
            bool lit = (light ? plane[x] : 255u - plane[x]) >= threshold;
            if (black)
                lit = 255u - plane[x] - black[x] >= threshold || 255u - black[x] < threshold;
            if (lit != light)
                continue;
            if (nibbles)
                out[x >> 1] |= static_cast<unsigned char>((1u << bit) << (x & 1 ? 0 : 4));
            else
                out[x >> 3] |= static_cast<unsigned char>(0x80u >> (x & 7));
        }
    }

    void emitPending()
    {
        if (m_repeat == 0)
            return;
        // Room for the worst line: a repeat byte and a count byte before every unit.
        const size_t lineBytes = m_layout.lineBytes;
        const size_t used = m_out.size();
        m_out.resize(used + 1 + lineBytes + lineBytes / m_layout.unit + 1);
        unsigned char* out = m_out.data() + used;
        *out++ = static_cast<unsigned char>(m_repeat - 1);
        out = encodeLine(m_pending.data(), out);
        m_out.resize(static_cast<size_t>(out - m_out.data()));
        m_repeat = 0;
        if (m_out.size() >= kFlushBytes)
            flush();
    }

    bool sameUnit(const unsigned char* line, int a, int b) const
    {
        const size_t unit = m_layout.unit;
        return std::memcmp(line + a * unit, line + b * unit, unit) == 0;
    }

    // How many units from x on equal unit x, up to a run's limit. Wide plain areas are the common
    // case: one block comparison of the stretch against itself shifted by a unit settles those.
    int runLength(const unsigned char* line, int x, int count) const
    {
        const size_t unit = m_layout.unit;
        const int limit = std::min(kMaxRun, count - x);
        if (limit < 2 || !sameUnit(line, x + 1, x))
            return 1;
        if (std::memcmp(line + (x + 1) * unit, line + x * unit,
                        static_cast<size_t>(limit - 1) * unit) == 0)
            return limit;
        int run = 2;
        while (run < limit && sameUnit(line, x + run, x))
            ++run;
        return run;
    }

    // One line's runs; returns the end of what it wrote.
    unsigned char* encodeLine(const unsigned char* line, unsigned char* out) const
    {
        const size_t unit = m_layout.unit;
        const int count = static_cast<int>(m_layout.lineBytes / unit);
        for (int x = 0; x < count;) {
            const int run = runLength(line, x, count);
            if (run > 1 || x + 1 == count) {
                *out++ = static_cast<unsigned char>(run - 1);
                std::memcpy(out, line + x * unit, unit);
                out += unit;
                x += run;
                continue;
            }
            // Units as they are, up to where two equal neighbours start a run.
            int literal = 1;
            while (x + literal < count && literal < kMaxRun &&
                   !(x + literal + 1 < count && sameUnit(line, x + literal, x + literal + 1)))
                ++literal;
            *out++ = static_cast<unsigned char>(literal == 1 ? 0 : 257 - literal);
            std::memcpy(out, line + x * unit, static_cast<size_t>(literal) * unit);
            out += static_cast<size_t>(literal) * unit;
            x += literal;
        }
        return out;
    }

    void flush()
    {
        if (m_ok && !m_out.empty() && !m_sink.writeDocument(m_out.data(), m_out.size()))
            m_ok = false;
        m_out.clear();
    }

    DocumentSink& m_sink;
    cups_page_header2_t m_colour{};
    cups_page_header2_t m_grey{};
    cups_page_header2_t m_black{};
    bool m_hasColour = false;
    bool m_hasGrey = false;
    bool m_hasBlack = false;
    cups_page_header2_t m_page{};  // of the page being written
    Layout m_layout;
    bool m_dither = true;
    bool m_direct = false;
    std::vector<unsigned char> m_planes;   // the row's colorants, a plane each, where not direct
    std::vector<unsigned char> m_line;     // the row being converted
    std::vector<unsigned char> m_pending;  // the row waiting for its repeats
    int m_repeat = 0;
    int m_row = 0;   // of the current pass
    int m_pass = 0;  // planar: the colorant being sent
    std::vector<unsigned char> m_out;
    std::unique_ptr<cups_raster_t, RasterClose> m_headers;
    int m_rowsLeft = 0;
    bool m_ok = true;
};

}  // namespace

PageGeometry A4PageGeometry(int xDpi, int yDpi)
{
    PageGeometry geometry;
    cups_page_header2_t header;
    if (xDpi > 0 && yDpi > 0 && initA4Header(header, "srgb_8", xDpi, yDpi)) {
        geometry.xDpi = xDpi;
        geometry.yDpi = yDpi;
        geometry.width = static_cast<int>(header.cupsWidth);
        geometry.height = static_cast<int>(header.cupsHeight);
    }
    return geometry;
}

std::string DriverRasterProblem(const std::string& header)
{
    cups_page_header2_t page;
    if (header.size() != sizeof(page))
        return "no page header";
    std::memcpy(&page, header.data(), sizeof(page));
    Layout layout;
    std::string problem;
    layoutOf(page, layout, problem);
    return problem;
}

std::string ChooseDocumentFormat(const std::vector<std::string>& accepted)
{
    for (const char* format : {kPwgRasterFormat, kAppleRasterFormat, kPdfFormat}) {
        if (std::find(accepted.begin(), accepted.end(), format) != accepted.end())
            return format;
    }
    return {};
}

std::unique_ptr<PageStream> MakePageStream(const std::string& format, DocumentSink& sink, int xDpi,
                                           int yDpi, int pageCount)
{
    PrintFormat colour;
    colour.kind = PrintFormat::Kind::Fallback;
    colour.format = format;
    colour.geometry = A4PageGeometry(xDpi, yDpi);
    colour.colour = true;
    return MakePageStream(colour, sink, pageCount);
}

std::unique_ptr<PageStream> MakePageStream(const PrintFormat& format, DocumentSink& sink,
                                           int pageCount)
{
    const PageGeometry& geometry = format.geometry;
    if (geometry.width <= 0 || geometry.height <= 0 || pageCount < 1)
        return nullptr;
    if (format.kind == PrintFormat::Kind::DriverRaster) {
        cups_page_header2_t header;
        if (format.driverHeader.size() != sizeof(header))
            return nullptr;
        std::memcpy(&header, format.driverHeader.data(), sizeof(header));
        Layout layout;
        std::string problem;
        if (!layoutOf(header, layout, problem))
            return nullptr;
        return std::make_unique<RasterPageStream>(geometry, sink, CUPS_RASTER_WRITE_COMPRESSED,
                                                  &header, nullptr, nullptr);
    }
    if (format.format == kPdfFormat && format.kind == PrintFormat::Kind::Fallback)
        return MakePdfPageStream(geometry, sink);

    const bool pwg = format.format == kPwgRasterFormat;
    // Apple raster repeats rows to make up unequal resolutions; we send square pixels only.
    if (!pwg && !(format.format == kAppleRasterFormat && geometry.xDpi == geometry.yDpi))
        return nullptr;
    cups_page_header2_t headers[3];
    const char* const types[3] = {"srgb_8", "sgray_8", "black_1"};
    const bool wanted[3] = {format.colour, format.grey, format.black && pwg};
    for (int i = 0; i < 3; ++i) {
        if (!wanted[i])
            continue;
        if (!initA4Header(headers[i], types[i], geometry.xDpi, geometry.yDpi))
            return nullptr;
        headers[i].cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = static_cast<unsigned>(pageCount);
    }
    return std::make_unique<RasterPageStream>(
        geometry, sink, pwg ? CUPS_RASTER_WRITE_PWG : CUPS_RASTER_WRITE_APPLE,
        wanted[0] ? &headers[0] : nullptr, wanted[1] ? &headers[1] : nullptr,
        wanted[2] ? &headers[2] : nullptr);
}
