// Whether a printed page holds the ink its document puts there: the page and a reference drawn by
// another rasteriser (InkPage.h) are compared pixel by pixel, each pixel against the darkest of
// the other page's pixels around it, and where the other page has less than half the ink, what
// it lacks (the pixel's ink less twice the other's) is summed in small square tiles aligned to
// the sheet. A tile lacks ink when the reference has clearly more ink there than ours, and has
// ink too much the other way round; a page fails when more than a few tiles do.
//
// Why tiles and not the whole page's difference: a missing rule one pixel wide barely moves a
// page's mean, but it empties every tile it crosses. Why the darkest pixel around: two
// rasterisers put an edge or a glyph a pixel apart, which moves ink by a pixel and no further.
// Why half: anti-aliasing, stroke adjustment (Splash widens a line of a pixel and a third to two
// solid pixels, cairo spreads it over two faint rows), the scaling of pictures and colour
// conversion change a pixel's ink by a part of it; a missing thing takes all of it.
// Both pages are first averaged over a small box (InkTolerance::blur): a line that one rasteriser
// draws a solid pixel wide and the other as two faint rows holds the same ink in it. A dithered
// page on one bit is averaged over the dither's cell, so that its dots weigh as the tone they
// stand for.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/InkPage.h"

struct InkTolerance {
    int tile = 16;       // pixels a side
    int shift = 1;       // pixels that ink may have moved either way
    int blur = 3;        // side of the box both pages are averaged over first
    double floor = 5;    // pixels of full ink a tile may lack or add in any case
    double share = 0.1;  // of the tile's own ink that it may lack or add besides
    int tilesAllowed = 3;
};

// One tile found wanting: its top-left corner in sheet pixels and what it lacks (or has too much)
// in pixels of full ink, in its worst channel.
struct TileFault {
    int x = 0;
    int y = 0;
    int channel = 0;
    double amount = 0;
    double tileInk = 0;  // the reference's ink in the tile (missing) or ours (extra)
};

struct InkComparison {
    bool sameSize = true;
    int tiles = 0;
    int inkedTiles = 0;              // tiles with ink in the reference
    std::vector<TileFault> missing;  // the reference has clearly more ink; worst first
    std::vector<TileFault> extra;    // ours has clearly more ink; worst first

    int faults() const { return static_cast<int>(missing.size() + extra.size()); }
    bool passes(const InkTolerance& tolerance) const
    {
        return sameSize && faults() <= tolerance.tilesAllowed;
    }

    // What is wrong, readably: the count of each kind of tile and where the worst lie, in
    // millimetres from the sheet's top-left corner at dpi.
    std::string describe(int dpi, int worst = 4) const
    {
        if (!sameSize)
            return "the pages differ in size";
        auto mm = [dpi](int pixels) { return pixels * 25.4 / dpi; };
        std::string text = std::to_string(missing.size()) + " tiles lack ink, " +
                           std::to_string(extra.size()) + " have ink too much (of " +
                           std::to_string(inkedTiles) + " inked tiles)";
        auto list = [&](const char* what, const std::vector<TileFault>& faults) {
            for (size_t i = 0; i < faults.size() && i < static_cast<size_t>(worst); ++i) {
                char line[160];
                std::snprintf(line, sizeof(line),
                              "\n  %s %.0f of %.0f pixels of ink at %.1f mm, %.1f mm (channel %d)",
                              what, faults[i].amount, faults[i].tileInk, mm(faults[i].x),
                              mm(faults[i].y), faults[i].channel);
                text += line;
            }
        };
        list("lacks", missing);
        list("adds", extra);
        return text;
    }
};

namespace ink_tiles_detail {

// The page averaged over a box of side pixels (from side / 2 before to side - side / 2 after),
// clipped to the page; rows, then columns.
inline InkPage boxBlur(const InkPage& page, int side)
{
    InkPage out = page;
    const int before = side / 2;
    const int after = side - before;
    const int n = page.channels;
    std::vector<int> line;
    auto pass = [&](InkPage& target, const InkPage& source, bool rows) {
        const int length = rows ? source.width : source.height;
        const int count = rows ? source.height : source.width;
        line.resize(static_cast<size_t>(length) + 1);
        for (int k = 0; k < count; ++k) {
            for (int c = 0; c < n; ++c) {
                line[0] = 0;
                for (int i = 0; i < length; ++i)
                    line[i + 1] = line[i] + (rows ? source.at(i, k, c) : source.at(k, i, c));
                for (int i = 0; i < length; ++i) {
                    const int lo = std::max(0, i - before);
                    const int hi = std::min(length, i + after);
                    const uint8_t v = static_cast<uint8_t>((line[hi] - line[lo]) / (hi - lo));
                    (rows ? target.at(i, k, c) : target.at(k, i, c)) = v;
                }
            }
        }
    };
    InkPage across = page;
    pass(across, page, true);
    pass(out, across, false);
    return out;
}

// Each pixel the darkest within radius pixels either way (a square), rows then columns.
inline InkPage darkest(const InkPage& page, int radius)
{
    if (radius <= 0)
        return page;
    InkPage across = page;
    const int n = page.channels;
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x)
            for (int c = 0; c < n; ++c) {
                uint8_t v = 0;
                for (int d = std::max(0, x - radius); d <= std::min(page.width - 1, x + radius);
                     ++d)
                    v = std::max(v, page.at(d, y, c));
                across.at(x, y, c) = v;
            }
    InkPage out = across;
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x)
            for (int c = 0; c < n; ++c) {
                uint8_t v = 0;
                for (int d = std::max(0, y - radius); d <= std::min(page.height - 1, y + radius);
                     ++d)
                    v = std::max(v, across.at(x, d, c));
                out.at(x, y, c) = v;
            }
    return out;
}

}  // namespace ink_tiles_detail

inline InkComparison CompareInk(const InkPage& printed, const InkPage& drawn,
                                const InkTolerance& tolerance = {})
{
    namespace d = ink_tiles_detail;
    InkComparison result;
    if (printed.width != drawn.width || printed.height != drawn.height ||
        printed.channels != drawn.channels || printed.channels > 3) {
        result.sameSize = false;
        return result;
    }
    const InkPage ours = tolerance.blur > 1 ? d::boxBlur(printed, tolerance.blur) : printed;
    const InkPage reference = tolerance.blur > 1 ? d::boxBlur(drawn, tolerance.blur) : drawn;
    const InkPage oursAround = d::darkest(ours, tolerance.shift);
    const InkPage referenceAround = d::darkest(reference, tolerance.shift);
    const int t = tolerance.tile;
    const int n = ours.channels;
    for (int ty = 0; ty < ours.height; ty += t) {
        for (int tx = 0; tx < ours.width; tx += t) {
            ++result.tiles;
            long refIn[3] = {0, 0, 0}, ourIn[3] = {0, 0, 0};
            long lacking[3] = {0, 0, 0}, adding[3] = {0, 0, 0};
            for (int y = ty; y < std::min(ours.height, ty + t); ++y) {
                for (int x = tx; x < std::min(ours.width, tx + t); ++x) {
                    for (int c = 0; c < n; ++c) {
                        const int r = reference.at(x, y, c);
                        const int o = ours.at(x, y, c);
                        refIn[c] += r;
                        ourIn[c] += o;
                        lacking[c] += std::max(0, r - 2 * oursAround.at(x, y, c));
                        adding[c] += std::max(0, o - 2 * referenceAround.at(x, y, c));
                    }
                }
            }
            bool inked = false;
            TileFault lack{tx, ty, 0, 0, 0};
            TileFault more{tx, ty, 0, 0, 0};
            for (int c = 0; c < n; ++c) {
                const double refInk = refIn[c] / 255.0;
                const double ourInk = ourIn[c] / 255.0;
                const double missing = lacking[c] / 255.0;
                const double extra = adding[c] / 255.0;
                inked = inked || refInk > tolerance.floor;
                if (missing > std::max(tolerance.floor, tolerance.share * refInk) &&
                    missing > lack.amount)
                    lack = TileFault{tx, ty, c, missing, refInk};
                if (extra > std::max(tolerance.floor, tolerance.share * ourInk) &&
                    extra > more.amount)
                    more = TileFault{tx, ty, c, extra, ourInk};
            }
            result.inkedTiles += inked ? 1 : 0;
            if (lack.amount > 0)
                result.missing.push_back(lack);
            if (more.amount > 0)
                result.extra.push_back(more);
        }
    }
    auto worstFirst = [](const TileFault& a, const TileFault& b) { return a.amount > b.amount; };
    std::sort(result.missing.begin(), result.missing.end(), worstFirst);
    std::sort(result.extra.begin(), result.extra.end(), worstFirst);
    return result;
}
