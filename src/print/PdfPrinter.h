// Printing a downloaded PDF: every page rasterised and sent to the worker's printer as one spooler
// job, on A4 portrait at the printer's resolution, each page scaled to fit and centred.
#pragma once

class CTaskThread;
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

// Prints the worker's current task (the PDF at filePath) on the worker's printer through spooler,
// as a job named CPrintTask::DocName with one page per PDF page. Sets the stage texts as it goes
// (refreshing the row), and on failure stage "失败" and the reason in detail (without a refresh:
// the caller refreshes). On success records the job with worker.SetJobId(). 1 when every page
// was sent, else 0.
int PrintPdf(CTaskThread& worker, Spooler& spooler);
