// The renderer's one call into the printing code: prints a document on a queue as it is printed
// in-process, and turns what that code reports into render lines.
#pragma once

#include <string>

#include "print/RenderProtocol.h"

class Spooler;
struct PrinterDevice;

// Where the render lines go.
class RenderReport {
public:
    virtual ~RenderReport() = default;
    virtual void send(const RenderEvent& event) = 0;
};

// Prints the PDF at document on queue through spooler as a job named jobName, reporting stages,
// page count, page starts and the job id as they happen, and the outcome with the final texts
// last. checkpoint runs at every stage, before every piece of the document goes to the spooler
// and before the outcome: it may end the process. 1 when every page was sent, else 0.
// device: what was learnt of the queue's printer before new connections were refused (null: the
// printing asks the spooler).
int RenderJob(const std::string& document, const std::string& queue, const std::string& jobName,
              Spooler& spooler, const PrinterDevice* device, RenderReport& report,
              void (*checkpoint)());
