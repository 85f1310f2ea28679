// Renders a PDF document's pages into a page stream band by band. Each page is drawn once into a
// recording of its drawing operations (so that it is parsed and its pictures decoded once), which
// is replayed for every band. A page of more operations or pictures than a recording may hold is
// drawn again from the document for every band instead, so that memory stays flat.
#pragma once

#include <poppler.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/PageStream.h"
#include "render/ThinLines.h"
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
    struct Source;
    // What every band of a page goes by.
    struct Bands {
        const Source* page = nullptr;  // its recording, or the page itself; null: a blank page
        int top = 0;                   // rows [top, bottom) carry the page, the rest is white
        int bottom = 0;
        bool thinLines = false;  // lines thinner than a pixel are made whole (line art)
        cairo_status_t drawStatus = CAIRO_STATUS_SUCCESS;  // of a band that could not be drawn
    };
    bool sendBands(PageStream& stream, Bands& bands);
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
    // A band's rows with ThinLines::kMargin more above and below: what thin lines are told by.
    CHandle<cairo_surface_t, cairo_surface_destroy> m_band;
    int m_bandRows = 0;
    ThinLines m_thinLines;
    bool m_checkColour = false;
    bool m_checkPictures = false;
    long m_recordingBudget;
    std::string m_drawFailure;
};
