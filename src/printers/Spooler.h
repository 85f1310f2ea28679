// The agent's whole contact with the print spooler, behind one small interface so that the
// printing and job-watching logic runs against a fake in unit tests. The real implementation
// is CupsSpooler; each worker thread owns its own instance (and so its own connection).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// What the spooler reports of a queue: the device settings a renderer needs.
struct PrinterDevice {
    int xDpi = 0;  // the queue's default resolution, capped at 600 dpi
    int yDpi = 0;
    // Unprintable margins of the queue's default media, in hundredths of a millimetre; all 0 when
    // the queue names none (the whole page is printable).
    int leftMargin = 0;
    int topMargin = 0;
    int rightMargin = 0;
    int bottomMargin = 0;
    std::vector<std::string> documentFormats;  // MIME types the queue accepts
};

// The spooler's own view of one job.
struct SpoolerJob {
    enum class State { Pending, Held, Processing, Stopped, Canceled, Aborted, Completed };

    int id = 0;
    std::string name;  // the job's document name, as given at submission
    State state = State::Pending;
    bool active = false;  // still in the printer's queue (pending, held, processing or stopped)
};

// Reasons of the printer's state that the job status mapping cares about.
struct PrinterCondition {
    bool offline = false;
    bool paperOut = false;
};

class Spooler {
public:
    virtual ~Spooler() = default;

    // Every printer the spooler offers, in the spooler's order; empty when there is none or the
    // spooler cannot be asked.
    virtual std::vector<std::string> printerNames() = 0;
    // 1 when the printer exists and its jobs can be read, else 0.
    virtual int openPrinter(const std::string& printer) = 0;
    // 1 and the queue's device settings, or 0 with device unchanged.
    virtual int printerDevice(const std::string& printer, PrinterDevice& device) = 0;

    // One job holds one document, sent in pieces: createJob, startDocument, any number of
    // writeDocument, finishDocument. Every call returns 1 on success, 0 on failure; a job whose
    // document failed stays on the spooler until cancelJob.
    virtual int createJob(const std::string& printer, const std::string& name,
                          const std::string& media, int& jobId) = 0;
    virtual int startDocument(const std::string& printer, int jobId, const std::string& name,
                              const std::string& format) = 0;
    virtual int writeDocument(const void* data, size_t size) = 0;
    virtual int finishDocument(const std::string& printer) = 0;
    virtual int cancelJob(const std::string& printer, int jobId) = 0;

    // Every job the spooler still knows of the printer, queued or finished, in the spooler's
    // order, and the printer's condition. 1 when read, else 0.
    virtual int jobs(const std::string& printer, std::vector<SpoolerJob>& jobs,
                     PrinterCondition& condition) = 0;
};
