// One line of a raster page: how a page header lays out its pixels, and rows of rendered pixels
// turned into the header's colorants and packed as it lays them out. The raster streams
// (RasterPageStream.cpp) compress and send the lines.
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
#pragma once

#include <cups/raster.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The colorants a raster holds, in its order. Spaces that name the same colorants in another
// order share the conversion and differ in where each colorant goes.
enum class Colorants { None, W, K, Rgb, Cmy, Ymc, Cmyk, Kcmy, Ymck };

// How a page's pixels are laid out in its raster, as its header says.
struct RasterLayout {
    Colorants colorants = Colorants::None;
    int colours = 0;    // colorants a pixel has
    unsigned bits = 0;  // a colorant's: 1, 8 or 16
    unsigned order = CUPS_ORDER_CHUNKED;
    size_t lineBytes = 0;  // of one line: all colorants, or one plane's
    size_t bandBytes = 0;  // one colorant's share of a line (banded and planar)
    size_t unit = 1;       // bytes the compression counts in: a pixel, or a colorant's value
    int passes = 1;        // planar: the page's rows once for every colorant
};

// The layout of header's pages; false, and why in problem, for a page we cannot write exactly as
// the header describes it. cupsBitsPerPixel and cupsBytesPerLine must be what libcups' own
// interpreter makes of the rest (a driver reads the lines by them): below 8 bits a colorant,
// chunky pixels of three colorants are padded to four.
bool RasterLayoutOf(const cups_page_header2_t& header, RasterLayout& layout, std::string& problem);

// Turns rows of 32-bit pixels (cairo's RGB24) into the lines of one page.
class RasterLinePacker {
public:
    // A page of lines laid out as layout says, width pixels each; dither: the page has pictures,
    // which one bit a colorant keeps by an ordered dither rather than a cut at mid-grey.
    void beginPage(const RasterLayout& layout, int width, bool dither);
    // One row into line (layout.lineBytes): row is its place on the page, and for a planar page
    // pass is the colorant it carries.
    void pack(const uint32_t* in, int row, int pass, unsigned char* line);

private:
    void oneBit(const unsigned char* plane, int colorant, int row, unsigned char* out) const;
    void sixteenBits(const unsigned char* plane, int chunkyIndex, unsigned char* out) const;
    const unsigned char* blackBeside(int colorant) const;

    RasterLayout m_layout;
    int m_width = 0;
    bool m_dither = true;
    // Colorants go straight into the line where they take whole bytes of it side by side.
    bool m_direct = false;
    std::vector<unsigned char> m_planes;  // the row's colorants, a plane each, where not direct
};
