// Lines thinner than a device pixel, made whole. Poppler draws a PDF hairline (line width 0) for
// printing as 1/600 inch in the units it is given, which at our device scale is a tenth of a
// pixel or so; anti-aliased, such a line (a form's grid, a table's rule) leaves a faint trail of
// pixels that a cut at mid-grey drops altogether. A printer's own interpreter draws any stroke at
// least one device pixel wide, solid, and so does Poppler's other rasteriser; on pages cut to one
// bit we do the same after the fact, on the drawn rows. (In grey the trail prints as drawn.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Pixels of ink that are lighter than mid-grey and yet darker than their neighbours on both
// sides, across or along the row (or one of two such), are what is left of a line thinner than a
// pixel: each takes its own colour at full strength (its ink scaled until its strongest colorant
// is solid). The edges of wider shapes, glyphs included, are not such pixels (a neighbour is as
// dark or darker), and are left as they are, so text keeps its outline.
class ThinLines {
public:
    // Rows above and below a band that the band's pixels are judged by.
    static constexpr int kMargin = 2;

    // rows + 2 × kMargin rows of width 32-bit pixels (cairo's RGB24), stride bytes apart: the
    // first and last kMargin are only looked at (the rows above and below, white outside the
    // page), the rows between are made whole in place.
    void makeWhole(uint32_t* pixels, size_t stride, int width, int rows);

private:
    struct Place {
        int y;
        int x;
    };
    std::vector<Place> m_found;  // the pixels to make solid
};
