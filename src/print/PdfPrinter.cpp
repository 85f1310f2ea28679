// Pages are rendered straight into the device raster, one band of rows at a time, at the scale of
// their final placement (BandRenderer): a page never exists as a whole bitmap. A printer that
// takes PDF gets the same placement drawn as vectors.
#include "print/PdfPrinter.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "print/BandRenderer.h"
#include "printers/CPrinterHelp.h"
#include "printers/PageStream.h"
#include "printers/PrintFormat.h"
#include "printers/VectorPdfDocument.h"

namespace {

constexpr int kMarginPx = 20;

PrintResult fail(PrintProgress& progress, const char* detail, int jobId = 0)
{
    progress.SetStage("失败", detail);
    return {0, detail, jobId};
}

// Margins in hundredths of a millimetre to whole pixels at dpi.
int marginPixels(int margin, int dpi)
{
    return static_cast<int>(static_cast<long long>(margin) * dpi / 2540);
}

}  // namespace

namespace {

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

PrintResult PrintPdf(const std::string& filePath, const std::string& printer,
                     const std::string& docName, Spooler& spooler, PrintProgress& progress)
{
    const auto stage = [&](const std::string& text) {
        progress.SetStage(text);
        progress.Refresh();
    };
    stage("准备打印");

    // This call's own settings: renderers of other printers never share them.
    PrinterDevice device;
    if (!GetPrinterDevice(spooler, printer, device))
        return fail(progress, "打印设备打开失败");

    // A4 portrait whatever the queue's default media, in the form the printer takes; the
    // printable area is what the printer leaves of A4, its origin the area's top-left corner. A
    // driver's raster is that area already.
    const PrintFormat format = ChoosePrintFormat(device);
    const PageGeometry& page = format.geometry;
    const bool whole = format.printableAreaOnly();
    const int originX = whole ? 0 : marginPixels(device.leftMargin, page.xDpi);
    const int originY = whole ? 0 : marginPixels(device.topMargin, page.yDpi);
    const int width = page.width - originX -
                      (whole ? 0 : marginPixels(device.rightMargin, page.xDpi)) - 2 * kMarginPx;
    const int height = page.height - originY -
                       (whole ? 0 : marginPixels(device.bottomMargin, page.yDpi)) - 2 * kMarginPx;

    stage("正在解析文档");
    BandRenderer renderer(page, originX, originY);
    if (!renderer.open(filePath))
        return fail(progress, "文件解析失败");
    const int pageCount = renderer.pageCount();
    if (pageCount < 1)
        return fail(progress, "文件解析为空页");
    stage(std::to_string(pageCount) + "页文档准备打印");
    if (format.kind != PrintFormat::Kind::None && (page.width <= 0 || width < 1 || height < 1))
        return fail(progress, "设备参数获取异常");

    int jobId = 0;
    if (format.kind == PrintFormat::Kind::None ||
        !spooler.createJob(printer, docName, kA4Media, jobId))
        return fail(progress, "打印DC创建失败");
    // A job whose document did not arrive whole would be held by the spooler for good.
    auto abandon = [&] {
        spooler.cancelJob(printer, jobId);
        return fail(progress, "关联打印机异常");
    };
    if (!spooler.startDocument(printer, jobId, docName, format.format))
        return abandon();

    // A printer taking PDF gets the placed pages as vectors: a page of text stays kilobytes.
    std::unique_ptr<VectorPdfDocument> vector;
    std::unique_ptr<PageStream> stream;
    if (format.kind == PrintFormat::Kind::VectorPdf)
        vector = std::make_unique<VectorPdfDocument>(spooler);
    else
        stream = MakePageStream(format, spooler, pageCount);
    if (!vector && !stream)
        return abandon();
    renderer.setContentChecks(format.pageColourMatters(), format.pagePicturesMatter());

    // A face-up tray piles the first sheet at the bottom, so such a printer gets the pages last to
    // first and the pile reads from page 1, as CUPS orders them for lp. Only what reaches the
    // printer as sent is ours to order: a document CUPS converts or filters (a PDF, or what the
    // queue takes without its printer) is put in the queue's order by CUPS, as any lp job is.
    const bool ownOrder = format.kind == PrintFormat::Kind::OwnRaster ||
                          format.kind == PrintFormat::Kind::DriverRaster;
    const bool reverse = ownOrder && device.lastPageFirst;
    for (int sent = 0; sent < pageCount; ++sent) {
        // The stage names the document's page, whichever goes first.
        const int i = reverse ? pageCount - 1 - sent : sent;
        stage("正在打印" + std::to_string(i) + "页");
        double pageWidth = 0;
        double pageHeight = 0;
        renderer.pageSize(i, pageWidth, pageHeight);
        // A page that cannot be loaded or placed prints blank; the next page follows.
        const PagePlacement place = PlacePage(pageWidth, pageHeight, width, height);
        if (vector) {
            renderer.drawPage(vector->page(), i, place, 72.0 / page.xDpi);
            if (!vector->endPage())
                return abandon();
        } else if (!renderer.sendPage(*stream, i, place)) {
            return abandon();
        }
    }
    if ((vector ? !vector->finish() : !stream->finish()) || !spooler.finishDocument(printer))
        return abandon();

    stage("打印数据已发送到设备");
    return {1, {}, jobId};
}
