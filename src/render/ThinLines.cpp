#include "render/ThinLines.h"

#include <algorithm>

#include "render/WhiteRow.h"

namespace {

// Less ink than this is nothing; from mid-grey on, a pixel is dark enough as it is (a cut at
// mid-grey keeps it). A hairline is about a tenth of a pixel wide, and cairo samples a pixel's
// height in 15 steps: one of them lit leaves an ink of 17.
constexpr unsigned kFaintest = 12;
constexpr unsigned kDarkEnough = 128;

inline unsigned inkOf(uint32_t pixel)
{
    return 255 - std::min({(pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF});
}

// Whether ink b, between a and c, with a2 and c2 beyond them, is the middle of a line at most a
// pixel wide: darker than both neighbours, or one of two equal pixels darker than theirs (a line
// that fell on a pixel border, a half in each). The end of a wider run is not: the smoothed edge
// along a stem or a stroke.
inline bool thin(unsigned a2, unsigned a, unsigned b, unsigned c, unsigned c2)
{
    return (b > a && b > c) || (b == c && b > a && b > c2) || (b == a && b > c && b > a2);
}

// The pixel's colour at full strength: its ink on every colorant scaled by 255 / ink.
inline uint32_t solid(uint32_t pixel, unsigned ink)
{
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const unsigned channelInk = 255 - ((pixel >> shift) & 0xFF);
        const unsigned scaled = std::min(255u, (channelInk * 255 + ink / 2) / ink);
        out |= (255 - scaled) << shift;
    }
    return out | (pixel & 0xFF000000u);
}

}  // namespace

void ThinLines::makeWhole(uint32_t* pixels, size_t stride, int width, int rows)
{
    auto rowAt = [&](int y) {
        return reinterpret_cast<uint32_t*>(reinterpret_cast<unsigned char*>(pixels) +
                                           stride * static_cast<size_t>(y));
    };
    // Found first and made solid after, so that every pixel is judged by its neighbours as drawn.
    m_found.clear();
    for (int y = 2; y < rows + 2; ++y) {
        const uint32_t* row = rowAt(y);
        if (IsWhiteRow(row, width))
            continue;
        const uint32_t* above2 = rowAt(y - 2);
        const uint32_t* above = rowAt(y - 1);
        const uint32_t* below = rowAt(y + 1);
        const uint32_t* below2 = rowAt(y + 2);
        // Beside the row, white.
        auto inkAt = [&](int x) { return x >= 0 && x < width ? inkOf(row[x]) : 0u; };
        for (int x = 0; x < width; ++x) {
            if ((row[x] & 0xFFFFFFu) == 0xFFFFFFu)
                continue;  // white: most of a page
            const unsigned ink = inkOf(row[x]);
            if (ink < kFaintest || ink >= kDarkEnough)
                continue;
            if (thin(inkAt(x - 2), inkAt(x - 1), ink, inkAt(x + 1), inkAt(x + 2)) ||
                thin(inkOf(above2[x]), inkOf(above[x]), ink, inkOf(below[x]), inkOf(below2[x])))
                m_found.push_back({y, x});
        }
    }
    for (const Place& place : m_found) {
        uint32_t& pixel = rowAt(place.y)[place.x];
        pixel = solid(pixel, inkOf(pixel));
    }
}
