// Renders a PDF document's pages into a page stream band by band, on up to four threads. Each page
// is drawn once into a recording of its drawing operations (so that it is parsed and its pictures
// decoded once), every thread replays its share of the bands from a copy of that recording, and
// the bands reach the stream in order. A page of more operations than a recording may hold is
// drawn again for every band instead, on one thread, so that memory stays flat.
#pragma once

#include <poppler.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "render/PageStream.h"
#include "spooler/PrintPlan.h"
#include "util/CHandle.h"

class BandRenderer {
public:
    // Pages go onto device pages of this geometry, placed from (originX, originY).
    BandRenderer(const PageGeometry& geometry, int originX, int originY);
    ~BandRenderer();
    BandRenderer(const BandRenderer&) = delete;
    BandRenderer& operator=(const BandRenderer&) = delete;

    // Opens the document; false when it cannot be read as a PDF. Pages can be sent only when the
    // geometry has a size and the band buffers could be made.
    bool open(const std::string& path);
    int pageCount() const;
    // Size of page index in points; 0 × 0 when the page cannot be loaded.
    void pageSize(int index, double& width, double& height) const;

    // What sendPage finds out about each page before the stream chooses its colour space: whether
    // it has colour, whether it has more than line art (pictures, shadings, tints; PageContent).
    // Unchecked, either counts as present.
    void setContentChecks(bool colour, bool pictures);
    // Drawing operations one recording may hold; past it a page is drawn once for every band.
    void setRecordingBudget(long operations) { m_recordingBudget = operations; }

    // Sends page index placed at place to the stream, whose pages must have this renderer's
    // geometry (an empty placement, or a page that cannot be loaded, gives a blank page). 1 when
    // the stream took the whole page; 0 when it refused any of it, or when the page could not be
    // drawn (drawFailure() then says why).
    int sendPage(PageStream& stream, int index, const PagePlacement& place);
    // Draws page index onto cr as sendPage places it, device pixels being unit / pixel units of
    // cr (for a vector surface). false when the page cannot be loaded (nothing is drawn); cr in
    // error after it means the page could not be drawn whole (drawFailure() says why).
    bool drawPage(cairo_t* cr, int index, const PagePlacement& place, double unitsPerPixel);
    // Why the last page sent or drawn could not be drawn whole; empty when it could.
    const std::string& drawFailure() const { return m_drawFailure; }

private:
    struct Worker;
    struct Turns;
    struct Source;
    // What every band of a page goes by.
    struct Bands {
        int top = 0;  // rows [top, bottom) carry the page, the rest is white
        int bottom = 0;
        bool thinLines = false;  // lines thinner than a pixel are made whole (line art)
        cairo_status_t drawStatus = CAIRO_STATUS_SUCCESS;  // of a band that could not be drawn
    };
    // direct: every band from worker 0, which draws it from the document.
    bool sendPass(PageStream& stream, bool direct, Bands& bands);
    void sendBands(Worker& worker, PageStream& stream, Turns& turns, Bands& bands);
    int failDrawing(int index, cairo_status_t status);
    // The page drawn at place, from the document.
    Source placedPage(PopplerPage* page, const PagePlacement& place) const;
    // lineArt: the page's recording saw flat colours only, which a cut at mid-grey keeps.
    PageContent pageContent(const Source& source, bool lineArt);

    const PageGeometry m_geometry;
    const int m_originX;
    const int m_originY;
    std::vector<uint32_t> m_white;  // one white row
    CHandle<PopplerDocument, g_object_unref> m_document;
    CHandle<unsigned char, std::free> m_bandMemory;  // every band's pixels; outlives the bands
    std::vector<std::unique_ptr<Worker>> m_workers;
    std::unique_ptr<Worker> m_whole;  // one band of all their memory, for a page drawn directly
    bool m_checkColour = false;
    bool m_checkPictures = false;
    long m_recordingBudget;
    std::string m_drawFailure;
};
