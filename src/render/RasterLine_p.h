// One line of a raster page: rows of rendered pixels turned into the colorants of a page header
// (RasterHeader.h says which it may ask for) and packed as it lays them out. The raster streams
// (RasterPageStream.cpp) compress and send the lines. The conversions are plain on purpose: the
// driver owns the printer's colour, and it receives what a PDF's DeviceRGB and DeviceGray mean
// (RGB, sRGB and Adobe RGB get the rendered values, unconverted).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "spooler/RasterHeader.h"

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
    void packRow(const uint32_t* in, int row, int pass, unsigned char* line);
    void oneBit(const unsigned char* plane, int colorant, int row, unsigned char* out) const;
    void sixteenBits(const unsigned char* plane, int chunkyIndex, unsigned char* out) const;
    const unsigned char* blackBeside(int colorant) const;

    RasterLayout m_layout;
    int m_width = 0;
    bool m_dither = true;
    // Colorants go straight into the line where they take whole bytes of it side by side.
    bool m_direct = false;
    std::vector<unsigned char> m_planes;      // the row's colorants, a plane each, where not direct
    std::vector<unsigned char> m_whiteLines;  // the line of a white row, for every pass
};
