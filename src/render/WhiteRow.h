// Whether a row of rendered pixels is all white: most rows of most pages are (margins, the space
// between lines), and the steps after rendering skip them. One pass without a branch, which the
// compiler turns into a few wide instructions per row.
#pragma once

#include <cstdint>

inline bool IsWhiteRow(const uint32_t* row, int width)
{
    uint32_t all = 0xFFFFFFu;
    for (int x = 0; x < width; ++x)
        all &= row[x];
    return (all & 0xFFFFFFu) == 0xFFFFFFu;
}
