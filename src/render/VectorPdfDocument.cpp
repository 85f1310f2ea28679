/*
 * Builds an A4 PDF on a cairo PDF surface whose bytes reach the sink as cairo writes them. endPage
 * emits the drawn page, and finish drops the context before finishing the surface, which writes
 * the file's end.
 */
#include "render/VectorPdfDocument.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include "spooler/PrintSizes.h"

VectorPdfDocument::VectorPdfDocument(DocumentSink& sink) : m_sink(sink)
{
    auto write = [](void* closure, const unsigned char* data, unsigned int length) {
        auto* self = static_cast<VectorPdfDocument*>(closure);
        // Once a write has failed, later ones return an error without reaching the sink.
        if (self->m_writeFailed || !self->m_sink.writeDocument(data, length)) {
            self->m_writeFailed = true;
            return CAIRO_STATUS_WRITE_ERROR;
        }
        return CAIRO_STATUS_SUCCESS;
    };
    m_surface.reset(cairo_pdf_surface_create_for_stream(write, this, kA4WidthPt, kA4HeightPt));
    m_cr.reset(cairo_create(m_surface.get()));
}

VectorPdfDocument::~VectorPdfDocument() = default;

bool VectorPdfDocument::ok() const
{
    // After finish m_cr is null, so only the write flag and surface status count.
    return !m_writeFailed && (!m_cr || cairo_status(m_cr.get()) == CAIRO_STATUS_SUCCESS) &&
           cairo_surface_status(m_surface.get()) == CAIRO_STATUS_SUCCESS;
}

int VectorPdfDocument::endPage()
{
    cairo_show_page(m_cr.get());
    return ok() ? 1 : 0;
}

int VectorPdfDocument::finish()
{
    m_cr.reset();
    cairo_surface_finish(m_surface.get());
    return ok() ? 1 : 0;
}
