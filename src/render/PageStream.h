// Rendered pages on their way to a printer: pages of RGB pixels written row by row into a
// document for it, as the printer's own raster (PWG, Apple or a driver's CUPS raster) in a
// colour space it takes, or as a PDF of pictures. A stream never holds more than a few rows of a
// page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "spooler/DocumentSink.h"
#include "spooler/PrintFormat.h"

// What a page holds, as far as the choice of its colour space goes.
struct PageContent {
    bool colour = true;  // any pixel with a hue: false sends the page in grey where taken
    // Photographs, shadings or tints: what a cut at mid-grey would lose. A page without them is
    // line art (text and drawings in black, dark colours and white), sent on one bit, cut at
    // mid-grey, where the printer takes one bit; on one bit pictures are dithered.
    bool pictures = true;
};

class PageStream {
public:
    virtual ~PageStream() = default;

    const PageGeometry& geometry() const { return m_geometry; }

    // Each returns 1 on success and 0 once anything failed, the sink's write included.
    // Each page picks its colour space from what the stream's printer takes, by its content.
    virtual int beginPage(const PageContent& content) = 0;
    int beginPage() { return beginPage(PageContent{}); }
    // How many times the current page's rows are to be written, top to bottom each time: a
    // planar raster holds the whole page of one colorant after the other. Known after beginPage.
    virtual int passes() const { return 1; }
    // Whether the current page goes on one bit a colorant cut at mid-grey (line art), where what
    // is lighter than mid-grey vanishes. Known after beginPage.
    virtual bool cutsAtMidGrey() const { return false; }
    // rows whole rows of the current page, top-down, each geometry().width 32-bit pixels with red,
    // green and blue in bits 16-23, 8-15 and 0-7 (the top byte is ignored: cairo's RGB24), the
    // rows stride bytes apart; stride 0 repeats the one row. A page takes geometry().height rows
    // in every pass, and a call's rows lie within one pass.
    virtual int writeRows(const uint32_t* pixels, size_t stride, int rows) = 0;
    virtual int endPage() = 0;
    // Ends the document data.
    virtual int finish() = 0;

protected:
    explicit PageStream(const PageGeometry& geometry) : m_geometry(geometry) {}

    PageGeometry m_geometry;
};

// A stream of pageCount A4 pages at this resolution in format (one ChooseDocumentFormat gives),
// all in 24-bit colour, written to sink. Null for a format we cannot
// write or a resolution the format cannot carry.
std::unique_ptr<PageStream> MakePageStream(const std::string& format, DocumentSink& sink, int xDpi,
                                           int yDpi, int pageCount);

// A stream of pageCount pages in the raster form chosen for a printer (ChoosePrintFormat); null
// when the choice is not a raster we write.
std::unique_ptr<PageStream> MakePageStream(const PrintFormat& format, DocumentSink& sink,
                                           int pageCount);
