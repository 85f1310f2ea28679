// Renders a PDF document's pages into a page stream band by band, on up to four threads. Each page
// is drawn once into a recording of its drawing operations (so that it is parsed and its pictures
// decoded once), every thread replays its share of the bands from a copy of that recording, and
// the bands reach the stream in order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "print/PdfPrinter.h"
#include "printers/PageStream.h"

typedef struct _PopplerDocument PopplerDocument;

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

    // Sends page index placed at place to the stream, whose pages must have this renderer's
    // geometry (an empty placement, or a page that cannot be loaded, gives a blank page). 1 when
    // the stream took the whole page.
    int sendPage(PageStream& stream, int index, const PagePlacement& place);

private:
    struct Worker;
    struct Turns;
    void sendBands(Worker& worker, PageStream& stream, Turns& turns, int top, int bottom);

    const PageGeometry m_geometry;
    const int m_originX;
    const int m_originY;
    int m_bandRows = 0;
    std::vector<uint32_t> m_white;  // one white row
    struct DocumentUnref {
        void operator()(PopplerDocument* document) const;
    };
    std::unique_ptr<PopplerDocument, DocumentUnref> m_document;
    std::vector<std::unique_ptr<Worker>> m_workers;
};
