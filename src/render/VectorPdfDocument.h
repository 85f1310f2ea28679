// A PDF of placed pages for a printer that takes PDF itself: pages are drawn with cairo onto A4
// and keep their text and drawings as vectors; the file goes to its sink as cairo writes it.
#pragma once

#include <memory>

#include "spooler/DocumentSink.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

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
    struct SurfaceDestroy {
        void operator()(cairo_surface_t* surface) const;
    };
    struct CairoDestroy {
        void operator()(cairo_t* cr) const;
    };
    bool ok() const;

    DocumentSink& m_sink;
    bool m_writeFailed = false;
    std::unique_ptr<cairo_surface_t, SurfaceDestroy> m_surface;
    std::unique_ptr<cairo_t, CairoDestroy> m_cr;
};
