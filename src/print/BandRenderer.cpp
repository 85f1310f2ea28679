// Threads and cairo: a recording surface must not be replayed by two threads at once (a replay
// keeps scratch state in the recording and hangs helpers off it), so every thread replays its own
// copy. A copy is made by painting the recording onto a new recording, which deep-copies its
// operations (pictures and fonts are shared, read-only), and flushing the original afterwards so
// that the next copy is a new one rather than the same one again.
#include "print/BandRenderer.h"

#include <cairo.h>
#include <poppler.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// All bands of one page together, whatever the number of threads; each band's replay needs a
// buffer of the same size beside it.
constexpr size_t kBandBudget = 16u << 20;
constexpr int kMinBandRows = 32;
constexpr int kMaxThreads = 4;

struct CairoSurfaceDestroy {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct CairoDestroy {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
struct PageUnref {
    void operator()(PopplerPage* page) const { g_object_unref(page); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, CairoSurfaceDestroy>;
using CairoPtr = std::unique_ptr<cairo_t, CairoDestroy>;
using PagePtr = std::unique_ptr<PopplerPage, PageUnref>;

}  // namespace

void BandRenderer::DocumentUnref::operator()(PopplerDocument* document) const
{
    g_object_unref(document);
}

struct BandRenderer::Worker {
    SurfacePtr band;
    SurfacePtr recording;  // this thread's copy of the page being sent
    int first = 0;         // renders bands first, first + step, ...
    int step = 1;
};

// The order in which bands reach the stream, whichever thread renders them.
struct BandRenderer::Turns {
    std::mutex mutex;
    std::condition_variable turn;
    int next = 0;
    bool failed = false;
};

BandRenderer::BandRenderer(const PageGeometry& geometry, int originX, int originY)
    : m_geometry(geometry), m_originX(originX), m_originY(originY)
{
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

    // The threads and their bands; without a page size there are none, and nothing can be sent.
    const PageGeometry& g = m_geometry;
    m_workers.clear();
    if (g.width <= 0 || g.height <= 0)
        return true;
    const int threads =
        std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxThreads);
    const size_t stride =
        static_cast<size_t>(cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, g.width));
    m_bandRows = static_cast<int>(
        std::min<size_t>(std::max<size_t>(kBandBudget / threads / stride, kMinBandRows),
                         static_cast<size_t>(g.height)));
    m_white.assign(static_cast<size_t>(g.width), 0xFFFFFFFFu);
    for (int i = 0; i < threads; ++i) {
        auto worker = std::make_unique<Worker>();
        worker->band.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, g.width, m_bandRows));
        if (cairo_surface_status(worker->band.get()) != CAIRO_STATUS_SUCCESS)
            break;  // fewer threads will do
        worker->first = i;
        m_workers.push_back(std::move(worker));
    }
    for (auto& worker : m_workers)
        worker->step = static_cast<int>(m_workers.size());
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
    if (m_workers.empty() || stream.geometry().width != g.width ||
        stream.geometry().height != g.height || !stream.beginPage())
        return 0;

    // The page's drawing operations in device pixels, on white, and a copy for every other thread.
    PagePtr page(place.empty() ? nullptr : poppler_document_get_page(m_document.get(), index));
    for (auto& worker : m_workers)
        worker->recording.reset();
    if (page) {
        double pageWidth = 0;
        double pageHeight = 0;
        poppler_page_get_size(page.get(), &pageWidth, &pageHeight);
        const cairo_rectangle_t extents{0, 0, static_cast<double>(g.width),
                                        static_cast<double>(g.height)};
        SurfacePtr recording(cairo_recording_surface_create(CAIRO_CONTENT_COLOR, &extents));
        CairoPtr cr(cairo_create(recording.get()));
        cairo_set_source_rgb(cr.get(), 1, 1, 1);
        cairo_paint(cr.get());
        const double x = m_originX + place.x;
        const double y = m_originY + place.y;
        cairo_rectangle(cr.get(), x, y, place.width, place.height);
        cairo_clip(cr.get());
        cairo_translate(cr.get(), x, y);
        cairo_scale(cr.get(), place.width / pageWidth, place.height / pageHeight);
        poppler_page_render_for_printing_with_options(page.get(), cr.get(), POPPLER_PRINT_DOCUMENT);
        cr.reset();
        if (cairo_surface_status(recording.get()) == CAIRO_STATUS_SUCCESS) {
            for (size_t i = 1; i < m_workers.size(); ++i) {
                SurfacePtr copy(cairo_recording_surface_create(CAIRO_CONTENT_COLOR, &extents));
                CairoPtr copier(cairo_create(copy.get()));
                cairo_set_source_surface(copier.get(), recording.get(), 0, 0);
                cairo_paint(copier.get());
                copier.reset();
                cairo_surface_flush(recording.get());  // the next copy must not be this one
                if (cairo_surface_status(copy.get()) != CAIRO_STATUS_SUCCESS)
                    return 0;  // a thread without its copy would leave its bands unpainted
                m_workers[i]->recording = std::move(copy);
            }
            m_workers[0]->recording = std::move(recording);
        }
    }
    const bool drawn = m_workers[0]->recording != nullptr;
    const int top = drawn ? m_originY + place.y : 0;
    const int bottom = drawn ? top + place.height : 0;

    Turns turns;
    std::vector<std::thread> helpers;
    try {
        for (size_t i = 1; i < m_workers.size(); ++i) {
            helpers.emplace_back([this, &worker = *m_workers[i], &stream, &turns, top, bottom] {
                sendBands(worker, stream, turns, top, bottom);
            });
        }
    } catch (const std::system_error&) {
        // Without a thread for some bands the page cannot be completed.
        std::lock_guard lock(turns.mutex);
        turns.failed = true;
    }
    if (!turns.failed)
        sendBands(*m_workers[0], stream, turns, top, bottom);
    turns.turn.notify_all();
    for (std::thread& helper : helpers)
        helper.join();
    for (auto& worker : m_workers)
        worker->recording.reset();
    return !turns.failed && stream.endPage() ? 1 : 0;
}

// One thread's bands: rows [top, bottom) carry the page, the rest is white.
void BandRenderer::sendBands(Worker& worker, PageStream& stream, Turns& turns, int top, int bottom)
{
    const PageGeometry& g = m_geometry;
    cairo_surface_t* band = worker.band.get();
    for (int bandTop = worker.first * m_bandRows; bandTop < g.height;
         bandTop += worker.step * m_bandRows) {
        const int rows = std::min(m_bandRows, g.height - bandTop);
        const bool blank = !worker.recording || bandTop >= bottom || bandTop + rows <= top;
        if (!blank) {
            // The recording is opaque: the band takes it as it is.
            CairoPtr cr(cairo_create(band));
            cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
            cairo_set_source_surface(cr.get(), worker.recording.get(), 0, -bandTop);
            cairo_paint(cr.get());
            cr.reset();
            cairo_surface_flush(band);
        }

        std::unique_lock lock(turns.mutex);
        const int bandIndex = bandTop / m_bandRows;
        turns.turn.wait(lock, [&] { return turns.failed || turns.next == bandIndex; });
        if (turns.failed)
            return;
        const int sent =
            blank ? stream.writeRows(m_white.data(), 0, rows)
                  : stream.writeRows(
                        reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(band)),
                        static_cast<size_t>(cairo_image_surface_get_stride(band)), rows);
        turns.failed = !sent;
        ++turns.next;
        turns.turn.notify_all();
        if (turns.failed)
            return;
    }
}
