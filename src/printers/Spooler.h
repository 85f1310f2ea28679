// The agent's whole contact with the print spooler, behind one small interface so that printing
// and job watching run against a fake in unit tests. The real implementation is CupsSpooler; it is
// not shared between threads: every worker owns one (and so its own connection).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// What the spooler reports of a queue, as the queue itself states it (nothing filled in).
struct PrinterDevice {
    // The queue's default resolution in dots per inch; 0 when the queue names none.
    int xDpi = 0;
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
    std::string name;  // the job's document name as given at submission; empty when hidden
    State state = State::Pending;
    // Reasons of the printer's state that went with the job (or that the printer shows now).
    bool offline = false;
    bool paperOut = false;

    // Still in the printer's queue, as opposed to the spooler's history of finished jobs.
    bool active() const
    {
        return state == State::Pending || state == State::Held || state == State::Processing ||
               state == State::Stopped;
    }
};

class Spooler {
public:
    virtual ~Spooler() = default;

    // Every printer the spooler offers, in the spooler's order; empty when there is none or the
    // spooler cannot be asked.
    virtual std::vector<std::string> printerNames() = 0;
    // 1 when the printer exists and its jobs can be read, else 0.
    virtual int openPrinter(const std::string& printer) = 0;
    // 1 and the queue's settings, or 0 with device unchanged.
    virtual int printerDevice(const std::string& printer, PrinterDevice& device) = 0;

    // A job holds one document, sent in pieces: createJob, startDocument, writeDocument any number
    // of times, finishDocument. Each returns 1 on success and 0 on failure. A job whose document
    // failed stays on the spooler (held) until cancelJob; cancelJob also works right after a
    // failed write.
    virtual int createJob(const std::string& printer, const std::string& name,
                          const std::string& media, int& jobId) = 0;
    virtual int startDocument(const std::string& printer, int jobId, const std::string& name,
                              const std::string& format) = 0;
    virtual int writeDocument(const void* data, size_t size) = 0;
    virtual int finishDocument(const std::string& printer) = 0;
    virtual int cancelJob(const std::string& printer, int jobId) = 0;

    // Every job the spooler knows of the printer, queued or finished, in the spooler's order.
    // 1 when read, else 0 (jobs then unchanged).
    virtual int jobs(const std::string& printer, std::vector<SpoolerJob>& jobs) = 0;
};
