// CupsSpooler: what the scheduler says of a queue's jobs, all of them or one by its id, with the
// reasons the printer behind the queue gives.
#include <cups/cups.h>

#include <cstring>
#include <iterator>

#include "spooler/CupsSpooler.h"
#include "spooler/CupsSpooler_p.h"

namespace {

// True when any value of the attribute starts with prefix. Keyword suffixes such as "-error" or
// "-report" therefore still match; a null attribute gives false.
bool hasReasonPrefix(ipp_attribute_t* reasons, const char* prefix)
{
    const size_t length = std::strlen(prefix);
    for (int i = 0; reasons && i < ippGetCount(reasons); ++i) {
        const char* reason = ippGetString(reasons, i, nullptr);
        if (reason && std::strncmp(reason, prefix, length) == 0)
            return true;
    }
    return false;
}

bool isOffline(ipp_attribute_t* reasons)
{
    return hasReasonPrefix(reasons, "offline");
}

// What the network backends say while the printer does not answer; the state reasons then stay
// "none", so the message is all there is.
bool saysUnavailable(ipp_attribute_t* message)
{
    // Only the first value of the message is checked; a missing attribute or value gives false.
    const char* text = message ? ippGetString(message, 0, nullptr) : nullptr;
    return text && std::strstr(text, "may not exist or is unavailable") != nullptr;
}

bool isPaperOut(ipp_attribute_t* reasons)
{
    // Matching by prefix covers forms like "media-empty-error" and "media-needed-warning".
    return hasReasonPrefix(reasons, "media-empty") || hasReasonPrefix(reasons, "media-needed");
}

// Pending and any value not listed here both fall to Pending.
SpoolerJob::State jobStateOf(int ippState)
{
    switch (ippState) {
        case IPP_JSTATE_HELD:
            return SpoolerJob::State::Held;
        case IPP_JSTATE_PROCESSING:
            return SpoolerJob::State::Processing;
        case IPP_JSTATE_STOPPED:
            return SpoolerJob::State::Stopped;
        case IPP_JSTATE_CANCELED:
            return SpoolerJob::State::Canceled;
        case IPP_JSTATE_ABORTED:
            return SpoolerJob::State::Aborted;
        case IPP_JSTATE_COMPLETED:
            return SpoolerJob::State::Completed;
        default:
            return SpoolerJob::State::Pending;
    }
}

// Shared by Get-Jobs and Get-Job-Attributes; readJobAttribute handles each name listed.
const char* const kJobAttributes[] = {"job-id",
                                      "job-name",
                                      "job-state",
                                      "job-state-reasons",
                                      "job-printer-state-reasons",
                                      "job-printer-state-message",
                                      "time-at-processing"};

// One attribute of a job's group into job.
void readJobAttribute(ipp_attribute_t* attr, SpoolerJob& job)
{
    const char* name = ippGetName(attr);
    // The tag checks leave the default id or state when the value has another tag, an out-of-band
    // one for example.
    if (!std::strcmp(name, "job-id") && ippGetValueTag(attr) == IPP_TAG_INTEGER) {
        job.id = ippGetInteger(attr, 0);
    } else if (!std::strcmp(name, "job-name")) {
        if (const char* text = ippGetString(attr, 0, nullptr))
            job.name = text;
    } else if (!std::strcmp(name, "job-state") && ippGetValueTag(attr) == IPP_TAG_ENUM) {
        job.state = jobStateOf(ippGetInteger(attr, 0));
    } else if (!std::strcmp(name, "job-state-reasons")) {
        // "none" is left out, so a job with no reasons has an empty list. Values are appended, so
        // each job must start from a fresh SpoolerJob.
        job.heldForAuthentication = hasReasonPrefix(attr, "cups-held-for-authentication");
        for (int i = 0; i < ippGetCount(attr); ++i) {
            const char* reason = ippGetString(attr, i, nullptr);
            if (reason && std::strcmp(reason, "none") != 0)
                job.stateReasons.emplace_back(reason);
        }
    } else if (!std::strcmp(name, "time-at-processing")) {
        // Out-of-band "no-value" until the scheduler starts the job.
        job.neverStarted = ippGetValueTag(attr) == IPP_TAG_NOVALUE;
    } else if (!std::strcmp(name, "job-printer-state-reasons")) {
        // This is ORed because the message attribute, read in whichever order the response gives,
        // may already have set offline. paperOut and connecting come from this attribute alone, so
        // they are simply assigned.
        job.offline = job.offline || isOffline(attr);
        job.paperOut = isPaperOut(attr);
        job.connecting = hasReasonPrefix(attr, "connecting-to-device");
    } else if (!std::strcmp(name, "job-printer-state-message")) {
        job.offline = job.offline || saysUnavailable(attr);
    }
}

// What the printer shows now: it stands for jobs stopped without reasons of their own.
struct PrinterNow {
    bool offline = false;
    bool paperOut = false;
    bool connecting = false;
    // The queue state that printerState and findJob hand back.
    SpoolerQueue queue;

    // Only ever adds the printer's flags to the job's own and never clears one.
    void addTo(SpoolerJob& job) const
    {
        job.offline = job.offline || offline;
        job.paperOut = job.paperOut || paperOut;
        job.connecting = job.connecting || connecting;
    }
};

// The printer's state by its uri; false with libcups' error when it could not be read.
bool readPrinterNow(http_t* http, const std::string& uri, PrinterNow& now)
{
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    static const char* const kAttributes[] = {"printer-state", "printer-state-reasons",
                                              "printer-state-message", "queued-job-count",
                                              "printer-is-accepting-jobs"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(kAttributes)), nullptr, kAttributes);
    // IppPtr deletes the response at scope exit, on every return path.
    IppPtr response(cupsDoRequest(http, request, "/"));
    // requestSucceeded reads cupsLastError, so it must come straight after cupsDoRequest, before
    // any other libcups call.
    if (!response || !requestSucceeded())
        return false;
    ipp_t* printer = response.get();
    ipp_attribute_t* reasons = ippFindAttribute(printer, "printer-state-reasons", IPP_TAG_KEYWORD);
    // Offline comes either from the reasons or from the backend's message, because network
    // backends leave the reasons at "none".
    now.offline = isOffline(reasons) ||
                  saysUnavailable(ippFindAttribute(printer, "printer-state-message", IPP_TAG_TEXT));
    now.paperOut = isPaperOut(reasons);
    now.queue.reasons.clear();
    for (int i = 0; reasons && i < ippGetCount(reasons); ++i) {
        const char* reason = ippGetString(reasons, i, nullptr);
        if (reason && std::strcmp(reason, "none") != 0)
            now.queue.reasons.emplace_back(reason);
    }
    now.connecting = hasReasonPrefix(reasons, "connecting-to-device");
    ipp_attribute_t* state = ippFindAttribute(printer, "printer-state", IPP_TAG_ENUM);
    // A missing state counts as not stopped.
    now.queue.stopped = state && ippGetInteger(state, 0) == IPP_PSTATE_STOPPED;
    ipp_attribute_t* accepting =
        ippFindAttribute(printer, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
    // A missing attribute counts as accepting.
    now.queue.acceptingJobs = !accepting || ippGetBoolean(accepting, 0);
    ipp_attribute_t* queued = ippFindAttribute(printer, "queued-job-count", IPP_TAG_INTEGER);
    now.queue.queuedJobs = queued ? ippGetInteger(queued, 0) : 0;
    return true;
}

}  // namespace

// Returns 1 with jobs replaced on success. It returns 0 with jobs untouched when there is no
// connection or no printer name, and otherwise what fail returns. The printer is read first so
// that its flags can be folded into each job.
int CupsSpooler::jobs(const std::string& printer, std::vector<SpoolerJob>& jobs)
{
    http_t* http = connection();
    if (!http || printer.empty())
        return 0;
    const std::string uri = printerUri(printer);
    PrinterNow now;
    if (!readPrinterNow(http, uri, now))
        return fail("read the state of " + queueName(printer));

    // which-jobs=all: the history keeps the outcome of jobs that have left the queue.
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(kJobAttributes)), nullptr, kJobAttributes);
    IppPtr response(cupsDoRequest(http, request, "/"));
    if (!response || !requestSucceeded())
        return fail("read the jobs of " + queueName(printer));

    // Jobs are built here so that the caller's vector is replaced only on success.
    std::vector<SpoolerJob> result;
    SpoolerJob job;
    bool inJob = false;
    // Closes the current job: it is kept only if at least one of its attributes was read and it
    // has a positive id. The job is then reset for the next group.
    auto finishJob = [&] {
        if (inJob && job.id > 0) {
            now.addTo(job);
            result.push_back(job);
        }
        job = SpoolerJob();
        inJob = false;
    };
    for (ipp_attribute_t* attr = ippFirstAttribute(response.get()); attr;
         attr = ippNextAttribute(response.get())) {
        // Attributes outside a job group, and the unnamed separators between groups, end the job
        // being read. For operation attributes, job A, a separator, then job B, A is kept at the
        // separator and B by the final call below.
        if (ippGetGroupTag(attr) != IPP_TAG_JOB || !ippGetName(attr)) {
            finishJob();
            continue;
        }
        inJob = true;
        readJobAttribute(attr, job);
    }
    // The last job has no separator after it.
    finishJob();
    jobs = std::move(result);
    return 1;
}

int CupsSpooler::printerState(const std::string& printer, SpoolerQueue& queue)
{
    http_t* http = connection();
    if (!http || printer.empty())
        return 0;
    PrinterNow now;
    if (!readPrinterNow(http, printerUri(printer), now)) {
        // A scheduler that went away leaves this connection dead: the next look starts afresh.
        fail("read the state of " + queueName(printer));
        // Dropping the connection makes the next connection() call start afresh rather than reuse
        // a dead one.
        m_http.reset();
        return 0;
    }
    // The queue is moved out of the local PrinterNow, which is not used again.
    queue = std::move(now.queue);
    return 1;
}

JobLookup CupsSpooler::findJob(const std::string& printer, int jobId, SpoolerJob& job,
                               SpoolerQueue& queue)
{
    http_t* http = connection();
    // No job id of zero or below is ever looked up.
    if (!http || printer.empty() || jobId <= 0)
        return JobLookup::Unreadable;
    // A scheduler that went away (restarted, say) leaves this connection dead: the next look
    // starts on a new one.
    auto unreadable = [&] {
        fail("read job " + std::to_string(jobId) + " of " + queueName(printer));
        m_http.reset();
        return JobLookup::Unreadable;
    };
    const std::string uri = printerUri(printer);
    PrinterNow now;
    // The printer is read first so that even a NotFound answer can return its queue.
    if (!readPrinterNow(http, uri, now))
        return unreadable();

    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(kJobAttributes)), nullptr, kJobAttributes);
    IppPtr response(cupsDoRequest(http, request, "/"));
    // Tested before the response, since not-found is told by the status whether or not a response
    // came back. The connection is kept because the scheduler did answer.
    if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) {
        // Gone from the history too, or lost with a scheduler that stopped before saving it.
        queue = now.queue;
        return JobLookup::NotFound;
    }
    if (!response || !requestSucceeded())
        return unreadable();

    SpoolerJob found;
    for (ipp_attribute_t* attr = ippFirstAttribute(response.get()); attr;
         attr = ippNextAttribute(response.get())) {
        // Only named attributes of the job group are read, straight into a fresh SpoolerJob.
        if (ippGetGroupTag(attr) == IPP_TAG_JOB && ippGetName(attr))
            readJobAttribute(attr, found);
    }
    // A response without job-id leaves found.id at 0, so asking for 42 reports "answered for job
    // 0". This path sets m_lastError directly and keeps the connection.
    if (found.id != jobId) {
        m_lastError = "the scheduler at " + serverName() + " answered for job " +
                      std::to_string(found.id) + " when asked for job " + std::to_string(jobId) +
                      " of " + queueName(printer);
        return JobLookup::Unreadable;
    }
    // The printer's flags are folded in before the job is moved out.
    now.addTo(found);
    job = std::move(found);
    queue = now.queue;
    return JobLookup::Found;
}
