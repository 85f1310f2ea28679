// The printers the corpus of real documents is printed for (CorpusTest, and the print
// benchmark's count of pages printed wrong): PWG raster in grey, in colour and on one bit for line
// art beside grey (a monochrome IPP printer), the sample DeskJet driver's KCMY raster on one bit,
// the c2esp Kodak inkjet driver's CMY raster on eight bits, and a printer taking PDF; each at any
// resolution, planned as the worker plans it (PlanPrint). Drivers' PPDs come from the installed
// drivers through the scheduler's own driver tool, so no scheduler needs to run.
#pragma once

#include <cups/ppd.h>
#include <cups/raster.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "render/protocol/ConvertOutput.h"
#include "spooler/PrintFormat.h"
#include "spooler/PrintPlan.h"
#include "support/InkPage.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // the PPD interface, as CUPS 2 has it

enum class CorpusForm { Grey, Colour, Mono, Kcmy, Cmy, Vector };

struct CorpusFormCase {
    CorpusForm form;
    const char* name;
};

inline constexpr CorpusFormCase kCorpusForms[] = {
    {CorpusForm::Grey, "sgray_8"},         {CorpusForm::Colour, "srgb_8"},
    {CorpusForm::Mono, "black_1+sgray_8"}, {CorpusForm::Kcmy, "KCMY driver"},
    {CorpusForm::Cmy, "CMY driver"},       {CorpusForm::Vector, "vector PDF"},
};

// Unprintable margins an IPP printer commonly reports: 1/6 inch, in hundredths of a millimetre.
inline constexpr int kIppMargin = 423;

// The PPD of an installed driver, as the scheduler makes it from the driver's .drv file, with
// one more resolution: the one asked for, so that the driver's raster can be printed at any
// resolution (the coarse pass's 100 dpi is none of the drivers' own).
inline std::string DriverPpdAt(const std::string& uri, int dpi, const std::string& folder)
{
    const std::string path = folder + "/driver-" + std::to_string(dpi) + "-" +
                             std::to_string(std::hash<std::string>()(uri)) + ".ppd";
    const std::string command = "/usr/lib/cups/daemon/cups-driverd cat '" + uri + "' > '" +
                                path + ".orig' 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        return {};
    std::ifstream in(path + ".orig");
    std::ofstream out(path);
    bool added = false;
    for (std::string line; std::getline(in, line);) {
        out << line << '\n';
        // A copy of the driver's first resolution choice, at dpi: the same depth and row layout.
        const size_t hw = line.find("/HWResolution[");
        if (!added && line.rfind("*Resolution ", 0) == 0 && hw != std::string::npos) {
            const size_t end = line.find(']', hw);
            const size_t quote = line.find('"');
            if (end == std::string::npos || quote == std::string::npos)
                return {};
            out << "*Resolution orvo" << dpi << "/Corpus: " << line.substr(quote, hw - quote)
                << "/HWResolution[" << dpi << ' ' << dpi << line.substr(end) << '\n';
            added = true;
        }
    }
    return added && out ? path : std::string();
}

// The printer a form stands for, at dpi; folder holds the driver PPDs made for it.
inline PrinterDevice CorpusPrinter(CorpusForm form, int dpi, const std::string& folder)
{
    PrinterDevice device;
    device.leftMargin = device.topMargin = device.rightMargin = device.bottomMargin = kIppMargin;
    switch (form) {
        case CorpusForm::Grey:
        case CorpusForm::Colour:
        case CorpusForm::Mono:
            device.printerFormats = {kPwgRasterFormat};
            device.pwgRasterTypes = form == CorpusForm::Grey     ? std::vector<std::string>{"sgray_8"}
                                    : form == CorpusForm::Colour ? std::vector<std::string>{"srgb_8"}
                                                           : std::vector<std::string>{"black_1",
                                                                                      "sgray_8"};
            device.pwgRasterDpi = {dpi};
            return device;
        case CorpusForm::Vector:
            device.printerFormats = {kPdfFormat};
            device.documentFormats = {kPdfFormat};
            return device;
        case CorpusForm::Kcmy:
        case CorpusForm::Cmy:
            break;
    }
    // A driver's A4 page and margins, read as the spooler reads a queue's PPD.
    const std::string ppdPath = DriverPpdAt(form == CorpusForm::Kcmy ? "drv:///sample.drv/deskjet.ppd"
                                                             : "drv:///c2espC.drv/KESPC11x.ppd",
                                          dpi, folder);
    std::unique_ptr<ppd_file_t, void (*)(ppd_file_t*)> ppd(
        ppdPath.empty() ? nullptr : ppdOpenFile(ppdPath.c_str()), ppdClose);
    if (!ppd)
        return device;
    ppdMarkDefaults(ppd.get());
    ppdMarkOption(ppd.get(), "PageSize", "A4");
    ppdMarkOption(ppd.get(), "Resolution", ("orvo" + std::to_string(dpi)).c_str());
    cups_page_header2_t header;
    if (cupsRasterInterpretPPD(&header, ppd.get(), 0, nullptr, nullptr) != 0 ||
        header.HWResolution[0] != static_cast<unsigned>(dpi))
        return device;
    device.documentFormats = {kPdfFormat, kPwgRasterFormat};
    device.driverHeader.assign(reinterpret_cast<const char*>(&header), sizeof(header));
    if (ppd_size_t* a4 = ppdPageSize(ppd.get(), "A4")) {
        auto hundredths = [](float points) {
            return static_cast<int>(std::lround(points * 2540.0 / 72.0));
        };
        device.leftMargin = hundredths(a4->left);
        device.bottomMargin = hundredths(a4->bottom);
        device.rightMargin = hundredths(a4->width - a4->right);
        device.topMargin = hundredths(a4->length - a4->top);
    }
    return device;
}

inline int CorpusChannels(CorpusForm form)
{
    return form == CorpusForm::Grey || form == CorpusForm::Mono ? 1 : 3;
}

// Where the plan puts a page of width × height points, read back at dpi (the vector PDF is drawn
// at the plan's 600 dpi and read at any resolution).
inline PlacedBox PlacedPageBox(const PrintPlan& plan, double width, double height, int dpi)
{
    const double scale = static_cast<double>(dpi) / plan.format.geometry.xDpi;
    const PagePlacement place = PlacePage(width, height, plan.width, plan.height);
    return {static_cast<int>(std::lround((plan.originX + place.x) * scale)),
            static_cast<int>(std::lround((plan.originY + place.y) * scale)),
            static_cast<int>(std::lround(place.width * scale)),
            static_cast<int>(std::lround(place.height * scale))};
}

// What a conversion writes, kept in memory.
class CollectedDocument : public ConvertOutput {
public:
    int writeDocument(const void* data, size_t size) override
    {
        bytes.append(static_cast<const char*>(data), size);
        return 1;
    }
    bool pageCount(int) override { return true; }
    void pageStarted(int) override {}

    std::string bytes;
};

#pragma GCC diagnostic pop
