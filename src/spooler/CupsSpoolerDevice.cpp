// CupsSpooler: what the printer behind a queue takes, from the queue's attributes and its PPD.
#include <cups/cups.h>
#include <cups/ppd.h>
#include <cups/raster.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "spooler/CupsSpooler.h"
#include "spooler/CupsSpooler_p.h"
#include "spooler/PrintFormat.h"
#include "spooler/PrintSizes.h"
#include "spooler/PrinterDeviceCache.h"
#include "util/CHandle.h"

// The PPD interface is marked deprecated, yet CUPS 2.x queues still describe their printer and
// driver in a PPD, and nothing else says what a classic driver reads.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

int dotsPerInch(int value, ipp_res_t units)
{
    return units == IPP_RES_PER_CM ? static_cast<int>(std::lround(value * 2.54)) : value;
}

int intMember(ipp_t* collection, const char* name)
{
    ipp_attribute_t* attr = ippFindAttribute(collection, name, IPP_TAG_INTEGER);
    return attr ? ippGetInteger(attr, 0) : 0;
}

// The finer of the two resolutions a PPD's Resolution choice names ("300dpi", "360x180dpi");
// 0 for a choice that names none.
int resolutionDpi(const char* choice)
{
    int x = 0;
    int y = 0;
    const int read = std::sscanf(choice, "%dx%d", &x, &y);
    return read < 1 ? 0 : std::max(x, read == 2 ? y : x);
}

// ppdClose through a function of this file, which the deprecation pragma above covers.
void closePpd(ppd_file_t* ppd)
{
    ppdClose(ppd);
}

// A PPD fetched into a temporary file, removed when done.
class PpdFile {
public:
    PpdFile() = default;
    ~PpdFile()
    {
        if (path[0])
            unlink(path);
    }
    PpdFile(const PpdFile&) = delete;
    PpdFile& operator=(const PpdFile&) = delete;

    char path[1024] = "";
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
        if (!size || intMember(size, "x-dimension") != kA4WidthHmm ||
            intMember(size, "y-dimension") != kA4HeightHmm)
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
                                              "multiple-operation-time-out",
                                              "output-bin-default",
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
        return fail("read the settings of " + queueName(printer));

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
    // CUPS reports its MultipleOperationTimeout here, for every queue alike.
    if (ipp_attribute_t* limit =
            ippFindAttribute(response.get(), "multiple-operation-time-out", IPP_TAG_INTEGER))
        result.multipleOperationTimeOut = ippGetInteger(limit, 0);
    result.pwgRasterTypes = keywords(response.get(), "pwg-raster-document-type-supported");
    result.pwgRasterDpi =
        squareResolutions(response.get(), "pwg-raster-document-resolution-supported");
    for (const std::string& keyword : keywords(response.get(), "urf-supported")) {
        if (keyword == "W8" || keyword == "SRGB24")
            result.urfTypes.push_back(keyword);
    }
    result.urfDpi = urfResolutions(keywords(response.get(), "urf-supported"));
    // The queue's own page-delivery-supported cannot say whether the printer puts a face-up pile
    // in order itself: CUPS lists reverse-order for every queue, its filters being able to reverse
    // what they convert. The queue's description (below) can; a queue without one has the bin.
    for (const std::string& bin : keywords(response.get(), "output-bin-default"))
        result.lastPageFirst = bin.rfind("face-up", 0) == 0;
    // What could not be read this time is asked again next time, not kept for good.
    const bool known = readPpd(printer, result);
    device = result;
    if (m_devices && known)
        m_devices->store(printer, result);
    return 1;
}

// The queue lists every format CUPS can convert from; what reaches the printer untouched is what
// the PPD's filters pass through ("-"), and a classic driver is the program its filter line runs
// on CUPS raster.
bool CupsSpooler::readPpd(const std::string& printer, PrinterDevice& device)
{
    // A raw queue answers 404; after an error answer libcups opens the connection anew at the
    // next request.
    http_t* http = connection();
    if (!http)
        return false;
    PpdFile file;
    time_t modified = 0;
    const http_status_t status =
        cupsGetPPD3(http, printer.c_str(), &modified, file.path, sizeof(file.path));
    if (status == HTTP_STATUS_NOT_FOUND)
        return true;  // a raw queue: nothing is known of the printer
    if (status != HTTP_STATUS_OK)
        return false;
    CHandle<ppd_file_t, closePpd> ppd(ppdOpenFile(file.path));
    if (!ppd)
        return false;

    // The order CUPS's filters send a document in for lp: Reverse for a face-up tray, unless the
    // printer stacks last to first itself (CUPS weighs both when it describes a driverless
    // printer, from its output tray).
    if (ppd_attr_t* order = ppdFindAttr(ppd.get(), "DefaultOutputOrder", nullptr);
        order && order->value) {
        if (std::strcmp(order->value, "Reverse") == 0)
            device.lastPageFirst = true;
        else if (std::strcmp(order->value, "Normal") == 0)
            device.lastPageFirst = false;
    }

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
        return true;

    // The driver's page: A4 at the queue's own default resolution, the one lp prints at (a driver
    // is tuned to it, and a finer one only multiplies the bytes); a default above kMaxPrintDpi
    // gives way to the finest choice up to it.
    ppdMarkDefaults(ppd.get());
    ppdMarkOption(ppd.get(), "PageSize", "A4");
    const ppd_choice_t* marked = ppdFindMarkedChoice(ppd.get(), "Resolution");
    if (ppd_option_t* resolution = ppdFindOption(ppd.get(), "Resolution");
        resolution && (!marked || resolutionDpi(marked->choice) > kMaxPrintDpi)) {
        int best = 0;
        std::string bestChoice;
        for (int i = 0; i < resolution->num_choices; ++i) {
            const int dpi = resolutionDpi(resolution->choices[i].choice);
            if (dpi > best && dpi <= kMaxPrintDpi) {
                best = dpi;
                bestChoice = resolution->choices[i].choice;
            }
        }
        if (!bestChoice.empty())
            ppdMarkOption(ppd.get(), "Resolution", bestChoice.c_str());
    }
    cups_page_header2_t header;
    if (cupsRasterInterpretPPD(&header, ppd.get(), 0, nullptr, nullptr) != 0 ||
        std::strcmp(header.cupsPageSizeName, "A4") != 0)
        return true;  // a driver without A4: the spooler converts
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
    return true;
}
