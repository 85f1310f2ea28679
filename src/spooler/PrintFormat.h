// What a job is sent as: the form the printer behind a queue takes without the spooler converting
// it, chosen from what the queue reports of that printer; the document formats we write and the
// device page they are written on.
#pragma once

#include <string>
#include <vector>

#include "spooler/PrintSizes.h"
#include "spooler/Spooler.h"

inline constexpr char kPwgRasterFormat[] = "image/pwg-raster";
inline constexpr char kAppleRasterFormat[] = "image/urf";
inline constexpr char kPdfFormat[] = "application/pdf";
inline constexpr char kCupsRasterFormat[] = "application/vnd.cups-raster";

// One page in device pixels.
struct PageGeometry {
    int xDpi = 0;
    int yDpi = 0;
    int width = 0;   // pixels per row
    int height = 0;  // rows
};

// A4 portrait at this resolution, sized as raster headers size it.
PageGeometry A4PageGeometry(int xDpi, int yDpi);

// The format to send to a queue that accepts these formats; empty when it accepts none of ours.
std::string ChooseDocumentFormat(const std::vector<std::string>& accepted);

struct PrintFormat {
    enum class Kind {
        None,          // nothing we can send
        OwnRaster,     // the printer's PWG or Apple raster
        DriverRaster,  // the CUPS raster a classic driver reads, laid out as its PPD says
        VectorPdf,     // a PDF of the placed pages that keeps text and drawings as vectors
        Fallback,      // 24-bit PWG raster or a PDF of pictures, for the spooler to convert
    };

    Kind kind = Kind::None;
    std::string format;  // MIME type of the document
    // The device page: A4 at the chosen resolution, or for a driver the printable area of A4.
    PageGeometry geometry;
    // Colour spaces the printer takes, best first as a page's content allows.
    bool colour = false;       // srgb_8 / SRGB24
    bool grey = false;         // sgray_8 / W8
    bool black = false;        // black_1
    std::string driverHeader;  // DriverRaster: the page header, as PrinterDevice carries it
    // Why the job goes in a form the spooler converts although the printer has a driver: what
    // the driver's raster asks for that we do not write. Empty otherwise.
    std::string fallbackReason;

    // The raster covers only A4's printable area (a driver's raster), not the whole sheet.
    bool printableAreaOnly() const { return kind == Kind::DriverRaster; }
    // What of a page (the page streams' PageContent) decides its colour space: whether it has
    // colour, where the printer takes grey or one bit besides colour; whether it has more than line
    // art, where the printer takes one bit (line art goes on one bit, pictures in grey or
    // dithered).
    bool pageColourMatters() const { return colour && (grey || black); }
    bool pagePicturesMatter() const { return black; }
};

// In order: the printer's own raster (PWG before Apple) in the colour spaces it lists at the
// highest listed resolution not above kMaxPrintDpi; a driver's CUPS raster, when we write the
// raster its header describes; a vector PDF for a printer taking PDF, or for a driver whose raster
// we do not write when the queue accepts PDF (the spooler renders it for the driver); else what
// the queue accepts (24-bit PWG raster, Apple raster or a PDF of pictures) at the queue's default
// resolution.
PrintFormat ChoosePrintFormat(const PrinterDevice& device);

// What is wrong with a driver's page header (as PrinterDevice carries it) for our raster stream:
// a colour space, depth or order we do not write, or line and pixel sizes that disagree with the
// rest of the header, named with their values. Empty when its pages can be written.
std::string DriverRasterProblem(const std::string& header);
