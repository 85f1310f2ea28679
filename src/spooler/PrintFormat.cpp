/*
 * Picks how a printer's pages are produced, trying each way in turn. The first is a raster the
 * printer lists itself, PWG before Apple. The second is the CUPS raster described by the driver's
 * page header. The third is PDF, and the last is whatever ChooseDocumentFormat finds among the
 * accepted document formats. ChoosePrintFormat resets the result after each failed try, so fields
 * a failed chooser set do not leak into the next. Page size comes from an A4 raster header, except
 * with driver raster, whose own header gives size and resolution.
 */
#include "spooler/PrintFormat.h"

#include <cups/raster.h>

#include <algorithm>
#include <cstring>

#include "spooler/RasterHeader.h"

namespace {

bool has(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The highest resolution not above kMaxPrintDpi; else the lowest listed; 0 for an empty list.
int bestDpi(const std::vector<int>& listed)
{
    // With every entry above kMaxPrintDpi, {1200, 2400} gives 1200. Entries of zero or below are
    // skipped, so {0, -1} gives 0.
    int best = 0;
    int lowest = 0;
    for (int dpi : listed) {
        if (dpi <= 0)
            continue;
        if (dpi <= kMaxPrintDpi)
            best = std::max(best, dpi);
        // A value of 0 here means no positive entry has been seen yet.
        lowest = lowest ? std::min(lowest, dpi) : dpi;
    }
    return best ? best : lowest;
}

bool chooseOwnRaster(const PrinterDevice& device, PrintFormat& chosen)
{
    if (has(device.printerFormats, kPwgRasterFormat)) {
        const int dpi = bestDpi(device.pwgRasterDpi);
        // These flags are written even when this try fails; ChoosePrintFormat then clears them.
        chosen.colour = has(device.pwgRasterTypes, "srgb_8");
        chosen.grey = has(device.pwgRasterTypes, "sgray_8");
        chosen.black = has(device.pwgRasterTypes, "black_1");
        // PWG raster needs a usable resolution and at least one of the three types; otherwise
        // Apple raster is tried.
        if (dpi > 0 && (chosen.colour || chosen.grey || chosen.black)) {
            chosen.format = kPwgRasterFormat;
            chosen.geometry = A4PageGeometry(dpi, dpi);
            return true;
        }
    }
    if (has(device.printerFormats, kAppleRasterFormat)) {
        // Apple raster has no one-bit form.
        const int dpi = bestDpi(device.urfDpi);
        chosen.colour = has(device.urfTypes, "SRGB24");
        chosen.grey = has(device.urfTypes, "W8");
        chosen.black = false;
        if (dpi > 0 && (chosen.colour || chosen.grey)) {
            chosen.format = kAppleRasterFormat;
            chosen.geometry = A4PageGeometry(dpi, dpi);
            return true;
        }
    }
    return false;
}

bool chooseDriverRaster(const PrinterDevice& device, PrintFormat& chosen, std::string& problem)
{
    cups_page_header2_t header;
    // The header must be exactly one cups_page_header2_t. Otherwise this returns false with
    // problem left empty, so ChoosePrintFormat does not count the driver as rejected.
    if (device.driverHeader.size() != sizeof(header))
        return false;
    std::memcpy(&header, device.driverHeader.data(), sizeof(header));
    // A zero size or resolution also fails with an empty problem.
    if (header.cupsWidth == 0 || header.cupsHeight == 0 || header.HWResolution[0] == 0 ||
        header.HWResolution[1] == 0)
        return false;
    // problem is set only for a header that passes the checks above but that RasterLayoutOf
    // rejects.
    problem = DriverRasterProblem(device.driverHeader);
    if (!problem.empty())
        return false;
    // The colour space is the driver's; the stream converts every page to it.
    const bool oneColour = header.cupsColorSpace == CUPS_CSPACE_W ||
                           header.cupsColorSpace == CUPS_CSPACE_SW ||
                           header.cupsColorSpace == CUPS_CSPACE_K;
    // One bit per colour means black. Otherwise a single-channel space (W, SW, K) means grey and
    // any other means colour, so exactly one of the three is true.
    chosen.black = header.cupsBitsPerColor == 1;
    chosen.grey = !chosen.black && oneColour;
    chosen.colour = !chosen.black && !oneColour;
    chosen.format = kCupsRasterFormat;
    chosen.driverHeader = device.driverHeader;
    chosen.geometry.xDpi = static_cast<int>(header.HWResolution[0]);
    chosen.geometry.yDpi = static_cast<int>(header.HWResolution[1]);
    chosen.geometry.width = static_cast<int>(header.cupsWidth);
    chosen.geometry.height = static_cast<int>(header.cupsHeight);
    return true;
}

}  // namespace

PageGeometry A4PageGeometry(int xDpi, int yDpi)
{
    PageGeometry geometry;
    cups_page_header2_t header;
    // The geometry stays default when either resolution is not positive or no srgb_8 A4 header can
    // be built.
    if (xDpi > 0 && yDpi > 0 && A4RasterHeader(header, "srgb_8", xDpi, yDpi)) {
        geometry.xDpi = xDpi;
        geometry.yDpi = yDpi;
        geometry.width = static_cast<int>(header.cupsWidth);
        geometry.height = static_cast<int>(header.cupsHeight);
    }
    return geometry;
}

std::string DriverRasterProblem(const std::string& header)
{
    cups_page_header2_t page;
    if (header.size() != sizeof(page))
        return "no page header";
    std::memcpy(&page, header.data(), sizeof(page));
    RasterLayout layout;
    std::string problem;
    RasterLayoutOf(page, layout, problem);
    return problem;
}

std::string ChooseDocumentFormat(const std::vector<std::string>& accepted)
{
    // The order PWG, Apple, PDF decides the pick; the result is empty when none is accepted.
    for (const char* format : {kPwgRasterFormat, kAppleRasterFormat, kPdfFormat}) {
        if (std::find(accepted.begin(), accepted.end(), format) != accepted.end())
            return format;
    }
    return {};
}

PrintFormat ChoosePrintFormat(const PrinterDevice& device)
{
    PrintFormat chosen;
    if (chooseOwnRaster(device, chosen)) {
        chosen.kind = PrintFormat::Kind::OwnRaster;
        return chosen;
    }
    chosen = PrintFormat();
    std::string problem;
    if (chooseDriverRaster(device, chosen, problem)) {
        chosen.kind = PrintFormat::Kind::DriverRaster;
        return chosen;
    }
    chosen = PrintFormat();
    // fallbackReason is set only when a readable driver header was rejected.
    if (!problem.empty())
        chosen.fallbackReason = "the driver's raster is not one we write: " + problem;
    // These are used only by the last branch. Each is capped at kMaxPrintDpi, and a missing
    // resolution becomes 0, which leaves that geometry default.
    const int xDpi = device.xDpi > 0 ? std::min(device.xDpi, kMaxPrintDpi) : 0;
    const int yDpi = device.yDpi > 0 ? std::min(device.yDpi, kMaxPrintDpi) : 0;
    // A driver's queue renders a PDF for its driver itself, in the raster the driver asks for.
    if (has(device.printerFormats, kPdfFormat) ||
        (!problem.empty() && has(device.documentFormats, kPdfFormat))) {
        chosen.kind = PrintFormat::Kind::VectorPdf;
        chosen.format = kPdfFormat;
        chosen.geometry = A4PageGeometry(kMaxPrintDpi, kMaxPrintDpi);
        return chosen;
    }
    chosen.format = ChooseDocumentFormat(device.documentFormats);
    // When no format is accepted, the result has an empty format and a default kind.
    if (chosen.format.empty())
        return chosen;
    chosen.kind = PrintFormat::Kind::Fallback;
    chosen.colour = true;
    chosen.geometry = A4PageGeometry(xDpi, yDpi);
    return chosen;
}
