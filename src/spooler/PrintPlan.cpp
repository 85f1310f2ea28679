#include "spooler/PrintPlan.h"

#include <cmath>
#include <limits>

namespace {

constexpr int kMarginPx = 20;

// Margins in hundredths of a millimetre to whole pixels at dpi.
int marginPixels(int margin, int dpi)
{
    return static_cast<int>(static_cast<long long>(margin) * dpi / 2540);
}

// Whole pixels of a size computed in floating point; -1 when it is no size a page can have.
int wholePixels(double size)
{
    return std::isfinite(size) && size >= 0 && size < std::numeric_limits<int>::max()
               ? static_cast<int>(size)
               : -1;
}

}  // namespace

PagePlacement PlacePage(double pageWidth, double pageHeight, int width, int height)
{
    PagePlacement place;
    if (!(pageWidth > 0 && pageHeight > 0) || width < 1 || height < 1)
        return place;
    // An extreme page (1 by 10,000,000 points) scales to sizes no int holds: such a page gets no
    // placement, as a page that cannot be read.
    const double s = width / pageWidth;
    const int iw = wholePixels(pageWidth * s);
    const int ih = wholePixels(pageHeight * s);
    if (iw <= 0 || ih <= 0)
        return place;
    const double k = static_cast<double>(width) / height > static_cast<double>(iw) / ih
                         ? static_cast<double>(height) / ih
                         : static_cast<double>(width) / iw;
    const int placedWidth = wholePixels(iw * k);
    const int placedHeight = wholePixels(ih * k);
    if (placedWidth <= 0 || placedHeight <= 0)
        return place;
    place.width = placedWidth;
    place.height = placedHeight;
    place.x = (width - place.width) / 2 + kMarginPx;
    place.y = (height - place.height) / 2 + kMarginPx;
    return place;
}

PrintPlan PlanPrint(const PrinterDevice& device)
{
    PrintPlan plan;
    plan.format = ChoosePrintFormat(device);
    const PageGeometry& page = plan.format.geometry;
    const bool whole = plan.format.printableAreaOnly();
    plan.originX = whole ? 0 : marginPixels(device.leftMargin, page.xDpi);
    plan.originY = whole ? 0 : marginPixels(device.topMargin, page.yDpi);
    plan.width = page.width - plan.originX -
                 (whole ? 0 : marginPixels(device.rightMargin, page.xDpi)) - 2 * kMarginPx;
    plan.height = page.height - plan.originY -
                  (whole ? 0 : marginPixels(device.bottomMargin, page.yDpi)) - 2 * kMarginPx;
    // A face-up tray piles the first sheet at the bottom, so such a printer gets the pages last to
    // first and the pile reads from page 1, as CUPS orders them for lp. Only what reaches the
    // printer as sent is ours to order: a document CUPS converts or filters (a PDF, or what the
    // queue takes without its printer) is put in the queue's order by CUPS, as any lp job is.
    const bool ownOrder = plan.format.kind == PrintFormat::Kind::OwnRaster ||
                          plan.format.kind == PrintFormat::Kind::DriverRaster;
    plan.lastPageFirst = ownOrder && device.lastPageFirst;
    return plan;
}
