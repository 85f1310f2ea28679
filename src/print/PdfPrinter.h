// Printing a downloaded PDF: every page rasterised and sent to the worker's printer as one spooler
// job, on A4 portrait at the printer's resolution, each page scaled to fit and centred.
#pragma once

#include <string>

#include "print/PrintProgress.h"

class Spooler;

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

// Prints the PDF at filePath on printer through spooler, as a job named docName with one page per
// PDF page. Reports its stages through progress as it goes (refreshing the row), and on failure
// stage "失败" and the reason as detail (without a refresh: the caller refreshes). 1 with the
// job's id when every page was sent.
PrintResult PrintPdf(const std::string& filePath, const std::string& printer,
                     const std::string& docName, Spooler& spooler, PrintProgress& progress);
