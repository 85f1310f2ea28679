#include <algorithm>
#include <cstring>

#include "render/RasterLine_p.h"
#include "render/WhiteRow.h"

namespace {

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

}  // namespace

void RasterLinePacker::beginPage(const RasterLayout& layout, int width, bool dither)
{
    m_layout = layout;
    m_width = width;
    m_dither = dither;
    m_direct = layout.bits == 8 && layout.order != CUPS_ORDER_PLANAR;
    m_planes.assign(m_direct ? 0 : static_cast<size_t>(width) * layout.colours, 0);
    // A white row is the same line wherever it is (a dither leaves white white), once a pass.
    const std::vector<uint32_t> white(static_cast<size_t>(width), 0xFFFFFFu);
    m_whiteLines.assign(static_cast<size_t>(layout.passes) * layout.lineBytes, 0);
    for (int pass = 0; pass < layout.passes; ++pass)
        packRow(white.data(), 0, pass, m_whiteLines.data() + pass * layout.lineBytes);
}

void RasterLinePacker::pack(const uint32_t* in, int row, int pass, unsigned char* line)
{
    if (IsWhiteRow(in, m_width)) {
        std::memcpy(line, m_whiteLines.data() + pass * m_layout.lineBytes, m_layout.lineBytes);
        return;
    }
    packRow(in, row, pass, line);
}

void RasterLinePacker::packRow(const uint32_t* in, int row, int pass, unsigned char* line)
{
    const RasterLayout& l = m_layout;
    unsigned char* planes[4];
    if (m_direct) {
        // Eight bits: side by side in a chunky pixel, or each colorant's band after the last.
        const bool chunky = l.order == CUPS_ORDER_CHUNKED;
        for (int c = 0; c < l.colours; ++c)
            planes[c] = line + (chunky ? c : c * l.bandBytes);
        colorantsOfRow(in, m_width, l.colorants, planes, chunky ? l.colours : 1);
        return;
    }
    for (int c = 0; c < l.colours; ++c)
        planes[c] = m_planes.data() + static_cast<size_t>(c) * m_width;
    colorantsOfRow(in, m_width, l.colorants, planes, 1);
    std::fill(line, line + l.lineBytes, 0);
    const int first = l.order == CUPS_ORDER_PLANAR ? pass : 0;
    const int last = l.order == CUPS_ORDER_PLANAR ? pass + 1 : l.colours;
    for (int c = first; c < last; ++c) {
        unsigned char* band = line + (l.order == CUPS_ORDER_BANDED ? c * l.bandBytes : 0);
        if (l.bits == 16)
            sixteenBits(planes[c], l.order == CUPS_ORDER_CHUNKED ? c : -1, band);
        else if (l.bits == 8)
            std::memcpy(band, planes[c], static_cast<size_t>(m_width));
        else
            oneBit(planes[c], c, row, band);
    }
}

// Where the page's black is, for a colorant beside black; null for the black and elsewhere.
const unsigned char* RasterLinePacker::blackBeside(int colorant) const
{
    const int black = m_layout.colorants == Colorants::Kcmy ? 0 : 3;
    if (m_layout.colours != 4 || colorant == black)
        return nullptr;
    return m_planes.data() + static_cast<size_t>(black) * m_width;
}

// Sixteen bits a colorant: the byte twice over (255 is 65535), so that the byte order, native
// to the stream's writer, is no matter. chunkyIndex: the colorant's place in a chunky pixel,
// -1 for a band or plane of its own.
void RasterLinePacker::sixteenBits(const unsigned char* plane, int chunkyIndex,
                                   unsigned char* out) const
{
    const size_t step = chunkyIndex < 0 ? 2 : 2 * static_cast<size_t>(m_layout.colours);
    out += chunkyIndex < 0 ? 0 : 2 * chunkyIndex;
    for (int x = 0; x < m_width; ++x, out += step)
        out[0] = out[1] = plane[x];
}

// One bit a colorant: a dot of ink, or for W and RGB a lit dot. Text is cut at mid-grey so
// that its edges stay sharp; pictures are dithered, every colorant on the same pattern. Beside
// black a colour's dots go where its ink or black is wanted (its value before under-colour
// removal) and black is not, so that the two never share a dot and together cover as much
// as the page asks. In a chunky pixel of three or four colorants each pixel takes a nibble,
// the first colorant in the nibble's bit 2 (three, after a padding bit) or bit 3 (four), the
// first pixel in the high nibble; otherwise eight pixels a byte, the first in the high bit.
void RasterLinePacker::oneBit(const unsigned char* plane, int colorant, int row,
                              unsigned char* out) const
{
    const unsigned char* bayer = kBayer[row % 8];
    const bool light = m_layout.colorants == Colorants::W || m_layout.colorants == Colorants::Rgb;
    const bool nibbles = m_layout.order == CUPS_ORDER_CHUNKED && m_layout.colours > 1;
    const unsigned bit = static_cast<unsigned>(m_layout.colours - 1 - colorant);
    const unsigned char* black = blackBeside(colorant);
    for (int x = 0; x < m_width; ++x) {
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
