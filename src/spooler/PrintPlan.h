// What the worker settles about a document's printing before the renderer sees it: the form the
// printer takes, where on its device page the pages go, and in which order they are sent.
#pragma once

#include "spooler/PrintFormat.h"

// Where a page goes inside a printable area whose size less the 20-pixel margin on each side is
// width × height pixels: x and y from the printable area's top-left corner, margin included.
struct PagePlacement {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool empty() const { return width <= 0 || height <= 0; }
};

// The largest size of a page of pageWidth × pageHeight points that fits width × height pixels
// with the page's proportions, centred. The page is first sized to the full width (truncated to
// whole pixels), then scaled to fit; the truncations are part of where every page lands.
PagePlacement PlacePage(double pageWidth, double pageHeight, int width, int height);

struct PrintPlan {
    PrintFormat format;
    // The printable area's top-left corner on the device page.
    int originX = 0;
    int originY = 0;
    // The printable area less the 20-pixel margin on each side: what PlacePage fills.
    int width = 0;
    int height = 0;
    // Pages go last to first, so that a face-up pile reads from page 1.
    bool lastPageFirst = false;

    // Pages can be placed on the device page: false when the printer's figures leave no room.
    bool placeable() const
    {
        return format.geometry.width > 0 && format.geometry.height > 0 && width >= 1 && height >= 1;
    }
};

// A4 portrait whatever the queue's default media, in the form the printer takes
// (ChoosePrintFormat); the printable area is what the printer leaves of A4, except for a driver's
// raster, which is that area already.
PrintPlan PlanPrint(const PrinterDevice& device);
