// Every request checks cupsLastError() right after the call, on the calling thread: libcups keeps
// its error (and its default server) per thread.
#include "printers/CupsSpooler.h"

#include <cups/cups.h>

#include <cstring>

#include "printers/CupsSpooler_p.h"
#include "util/CodePage.h"

namespace {

// Frees the destination list from cupsGetDests2, with its count, on every return path of the
// function that fills it.
struct Dests {
    int count = 0;
    cups_dest_t* dests = nullptr;
    ~Dests() { cupsFreeDests(count, dests); }
};

// The same for an option list built with cupsAddOption.
struct Options {
    int count = 0;
    cups_option_t* options = nullptr;
    ~Options() { cupsFreeOptions(count, options); }
};

// True when any value of the reasons attribute begins with prefix, so suffixed forms such as
// "offline-report" or "media-empty-error" match too; a null attribute gives false.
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
    // Only the first value of the message is checked.
    const char* text = message ? ippGetString(message, 0, nullptr) : nullptr;
    return text && std::strstr(text, "may not exist or is unavailable") != nullptr;
}

bool isPaperOut(ipp_attribute_t* reasons)
{
    // "media-needed" counts as paper out just as "media-empty" does.
    return hasReasonPrefix(reasons, "media-empty") || hasReasonPrefix(reasons, "media-needed");
}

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
            // IPP pending, and any value not listed above, both map to Pending.
            return SpoolerJob::State::Pending;
    }
}

}  // namespace

void CupsSpooler::HttpClose::operator()(http_t* http) const
{
    httpClose(http);
}

CupsSpooler::CupsSpooler(std::string server, std::shared_ptr<PrinterDeviceCache> devices)
    : m_devices(std::move(devices))
{
    // With no server given, the host and port are the ones libcups uses by default on this thread.
    if (server.empty()) {
        m_host = cupsServer();
        m_port = ippPort();
        return;
    }
    // "host:port", as CUPS_SERVER spells it; a domain socket path has no port.
    const size_t colon = server.rfind(':');
    // Examples: "print.local:631" gives host print.local and port 631; "/run/cups/cups.sock"
    // starts with '/' and stays whole; "[::1]" has its last colon before the ']' and stays whole;
    // "[::1]:631" splits at the colon after ']'.
    if (server[0] != '/' && colon != std::string::npos &&
        server.find(']', colon) == std::string::npos) {
        m_host = server.substr(0, colon);
        m_port = std::atoi(server.c_str() + colon + 1);
    } else {
        m_host = server;
    }
    // atoi gives 0 for a port such as "host:abc" or "host:", which then falls back to the default
    // IPP port.
    if (m_port <= 0)
        m_port = ippPort();
}

CupsSpooler::~CupsSpooler() = default;

http_t* CupsSpooler::connection()
{
    // A document that was started but never finished leaves its request open on this connection,
    // so any other call drops that connection and reconnects.
    if (m_inDocument) {
        m_http.reset();
        m_inDocument = false;
    }
    // Connects lazily; after a failure m_http stays null, and each later call tries again.
    if (!m_http)
        m_http = connect();
    return m_http.get();
}

CupsSpooler::HttpPtr CupsSpooler::connect()
{
    // A blocking connect with a 30000 ms timeout, over any address family.
    HttpPtr http(httpConnect2(m_host.c_str(), m_port, nullptr, AF_UNSPEC, cupsEncryption(), 1,
                              30000, nullptr));
    if (!http)
        m_lastError =
            "cannot connect to the CUPS scheduler at " + m_host + ":" + std::to_string(m_port);
    return http;
}

std::string CupsSpooler::printerUri(const std::string& printer) const
{
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", m_port,
                     "/printers/%s", printer.c_str());
    return uri;
}

int CupsSpooler::fail()
{
    // Reads the last error of this thread, so it must run on the thread that made the failed
    // request, before that thread makes another.
    m_lastError = cupsLastErrorString();
    return 0;
}

std::vector<std::string> CupsSpooler::printerNames()
{
    std::vector<std::string> names;
    http_t* http = connection();
    if (!http)
        return names;
    Dests dests;
    dests.count = cupsGetDests2(http, &dests.dests);
    if (!requestSucceeded()) {
        fail();
        return names;
    }
    // Instances are option sets of a queue, not printers of their own.
    for (int i = 0; i < dests.count; ++i) {
        if (!dests.dests[i].instance)
            names.emplace_back(dests.dests[i].name);
    }
    return names;
}

int CupsSpooler::openPrinter(const std::string& printer)
{
    http_t* http = connection();
    if (!http || printer.empty())
        return 0;
    // Proves the queue exists and answers by asking for at most one job's id; only the status
    // matters, and the response is discarded.
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 printerUri(printer).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "limit", 1);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "job-id");
    IppPtr response(cupsDoRequest(http, request, "/"));
    if (!response || !requestSucceeded())
        return fail();
    return 1;
}

int CupsSpooler::createJob(const std::string& printer, const std::string& name,
                           const std::string& media, int& jobId)
{
    http_t* http = connection();
    if (!http || printer.empty())
        return 0;
    // A plain Create-Job: cupsCreateJob() would first look the queue up as a destination and may
    // then address the device behind the queue instead of the queue.
    ipp_t* request = ippNewRequest(IPP_OP_CREATE_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 printerUri(printer).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    // The scheduler takes names in UTF-8; our texts are in the locale's character set.
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr,
                 AnsiToUtf8(name).c_str());
    // Media is the only job option sent; an empty media leaves the printer's default.
    if (!media.empty()) {
        Options options;
        options.count = cupsAddOption("media", media.c_str(), options.count, &options.options);
        cupsEncodeOptions2(request, options.count, options.options, IPP_TAG_JOB);
    }
    IppPtr response(cupsDoRequest(http, request, "/"));
    if (!response || !requestSucceeded())
        return fail();
    ipp_attribute_t* id = ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER);
    // A successful reply without a positive job-id still fails, with a message of its own instead
    // of the scheduler's.
    if (!id || ippGetInteger(id, 0) <= 0) {
        m_lastError = "the scheduler created no job";
        return 0;
    }
    jobId = ippGetInteger(id, 0);
    return 1;
}

int CupsSpooler::startDocument(const std::string& printer, int jobId, const std::string& name,
                               const std::string& format)
{
    http_t* http = connection();
    if (!http)
        return 0;
    // The trailing 1 marks this as the job's last document.
    const http_status_t status = cupsStartDocument(http, printer.c_str(), jobId,
                                                   AnsiToUtf8(name).c_str(), format.c_str(), 1);
    if (status != HTTP_STATUS_CONTINUE) {
        m_inDocument = true;  // whatever was started is dropped with the connection
        return fail();
    }
    // From here until finishDocument, connection() would drop this connection, so writes and the
    // finish use m_http directly.
    m_inDocument = true;
    return 1;
}

int CupsSpooler::writeDocument(const void* data, size_t size)
{
    // Nothing is written without a started document, or after the connection was dropped.
    if (!m_inDocument || !m_http)
        return 0;
    // An empty piece succeeds without touching the connection.
    if (size == 0)
        return 1;
    if (cupsWriteRequestData(m_http.get(), static_cast<const char*>(data), size) !=
        HTTP_STATUS_CONTINUE)
        return fail();
    return 1;
}

int CupsSpooler::finishDocument(const std::string& printer)
{
    if (!m_inDocument || !m_http)
        return 0;
    const ipp_status_t status = cupsFinishDocument(m_http.get(), printer.c_str());
    // The document state is cleared whatever the answer, and the connection is kept only on
    // success. Statuses up to OK_CONFLICTING are successes; anything higher is an error.
    m_inDocument = false;
    if (status > IPP_STATUS_OK_CONFLICTING) {
        m_http.reset();
        return fail();
    }
    return 1;
}

int CupsSpooler::cancelJob(const std::string& printer, int jobId)
{
    http_t* http = connection();
    if (!http)
        return 0;
    // The 0 cancels the job without purging it from the history.
    if (cupsCancelJob2(http, printer.c_str(), jobId, 0) > IPP_STATUS_OK_CONFLICTING)
        return fail();
    return 1;
}

int CupsSpooler::jobs(const std::string& printer, std::vector<SpoolerJob>& jobs)
{
    http_t* http = connection();
    if (!http || printer.empty())
        return 0;
    const std::string uri = printerUri(printer);

    // The printer's reasons now, for jobs stopped without reasons of their own.
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    static const char* const kPrinterAttributes[] = {"printer-state-reasons",
                                                     "printer-state-message"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(kPrinterAttributes)), nullptr, kPrinterAttributes);
    // cupsDoRequest takes the request, so the same variable can be reused for the second query
    // below.
    IppPtr printerResponse(cupsDoRequest(http, request, "/"));
    if (!printerResponse || !requestSucceeded())
        return fail();
    ipp_attribute_t* printerReasons =
        ippFindAttribute(printerResponse.get(), "printer-state-reasons", IPP_TAG_KEYWORD);
    const bool unreachable = saysUnavailable(
        ippFindAttribute(printerResponse.get(), "printer-state-message", IPP_TAG_TEXT));
    // These printer-level facts are gathered once and folded into every job at finishJob.
    const bool connecting = hasReasonPrefix(printerReasons, "connecting-to-device");

    // which-jobs=all: the history keeps the outcome of jobs that have left the queue.
    static const char* const kAttributes[] = {"job-id", "job-name", "job-state",
                                              "job-printer-state-reasons",
                                              "job-printer-state-message"};
    request = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(kAttributes)), nullptr, kAttributes);
    IppPtr response(cupsDoRequest(http, request, "/"));
    if (!response || !requestSucceeded())
        return fail();

    std::vector<SpoolerJob> result;
    SpoolerJob job;
    bool inJob = false;
    // A nameless attribute, or one from another group, closes the current job; only groups that
    // held a positive job-id are kept.
    auto finishJob = [&] {
        if (inJob && job.id > 0) {
            // The printer's flags are ORed into each job, so every job of an offline or
            // unreachable printer is marked offline, whatever its own reasons say.
            job.offline = job.offline || isOffline(printerReasons) || unreachable;
            job.paperOut = job.paperOut || isPaperOut(printerReasons);
            job.connecting = job.connecting || connecting;
            result.push_back(job);
        }
        job = SpoolerJob();
        inJob = false;
    };
    for (ipp_attribute_t* attr = ippFirstAttribute(response.get()); attr;
         attr = ippNextAttribute(response.get())) {
        const char* name = ippGetName(attr);
        if (ippGetGroupTag(attr) != IPP_TAG_JOB || !name) {
            finishJob();
            continue;
        }
        inJob = true;
        if (!std::strcmp(name, "job-id") && ippGetValueTag(attr) == IPP_TAG_INTEGER) {
            job.id = ippGetInteger(attr, 0);
        } else if (!std::strcmp(name, "job-name")) {
            if (const char* text = ippGetString(attr, 0, nullptr))
                job.name = Utf8ToAnsi(text);
        } else if (!std::strcmp(name, "job-state") && ippGetValueTag(attr) == IPP_TAG_ENUM) {
            job.state = jobStateOf(ippGetInteger(attr, 0));
        } else if (!std::strcmp(name, "job-printer-state-reasons")) {
            job.offline = job.offline || isOffline(attr);
            // paperOut and connecting take the job's own reasons as they stand, while offline
            // keeps any earlier value; the printer's flags are still ORed in at finishJob.
            job.paperOut = isPaperOut(attr);
            job.connecting = hasReasonPrefix(attr, "connecting-to-device");
        } else if (!std::strcmp(name, "job-printer-state-message")) {
            // The job's message can show an unreachable printer even when its reasons say "none".
            job.offline = job.offline || saysUnavailable(attr);
        }
    }
    // Closes the last job, which no later group follows.
    finishJob();
    // jobs is replaced only on success; every failure path above leaves the caller's vector as it
    // was.
    jobs = std::move(result);
    return 1;
}
