// The document conversion run in the test's own process, on the worker's thread: what the renderer
// process runs, without the process, so that unit tests see every byte and fault at once.
#pragma once

#include "print/DocumentConverter.h"
#include "render/PdfConverter.h"

class InProcessConverter : public DocumentConverter {
public:
    ConvertOutcome convert(const std::string& document, const PrintPlan& plan,
                           ConvertListener& listener) const override
    {
        ConvertOutcome outcome;
        outcome.end = ConvertPdf(document, plan, listener);
        return outcome;
    }
};
