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

// Applies a filter to every line of the page, along rows (across) or columns: each channel's
// values of one line are copied out, filtered by f(in, out, length), and put back.
template <typename Filter>
void filterLines(InkPage& page, bool across, Filter f)
{
    const int length = across ? page.width : page.height;
    const int count = across ? page.height : page.width;
    const size_t step = across ? page.channels : static_cast<size_t>(page.width) * page.channels;
    std::vector<uint8_t> in(length), out(length);
    for (int k = 0; k < count; ++k) {
        for (int c = 0; c < page.channels; ++c) {
            uint8_t* start =
                &page.ink[(across ? static_cast<size_t>(k) * page.width : static_cast<size_t>(k)) *
                              page.channels +
                          c];
            for (int i = 0; i < length; ++i)
                in[i] = start[i * step];
            f(in.data(), out.data(), length);
            for (int i = 0; i < length; ++i)
                start[i * step] = out[i];
        }
    }
}

// The page averaged over a box of side pixels (from side / 2 before to side - side / 2 after),
// clipped to the page.
inline InkPage boxBlur(const InkPage& page, int side)
{
    const int before = side / 2;
    const int after = side - before;
    std::vector<int> sums;
    auto average = [&](const uint8_t* in, uint8_t* out, int length) {
        sums.assign(static_cast<size_t>(length) + 1, 0);
        for (int i = 0; i < length; ++i)
            sums[i + 1] = sums[i] + in[i];
        for (int i = 0; i < length; ++i) {
            const int lo = std::max(0, i - before);
            const int hi = std::min(length, i + after);
            out[i] = static_cast<uint8_t>((sums[hi] - sums[lo]) / (hi - lo));
        }
    };
    InkPage out = page;
    filterLines(out, true, average);
    filterLines(out, false, average);
    return out;
}

// Each pixel the darkest within radius pixels either way (a square).
inline InkPage darkest(const InkPage& page, int radius)
{
    auto widest = [radius](const uint8_t* in, uint8_t* out, int length) {
        for (int i = 0; i < length; ++i) {
            uint8_t v = 0;
            for (int d = std::max(0, i - radius); d <= std::min(length - 1, i + radius); ++d)
                v = std::max(v, in[d]);
            out[i] = v;
        }
    };
    InkPage out = page;
    if (radius > 0) {
        filterLines(out, true, widest);
        filterLines(out, false, widest);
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
            const int right = std::min(ours.width, tx + t);
            for (int y = ty; y < std::min(ours.height, ty + t); ++y) {
                const size_t first = (static_cast<size_t>(y) * ours.width + tx) * n;
                const size_t last = (static_cast<size_t>(y) * ours.width + right) * n;
                for (size_t i = first; i < last; ++i) {
                    const int c = static_cast<int>((i - first) % n);
                    const int r = reference.ink[i];
                    const int o = ours.ink[i];
                    refIn[c] += r;
                    ourIn[c] += o;
                    lacking[c] += std::max(0, r - 2 * oursAround.ink[i]);
                    adding[c] += std::max(0, o - 2 * referenceAround.ink[i]);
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
