// A printed page as the ink on it, one byte a pixel and channel, for comparing pages of real
// documents at full resolution without holding them as doubles (an A4 page at 600 dpi is 35
// million pixels): read page by page from a CUPS, PWG or Apple raster stream, or drawn by
// pdftoppm (Poppler's Splash rasteriser, not the cairo one the agent draws with) where the agent
// placed the page. InkTiles.h compares two of them.
#pragma once

#include <cups/raster.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/RasterReader.h"

// Ink of a page: one channel (the lack of grey light) or three (cyan, magenta and yellow as the
// lack of red, green and blue light); 0 no ink, 255 full.
struct InkPage {
    int width = 0;
    int height = 0;
    int channels = 1;
    std::vector<uint8_t> ink;  // channels a pixel, rows top-down

    uint8_t at(int x, int y, int channel) const
    {
        return ink[(static_cast<size_t>(y) * width + x) * channels + channel];
    }
    uint8_t& at(int x, int y, int channel)
    {
        return ink[(static_cast<size_t>(y) * width + x) * channels + channel];
    }
    void reset(int w, int h, int c)
    {
        width = w;
        height = h;
        channels = c;
        ink.assign(static_cast<size_t>(w) * h * c, 0);
    }
};

namespace ink_page_detail {

// The grey of light red, green and blue as the agent's one-colorant pages take it.
inline unsigned greyOf(unsigned r, unsigned g, unsigned b)
{
    return (r * 77 + g * 151 + b * 28) >> 8;
}

inline void setLight(InkPage& page, size_t pixel, unsigned r, unsigned g, unsigned b)
{
    uint8_t* out = &page.ink[pixel * page.channels];
    if (page.channels == 1) {
        out[0] = static_cast<uint8_t>(255 - greyOf(r, g, b));
    } else {
        out[0] = static_cast<uint8_t>(255 - r);
        out[1] = static_cast<uint8_t>(255 - g);
        out[2] = static_cast<uint8_t>(255 - b);
    }
}

}  // namespace ink_page_detail

// The pages of a raster stream held in memory, one at a time, as ink of channels channels.
class RasterInkReader {
public:
    RasterInkReader(const std::string& data, int channels)
        : m_source{&data, 0}, m_channels(channels)
    {
        m_raster = cupsRasterOpenIO(raster_reader_detail::read, &m_source, CUPS_RASTER_READ);
        m_failed = m_raster == nullptr;
    }
    ~RasterInkReader()
    {
        if (m_raster)
            cupsRasterClose(m_raster);
    }
    RasterInkReader(const RasterInkReader&) = delete;
    RasterInkReader& operator=(const RasterInkReader&) = delete;

    // The next page and its header; false after the last page, or when the stream cannot be
    // read (failed() then says so) or holds a colour space or depth this reader does not know.
    bool next(InkPage& page, cups_page_header2_t& h)
    {
        namespace d = raster_reader_detail;
        if (m_failed || !cupsRasterReadHeader2(m_raster, &h))
            return false;
        const int n = d::colorantCount(h.cupsColorSpace);
        const unsigned bits = h.cupsBitsPerColor;
        if (n == 0 || (bits != 1 && bits != 8 && bits != 16)) {
            m_failed = true;
            return false;
        }
        page.reset(static_cast<int>(h.cupsWidth), static_cast<int>(h.cupsHeight), m_channels);
        const bool planar = h.cupsColorOrder == CUPS_ORDER_PLANAR;
        const size_t lines = planar ? static_cast<size_t>(n) * h.cupsHeight : 1;
        std::vector<unsigned char> held(lines * h.cupsBytesPerLine);
        bool ok = true;
        if (planar) {
            for (size_t i = 0; i < lines && ok; ++i)
                ok = cupsRasterReadPixels(m_raster, held.data() + i * h.cupsBytesPerLine,
                                          h.cupsBytesPerLine) == h.cupsBytesPerLine;
        }
        for (unsigned y = 0; y < h.cupsHeight && ok; ++y) {
            if (!planar)
                ok = cupsRasterReadPixels(m_raster, held.data(), h.cupsBytesPerLine) ==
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
                d::colorantsToRgb(h.cupsColorSpace, v, rgb);
                ink_page_detail::setLight(page, static_cast<size_t>(y) * h.cupsWidth + x,
                                          static_cast<unsigned>(rgb[0] + 0.5),
                                          static_cast<unsigned>(rgb[1] + 0.5),
                                          static_cast<unsigned>(rgb[2] + 0.5));
            }
        }
        m_failed = !ok;
        return ok;
    }

    bool failed() const { return m_failed; }

private:
    raster_reader_detail::Source m_source;
    int m_channels;
    cups_raster_t* m_raster = nullptr;
    bool m_failed = false;
};

// Where a page lies on the sheet, in device pixels: its drawn size and its top-left corner.
struct PlacedBox {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

namespace ink_page_detail {

// A PPM picture file as ink in colour (three channels); false when it is not one.
inline bool readPpmInk(const std::string& path, InkPage& picture)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    in.get();
    if (magic != "P6" || w <= 0 || h <= 0 || max != 255)
        return false;
    picture.reset(w, h, 3);
    if (!in.read(reinterpret_cast<char*>(picture.ink.data()),
                 static_cast<std::streamsize>(picture.ink.size())))
        return false;
    for (uint8_t& v : picture.ink)
        v = static_cast<uint8_t>(255 - v);
    return true;
}

}  // namespace ink_page_detail

// Pages first to last (from 1) of pdf as pdftoppm draws them at exactly width × height pixels
// each, in one run of pdftoppm (it reads the document and its fonts once), into picture files
// that ReadDrawnInk reads; false when pdftoppm fails. prefix: a file name prefix of their own. A
// line thinner than a pixel is drawn a pixel wide with its width's share of ink ("-thinlinemode
// shape"): as much ink as cairo's coverage gives it, where Splash otherwise draws it solid. A
// hairline (width 0) stays a solid pixel, as it should print at any resolution.
inline bool DrawPagesInk(const std::string& pdf, int first, int last, int width, int height,
                         const std::string& prefix)
{
    const std::string command = "pdftoppm -thinlinemode shape -f " + std::to_string(first) +
                                " -l " + std::to_string(last) + " -scale-to-x " +
                                std::to_string(width) + " -scale-to-y " + std::to_string(height) +
                                " '" + pdf + "' '" + prefix + "'";
    return width > 0 && height > 0 && first >= 1 && last >= first &&
           std::system(command.c_str()) == 0;
}

// Page pageNumber as DrawPagesInk drew it under prefix, as ink in colour, and the file removed;
// false when there is no such page of the size asked.
inline bool ReadDrawnInk(const std::string& prefix, int pageNumber, int width, int height,
                         InkPage& picture)
{
    // pdftoppm pads the page number with zeros to the width of the document's last page number.
    for (int digits = 1; digits <= 6; ++digits) {
        char number[16];
        std::snprintf(number, sizeof(number), "%0*d", digits, pageNumber);
        const std::string path = prefix + "-" + number + ".ppm";
        std::ifstream probe(path);
        if (!probe)
            continue;
        probe.close();
        const bool ok = ink_page_detail::readPpmInk(path, picture) && picture.width == width &&
                        picture.height == height;
        std::remove(path.c_str());
        return ok;
    }
    return false;
}

// Page pageNumber (from 1) of pdf as pdftoppm draws it at exactly width × height pixels, as ink
// in colour (DrawPagesInk, ReadDrawnInk). False when pdftoppm fails. scratch: a file name prefix.
inline bool DrawPageInk(const std::string& pdf, int pageNumber, int width, int height,
                        const std::string& scratch, InkPage& picture)
{
    return DrawPagesInk(pdf, pageNumber, pageNumber, width, height, scratch) &&
           ReadDrawnInk(scratch, pageNumber, width, height, picture);
}

// A sheet of sheetWidth × sheetHeight pixels, white but for picture (ink in colour) at box's
// place, as ink of channels channels.
inline InkPage PlaceInk(const InkPage& picture, const PlacedBox& box, int sheetWidth,
                        int sheetHeight, int channels)
{
    InkPage page;
    page.reset(sheetWidth, sheetHeight, channels);
    for (int y = std::max(0, box.y); y < std::min(sheetHeight, box.y + picture.height); ++y) {
        for (int x = std::max(0, box.x); x < std::min(sheetWidth, box.x + picture.width); ++x) {
            const uint8_t* p = &picture.ink[(static_cast<size_t>(y - box.y) * picture.width +
                                             (x - box.x)) *
                                            3];
            ink_page_detail::setLight(page, static_cast<size_t>(y) * sheetWidth + x, 255 - p[0],
                                      255 - p[1], 255 - p[2]);
        }
    }
    return page;
}

// Page pageNumber (from 1) of pdf as pdftoppm draws it at box's size and place on a white sheet,
// as ink of channels channels (DrawPageInk, PlaceInk). False when pdftoppm fails.
inline bool RenderReferenceInk(const std::string& pdf, int pageNumber, const PlacedBox& box,
                               int sheetWidth, int sheetHeight, int channels,
                               const std::string& scratch, InkPage& page)
{
    InkPage picture;
    if (!DrawPageInk(pdf, pageNumber, box.width, box.height, scratch, picture))
        return false;
    page = PlaceInk(picture, box, sheetWidth, sheetHeight, channels);
    return true;
}

// The page as a raster of one bit a colorant in space shows it where the agent cuts line art at
// mid-grey: each colorant a dot where it is at least level (after full under-colour removal in
// four-colorant spaces), otherwise none; one-colorant spaces cut the grey. The agent's own cut is
// at 128; a cut at another level says what the page must hold however two rasterisers' edges
// fall either side of mid-grey: what is clearly dark (at 192) or what is dark at all (at 64).
inline InkPage CutInk(const InkPage& page, unsigned space, int level = 128)
{
    InkPage cut = page;
    const bool four = space == CUPS_CSPACE_CMYK || space == CUPS_CSPACE_KCMY ||
                      space == CUPS_CSPACE_YMCK;
    const bool one = raster_reader_detail::colorantCount(space) == 1;
    for (size_t i = 0; i < cut.ink.size(); i += cut.channels) {
        uint8_t* p = &cut.ink[i];
        if (cut.channels == 1) {
            p[0] = p[0] >= level ? 255 : 0;
            continue;
        }
        if (one) {
            // A one-colorant raster read in colour: the grey of the light, cut.
            const int grey = 255 - static_cast<int>(ink_page_detail::greyOf(255 - p[0], 255 - p[1],
                                                                          255 - p[2]));
            p[0] = p[1] = p[2] = grey >= level ? 255 : 0;
            continue;
        }
        const int black = four ? std::min({p[0], p[1], p[2]}) : 0;
        const bool k = black >= level;
        for (int c = 0; c < 3; ++c)
            p[c] = (p[c] - black >= level || k) ? 255 : 0;
    }
    return cut;
}

// The page as a picture file (PGM for one channel, PPM for three, light not ink), for a person to
// look at when a comparison fails.
inline bool WriteInkPicture(const InkPage& page, const std::string& path)
{
    std::ofstream out(path, std::ios::binary);
    out << (page.channels == 1 ? "P5\n" : "P6\n") << page.width << ' ' << page.height << "\n255\n";
    std::vector<uint8_t> light(page.ink.size());
    for (size_t i = 0; i < light.size(); ++i)
        light[i] = static_cast<uint8_t>(255 - page.ink[i]);
    if (page.channels != 1 && page.channels != 3)
        return false;
    out.write(reinterpret_cast<const char*>(light.data()),
              static_cast<std::streamsize>(light.size()));
    return static_cast<bool>(out);
}
