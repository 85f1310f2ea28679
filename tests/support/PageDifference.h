// How far a printed page is from its document: the page as pdftoppm renders it (Poppler's own
// Splash rasteriser, not the cairo one the agent draws with), placed where the agent placed it,
// against a page decoded from the raster the agent sent (RasterReader.h), both shrunk alike; the
// difference is the root mean square of all channels over 255 (0 the same, 1 black for white), as
// ImageMagick's "compare -metric RMSE" gives it.
#pragma once

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/RasterReader.h"

// Page pageNumber (from 1) of pdf as pdftoppm renders it at exactly width × height pixels, on a
// white page of pageWidth × pageHeight pixels with its top-left corner at (x, y), shrunk by
// factor as DecodeRasterPages shrinks; false when pdftoppm fails. scratch: a file name prefix.
// cut: each pixel is first made black or white by its grey (77 R + 151 G + 28 B) / 256 below or
// from 128, as a page of line art goes on one bit.
inline bool RenderPlacedPage(const std::string& pdf, int pageNumber, int width, int height, int x,
                             int y, int pageWidth, int pageHeight, int factor,
                             const std::string& scratch, RgbPage& page, bool cut = false)
{
    const std::string command = "pdftoppm -singlefile -f " + std::to_string(pageNumber) + " -l " +
                                std::to_string(pageNumber) + " -scale-to-x " +
                                std::to_string(width) + " -scale-to-y " + std::to_string(height) +
                                " '" + pdf + "' '" + scratch + "'";
    if (std::system(command.c_str()) != 0)
        return false;
    std::ifstream in(scratch + ".ppm", std::ios::binary);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    in.get();
    if (magic != "P6" || w != width || h != height || max != 255)
        return false;
    std::vector<unsigned char> picture(static_cast<size_t>(w) * h * 3);
    if (!in.read(reinterpret_cast<char*>(picture.data()),
                 static_cast<std::streamsize>(picture.size())))
        return false;
    for (size_t i = 0; cut && i + 2 < picture.size(); i += 3) {
        const unsigned grey =
            (picture[i] * 77u + picture[i + 1] * 151u + picture[i + 2] * 28u) >> 8;
        picture[i] = picture[i + 1] = picture[i + 2] = grey < 128 ? 0 : 255;
    }

    page = RgbPage();
    page.width = (pageWidth + factor - 1) / factor;
    page.height = (pageHeight + factor - 1) / factor;
    page.rgb.assign(static_cast<size_t>(page.width) * page.height * 3, 0.0);
    std::vector<double> count(static_cast<size_t>(page.width) * page.height, 0.0);
    for (int py = 0; py < pageHeight; ++py) {
        for (int px = 0; px < pageWidth; ++px) {
            const size_t cell = static_cast<size_t>(py / factor) * page.width + px / factor;
            const bool inside = px >= x && px < x + w && py >= y && py < y + h;
            for (int i = 0; i < 3; ++i)
                page.rgb[cell * 3 + i] +=
                    inside ? picture[(static_cast<size_t>(py - y) * w + (px - x)) * 3 + i] : 255;
            count[cell] += 1;
        }
    }
    for (size_t cell = 0; cell < count.size(); ++cell) {
        for (int i = 0; i < 3; ++i)
            page.rgb[cell * 3 + i] /= count[cell];
    }
    return true;
}

// The page in grey, as a printer of one colorant prints it: each pixel its luma (ITU-R BT.601
// weights) in all three channels.
inline void MakeGrey(RgbPage& page)
{
    for (size_t i = 0; i + 2 < page.rgb.size(); i += 3) {
        const double luma = 0.299 * page.rgb[i] + 0.587 * page.rgb[i + 1] + 0.114 * page.rgb[i + 2];
        page.rgb[i] = page.rgb[i + 1] = page.rgb[i + 2] = luma;
    }
}

// The difference of two pages of one size; 1 for pages of different sizes.
inline double PageRmse(const RgbPage& a, const RgbPage& b)
{
    if (a.width != b.width || a.height != b.height || a.rgb.empty())
        return 1;
    double sum = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) {
        const double d = (a.rgb[i] - b.rgb[i]) / 255.0;
        sum += d * d;
    }
    return std::sqrt(sum / a.rgb.size());
}
