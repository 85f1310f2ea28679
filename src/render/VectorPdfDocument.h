// A PDF of placed pages for a printer that takes PDF itself: pages are drawn with cairo onto A4
// and keep their text and drawings as vectors; the file goes to its sink as cairo writes it.
#pragma once

#include <cairo.h>

#include "spooler/DocumentSink.h"
#include "util/CHandle.h"

class VectorPdfDocument {
public:
    explicit VectorPdfDocument(DocumentSink& sink);
    ~VectorPdfDocument();
    VectorPdfDocument(const VectorPdfDocument&) = delete;
    VectorPdfDocument& operator=(const VectorPdfDocument&) = delete;

    // Where the current page is drawn, in points from A4's top-left corner; null after finish().
    cairo_t* page() const { return m_cr.get(); }
    // Each returns 1 on success and 0 once anything failed, the sink's write included.
    int endPage();
    // Ends the file.
    int finish();

private:
    bool ok() const;

    DocumentSink& m_sink;
    bool m_writeFailed = false;
    CHandle<cairo_surface_t, cairo_surface_destroy> m_surface;
    CHandle<cairo_t, cairo_destroy> m_cr;
};
