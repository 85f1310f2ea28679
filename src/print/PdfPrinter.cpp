// Pages are rendered straight into the device raster, one band of rows at a time, at the scale of
// their final placement: a page never exists as a whole bitmap, and the band is the only large
// buffer. Rows outside the page's placement are plain white and are not rendered at all.
#include "print/PdfPrinter.h"

#include <cairo.h>
#include <poppler.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "print/CTaskThread.h"
#include "printers/CPrinterHelp.h"
#include "printers/PageStream.h"

namespace {

constexpr int kMarginPx = 20;
// Rows per band: about 16 MB of band at any resolution.
constexpr size_t kBandBytes = 16u << 20;
constexpr int kRowsPerWrite = 32;

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct GFree {
    void operator()(gchar* text) const { g_free(text); }
};
struct CairoSurfaceDestroy {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct CairoDestroy {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};

using DocumentPtr = std::unique_ptr<PopplerDocument, GObjectUnref>;
using PagePtr = std::unique_ptr<PopplerPage, GObjectUnref>;
using SurfacePtr = std::unique_ptr<cairo_surface_t, CairoSurfaceDestroy>;

int fail(CPrintTask& task, const char* detail)
{
    task.stage = "失败";
    task.detail = detail;
    return 0;
}

DocumentPtr openDocument(const std::string& path)
{
    GError* rawError = nullptr;
    std::unique_ptr<gchar, GFree> uri(g_filename_to_uri(path.c_str(), nullptr, &rawError));
    std::unique_ptr<GError, GErrorFree> error(rawError);
    if (!uri)
        return nullptr;
    rawError = nullptr;
    DocumentPtr document(poppler_document_new_from_file(uri.get(), nullptr, &rawError));
    error.reset(rawError);
    return document;
}

// Margins in hundredths of a millimetre to whole pixels at dpi.
int marginPixels(int margin, int dpi)
{
    return static_cast<int>(static_cast<long long>(margin) * dpi / 2540);
}

// Sends one page, band by band.
class PageRenderer {
public:
    PageRenderer(PageStream& stream, int originX, int originY)
        : m_stream(stream), m_originX(originX), m_originY(originY)
    {
        const PageGeometry& g = stream.geometry();
        const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, g.width);
        m_bandRows = static_cast<int>(std::clamp<size_t>(kBandBytes / static_cast<size_t>(stride), 64, static_cast<size_t>(g.height)));
        m_band.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, g.width, m_bandRows));
        m_rows.resize(static_cast<size_t>(g.width) * 3 * kRowsPerWrite);
        m_white.assign(static_cast<size_t>(g.width) * 3 * kRowsPerWrite, 0xFF);
    }

    bool ready() const { return cairo_surface_status(m_band.get()) == CAIRO_STATUS_SUCCESS; }

    // page may be null: the page then stays blank.
    int sendPage(PopplerPage* page, double pageWidth, double pageHeight, const PagePlacement& place)
    {
        const PageGeometry& g = m_stream.geometry();
        if (!m_stream.beginPage())
            return 0;
        const bool drawn = page && !place.empty();
        const int top = m_originY + place.y;
        const int bottom = top + place.height;
        for (int bandTop = 0; bandTop < g.height; bandTop += m_bandRows) {
            const int rows = std::min(m_bandRows, g.height - bandTop);
            if (!drawn || bandTop >= bottom || bandTop + rows <= top) {
                if (!sendWhite(rows))
                    return 0;
                continue;
            }
            renderBand(page, pageWidth, pageHeight, place, bandTop);
            if (!sendBand(rows))
                return 0;
        }
        return m_stream.endPage();
    }

private:
    void renderBand(PopplerPage* page, double pageWidth, double pageHeight,
                    const PagePlacement& place, int bandTop)
    {
        cairo_surface_t* band = m_band.get();
        cairo_surface_flush(band);
        std::memset(cairo_image_surface_get_data(band), 0xFF,
                    static_cast<size_t>(cairo_image_surface_get_stride(band)) * m_bandRows);
        cairo_surface_mark_dirty(band);
        std::unique_ptr<cairo_t, CairoDestroy> cr(cairo_create(band));
        const double x = m_originX + place.x;
        const double y = m_originY + place.y - bandTop;
        cairo_rectangle(cr.get(), x, y, place.width, place.height);
        cairo_clip(cr.get());
        cairo_translate(cr.get(), x, y);
        cairo_scale(cr.get(), place.width / pageWidth, place.height / pageHeight);
        poppler_page_render_for_printing_with_options(page, cr.get(), POPPLER_PRINT_DOCUMENT);
        cr.reset();
        cairo_surface_flush(band);
    }

    int sendBand(int rows)
    {
        const PageGeometry& g = m_stream.geometry();
        const unsigned char* data = cairo_image_surface_get_data(m_band.get());
        const int stride = cairo_image_surface_get_stride(m_band.get());
        for (int row = 0; row < rows;) {
            const int count = std::min(kRowsPerWrite, rows - row);
            unsigned char* out = m_rows.data();
            for (int r = 0; r < count; ++r, ++row) {
                const auto* in = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(row) * stride);
                for (int x = 0; x < g.width; ++x) {
                    const uint32_t pixel = in[x];  // xRGB in native order
                    *out++ = static_cast<unsigned char>(pixel >> 16);
                    *out++ = static_cast<unsigned char>(pixel >> 8);
                    *out++ = static_cast<unsigned char>(pixel);
                }
            }
            if (!m_stream.writeRows(m_rows.data(), count))
                return 0;
        }
        return 1;
    }

    int sendWhite(int rows)
    {
        for (int row = 0; row < rows; row += kRowsPerWrite) {
            if (!m_stream.writeRows(m_white.data(), std::min(kRowsPerWrite, rows - row)))
                return 0;
        }
        return 1;
    }

    PageStream& m_stream;
    int m_originX;
    int m_originY;
    int m_bandRows = 0;
    SurfacePtr m_band;
    std::vector<unsigned char> m_rows;
    std::vector<unsigned char> m_white;
};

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

int PrintPdf(CTaskThread& worker, Spooler& spooler)
{
    CPrintTask& task = worker.CurrentTask();
    const std::string printer = worker.LocalName();
    task.stage = "准备打印";
    worker.Refresh();

    // This call's own settings: renderers of other printers never share them.
    PrinterDevice device;
    if (!GetPrinterDevice(spooler, printer, device))
        return fail(task, "打印设备打开失败");

    task.stage = "正在解析文档";
    worker.Refresh();
    DocumentPtr document = openDocument(task.filePath);
    if (!document)
        return fail(task, "文件解析失败");
    const int pageCount = poppler_document_get_n_pages(document.get());
    if (pageCount < 1)
        return fail(task, "文件解析为空页");
    task.stage = std::to_string(pageCount) + "页文档准备打印";
    worker.Refresh();

    // A4 portrait whatever the queue's default media; the printable area is what the queue's
    // default media leaves, the origin its top-left corner.
    const PageGeometry page = A4PageGeometry(device.xDpi, device.yDpi);
    const int originX = marginPixels(device.leftMargin, device.xDpi);
    const int originY = marginPixels(device.topMargin, device.yDpi);
    const int areaWidth = page.width - originX - marginPixels(device.rightMargin, device.xDpi);
    const int areaHeight = page.height - originY - marginPixels(device.bottomMargin, device.yDpi);
    const int width = areaWidth - 2 * kMarginPx;
    const int height = areaHeight - 2 * kMarginPx;
    if (page.width <= 0 || width < 1 || height < 1)
        return fail(task, "设备参数获取异常");

    const std::string format = ChooseDocumentFormat(device.documentFormats);
    int jobId = 0;
    if (format.empty() || !spooler.createJob(printer, task.DocName(), kA4Media, jobId))
        return fail(task, "打印DC创建失败");
    worker.SetJobId(jobId);
    // A job whose document did not arrive whole is held by the spooler for good: cancel it.
    auto abandon = [&] {
        spooler.cancelJob(printer, jobId);
        return fail(task, "关联打印机异常");
    };
    if (!spooler.startDocument(printer, jobId, task.DocName(), format))
        return abandon();
    std::unique_ptr<PageStream> stream = MakePageStream(format, spooler, device.xDpi, device.yDpi, pageCount);
    if (!stream)
        return abandon();
    PageRenderer renderer(*stream, originX, originY);
    if (!renderer.ready())
        return abandon();

    for (int i = 0; i < pageCount; ++i) {
        task.stage = "正在打印" + std::to_string(i) + "页";
        worker.Refresh();
        // A page that cannot be loaded prints blank; the next page follows.
        PagePtr pdfPage(poppler_document_get_page(document.get(), i));
        double pageWidth = 0;
        double pageHeight = 0;
        if (pdfPage)
            poppler_page_get_size(pdfPage.get(), &pageWidth, &pageHeight);
        const PagePlacement place = PlacePage(pageWidth, pageHeight, width, height);
        if (!renderer.sendPage(pdfPage.get(), pageWidth, pageHeight, place))
            return abandon();
    }
    if (!stream->finish() || !spooler.finishDocument(printer))
        return abandon();

    task.stage = "打印数据已发送到设备";
    worker.Refresh();
    return 1;
}
