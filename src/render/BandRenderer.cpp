// Each page is drawn once into a recording of its drawing operations, so that it is parsed and its
// pictures decoded once, and the recording is replayed band after band. One thread replays them:
// a recording must not be replayed by two threads at once (a replay keeps scratch state in it and
// hangs helpers off it), and a copy of one, made by painting it onto another, is only one level
// deep: what Poppler draws through a drawing of its own (a transparency group, a soft mask, a
// tiling pattern) stays one recording that every copy shares, and two threads replaying it at
// once lost whole bands of a figure without a word. (Several threads gained a tenth of the time.)
//
// A recording costs about 1.2 KB an operation and keeps every picture drawn whole: a page of a
// million strokes would take gigabytes. So each page is first drawn onto an observer at a 64th of
// the device's size, which counts the operations and the pictures' bytes (and draws next to
// nothing); past either budget it finishes its target, which turns every later operation into a
// no-op, and the page is then drawn straight from the document for every band. Otherwise the page
// is recorded at full size. The two are not one pass through a tee: through a tee, whatever
// Poppler draws apart is a tee as well, drawn whole at full size on the observer's side when made
// and again whenever the recording is replayed (a figure's group: twice 40 MB, and seconds for
// every band).
//
// The same observer sees what each operation draws with: Poppler draws a picture (an image
// XObject or an inline image) as a surface, a shading as a gradient or mesh, an image mask or a
// soft mask through a mask, and everything else in one flat colour. A page drawn only in flat
// colours a cut at mid-grey keeps (black, dark colours, white) is line art, which one bit a pixel
// holds without a dither.
#include "render/BandRenderer.h"

#include <cairo.h>
#include <poppler.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

// The band; its replay needs a buffer of the same size beside it, and a group of its size for
// every drawing of its own (12 MB keeps the corpus's heaviest figure within 70 MB at 600 dpi).
constexpr size_t kBandBudget = 12u << 20;
constexpr int kMinBandRows = 32;
// About 25 MB of recording at most, far above a page of text or a drawing.
constexpr long kRecordingBudget = 20000;
// The pictures a recording may keep. Poppler decodes a picture into a surface of its own every
// time it is drawn, and a recording keeps each whole at the picture's own resolution however small
// it is drawn (a page of 16 copies of one photograph kept 64 MB). Pictures inside a group of their
// own are not counted: the observer sees only the group laid on the page.
constexpr size_t kPictureBudget = 32u << 20;
// Operations are counted on a page this many times smaller than the device's.
constexpr int kCountScale = 64;
// Colour is looked for on a copy of the page at an eighth of the resolution (75 dpi at 600).
constexpr int kCheckScale = 8;
// Any channel this far from the others is colour, not grey smoothing.
constexpr int kChromaLimit = 24;
// Flat colours that a cut at mid-grey shows as they look, in the grey they make over white (0
// black, 1 white): dark ones become black, white stays white. A tint in between would vanish or
// turn solid.
constexpr double kLineArtDarkest = 0.35;
constexpr double kLineArtWhitest = 0.97;

using SurfacePtr = CHandle<cairo_surface_t, cairo_surface_destroy>;
using CairoPtr = CHandle<cairo_t, cairo_destroy>;
using PagePtr = CHandle<PopplerPage, g_object_unref>;

constexpr int kMargin = ThinLines::kMargin;

// What the observer learns of a page.
struct PageCensus {
    long count = 0;
    long budget = 0;
    size_t pictureBytes = 0;
    cairo_surface_t* target = nullptr;  // the observer's
    bool over = false;
    cairo_t* cr = nullptr;  // the page is drawn through it: its source is each operation's
    bool lineArt = true;
};

bool lineArtSource(cairo_pattern_t* source)
{
    double r = 0, g = 0, b = 0, a = 0;
    if (cairo_pattern_get_rgba(source, &r, &g, &b, &a) != CAIRO_STATUS_SUCCESS)
        return false;  // not one flat colour
    // The raster's own grey weights.
    const double grey = (77 * r + 151 * g + 28 * b) / 256;
    const double overWhite = 1 - a * (1 - grey);
    return overWhite <= kLineArtDarkest || overWhite >= kLineArtWhitest;
}

void countOperation(PageCensus& census)
{
    if ((++census.count > census.budget || census.pictureBytes > kPictureBudget) && !census.over) {
        census.over = true;
        cairo_surface_finish(census.target);
    }
}

// The bytes of source's picture, if it is one.
size_t pictureBytes(cairo_pattern_t* source)
{
    cairo_surface_t* surface = nullptr;
    if (cairo_pattern_get_type(source) != CAIRO_PATTERN_TYPE_SURFACE ||
        cairo_pattern_get_surface(source, &surface) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE)
        return 0;
    return static_cast<size_t>(cairo_image_surface_get_stride(surface)) *
           static_cast<size_t>(cairo_image_surface_get_height(surface));
}

// Paint, fill, stroke and glyphs: in the source's colour.
void countDrawing(cairo_surface_t*, cairo_surface_t*, void* data)
{
    auto* census = static_cast<PageCensus*>(data);
    cairo_pattern_t* source = cairo_get_source(census->cr);
    census->pictureBytes += pictureBytes(source);
    countOperation(*census);
    census->lineArt = census->lineArt && lineArtSource(source);
}

// A mask: an image mask or a soft mask, whose pixels the source's colour is laid through.
void countMask(cairo_surface_t*, cairo_surface_t*, void* data)
{
    auto* census = static_cast<PageCensus*>(data);
    countOperation(*census);
    census->lineArt = false;
}

using DrawPage = std::function<void(cairo_t*)>;

// What drawing a page (draw, in device pixels) on a page of geometry shows the observer.
PageCensus takeCensus(const PageGeometry& geometry, long budget, const DrawPage& draw)
{
    SurfacePtr sink(cairo_image_surface_create(CAIRO_FORMAT_A1, geometry.width / kCountScale + 1,
                                               geometry.height / kCountScale + 1));
    SurfacePtr observer(cairo_surface_create_observer(sink.get(), CAIRO_SURFACE_OBSERVER_NORMAL));
    cairo_surface_set_device_scale(observer.get(), 1.0 / kCountScale, 1.0 / kCountScale);
    PageCensus census;
    census.budget = budget;
    census.target = sink.get();
    cairo_surface_observer_add_paint_callback(observer.get(), countDrawing, &census);
    cairo_surface_observer_add_mask_callback(observer.get(), countMask, &census);
    cairo_surface_observer_add_fill_callback(observer.get(), countDrawing, &census);
    cairo_surface_observer_add_stroke_callback(observer.get(), countDrawing, &census);
    cairo_surface_observer_add_glyphs_callback(observer.get(), countDrawing, &census);
    CairoPtr cr(cairo_create(observer.get()));
    census.cr = cr.get();
    draw(cr.get());
    census.cr = nullptr;
    census.target = nullptr;
    return census;
}

bool hasColour(cairo_surface_t* image)
{
    const int width = cairo_image_surface_get_width(image);
    const int height = cairo_image_surface_get_height(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            const int r = (row[x] >> 16) & 0xFF;
            const int g = (row[x] >> 8) & 0xFF;
            const int b = row[x] & 0xFF;
            if (std::max({r, g, b}) - std::min({r, g, b}) > kChromaLimit)
                return true;
        }
    }
    return false;
}

}  // namespace

// Where a page's pixels come from, and where they go on the device page.
struct BandRenderer::Source {
    cairo_surface_t* recording = nullptr;
    PopplerPage* page = nullptr;
    double x = 0;  // the placement's corner in device pixels
    double y = 0;
    double scaleX = 1;  // page points to device pixels
    double scaleY = 1;
    PagePlacement place;

    // Draws the page onto cr, whose units are device pixels.
    void draw(cairo_t* cr) const
    {
        if (recording) {
            cairo_set_source_surface(cr, recording, 0, 0);
            cairo_paint(cr);
            return;
        }
        cairo_rectangle(cr, x, y, place.width, place.height);
        cairo_clip(cr);
        cairo_translate(cr, x, y);
        cairo_scale(cr, scaleX, scaleY);
        poppler_page_render_for_printing_with_options(page, cr, POPPLER_PRINT_DOCUMENT);
    }
};

BandRenderer::BandRenderer(const PageGeometry& geometry, int originX, int originY)
    : m_geometry(geometry),
      m_originX(originX),
      m_originY(originY),
      m_recordingBudget(kRecordingBudget)
{
}

BandRenderer::Source BandRenderer::placedPage(PopplerPage* page, const PagePlacement& place) const
{
    double pageWidth = 0;
    double pageHeight = 0;
    poppler_page_get_size(page, &pageWidth, &pageHeight);
    Source source;
    source.page = page;
    source.place = place;
    source.x = m_originX + place.x;
    source.y = m_originY + place.y;
    source.scaleX = place.width / pageWidth;
    source.scaleY = place.height / pageHeight;
    return source;
}

void BandRenderer::setContentChecks(bool colour, bool pictures)
{
    m_checkColour = colour;
    m_checkPictures = pictures;
}

BandRenderer::~BandRenderer() = default;

bool BandRenderer::open(const std::string& path)
{
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    g_clear_error(&error);
    if (!uri)
        return false;
    m_document.reset(poppler_document_new_from_file(uri, nullptr, &error));
    g_clear_error(&error);
    g_free(uri);
    if (!m_document)
        return false;

    // The band; without a page size there is none, and nothing can be sent.
    const PageGeometry& g = m_geometry;
    m_band.reset();
    if (g.width <= 0 || g.height <= 0)
        return true;
    const size_t stride =
        static_cast<size_t>(cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, g.width));
    m_bandRows = static_cast<int>(std::min<size_t>(
        std::max<size_t>(kBandBudget / stride, kMinBandRows), static_cast<size_t>(g.height)));
    m_band.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, g.width, m_bandRows + 2 * kMargin));
    if (cairo_surface_status(m_band.get()) != CAIRO_STATUS_SUCCESS)
        m_band.reset();
    m_white.assign(static_cast<size_t>(g.width), 0xFFFFFFFFu);
    return true;
}

int BandRenderer::pageCount() const
{
    return m_document ? poppler_document_get_n_pages(m_document.get()) : 0;
}

void BandRenderer::pageSize(int index, double& width, double& height) const
{
    width = height = 0;
    if (!m_document)
        return;
    PagePtr page(poppler_document_get_page(m_document.get(), index));
    if (page)
        poppler_page_get_size(page.get(), &width, &height);
}

int BandRenderer::sendPage(PageStream& stream, int index, const PagePlacement& place)
{
    const PageGeometry& g = m_geometry;
    m_drawFailure.clear();
    if (!m_band || stream.geometry().width != g.width || stream.geometry().height != g.height)
        return 0;

    // The page's drawing operations in device pixels, on white; or, past a budget, the page itself.
    PagePtr page(place.empty() ? nullptr : poppler_document_get_page(m_document.get(), index));
    Source source;
    SurfacePtr recording;
    bool lineArt = false;
    if (page) {
        source = placedPage(page.get(), place);
        const PageCensus census =
            takeCensus(g, m_recordingBudget, [&](cairo_t* cr) { source.draw(cr); });
        // Past the budget the page was not seen whole: it may hold anything.
        lineArt = census.lineArt && !census.over;
        if (!census.over) {
            const cairo_rectangle_t extents{0, 0, static_cast<double>(g.width),
                                            static_cast<double>(g.height)};
            recording.reset(cairo_recording_surface_create(CAIRO_CONTENT_COLOR, &extents));
            CairoPtr cr(cairo_create(recording.get()));
            cairo_set_source_rgb(cr.get(), 1, 1, 1);
            cairo_paint(cr.get());
            source.draw(cr.get());
            cairo_status_t status = cairo_status(cr.get());
            if (status == CAIRO_STATUS_SUCCESS)
                status = cairo_surface_status(recording.get());
            // Whatever came after an error was not recorded.
            if (status != CAIRO_STATUS_SUCCESS)
                return failDrawing(index, status);
            source.recording = recording.get();
        }
    }
    if (!stream.beginPage(page ? pageContent(source, lineArt) : PageContent{false, false}))
        return 0;
    Bands bands;
    bands.page = page ? &source : nullptr;
    bands.top = page ? m_originY + place.y : 0;
    bands.bottom = page ? bands.top + place.height : 0;
    bands.thinLines = lineArt && stream.cutsAtMidGrey();

    // A planar raster takes the page once for every colorant: the recording serves every pass.
    bool sent = true;
    for (int pass = 0; pass < stream.passes() && sent; ++pass)
        sent = sendBands(stream, bands);
    if (bands.drawStatus != CAIRO_STATUS_SUCCESS)
        return failDrawing(index, bands.drawStatus);
    return sent && stream.endPage() ? 1 : 0;
}

int BandRenderer::failDrawing(int index, cairo_status_t status)
{
    m_drawFailure = "page " + std::to_string(index + 1) +
                    " could not be drawn: " + cairo_status_to_string(status);
    return 0;
}

PageContent BandRenderer::pageContent(const Source& source, bool lineArt)
{
    PageContent content;
    if (m_checkPictures)
        content.pictures = !lineArt;
    if (m_checkColour) {
        // The placed page only, at a fraction of the device's resolution.
        const int width = std::max(1, source.place.width / kCheckScale);
        const int height = std::max(1, source.place.height / kCheckScale);
        SurfacePtr small(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
        CairoPtr cr(cairo_create(small.get()));
        cairo_set_source_rgb(cr.get(), 1, 1, 1);
        cairo_paint(cr.get());
        cairo_scale(cr.get(), 1.0 / kCheckScale, 1.0 / kCheckScale);
        cairo_translate(cr.get(), -source.x, -source.y);
        source.draw(cr.get());
        cr.reset();
        cairo_surface_flush(small.get());
        // A picture that cannot be told stays in colour.
        content.colour =
            cairo_surface_status(small.get()) != CAIRO_STATUS_SUCCESS || hasColour(small.get());
    }
    return content;
}

bool BandRenderer::drawPage(cairo_t* cr, int index, const PagePlacement& place,
                            double unitsPerPixel)
{
    m_drawFailure.clear();
    PagePtr page(place.empty() ? nullptr : poppler_document_get_page(m_document.get(), index));
    if (!page)
        return false;
    const Source source = placedPage(page.get(), place);
    cairo_save(cr);
    cairo_scale(cr, unitsPerPixel, unitsPerPixel);
    source.draw(cr);
    cairo_restore(cr);
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
        failDrawing(index, cairo_status(cr));
    return true;
}

// Every row of the page once, in order: rows [top, bottom) carry the page, the rest is white. Each
// band is drawn with rows more above and below, for thin lines to be told by; outside the page
// those are white. false when a band could not be drawn or the stream refused one.
bool BandRenderer::sendBands(PageStream& stream, Bands& bands)
{
    const PageGeometry& g = m_geometry;
    cairo_surface_t* band = m_band.get();
    unsigned char* data = cairo_image_surface_get_data(band);
    const auto stride = static_cast<size_t>(cairo_image_surface_get_stride(band));
    for (int bandTop = 0; bandTop < g.height; bandTop += m_bandRows) {
        const int rows = std::min(m_bandRows, g.height - bandTop);
        if (!bands.page || bandTop >= bands.bottom || bandTop + rows <= bands.top) {
            if (!stream.writeRows(m_white.data(), 0, rows))
                return false;
            continue;
        }
        CairoPtr cr(cairo_create(band));
        if (bands.page->recording) {
            // The recording is opaque within the page: the band takes it as it is.
            cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
            cairo_set_source_surface(cr.get(), bands.page->recording, 0, kMargin - bandTop);
            cairo_paint(cr.get());
        } else {
            cairo_set_source_rgb(cr.get(), 1, 1, 1);
            cairo_paint(cr.get());
            cairo_rectangle(cr.get(), 0, 0, g.width, rows + 2 * kMargin);
            cairo_clip(cr.get());
            cairo_translate(cr.get(), 0, kMargin - bandTop);
            bands.page->draw(cr.get());
        }
        // Sent in part, the page would print with a hole where the band should be.
        bands.drawStatus = cairo_status(cr.get());
        if (bands.drawStatus != CAIRO_STATUS_SUCCESS)
            return false;
        cr.reset();
        cairo_surface_flush(band);
        // Outside the recording, its replay leaves black.
        const int above = std::max(0, kMargin - bandTop);
        const int below = std::max(0, bandTop + rows + kMargin - g.height);
        std::memset(data, 0xFF, stride * static_cast<size_t>(above));
        std::memset(data + stride * static_cast<size_t>(rows + 2 * kMargin - below), 0xFF,
                    stride * static_cast<size_t>(below));
        if (bands.thinLines)
            m_thinLines.makeWhole(reinterpret_cast<uint32_t*>(data), stride, g.width, rows);
        if (!stream.writeRows(reinterpret_cast<const uint32_t*>(data + stride * kMargin), stride,
                              rows))
            return false;
    }
    return true;
}
