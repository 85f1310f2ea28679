// What is left of a line thinner than a pixel is made solid, and nothing else: the edges of wider
// shapes, pixels dark enough already, and the rows above and below the band stay as drawn.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "render/ThinLines.h"

namespace {

constexpr uint32_t W = 0xFFFFFF;  // white
constexpr uint32_t K = 0x000000;  // black

// Grey with this much ink (0 white, 255 black).
constexpr uint32_t ink(unsigned amount)
{
    const uint32_t v = 255 - amount;
    return (v << 16) | (v << 8) | v;
}

struct Case {
    const char* what;
    int width;
    std::vector<uint32_t> before;  // the band's rows, width pixels each
    std::vector<uint32_t> after;
};

// A band drawn with rows of white above and below it, as on a blank page.
std::vector<uint32_t> onWhite(const std::vector<uint32_t>& band, int width)
{
    std::vector<uint32_t> pixels(ThinLines::kMargin * width, W);
    pixels.insert(pixels.end(), band.begin(), band.end());
    pixels.insert(pixels.end(), ThinLines::kMargin * width, W);
    return pixels;
}

TEST(ThinLinesTest, FaintLinesBecomeSolidAndEdgesStay)
{
    const Case cases[] = {
        {"a hairline across the band", 3, {ink(30), ink(30), ink(30)}, {K, K, K}},
        {"a hairline down the band",
         3,
         {W, ink(20), W, W, ink(20), W, W, ink(20), W},
         {W, K, W, W, K, W, W, K, W}},
        {"a hairline on a pixel border: both halves",
         3,
         {ink(18), ink(18), ink(18), ink(18), ink(18), ink(18)},
         {K, K, K, K, K, K}},
        {"a blue hairline keeps its hue", 3, {W, 0xE1E1FF, W}, {W, 0x0000FF, W}},
        {"the smoothed edge along a stem",
         4,
         {W, ink(60), K, K, W, ink(60), K, K, W, ink(60), K, K},
         {W, ink(60), K, K, W, ink(60), K, K, W, ink(60), K, K}},
        {"a faint area three pixels each way",
         4,
         {W, ink(40), ink(40), ink(40), W, ink(40), ink(40), ink(40), W, ink(40), ink(40), ink(40)},
         {W, ink(40), ink(40), ink(40), W, ink(40), ink(40), ink(40), W, ink(40), ink(40),
          ink(40)}},
        {"smoothing too faint to be a line", 3, {W, ink(8), W}, {W, ink(8), W}},
        {"dark enough as drawn", 3, {W, ink(200), W}, {W, ink(200), W}},
    };
    ThinLines thinLines;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> pixels = onWhite(c.before, c.width);
        const int rows = static_cast<int>(c.before.size()) / c.width;
        thinLines.makeWhole(pixels.data(), c.width * sizeof(uint32_t), c.width, rows);
        EXPECT_EQ(pixels, onWhite(c.after, c.width));
    }
}

// The rows around a band are the page's: a faint area that goes on past the band is no line
// across it, and they are left as they are.
TEST(ThinLinesTest, TheRowsAroundTheBandCount)
{
    std::vector<uint32_t> pixels(3 * (1 + 2 * ThinLines::kMargin), ink(30));
    const std::vector<uint32_t> drawn = pixels;
    ThinLines().makeWhole(pixels.data(), 3 * sizeof(uint32_t), 3, 1);
    EXPECT_EQ(pixels, drawn);
}

}  // namespace
