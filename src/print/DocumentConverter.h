// How the worker has a document converted for its printer, without knowing where the conversion
// runs: RenderChild runs it in a child process of its own.
#pragma once

#include <string>

#include "render/protocol/ConvertOutput.h"
#include "spooler/PrintPlan.h"

// What the worker hears while a document is converted. The conversion's own calls (ConvertOutput)
// come in order: pageCount, then pageStarted and the document's bytes.
class ConvertListener : public ConvertOutput {
public:
    // Asked every few tenths of a second: true ends the conversion at once.
    virtual bool stopRequested() = 0;
};

struct ConvertOutcome {
    // How the conversion ended by its own account; Failed also when the listener refused what it
    // sent. Done comes only after the listener took the page count and every byte.
    ConvertEnd end = ConvertEnd::Failed;
    // Failed: what ended it (a limit, a signal, the worker's stop), for the print log.
    std::string failure;
    // What the converter said on its error output, for the print log.
    std::string messages;
    long peakRssKb = 0;  // the converter's peak resident memory, where it ran apart
};

class DocumentConverter {
public:
    virtual ~DocumentConverter() = default;
    // Converts the PDF at document as plan says, telling listener as it goes. May be called from
    // several threads at once.
    virtual ConvertOutcome convert(const std::string& document, const PrintPlan& plan,
                                   ConvertListener& listener) const = 0;
};
