// The agent's whole contact with the print spooler, behind one small interface so that printing
// and job watching run against a fake in unit tests. The real implementation is CupsSpooler; it is
// not shared between threads: every worker owns one (and so its own connection).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "spooler/DocumentSink.h"

// What the spooler reports of a queue and of the printer behind it (nothing filled in).
struct PrinterDevice {
    // The queue's default resolution in dots per inch; 0 when the queue names none.
    int xDpi = 0;
    int yDpi = 0;
    // Unprintable margins of A4 as the printer reports them (of the queue's default media when it
    // reports none for A4), in hundredths of a millimetre; all 0 when neither is named.
    int leftMargin = 0;
    int topMargin = 0;
    int rightMargin = 0;
    int bottomMargin = 0;
    std::vector<std::string> documentFormats;  // MIME types the queue accepts (it may convert)
    // Seconds the spooler gives a job's document to arrive whole once the job is made (IPP's
    // multiple-operation-time-out, CUPS's MultipleOperationTimeout); 0 when it does not say.
    int multipleOperationTimeOut = 0;
    // The printer stacks its sheets so that the first page sent ends at the bottom of the pile (a
    // face-up tray): a document reads from page 1 only when it is sent last page first, which is
    // what CUPS's own filters do for a document they convert for such a queue.
    bool lastPageFirst = false;

    // What the printer itself takes, passed through by the spooler unchanged.
    std::vector<std::string> printerFormats;  // of image/pwg-raster, image/urf, application/pdf
    std::vector<std::string> pwgRasterTypes;  // "black_1", "sgray_8", "srgb_8", ...
    std::vector<int> pwgRasterDpi;            // square resolutions
    std::vector<std::string> urfTypes;        // "W8", "SRGB24", ...
    std::vector<int> urfDpi;
    // A classic driver queue: the CUPS raster page header (libcups' cups_page_header2_t, as
    // bytes) its PPD gives A4 at the queue's default resolution (at the finest up to 600 dpi when
    // the default is finer); empty otherwise.
    std::string driverHeader;
};

// The spooler's own view of one job.
struct SpoolerJob {
    enum class State { Pending, Held, Processing, Stopped, Canceled, Aborted, Completed };

    int id = 0;
    std::string name;  // the job's document name as given at submission; empty when hidden
    State state = State::Pending;
    // Reasons of the printer's state that went with the job (or that the printer shows now).
    // Offline also when the printer cannot be reached: its backend says it is unavailable.
    bool offline = false;
    bool paperOut = false;
    bool connecting = false;  // the backend is still trying to reach the printer
    // Held until someone signs in for it: the queue asks for credentials the spooler lacks.
    bool heldForAuthentication = false;
    // The spooler never began to process the job (no time-at-processing): whatever ended it, the
    // printer never saw it.
    bool neverStarted = false;
    // The job's job-state-reasons keywords as the spooler gives them, "none" left out.
    std::vector<std::string> stateReasons{};

    // Still in the printer's queue, as opposed to the spooler's history of finished jobs.
    bool active() const
    {
        return state == State::Pending || state == State::Held || state == State::Processing ||
               state == State::Stopped;
    }
};

// A printer's queue as a whole, as the job wait needs it.
struct SpoolerQueue {
    // Paused (cupsdisable) or stopped on an error: no waiting job starts until it is resumed.
    bool stopped = false;
    bool acceptingJobs = true;
    int queuedJobs = 0;  // jobs still in the queue: pending, held or printing
    // What the printer says of itself: its printer-state-reasons keywords, as the spooler has
    // them ("media-empty-error", "toner-low-warning", ...), "none" left out.
    std::vector<std::string> reasons;

    bool paused() const { return stopped || !acceptingJobs; }
};

// How asking the spooler for one job went.
enum class JobLookup {
    Found,
    NotFound,    // the spooler knows no such job (not even in its history)
    Unreadable,  // the spooler could not be asked, or refused
};

// Job jobId among jobs, and what they say of their queue (its jobs only); see Spooler::findJob.
inline JobLookup findJobIn(const std::vector<SpoolerJob>& jobs, int jobId, SpoolerJob& job,
                           SpoolerQueue& queue)
{
    SpoolerQueue seen;
    const SpoolerJob* found = nullptr;
    for (const SpoolerJob& each : jobs) {
        seen.queuedJobs += each.active() ? 1 : 0;
        if (each.id == jobId)
            found = &each;
    }
    queue = seen;
    if (!found)
        return JobLookup::NotFound;
    job = *found;
    return JobLookup::Found;
}

// A spooler job's open document is where a document goes (DocumentSink::writeDocument).
class Spooler : public DocumentSink {
public:
    // Every printer the spooler offers, in the spooler's order, into names: 1 when the spooler
    // answered, names empty when it has no printer; 0 when it cannot be asked (names empty, and
    // why says what stood in the way, in the spooler's words).
    virtual int printerNames(std::vector<std::string>& names, std::string& why) = 0;
    // 1 and the queue's settings, or 0 with device unchanged.
    virtual int printerDevice(const std::string& printer, PrinterDevice& device) = 0;

    // 1 and the state of the printer's queue (its reasons, paused or not, the jobs it holds), or
    // 0 with queue unchanged when the spooler cannot be asked.
    virtual int printerState(const std::string& /*printer*/, SpoolerQueue& /*queue*/) { return 0; }

    // A job holds one document, sent in pieces: createJob, startDocument, writeDocument any number
    // of times, finishDocument. Each returns 1 on success and 0 on failure. A job whose document
    // failed stays on the spooler (held) until cancelJob; cancelJob also works right after a
    // failed write.
    virtual int createJob(const std::string& printer, const std::string& name,
                          const std::string& media, int& jobId) = 0;
    virtual int startDocument(const std::string& printer, int jobId, const std::string& name,
                              const std::string& format) = 0;
    virtual int finishDocument(const std::string& printer) = 0;
    // A job the spooler has finished (completed, cancelled or aborted) stays as it is: cancelling
    // it fails.
    virtual int cancelJob(const std::string& printer, int jobId) = 0;

    // Every job the spooler knows of the printer, queued or finished, in the spooler's order.
    // 1 when read, else 0 (jobs then unchanged).
    virtual int jobs(const std::string& printer, std::vector<SpoolerJob>& jobs) = 0;

    // The job jobId of the printer and the state of the printer's queue. Found fills in both,
    // NotFound only the queue; Unreadable leaves both unchanged. The spooler is asked for that one
    // job, not for the queue's whole history. This fallback reads every job through jobs() and
    // knows nothing of the queue beyond its jobs.
    virtual JobLookup findJob(const std::string& printer, int jobId, SpoolerJob& job,
                              SpoolerQueue& queue)
    {
        std::vector<SpoolerJob> all;
        if (!jobs(printer, all))
            return JobLookup::Unreadable;
        return findJobIn(all, jobId, job, queue);
    }
};
