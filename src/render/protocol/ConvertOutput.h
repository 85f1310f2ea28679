// What a conversion tells whoever asked for it: where its bytes and its progress go, and how it
// ended. The renderer's conversion writes into it, and the worker's listener is one; the render
// protocol carries both between the two processes.
#pragma once

#include "spooler/DocumentSink.h"

// Where a conversion goes: the document's bytes, and how far it got.
class ConvertOutput : public DocumentSink {
public:
    // The document is open and has count pages (at least 1); its bytes come next. false ends the
    // conversion before any page is rendered.
    virtual bool pageCount(int count) = 0;
    // Page index (from 0, in the document's order) is being rendered now.
    virtual void pageStarted(int index) = 0;
};

// How a conversion ends.
enum class ConvertEnd {
    Done,        // every page sent and the document complete
    Unreadable,  // the file cannot be read as a PDF
    Empty,       // a PDF without pages
    Unwritable,  // the planned form cannot be written, or the output stopped taking it
    Undrawable,  // a page could not be drawn whole (what was sent of the document is not to print)
    // Without saying (it died, ran past a limit, was stopped); never ConvertPdf's own end.
    Failed,
};
