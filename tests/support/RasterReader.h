// Reads PWG, Apple and CUPS raster streams back, page by page, row by row, keeping per page only
// its header and the box of its dark pixels (any channel below 128, or a set bit of one-bit
// black), so that where a page was drawn can be checked without holding the page.
#pragma once

#include <cups/raster.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

struct RasterPage {
    cups_page_header2_t header{};
    // Dark pixel box, inclusive; left > right when the page is blank.
    int left = 0, top = 0, right = -1, bottom = -1;
    bool blank() const { return left > right; }
};

namespace raster_reader_detail {
struct Source {
    const std::string* data;
    size_t offset;
};
inline ssize_t read(void* context, unsigned char* buffer, size_t size)
{
    auto* source = static_cast<Source*>(context);
    const size_t n = std::min(size, source->data->size() - source->offset);
    std::memcpy(buffer, source->data->data() + source->offset, n);
    source->offset += n;
    return static_cast<ssize_t>(n);
}
}  // namespace raster_reader_detail

// Every page of a raster stream held in memory; false when the stream is not readable to its end.
inline bool ReadRasterPages(const std::string& data, std::vector<RasterPage>& pages)
{
    raster_reader_detail::Source source{&data, 0};
    cups_raster_t* raster = cupsRasterOpenIO(raster_reader_detail::read, &source, CUPS_RASTER_READ);
    if (!raster)
        return false;
    bool ok = true;
    RasterPage page;
    while (cupsRasterReadHeader2(raster, &page.header)) {
        page.left = static_cast<int>(page.header.cupsWidth);
        page.top = static_cast<int>(page.header.cupsHeight);
        page.right = page.bottom = -1;
        const unsigned bpp = page.header.cupsBitsPerPixel / 8;
        const bool oneBit = page.header.cupsBitsPerPixel == 1;
        const bool ink = page.header.cupsColorSpace == CUPS_CSPACE_K;
        std::vector<unsigned char> row(page.header.cupsBytesPerLine);
        for (unsigned y = 0; y < page.header.cupsHeight; ++y) {
            if (cupsRasterReadPixels(raster, row.data(), page.header.cupsBytesPerLine) !=
                page.header.cupsBytesPerLine) {
                ok = false;
                break;
            }
            for (unsigned x = 0; x < page.header.cupsWidth; ++x) {
                bool dark = false;
                if (oneBit) {
                    dark = ((row[x / 8] >> (7 - x % 8)) & 1) == (ink ? 1 : 0);
                } else {
                    const unsigned char* pixel = &row[x * bpp];
                    dark = *std::min_element(pixel, pixel + bpp) < 128;
                }
                if (dark) {
                    page.left = std::min(page.left, static_cast<int>(x));
                    page.right = std::max(page.right, static_cast<int>(x));
                    page.top = std::min(page.top, static_cast<int>(y));
                    page.bottom = std::max(page.bottom, static_cast<int>(y));
                }
            }
        }
        pages.push_back(page);
        if (!ok)
            break;
    }
    cupsRasterClose(raster);
    return ok;
}

// Which page of a document of WriteNumberedPagesPdf (TestPdf.h) each raster page is, in the
// stream's order: its dark box grows with its number, so a page's number is its rank by height.
// Pages of the same height get the same number.
inline std::vector<int> NumberedPagesOrder(const std::vector<RasterPage>& pages)
{
    std::vector<int> numbers;
    for (const RasterPage& page : pages) {
        int number = 1;
        for (const RasterPage& other : pages)
            number += other.bottom - other.top < page.bottom - page.top ? 1 : 0;
        numbers.push_back(page.blank() ? 0 : number);
    }
    return numbers;
}
