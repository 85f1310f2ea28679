// Printing a downloaded PDF on the worker's printer as one spooler job, on A4 portrait at the
// printer's resolution, each page scaled to fit and centred. The worker reads what the printer
// takes and plans the pages; a converter (the renderer process) turns the document into the
// printer's bytes, which the worker sends to the job as they come, or, for a document too long to
// stream within the spooler's own time limit, once all have come (DocumentSpool.h). The job is
// cancelled whenever its document does not arrive whole.
#pragma once

#include <string>

#include "print/DocumentSpool.h"
#include "print/PrintProgress.h"
#include "spooler/PrintPlan.h"

class DocumentConverter;
class Spooler;

// How a print went, beyond the task's result.
struct PrintOutcome : PrintResult {
    // The failure may come from the printer (or from what was learnt of it) rather than from the
    // document: the next print reads the printer again.
    bool printerInQuestion = false;
    // The log line (PrintResult::log) names the document, the queue, what failed and why, what
    // became of the job, and what the renderer said.
    // The form the pages went in (the printer's raster or PDF) and, when it is not the printer's
    // own, why: a driver asking for a raster we do not write gets PDF for the scheduler to render.
    std::string format;
    std::string fallbackReason;
    int pages = 0;  // of the document, once the renderer has counted them
    long rendererPeakRssKb = 0;
};

// Prints the PDF at filePath on printer through spooler, as a job named docName with one page per
// PDF page, converted by converter. Reports its stages through progress as it goes (refreshing
// the row), the job as soon as it exists, and on failure stage "失败" and the reason as detail
// (without a refresh: the caller refreshes). success with the job's id when every page was sent.
// A document spool wants (by its page count against the spooler's limit) is rendered whole into
// a spool file before its job is made; one whose spool file cannot be written fails whole, with
// no job made.
PrintOutcome PrintPdf(const std::string& filePath, const std::string& printer,
                      const std::string& docName, Spooler& spooler,
                      const DocumentConverter& converter, PrintProgress& progress,
                      const SpoolRule& spool = {});
