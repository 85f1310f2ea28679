// Turning a downloaded PDF into the bytes its printer takes, as the worker planned it: the
// renderer's whole work. It knows no printer and no spooler; its output goes wherever it is told.
#pragma once

#include <string>

#include "spooler/DocumentSink.h"
#include "spooler/PrintPlan.h"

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
    // Without saying (it died, ran past a limit, was stopped); never ConvertPdf's own end.
    Failed,
};

// Renders every page of the PDF at document into out in the planned form, each page scaled to fit
// the plan's area and centred; a page that cannot be loaded or placed is blank.
ConvertEnd ConvertPdf(const std::string& document, const PrintPlan& plan, ConvertOutput& out);
