// Pages are rendered straight into the device raster, one band of rows at a time, at the scale of
// their final placement (BandRenderer): a page never exists as a whole bitmap.
#include "print/PdfPrinter.h"

#include <memory>
#include <string>

#include "print/BandRenderer.h"
#include "printers/CPrinterHelp.h"
#include "printers/PageStream.h"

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

PagePlacement PlacePage(double pageWidth, double pageHeight, int width, int height)
{
    PagePlacement place;
    if (pageWidth <= 0 || pageHeight <= 0 || width < 1 || height < 1)
        return place;
    const double s = width / pageWidth;
    const int iw = static_cast<int>(pageWidth * s);
    const int ih = static_cast<int>(pageHeight * s);
    if (iw <= 0 || ih <= 0)
        return place;
    const double k = static_cast<double>(width) / height > static_cast<double>(iw) / ih
                         ? static_cast<double>(height) / ih
                         : static_cast<double>(width) / iw;
    place.width = static_cast<int>(iw * k);
    place.height = static_cast<int>(ih * k);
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

    // A4 portrait whatever the queue's default media; the printable area is what the queue's
    // default media leaves, its origin the area's top-left corner.
    const PageGeometry page = A4PageGeometry(device.xDpi, device.yDpi);
    const int originX = marginPixels(device.leftMargin, device.xDpi);
    const int originY = marginPixels(device.topMargin, device.yDpi);
    const int width =
        page.width - originX - marginPixels(device.rightMargin, device.xDpi) - 2 * kMarginPx;
    const int height =
        page.height - originY - marginPixels(device.bottomMargin, device.yDpi) - 2 * kMarginPx;

    stage("正在解析文档");
    BandRenderer renderer(page, originX, originY);
    if (!renderer.open(filePath))
        return fail(progress, "文件解析失败");
    const int pageCount = renderer.pageCount();
    if (pageCount < 1)
        return fail(progress, "文件解析为空页");
    stage(std::to_string(pageCount) + "页文档准备打印");
    if (page.width <= 0 || width < 1 || height < 1)
        return fail(progress, "设备参数获取异常");

    const std::string format = ChooseDocumentFormat(device.documentFormats);
    int jobId = 0;
    if (format.empty() || !spooler.createJob(printer, docName, kA4Media, jobId))
        return fail(progress, "打印DC创建失败");
    // A job whose document did not arrive whole would be held by the spooler for good.
    auto abandon = [&] {
        spooler.cancelJob(printer, jobId);
        return fail(progress, "关联打印机异常");
    };
    if (!spooler.startDocument(printer, jobId, docName, format))
        return abandon();
    std::unique_ptr<PageStream> stream =
        MakePageStream(format, spooler, device.xDpi, device.yDpi, pageCount);
    if (!stream)
        return abandon();

    for (int i = 0; i < pageCount; ++i) {
        stage("正在打印" + std::to_string(i) + "页");
        double pageWidth = 0;
        double pageHeight = 0;
        renderer.pageSize(i, pageWidth, pageHeight);
        // A page that cannot be loaded prints blank; the next page follows.
        if (!renderer.sendPage(*stream, i, PlacePage(pageWidth, pageHeight, width, height)))
            return abandon();
    }
    if (!stream->finish() || !spooler.finishDocument(printer))
        return abandon();

    stage("打印数据已发送到设备");
    return {1, {}, jobId};
}
