// Reads PWG, Apple and CUPS raster streams back, page by page, row by row, keeping per page only
// its header and the box of its dark pixels (any channel below 128, or a set bit of one-bit
// black), so that where a page was drawn can be checked without holding the page.
#pragma once

#include <cups/raster.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

struct RasterPage {
    cups_page_header2_t header{};
    // Dark pixel box, inclusive; left > right when the page is blank.
    int left = 0, top = 0, right = -1, bottom = -1;
    bool blank() const { return left > right; }
};

namespace raster_reader_detail {
struct Source {
    const std::string* data;
    size_t offset;
};
inline ssize_t read(void* context, unsigned char* buffer, size_t size)
{
    auto* source = static_cast<Source*>(context);
    const size_t n = std::min(size, source->data->size() - source->offset);
    std::memcpy(buffer, source->data->data() + source->offset, n);
    source->offset += n;
    return static_cast<ssize_t>(n);
}
}  // namespace raster_reader_detail

// Every page of a raster stream held in memory; false when the stream is not readable to its end.
inline bool ReadRasterPages(const std::string& data, std::vector<RasterPage>& pages)
{
    raster_reader_detail::Source source{&data, 0};
    cups_raster_t* raster = cupsRasterOpenIO(raster_reader_detail::read, &source, CUPS_RASTER_READ);
    if (!raster)
        return false;
    bool ok = true;
    RasterPage page;
    while (cupsRasterReadHeader2(raster, &page.header)) {
        page.left = static_cast<int>(page.header.cupsWidth);
        page.top = static_cast<int>(page.header.cupsHeight);
        page.right = page.bottom = -1;
        const unsigned bpp = page.header.cupsBitsPerPixel / 8;
        const bool oneBit = page.header.cupsBitsPerPixel == 1;
        const bool ink = page.header.cupsColorSpace == CUPS_CSPACE_K;
        std::vector<unsigned char> row(page.header.cupsBytesPerLine);
        for (unsigned y = 0; y < page.header.cupsHeight; ++y) {
            if (cupsRasterReadPixels(raster, row.data(), page.header.cupsBytesPerLine) !=
                page.header.cupsBytesPerLine) {
                ok = false;
                break;
            }
            for (unsigned x = 0; x < page.header.cupsWidth; ++x) {
                bool dark = false;
                if (oneBit) {
                    dark = ((row[x / 8] >> (7 - x % 8)) & 1) == (ink ? 1 : 0);
                } else {
                    const unsigned char* pixel = &row[x * bpp];
                    dark = *std::min_element(pixel, pixel + bpp) < 128;
                }
                if (dark) {
                    page.left = std::min(page.left, static_cast<int>(x));
                    page.right = std::max(page.right, static_cast<int>(x));
                    page.top = std::min(page.top, static_cast<int>(y));
                    page.bottom = std::max(page.bottom, static_cast<int>(y));
                }
            }
        }
        pages.push_back(page);
        if (!ok)
            break;
    }
    cupsRasterClose(raster);
    return ok;
}

// A page decoded to RGB and shrunk by a whole factor, each pixel the mean of its factor × factor
// box (a box past the page's edge averages what there is), so that dithered dots and the edges of
// text compare with a continuous-tone rendering.
struct RgbPage {
    cups_page_header2_t header{};
    int width = 0;  // of the shrunk page
    int height = 0;
    std::vector<double> rgb;  // 0-255, three a pixel, rows top-down
};

namespace raster_reader_detail {

// Colorants of a space, and how each stands for RGB: light (W, RGB) or ink (the rest).
inline int colorantCount(unsigned space)
{
    switch (space) {
        case CUPS_CSPACE_W:
        case CUPS_CSPACE_SW:
        case CUPS_CSPACE_K:
            return 1;
        case CUPS_CSPACE_RGB:
        case CUPS_CSPACE_SRGB:
        case CUPS_CSPACE_ADOBERGB:
        case CUPS_CSPACE_CMY:
        case CUPS_CSPACE_YMC:
            return 3;
        case CUPS_CSPACE_CMYK:
        case CUPS_CSPACE_KCMY:
        case CUPS_CSPACE_YMCK:
            return 4;
        default:
            return 0;
    }
}

// A pixel's colorants (0-255, in the space's order) as red, green and blue: ink takes away light,
// black from all three channels.
inline void colorantsToRgb(unsigned space, const double* v, double* rgb)
{
    auto ink = [&](double c, double m, double y, double k) {
        rgb[0] = std::max(0.0, 255 - c - k);
        rgb[1] = std::max(0.0, 255 - m - k);
        rgb[2] = std::max(0.0, 255 - y - k);
    };
    switch (space) {
        case CUPS_CSPACE_W:
        case CUPS_CSPACE_SW:
            rgb[0] = rgb[1] = rgb[2] = v[0];
            break;
        case CUPS_CSPACE_K:
            rgb[0] = rgb[1] = rgb[2] = 255 - v[0];
            break;
        case CUPS_CSPACE_RGB:
        case CUPS_CSPACE_SRGB:
        case CUPS_CSPACE_ADOBERGB:
            rgb[0] = v[0], rgb[1] = v[1], rgb[2] = v[2];
            break;
        case CUPS_CSPACE_CMY:
            ink(v[0], v[1], v[2], 0);
            break;
        case CUPS_CSPACE_YMC:
            ink(v[2], v[1], v[0], 0);
            break;
        case CUPS_CSPACE_CMYK:
            ink(v[0], v[1], v[2], v[3]);
            break;
        case CUPS_CSPACE_KCMY:
            ink(v[1], v[2], v[3], v[0]);
            break;
        case CUPS_CSPACE_YMCK:
            ink(v[2], v[1], v[0], v[3]);
            break;
        default:
            rgb[0] = rgb[1] = rgb[2] = 0;
    }
}

// Colorant c of pixel x, scaled to 0-255, from the line holding it, as the CUPS Raster Format
// lays pixels out: chunky pixels of bitsPerPixel bits (below eight bits a colorant, the first
// colorant in the highest bits used: "0RGB", "CMYK"), or one colorant's band or plane.
inline double colorantAt(const cups_page_header2_t& h, const unsigned char* line, int n, int c,
                         unsigned x)
{
    const unsigned bits = h.cupsBitsPerColor;
    size_t bitOffset = 0;
    unsigned shift = 0;
    if (h.cupsColorOrder == CUPS_ORDER_CHUNKED) {
        if (bits >= 8) {
            bitOffset = static_cast<size_t>(x) * h.cupsBitsPerPixel + static_cast<size_t>(c) * bits;
        } else {
            bitOffset = static_cast<size_t>(x) * h.cupsBitsPerPixel;
            shift = (n - 1 - c) * bits;
        }
    } else {
        const size_t band = (static_cast<size_t>(h.cupsWidth) * bits + 7) / 8;
        line += h.cupsColorOrder == CUPS_ORDER_BANDED ? band * c : 0;
        bitOffset = static_cast<size_t>(x) * bits;
    }
    if (bits == 8)
        return line[bitOffset / 8];
    if (bits == 16) {
        uint16_t value;  // native byte order, as cupsRasterReadPixels hands it over
        std::memcpy(&value, line + bitOffset / 8, 2);
        return value / 257.0;
    }
    // Below eight bits a pixel's bits sit in one byte, from its highest bit down.
    const unsigned pixelBits = h.cupsColorOrder == CUPS_ORDER_CHUNKED ? h.cupsBitsPerPixel : bits;
    const unsigned byte = line[bitOffset / 8];
    const unsigned pixel = (byte >> (8 - bitOffset % 8 - pixelBits)) & ((1u << pixelBits) - 1);
    const unsigned value = (pixel >> shift) & ((1u << bits) - 1);
    return value * 255.0 / ((1u << bits) - 1);
}

}  // namespace raster_reader_detail

// Every page of a CUPS, PWG or Apple raster stream in memory decoded to RGB and shrunk by factor;
// asSpace, when not negative, reads the colorants as if the header named that colour space (of as
// many colorants). False when the stream is not readable to its end or holds a colour space or
// depth this reader does not know.
inline bool DecodeRasterPages(const std::string& data, int factor, std::vector<RgbPage>& pages,
                              int asSpace = -1)
{
    namespace d = raster_reader_detail;
    d::Source source{&data, 0};
    cups_raster_t* raster = cupsRasterOpenIO(d::read, &source, CUPS_RASTER_READ);
    if (!raster)
        return false;
    bool ok = true;
    RgbPage page;
    while (ok && cupsRasterReadHeader2(raster, &page.header)) {
        const cups_page_header2_t& h = page.header;
        const unsigned space =
            asSpace < 0 ? static_cast<unsigned>(h.cupsColorSpace) : static_cast<unsigned>(asSpace);
        const int n = d::colorantCount(h.cupsColorSpace);
        const unsigned bits = h.cupsBitsPerColor;
        if (n == 0 || n != d::colorantCount(space) || (bits != 1 && bits != 8 && bits != 16)) {
            ok = false;
            break;
        }
        page.width = static_cast<int>((h.cupsWidth + factor - 1) / factor);
        page.height = static_cast<int>((h.cupsHeight + factor - 1) / factor);
        page.rgb.assign(static_cast<size_t>(page.width) * page.height * 3, 0.0);
        std::vector<double> count(static_cast<size_t>(page.width) * page.height, 0.0);
        // A planar page comes plane after plane: all its lines are kept until the last plane.
        const bool planar = h.cupsColorOrder == CUPS_ORDER_PLANAR;
        const size_t lines = planar ? static_cast<size_t>(n) * h.cupsHeight : 1;
        std::vector<unsigned char> held(lines * h.cupsBytesPerLine);
        if (planar) {
            for (size_t i = 0; i < lines && ok; ++i)
                ok = cupsRasterReadPixels(raster, held.data() + i * h.cupsBytesPerLine,
                                          h.cupsBytesPerLine) == h.cupsBytesPerLine;
        }
        for (unsigned y = 0; y < h.cupsHeight && ok; ++y) {
            if (!planar)
                ok = cupsRasterReadPixels(raster, held.data(), h.cupsBytesPerLine) ==
                     h.cupsBytesPerLine;
            for (unsigned x = 0; x < h.cupsWidth && ok; ++x) {
                double v[4];
                for (int c = 0; c < n; ++c) {
                    const unsigned char* line =
                        planar ? held.data() + (static_cast<size_t>(c) * h.cupsHeight + y) *
                                                   h.cupsBytesPerLine
                               : held.data();
                    v[c] = d::colorantAt(h, line, planar ? 1 : n, planar ? 0 : c, x);
                }
                double rgb[3];
                d::colorantsToRgb(space, v, rgb);
                const size_t cell = (y / factor) * static_cast<size_t>(page.width) + x / factor;
                for (int i = 0; i < 3; ++i)
                    page.rgb[cell * 3 + i] += rgb[i];
                count[cell] += 1;
            }
        }
        for (size_t cell = 0; cell < count.size(); ++cell) {
            for (int i = 0; i < 3; ++i)
                page.rgb[cell * 3 + i] /= count[cell] > 0 ? count[cell] : 1;
        }
        if (ok)
            pages.push_back(page);
    }
    cupsRasterClose(raster);
    return ok;
}

// Which page of a document of WriteNumberedPagesPdf (TestPdf.h) each raster page is, in the
// stream's order: its dark box grows with its number, so a page's number is its rank by height.
// Pages of the same height get the same number.
inline std::vector<int> NumberedPagesOrder(const std::vector<RasterPage>& pages)
{
    std::vector<int> numbers;
    for (const RasterPage& page : pages) {
        int number = 1;
        for (const RasterPage& other : pages)
            number += other.bottom - other.top < page.bottom - page.top ? 1 : 0;
        numbers.push_back(page.blank() ? 0 : number);
    }
    return numbers;
}
