// Pages are rendered straight into the device raster, one band of rows at a time, at the scale of
// their final placement (BandRenderer): a page never exists as a whole bitmap. A printer that
// takes PDF gets the same placement drawn as vectors.
#include "render/PdfConverter.h"

#include <memory>

#include "render/BandRenderer.h"
#include "render/PageStream.h"
#include "render/VectorPdfDocument.h"

ConvertEnd ConvertPdf(const std::string& document, const PrintPlan& plan, ConvertOutput& out,
                      std::string* why)
{
    const PrintFormat& format = plan.format;
    const PageGeometry& page = format.geometry;
    BandRenderer renderer(page, plan.originX, plan.originY);
    // A page printed with a hole in it must not pass for a printed page.
    auto undrawable = [&] {
        if (why)
            *why = renderer.drawFailure();
        return ConvertEnd::Undrawable;
    };
    if (!renderer.open(document))
        return ConvertEnd::Unreadable;
    const int pageCount = renderer.pageCount();
    if (pageCount < 1)
        return ConvertEnd::Empty;
    if (!out.pageCount(pageCount))
        return ConvertEnd::Unwritable;

    // A printer taking PDF gets the placed pages as vectors: a page of text stays kilobytes.
    std::unique_ptr<VectorPdfDocument> vector;
    std::unique_ptr<PageStream> stream;
    if (format.kind == PrintFormat::Kind::VectorPdf)
        vector = std::make_unique<VectorPdfDocument>(out);
    else
        stream = MakePageStream(format, out, pageCount);
    if ((!vector && !stream) || !plan.placeable())
        return ConvertEnd::Unwritable;
    renderer.setContentChecks(format.pageColourMatters(), format.pagePicturesMatter());

    for (int sent = 0; sent < pageCount; ++sent) {
        const int i = plan.lastPageFirst ? pageCount - 1 - sent : sent;
        out.pageStarted(i);
        double pageWidth = 0;
        double pageHeight = 0;
        renderer.pageSize(i, pageWidth, pageHeight);
        // A page that cannot be loaded or placed prints blank; the next page follows.
        const PagePlacement place = PlacePage(pageWidth, pageHeight, plan.width, plan.height);
        if (vector) {
            renderer.drawPage(vector->page(), i, place, 72.0 / page.xDpi);
            if (!renderer.drawFailure().empty())
                return undrawable();
            if (!vector->endPage())
                return ConvertEnd::Unwritable;
        } else if (!renderer.sendPage(*stream, i, place)) {
            return renderer.drawFailure().empty() ? ConvertEnd::Unwritable : undrawable();
        }
    }
    if (vector ? !vector->finish() : !stream->finish())
        return ConvertEnd::Unwritable;
    return ConvertEnd::Done;
}
