// Every request checks cupsLastError() right after the call, on the calling thread: libcups keeps
// its error (and its default server) per thread.
#include "printers/CupsSpooler.h"

#include <cups/cups.h>
#include <cups/ppd.h>
#include <cups/raster.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "printers/PrintFormat.h"
#include "printers/PrinterDeviceCache.h"
#include "util/CodePage.h"

// The PPD interface is marked deprecated, yet CUPS 2.x queues still describe their printer and
// driver in a PPD, and nothing else says what a classic driver reads.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

struct IppDelete {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using IppPtr = std::unique_ptr<ipp_t, IppDelete>;

struct Dests {
    int count = 0;
    cups_dest_t* dests = nullptr;
    ~Dests() { cupsFreeDests(count, dests); }
};

struct Options {
    int count = 0;
    cups_option_t* options = nullptr;
    ~Options() { cupsFreeOptions(count, options); }
};

bool requestSucceeded()
{
    return cupsLastError() <= IPP_STATUS_OK_CONFLICTING;
}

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
    const char* text = message ? ippGetString(message, 0, nullptr) : nullptr;
    return text && std::strstr(text, "may not exist or is unavailable") != nullptr;
}

bool isPaperOut(ipp_attribute_t* reasons)
{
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
            return SpoolerJob::State::Pending;
    }
}

int dotsPerInch(int value, ipp_res_t units)
{
    return units == IPP_RES_PER_CM ? static_cast<int>(std::lround(value * 2.54)) : value;
}

int intMember(ipp_t* collection, const char* name)
{
    ipp_attribute_t* attr = ippFindAttribute(collection, name, IPP_TAG_INTEGER);
    return attr ? ippGetInteger(attr, 0) : 0;
}

struct PpdClose {
    void operator()(ppd_file_t* ppd) const { ppdClose(ppd); }
};

// A PPD fetched into a temporary file, removed when done.
struct PpdFile {
    char path[1024] = "";
    ~PpdFile()
    {
        if (path[0])
            unlink(path);
    }
};

std::vector<std::string> keywords(ipp_t* response, const char* name)
{
    std::vector<std::string> values;
    ipp_attribute_t* attr = ippFindAttribute(response, name, IPP_TAG_ZERO);
    for (int i = 0; attr && i < ippGetCount(attr); ++i) {
        if (const char* value = ippGetString(attr, i, nullptr))
            values.emplace_back(value);
    }
    return values;
}

// Square resolutions of a resolution attribute.
std::vector<int> squareResolutions(ipp_t* response, const char* name)
{
    std::vector<int> dpis;
    ipp_attribute_t* attr = ippFindAttribute(response, name, IPP_TAG_RESOLUTION);
    for (int i = 0; attr && i < ippGetCount(attr); ++i) {
        int y = 0;
        ipp_res_t units = IPP_RES_PER_INCH;
        const int x = ippGetResolution(attr, i, &y, &units);
        if (x == y)
            dpis.push_back(dotsPerInch(x, units));
    }
    return dpis;
}

// Apple raster lists its resolutions as one keyword: "RS300-600".
std::vector<int> urfResolutions(const std::vector<std::string>& urf)
{
    std::vector<int> dpis;
    for (const std::string& keyword : urf) {
        if (keyword.rfind("RS", 0) != 0)
            continue;
        std::stringstream list(keyword.substr(2));
        std::string dpi;
        while (std::getline(list, dpi, '-'))
            dpis.push_back(std::atoi(dpi.c_str()));
    }
    return dpis;
}

// The margins of A4 in the printer's media list: the entry that leaves the most unprintable
// (an A4 listed borderless as well leaves nothing, and not every sheet can be).
bool a4Margins(ipp_t* response, PrinterDevice& device)
{
    ipp_attribute_t* database =
        ippFindAttribute(response, "media-col-database", IPP_TAG_BEGIN_COLLECTION);
    bool found = false;
    int widest = -1;
    for (int i = 0; database && i < ippGetCount(database); ++i) {
        ipp_t* col = ippGetCollection(database, i);
        ipp_attribute_t* sizeAttr = ippFindAttribute(col, "media-size", IPP_TAG_BEGIN_COLLECTION);
        ipp_t* size = sizeAttr ? ippGetCollection(sizeAttr, 0) : nullptr;
        if (!size || intMember(size, "x-dimension") != 21000 ||
            intMember(size, "y-dimension") != 29700)
            continue;
        const int left = intMember(col, "media-left-margin");
        const int top = intMember(col, "media-top-margin");
        const int right = intMember(col, "media-right-margin");
        const int bottom = intMember(col, "media-bottom-margin");
        if (left + top + right + bottom > widest) {
            widest = left + top + right + bottom;
            device.leftMargin = left;
            device.topMargin = top;
            device.rightMargin = right;
            device.bottomMargin = bottom;
            found = true;
        }
    }
    return found;
}

}  // namespace

void CupsSpooler::HttpClose::operator()(http_t* http) const
{
    httpClose(http);
}

CupsSpooler::CupsSpooler(std::string server, std::shared_ptr<PrinterDeviceCache> devices)
    : m_devices(std::move(devices))
{
    if (server.empty()) {
        m_host = cupsServer();
        m_port = ippPort();
        return;
    }
    // "host:port", as CUPS_SERVER spells it; a domain socket path has no port.
    const size_t colon = server.rfind(':');
    if (server[0] != '/' && colon != std::string::npos &&
        server.find(']', colon) == std::string::npos) {
        m_host = server.substr(0, colon);
        m_port = std::atoi(server.c_str() + colon + 1);
    } else {
        m_host = server;
    }
    if (m_port <= 0)
        m_port = ippPort();
}

CupsSpooler::~CupsSpooler() = default;

http_t* CupsSpooler::connection()
{
    if (m_inDocument) {
        m_http.reset();
        m_inDocument = false;
    }
    if (!m_http) {
        m_http.reset(httpConnect2(m_host.c_str(), m_port, nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                  30000, nullptr));
        if (!m_http)
            m_lastError =
                "cannot connect to the CUPS scheduler at " + m_host + ":" + std::to_string(m_port);
    }
    return m_http.get();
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

int CupsSpooler::printerDevice(const std::string& printer, PrinterDevice& device)
{
    if (m_devices && m_devices->find(printer, device))
        return 1;
    http_t* http = connection();
    if (!http || printer.empty())
        return 0;
    static const char* const kAttributes[] = {"document-format-supported",
                                              "media-col-default",
                                              "media-col-database",
                                              "printer-resolution-default",
                                              "pwg-raster-document-type-supported",
                                              "pwg-raster-document-resolution-supported",
                                              "urf-supported"};
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 printerUri(printer).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(kAttributes)), nullptr, kAttributes);
    IppPtr response(cupsDoRequest(http, request, "/"));
    if (!response || !requestSucceeded())
        return fail();

    PrinterDevice result;
    if (ipp_attribute_t* res =
            ippFindAttribute(response.get(), "printer-resolution-default", IPP_TAG_RESOLUTION)) {
        int y = 0;
        ipp_res_t units = IPP_RES_PER_INCH;
        const int x = ippGetResolution(res, 0, &y, &units);
        result.xDpi = dotsPerInch(x, units);
        result.yDpi = dotsPerInch(y, units);
    }
    // Every job is on A4: its own margins count, the default media's only when A4 is not listed.
    if (!a4Margins(response.get(), result)) {
        if (ipp_attribute_t* media =
                ippFindAttribute(response.get(), "media-col-default", IPP_TAG_BEGIN_COLLECTION)) {
            ipp_t* col = ippGetCollection(media, 0);
            result.leftMargin = intMember(col, "media-left-margin");
            result.topMargin = intMember(col, "media-top-margin");
            result.rightMargin = intMember(col, "media-right-margin");
            result.bottomMargin = intMember(col, "media-bottom-margin");
        }
    }
    result.documentFormats = keywords(response.get(), "document-format-supported");
    result.pwgRasterTypes = keywords(response.get(), "pwg-raster-document-type-supported");
    result.pwgRasterDpi =
        squareResolutions(response.get(), "pwg-raster-document-resolution-supported");
    for (const std::string& keyword : keywords(response.get(), "urf-supported")) {
        if (keyword == "W8" || keyword == "SRGB24")
            result.urfTypes.push_back(keyword);
    }
    result.urfDpi = urfResolutions(keywords(response.get(), "urf-supported"));
    readPpd(printer, result);
    device = result;
    if (m_devices)
        m_devices->store(printer, result);
    return 1;
}

// The queue lists every format CUPS can convert from; what reaches the printer untouched is what
// the PPD's filters pass through ("-"), and a classic driver is the program its filter line runs
// on CUPS raster.
void CupsSpooler::readPpd(const std::string& printer, PrinterDevice& device)
{
    http_t* http = connection();
    if (!http)
        return;
    PpdFile file;
    time_t modified = 0;
    if (cupsGetPPD3(http, printer.c_str(), &modified, file.path, sizeof(file.path)) !=
        HTTP_STATUS_OK)
        return;  // a raw queue: nothing is known of the printer
    std::unique_ptr<ppd_file_t, PpdClose> ppd(ppdOpenFile(file.path));
    if (!ppd)
        return;

    bool driver = false;
    for (ppd_attr_t* attr = ppdFindAttr(ppd.get(), "cupsFilter2", nullptr); attr;
         attr = ppdFindNextAttr(ppd.get(), "cupsFilter2", nullptr)) {
        // "source destination cost program"
        std::stringstream line(attr->value ? attr->value : "");
        std::string source, destination, cost, program;
        line >> source >> destination >> cost >> program;
        if (program == "-") {
            if (destination == kPwgRasterFormat || destination == kAppleRasterFormat ||
                destination == kPdfFormat)
                device.printerFormats.push_back(destination);
        } else if (source == kCupsRasterFormat) {
            driver = true;
        }
    }
    for (ppd_attr_t* attr = ppdFindAttr(ppd.get(), "cupsFilter", nullptr); attr;
         attr = ppdFindNextAttr(ppd.get(), "cupsFilter", nullptr)) {
        // "source cost program"
        std::stringstream line(attr->value ? attr->value : "");
        std::string source, cost, program;
        line >> source >> cost >> program;
        if (source == kCupsRasterFormat && program != "-")
            driver = true;
    }
    if (!driver || !device.printerFormats.empty())
        return;

    // The driver's page: A4 at the finest resolution it offers up to 600 dpi.
    ppdMarkDefaults(ppd.get());
    ppdMarkOption(ppd.get(), "PageSize", "A4");
    int best = 0;
    std::string bestChoice;
    if (ppd_option_t* resolution = ppdFindOption(ppd.get(), "Resolution")) {
        for (int i = 0; i < resolution->num_choices; ++i) {
            const int dpi = std::atoi(resolution->choices[i].choice);
            if (dpi > best && dpi <= kMaxChosenDpi) {
                best = dpi;
                bestChoice = resolution->choices[i].choice;
            }
        }
    }
    if (!bestChoice.empty())
        ppdMarkOption(ppd.get(), "Resolution", bestChoice.c_str());
    cups_page_header2_t header;
    if (cupsRasterInterpretPPD(&header, ppd.get(), 0, nullptr, nullptr) != 0 ||
        std::strcmp(header.cupsPageSizeName, "A4") != 0)
        return;
    device.driverHeader.assign(reinterpret_cast<const char*>(&header), sizeof(header));
    // The driver's raster is the printable area; these are its margins.
    if (ppd_size_t* a4 = ppdPageSize(ppd.get(), "A4")) {
        auto hundredths = [](float points) {
            return static_cast<int>(std::lround(points * 2540.0 / 72.0));
        };
        device.leftMargin = hundredths(a4->left);
        device.bottomMargin = hundredths(a4->bottom);
        device.rightMargin = hundredths(a4->width - a4->right);
        device.topMargin = hundredths(a4->length - a4->top);
    }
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
    if (!media.empty()) {
        Options options;
        options.count = cupsAddOption("media", media.c_str(), options.count, &options.options);
        cupsEncodeOptions2(request, options.count, options.options, IPP_TAG_JOB);
    }
    IppPtr response(cupsDoRequest(http, request, "/"));
    if (!response || !requestSucceeded())
        return fail();
    ipp_attribute_t* id = ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER);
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
    const http_status_t status = cupsStartDocument(http, printer.c_str(), jobId,
                                                   AnsiToUtf8(name).c_str(), format.c_str(), 1);
    if (status != HTTP_STATUS_CONTINUE) {
        m_inDocument = true;  // whatever was started is dropped with the connection
        return fail();
    }
    m_inDocument = true;
    return 1;
}

int CupsSpooler::writeDocument(const void* data, size_t size)
{
    if (!m_inDocument || !m_http)
        return 0;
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
    IppPtr printerResponse(cupsDoRequest(http, request, "/"));
    if (!printerResponse || !requestSucceeded())
        return fail();
    ipp_attribute_t* printerReasons =
        ippFindAttribute(printerResponse.get(), "printer-state-reasons", IPP_TAG_KEYWORD);
    const bool unreachable = saysUnavailable(
        ippFindAttribute(printerResponse.get(), "printer-state-message", IPP_TAG_TEXT));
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
    auto finishJob = [&] {
        if (inJob && job.id > 0) {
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
            job.paperOut = isPaperOut(attr);
            job.connecting = hasReasonPrefix(attr, "connecting-to-device");
        } else if (!std::strcmp(name, "job-printer-state-message")) {
            job.offline = job.offline || saysUnavailable(attr);
        }
    }
    finishJob();
    jobs = std::move(result);
    return 1;
}
