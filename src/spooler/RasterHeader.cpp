/*
 * Reads a CUPS raster page header into a RasterLayout, and builds the A4 header for PWG and Apple
 * rasters through libcups. RasterLayoutOf maps the header's colour space to a colorant set and
 * count and accepts only 1, 8 or 16 bits in chunky, banded or planar order. It then recomputes
 * bits per pixel and bytes per line from the width and refuses a header whose own figures differ,
 * naming the values in problem.
 */
#include "spooler/RasterHeader.h"

#include <cstdint>

#include "spooler/PrintSizes.h"

namespace {

// Spaces sharing colorants share a value (W and SW; RGB, SRGB and AdobeRGB); any other space gives
// None, which RasterLayoutOf refuses.
Colorants colorantsOf(unsigned space)
{
    switch (space) {
        case CUPS_CSPACE_W:
        case CUPS_CSPACE_SW:
            return Colorants::W;
        case CUPS_CSPACE_K:
            return Colorants::K;
        case CUPS_CSPACE_RGB:
        case CUPS_CSPACE_SRGB:
        case CUPS_CSPACE_ADOBERGB:
            return Colorants::Rgb;
        case CUPS_CSPACE_CMY:
            return Colorants::Cmy;
        case CUPS_CSPACE_YMC:
            return Colorants::Ymc;
        case CUPS_CSPACE_CMYK:
            return Colorants::Cmyk;
        case CUPS_CSPACE_KCMY:
            return Colorants::Kcmy;
        case CUPS_CSPACE_YMCK:
            return Colorants::Ymck;
        default:
            return Colorants::None;
    }
}

int colourCount(Colorants colorants)
{
    switch (colorants) {
        case Colorants::W:
        case Colorants::K:
            return 1;
        case Colorants::Rgb:
        case Colorants::Cmy:
        case Colorants::Ymc:
            return 3;
        case Colorants::Cmyk:
        case Colorants::Kcmy:
        case Colorants::Ymck:
            return 4;
        case Colorants::None:
            break;
    }
    return 0;
}

const char* spaceName(unsigned space)
{
    // Indexed by the cupsColorSpace value in libcups' enumeration order; used only to name the
    // space in problem.
    static const char* const names[] = {"W",     "RGB",  "RGBA",    "K",      "CMY",    "YMC",
                                        "CMYK",  "YMCK", "KCMY",    "KCMYcm", "GMCK",   "GMCS",
                                        "WHITE", "GOLD", "SILVER",  "CIEXYZ", "CIELab", "RGBW",
                                        "sGray", "sRGB", "AdobeRGB"};
    if (space < sizeof(names) / sizeof(names[0]))
        return names[space];
    if (space >= CUPS_CSPACE_ICC1 && space <= CUPS_CSPACE_ICCF)
        return "ICC";
    if (space >= CUPS_CSPACE_DEVICE1 && space <= CUPS_CSPACE_DEVICEF)
        return "DeviceN";
    return "unknown";
}

}  // namespace

bool RasterLayoutOf(const cups_page_header2_t& header, RasterLayout& layout, std::string& problem)
{
    const unsigned space = header.cupsColorSpace;
    RasterLayout l;
    l.colorants = colorantsOf(space);
    l.colours = colourCount(l.colorants);
    l.bits = header.cupsBitsPerColor;
    l.order = header.cupsColorOrder;
    const std::string what = "colour space " + std::to_string(space) + " (" + spaceName(space) +
                             "), " + std::to_string(l.bits) + " bits a colour, order " +
                             std::to_string(l.order);
    if (l.colorants == Colorants::None || (l.bits != 1 && l.bits != 8 && l.bits != 16) ||
        l.order > CUPS_ORDER_PLANAR) {
        problem = what + ": not a raster we write";
        return false;
    }
    // Widened to 64 bits so that width times bits cannot overflow before the comparison.
    const uint64_t width = header.cupsWidth;
    const uint64_t n = static_cast<uint64_t>(l.colours);
    // Chunky pixels carry every colorant, three padded to four below 8 bits: 100 pixels of 1-bit
    // RGB take 4 bits each and (400 + 7) / 8 = 50 bytes a line; at 8 bits, 24 bits and 300 bytes.
    const uint64_t bitsPerPixel =
        l.order != CUPS_ORDER_CHUNKED ? l.bits : l.bits * (l.bits < 8 && n == 3 ? 4 : n);
    l.bandBytes = static_cast<size_t>((width * l.bits + 7) / 8);
    // Banded lines hold one band per colorant: 1-bit CMYK at 100 pixels has 13-byte bands and
    // 52-byte lines; a planar line is one band.
    const uint64_t lineBytes = l.order == CUPS_ORDER_CHUNKED  ? (width * bitsPerPixel + 7) / 8
                               : l.order == CUPS_ORDER_BANDED ? l.bandBytes * n
                                                              : l.bandBytes;
    // A cupsNumColors of 0 passes, as a header that does not say; width and height must be
    // nonzero.
    if (header.cupsWidth == 0 || header.cupsHeight == 0 ||
        (header.cupsNumColors != 0 && header.cupsNumColors != n) ||
        header.cupsBitsPerPixel != bitsPerPixel || header.cupsBytesPerLine != lineBytes) {
        problem = what + ": its header says " + std::to_string(header.cupsNumColors) +
                  " colours, " + std::to_string(header.cupsBitsPerPixel) + " bits a pixel, " +
                  std::to_string(header.cupsBytesPerLine) + " bytes a line for " +
                  std::to_string(header.cupsWidth) + " pixels, which do not agree";
        return false;
    }
    l.lineBytes = static_cast<size_t>(lineBytes);
    // Chunky counts whole pixels rounded up to bytes (4 bits give 1, 24 give 3); otherwise one
    // colorant's value, 2 bytes at 16 bits and 1 below.
    l.unit = l.order == CUPS_ORDER_CHUNKED ? static_cast<size_t>((bitsPerPixel + 7) / 8)
                                           : (l.bits + 7) / 8;
    l.passes = l.order == CUPS_ORDER_PLANAR ? l.colours : 1;
    // layout is written only on success; a refusal leaves it as it was.
    layout = l;
    return true;
}

bool A4RasterHeader(cups_page_header2_t& header, const char* type, int xDpi, int yDpi)
{
    pwg_media_t* a4 = pwgMediaForPWG(kA4Media);
    // A null media entry or a zero return from cupsRasterInitPWGHeader, as for a type libcups does
    // not know, gives false.
    return a4 && cupsRasterInitPWGHeader(&header, a4, type, xDpi, yDpi, "one-sided", nullptr);
}
