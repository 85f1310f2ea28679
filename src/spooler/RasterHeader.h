// What a raster page header says of its pages: how it lays out their pixels, for the format choice
// to tell a driver's raster we write from one we do not, and for the raster streams to write it;
// and the A4 header the printer's own rasters start from.
//
// A driver's CUPS raster takes the page in whatever its PPD asks for, among: W, sGray and K; RGB,
// sRGB and Adobe RGB; CMY and YMC; CMYK, KCMY and YMCK; each at 1, 8 or 16 bits a colorant, its
// pixels chunky (a pixel's colorants together), banded (each line holds one colorant's band after
// the other) or planar (the whole page of one colorant after the other, so the page's rows come
// once for every colorant). Anything else a header asks for (CIE or ICC spaces, 2 or 4 bits, a
// header whose line length disagrees with its pixels) is refused, and the page goes to the
// spooler in a form it converts instead (PrintFormat).
#pragma once

#include <cups/raster.h>

#include <cstddef>
#include <string>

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

// The page header of A4 portrait in a PWG or Apple raster of type ("srgb_8", "sgray_8",
// "black_1") at this resolution, as libcups sizes it; false when libcups makes none.
bool A4RasterHeader(cups_page_header2_t& header, const char* type, int xDpi, int yDpi);
