// Whether a printed page holds the ink its document puts there: the page and a reference drawn by
// another rasteriser (InkPage.h) are compared pixel by pixel, each pixel against the darkest of
// the other page's pixels around it. Where ours has under a quarter of the reference's ink, what
// it lacks (the reference's ink less four times ours) is summed in small square tiles aligned to
// the sheet (InkTolerance::lackRatio); where the reference has under half of ours, what ours
// adds (ours less twice the reference's). A tile lacks ink when the reference has clearly more
// ink there than ours, and has ink too much the other way round; a page fails when more than a
// few tiles do.
//
// Why tiles and not the whole page's difference: a missing rule one pixel wide barely moves a
// page's mean, but it empties every tile it crosses. Why the darkest pixel around: two
// rasterisers put an edge or a glyph a pixel apart, which moves ink by a pixel and no further.
// Why a quarter and a half: anti-aliasing, the scaling of pictures and colour conversion change
// a pixel's ink by a part of it, and Splash makes thin shapes darker than cairo does (it widens
// a line of a pixel and a third to two solid pixels, and a rule of bars a tenth of a point wide
// to a solid pixel where cairo covers 40% of it); a missing thing takes all of it.
//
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
    double floor = 5;    // pixels of full ink a tile may lack in any case
    // Pixels of full ink a tile may add: a row of it. Splash clips a line thinner than a pixel
    // inside a clip as thin to a sliver of what cairo draws of it.
    double extraFloor = 16;
    double share = 0.1;  // of the tile's own ink that it may lack or add besides
    // A pixel lacks ink where ours has under 1 / lackRatio of the reference's around it.
    int lackRatio = 4;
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

// out sized as page, its old contents kept where the size is the same (every pixel is written).
inline void sizeLike(const InkPage& page, InkPage& out)
{
    out.width = page.width;
    out.height = page.height;
    out.channels = page.channels;
    out.ink.resize(page.ink.size());
}

// page averaged over a box of side pixels (from side / 2 before to side - side / 2 after),
// clipped to the page, into out: along each row with running sums (into across), then down the
// columns a whole row at a time, so that memory is read in order.
inline void boxBlur(const InkPage& page, int side, InkPage& across, InkPage& out)
{
    const int before = side / 2;
    const int after = side - before;
    const int n = page.channels;
    const size_t rowLength = static_cast<size_t>(page.width) * n;
    // 65536 / count, so that an average is a product and a shift.
    std::vector<unsigned> inverse(static_cast<size_t>(side) + 1, 0);
    for (int count = 1; count <= side; ++count)
        inverse[count] = (65536u + count - 1) / count;
    sizeLike(page, across);
    sizeLike(page, out);
    std::vector<unsigned> sums(static_cast<size_t>(page.width + 1) * n, 0);
    for (int y = 0; y < page.height; ++y) {
        const uint8_t* in = &page.ink[y * rowLength];
        uint8_t* row = &across.ink[y * rowLength];
        for (size_t i = 0; i < rowLength; ++i)
            sums[i + n] = sums[i] + in[i];
        for (int x = 0; x < page.width; ++x) {
            const int lo = std::max(0, x - before);
            const int hi = std::min(page.width, x + after);
            const unsigned scale = inverse[hi - lo];
            for (int c = 0; c < n; ++c)
                row[x * n + c] = static_cast<uint8_t>(
                    ((sums[hi * n + c] - sums[lo * n + c]) * scale) >> 16);
        }
    }
    std::vector<unsigned> column(rowLength, 0);  // the sum of the rows in the window
    int windowTop = 0, windowBottom = 0;         // rows [windowTop, windowBottom) are summed
    for (int y = 0; y < page.height; ++y) {
        const int lo = std::max(0, y - before);
        const int hi = std::min(page.height, y + after);
        for (; windowBottom < hi; ++windowBottom) {
            const uint8_t* row = &across.ink[windowBottom * rowLength];
            for (size_t i = 0; i < rowLength; ++i)
                column[i] += row[i];
        }
        for (; windowTop < lo; ++windowTop) {
            const uint8_t* row = &across.ink[windowTop * rowLength];
            for (size_t i = 0; i < rowLength; ++i)
                column[i] -= row[i];
        }
        uint8_t* row = &out.ink[y * rowLength];
        const unsigned scale = inverse[hi - lo];
        for (size_t i = 0; i < rowLength; ++i)
            row[i] = static_cast<uint8_t>((column[i] * scale) >> 16);
    }
}

// Each pixel of page the darkest within radius pixels either way (a square), into out: along
// each row (into across), then down the columns a whole row at a time.
inline void darkest(const InkPage& page, int radius, InkPage& across, InkPage& out)
{
    const int n = page.channels;
    const size_t rowLength = static_cast<size_t>(page.width) * n;
    across = page;
    for (int y = 0; y < page.height; ++y) {
        const uint8_t* in = &page.ink[y * rowLength];
        uint8_t* row = &across.ink[y * rowLength];
        for (int d = 1; d <= radius; ++d) {
            const size_t shift = static_cast<size_t>(d) * n;
            for (size_t i = shift; i < rowLength; ++i) {
                row[i] = std::max(row[i], in[i - shift]);
                row[i - shift] = std::max(row[i - shift], in[i]);
            }
        }
    }
    out = across;
    for (int y = 0; y < page.height; ++y) {
        uint8_t* row = &out.ink[y * rowLength];
        for (int d = std::max(0, y - radius); d <= std::min(page.height - 1, y + radius); ++d) {
            const uint8_t* other = &across.ink[d * rowLength];
            for (size_t i = 0; i < rowLength; ++i)
                row[i] = std::max(row[i], other[i]);
        }
    }
}

// The pages a comparison works in, kept from one comparison to the next: pages of the same size
// are not allocated and cleared again.
struct Workspace {
    InkPage ours, reference, addingTo, oursAround, referenceAround, scratch;
};

}  // namespace ink_tiles_detail

// drawn is what the printed page should hold; where it is known only within bounds (line art on
// one bit, CutInk), lacking: what it must hold at least, and adding: what it may hold at most.
inline InkComparison CompareInk(const InkPage& printed, const InkPage& lackingFrom,
                                const InkPage& addingTo, const InkTolerance& tolerance);

inline InkComparison CompareInk(const InkPage& printed, const InkPage& drawn,
                                const InkTolerance& tolerance = {})
{
    return CompareInk(printed, drawn, drawn, tolerance);
}

inline InkComparison CompareInk(const InkPage& printed, const InkPage& lackingFrom,
                                const InkPage& addingTo, const InkTolerance& tolerance)
{
    namespace d = ink_tiles_detail;
    InkComparison result;
    for (const InkPage* drawn : {&lackingFrom, &addingTo}) {
        if (printed.width != drawn->width || printed.height != drawn->height ||
            printed.channels != drawn->channels || printed.channels > 3) {
            result.sameSize = false;
            return result;
        }
    }
    static thread_local d::Workspace w;
    const bool blur = tolerance.blur > 1;
    if (blur) {
        d::boxBlur(printed, tolerance.blur, w.scratch, w.ours);
        d::boxBlur(lackingFrom, tolerance.blur, w.scratch, w.reference);
    }
    const InkPage& ours = blur ? w.ours : printed;
    const InkPage& reference = blur ? w.reference : lackingFrom;
    const InkPage* adding = &reference;
    if (&addingTo != &lackingFrom) {
        if (blur)
            d::boxBlur(addingTo, tolerance.blur, w.scratch, w.addingTo);
        adding = blur ? &w.addingTo : &addingTo;
    }
    d::darkest(ours, tolerance.shift, w.scratch, w.oursAround);
    d::darkest(*adding, tolerance.shift, w.scratch, w.referenceAround);
    const InkPage& oursAround = w.oursAround;
    const InkPage& referenceAround = w.referenceAround;
    const int t = tolerance.tile;
    const int n = ours.channels;
    const int ratio = tolerance.lackRatio;
    for (int ty = 0; ty < ours.height; ty += t) {
        for (int tx = 0; tx < ours.width; tx += t) {
            ++result.tiles;
            long refIn[3] = {0, 0, 0}, ourIn[3] = {0, 0, 0};
            long lacking[3] = {0, 0, 0}, adding[3] = {0, 0, 0};
            const int right = std::min(ours.width, tx + t);
            for (int y = ty; y < std::min(ours.height, ty + t); ++y) {
                const size_t first = (static_cast<size_t>(y) * ours.width + tx) * n;
                const size_t last = (static_cast<size_t>(y) * ours.width + right) * n;
                for (int c = 0; c < n; ++c) {
                    long r = 0, o = 0, lack = 0, add = 0;
                    for (size_t i = first + c; i < last; i += n) {
                        r += reference.ink[i];
                        o += ours.ink[i];
                        lack += std::max(0, reference.ink[i] - ratio * oursAround.ink[i]);
                        add += std::max(0, ours.ink[i] - 2 * referenceAround.ink[i]);
                    }
                    refIn[c] += r;
                    ourIn[c] += o;
                    lacking[c] += lack;
                    adding[c] += add;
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
                if (extra > std::max(tolerance.extraFloor, tolerance.share * ourInk) &&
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

// How far apart two rasterisers' edges may lie grows with the resolution: a glyph hinted to
// whole pixels at 300 dpi is a pixel off at most, at 600 two.
inline InkTolerance InkToleranceAt(int dpi)
{
    InkTolerance tolerance;
    tolerance.shift = dpi <= 300 ? 1 : 2;
    return tolerance;
}

// The renderer's dither cell: a dithered page's dots are weighed over it.
inline constexpr int kDitherCell = 8;

// A printed page against the reference. A page on one bit is either line art cut at mid-grey or
// a dithered picture, as the renderer found it. As line art it must hold what the reference has
// clearly dark and may hold what it has dark at all, for an edge's pixel that one rasteriser
// covers a little more than half the other covers a little less; as a picture it must match the
// reference as it is, both weighed over the dither's cell. used: the reference that matched.
inline InkComparison ComparePrintedPage(const InkPage& ours, bool oneBit, unsigned space,
                                        const InkPage& reference, const InkTolerance& tolerance,
                                        InkPage& used)
{
    if (!oneBit) {
        used = reference;
        return CompareInk(ours, reference, tolerance);
    }
    // A glyph's stem a pixel wide may fall either side of the cut; a rule lost crosses a tile.
    InkTolerance lineArt = tolerance;
    lineArt.floor = std::max(tolerance.floor, tolerance.tile * 5 / 8.0);
    used = CutInk(reference, space, 192);
    const InkComparison asLineArt = CompareInk(ours, used, CutInk(reference, space, 64), lineArt);
    if (asLineArt.passes(lineArt))
        return asLineArt;
    // Dithering keeps a picture's tone over the cell: its ink is held to half.
    InkTolerance dithered = tolerance;
    dithered.blur = kDitherCell;
    dithered.lackRatio = 2;
    const InkComparison asPicture = CompareInk(ours, reference, dithered);
    if (asPicture.faults() >= asLineArt.faults())
        return asLineArt;
    used = reference;
    return asPicture;
}
