// Every request checks cupsLastError() right after the call, on the calling thread: libcups keeps
// its error (and its default server) per thread.
#include "spooler/CupsSpooler.h"

#include <cups/cups.h>

#include <cstdlib>

#include "spooler/CupsSpooler_p.h"

CupsSpooler::CupsSpooler(std::string server, std::shared_ptr<PrinterDeviceCache> devices)
    : m_devices(std::move(devices))
{
    // With no server given, take the scheduler and port libcups currently selects.
    if (server.empty()) {
        m_host = cupsServer();
        m_port = ippPort();
        return;
    }
    // "host:port", as CUPS_SERVER spells it; a domain socket path has no port.
    const size_t colon = server.rfind(':');
    // Split at the last colon only for a non-socket name with no ']' after that colon: "print:631"
    // gives host "print" and port 631, "[::1]:631" gives "[::1]" and 631, and "[::1]" stays whole.
    if (server[0] != '/' && colon != std::string::npos &&
        server.find(']', colon) == std::string::npos) {
        m_host = server.substr(0, colon);
        m_port = std::atoi(server.c_str() + colon + 1);
    } else {
        m_host = server;
    }
    // A plain host, or a port that atoi reads as 0 or less, falls back to ippPort().
    if (m_port <= 0)
        m_port = ippPort();
}

CupsSpooler::~CupsSpooler() = default;

http_t* CupsSpooler::connection()
{
    // The flag is still set when startDocument failed or finishDocument was never called, so the
    // half-sent request is dropped along with the old connection.
    if (m_inDocument) {
        m_http.reset();
        m_inDocument = false;
    }
    if (!m_http)
        m_http = connect();
    return m_http.get();
}

CupsSpooler::HttpPtr CupsSpooler::connect()
{
    // A blocking connection with a 30000 ms timeout and encryption as libcups is configured; the
    // error string is read right after the failed call, on this thread.
    HttpPtr http(httpConnect2(m_host.c_str(), m_port, nullptr, AF_UNSPEC, cupsEncryption(), 1,
                              30000, nullptr));
    if (!http)
        m_lastError = "cannot connect to the CUPS scheduler at " + serverName() + ": " +
                      cupsLastErrorString();
    return http;
}

std::string CupsSpooler::serverName() const
{
    // A host starting with '/' is a domain socket, so no port is appended.
    return !m_host.empty() && m_host[0] == '/' ? m_host : m_host + ":" + std::to_string(m_port);
}

std::string CupsSpooler::printerUri(const std::string& printer) const
{
    char uri[HTTP_MAX_URI];
    // The URI names localhost and m_port whatever m_host is; the request itself goes over the
    // connection to m_host.
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", m_port,
                     "/printers/%s", printer.c_str());
    return uri;
}

int CupsSpooler::fail(const std::string& action)
{
    m_lastError = "cannot " + action + " at " + serverName() + ": " + cupsLastErrorString();
    return 0;
}

std::string CupsSpooler::queueName(const std::string& printer)
{
    return "queue \"" + printer + "\"";
}

int CupsSpooler::printerNames(std::vector<std::string>& names, std::string& why)
{
    // Cleared first, so a failure never leaves an earlier list behind.
    names.clear();
    http_t* http = connection();
    if (!http) {
        why = m_lastError;
        return 0;
    }
    CArray<cups_dest_t, cupsFreeDests> dests;
    dests.setCount(cupsGetDests2(http, dests.out()));
    // A scheduler without queues answers "not found" ("No destinations added."): it answered.
    if (!requestSucceeded() && cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND) {
        fail("list the print queues");
        why = m_lastError;
        return 0;
    }
    // Instances are option sets of a queue, not printers of their own.
    for (int i = 0; i < dests.count(); ++i) {
        if (!dests[i].instance)
            names.emplace_back(dests[i].name);
    }
    return 1;
}

int CupsSpooler::createJob(const std::string& printer, const std::string& name,
                           const std::string& media, int& jobId)
{
    http_t* http = connection();
    // An empty printer fails before any request and leaves m_lastError as it was.
    if (!http || printer.empty())
        return 0;
    // A plain Create-Job: cupsCreateJob() would first look the queue up as a destination and may
    // then address the device behind the queue instead of the queue.
    ipp_t* request = ippNewRequest(IPP_OP_CREATE_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 printerUri(printer).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    // IPP names are UTF-8, as our texts are.
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, name.c_str());
    if (!media.empty()) {
        CArray<cups_option_t, cupsFreeOptions> options;
        // media goes in as a job-group attribute through the options encoder.
        options.setCount(cupsAddOption("media", media.c_str(), options.count(), options.out()));
        cupsEncodeOptions2(request, options.count(), options.data(), IPP_TAG_JOB);
    }
    IppPtr response(cupsDoRequest(http, request, "/"));
    if (!response || !requestSucceeded())
        return fail("create a job on " + queueName(printer));
    ipp_attribute_t* id = ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER);
    // Even a successful answer without a positive job-id is a failure; jobId is written only on
    // success.
    if (!id || ippGetInteger(id, 0) <= 0) {
        m_lastError =
            "the scheduler at " + serverName() + " created no job on " + queueName(printer);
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
    // The last argument 1 marks this as the job's only document; only HTTP_STATUS_CONTINUE means
    // the body may now be streamed.
    const http_status_t status =
        cupsStartDocument(http, printer.c_str(), jobId, name.c_str(), format.c_str(), 1);
    if (status != HTTP_STATUS_CONTINUE) {
        m_inDocument = true;  // whatever was started is dropped with the connection
        return fail("start the document of job " + std::to_string(jobId) + " on " +
                    queueName(printer));
    }
    // From here the connection carries the open document: writeDocument and finishDocument use
    // m_http directly, and any call going through connection() drops it first.
    m_inDocument = true;
    return 1;
}

int CupsSpooler::writeDocument(const void* data, size_t size)
{
    // Refuses unless the flag is set and a connection is held; a zero size succeeds without
    // writing.
    if (!m_inDocument || !m_http)
        return 0;
    if (size == 0)
        return 1;
    if (cupsWriteRequestData(m_http.get(), static_cast<const char*>(data), size) !=
        HTTP_STATUS_CONTINUE)
        return fail("send the document");
    return 1;
}

int CupsSpooler::finishDocument(const std::string& printer)
{
    if (!m_inDocument || !m_http)
        return 0;
    const ipp_status_t status = cupsFinishDocument(m_http.get(), printer.c_str());
    m_inDocument = false;
    // Statuses above IPP_STATUS_OK_CONFLICTING are errors; the connection is dropped, and since
    // the flag is already cleared, the next call connects anew.
    if (status > IPP_STATUS_OK_CONFLICTING) {
        m_http.reset();
        return fail("finish the document on " + queueName(printer));
    }
    return 1;
}

int CupsSpooler::cancelJob(const std::string& printer, int jobId)
{
    http_t* http = connection();
    if (!http)
        return 0;
    // A purge argument of 0 cancels the job without purging it; only error statuses count as
    // failure.
    if (cupsCancelJob2(http, printer.c_str(), jobId, 0) > IPP_STATUS_OK_CONFLICTING)
        return fail("cancel job " + std::to_string(jobId) + " on " + queueName(printer));
    return 1;
}
