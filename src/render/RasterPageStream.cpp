// PWG, Apple and CUPS raster streams. libcups lays out the stream and page headers; the pixels are
// converted (RasterLine_p.h) and compressed here, straight from 32-bit pixels, because libcups' own
// writer wants packed pixels and compares pixel by pixel through memcmp, which made it the slowest
// step of printing a page.
//
// The formats compress a page line by line alike: one byte repeats the line (count - 1), then
// runs of units, each opened by a byte: 0-127 repeats the next unit (count - 1) times more,
// 129-255 takes (257 - byte) units as they are. A unit is a chunky pixel's bytes (one byte below
// eight bits a pixel), or one colorant's value in a banded or planar line (CUPS Raster Format,
// "Compressed Raster Data Format").
#include <cups/raster.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "render/PageStream.h"
#include "render/PdfPageStream_p.h"
#include "render/RasterLine_p.h"
#include "util/CHandle.h"

namespace {

constexpr size_t kFlushBytes = 256 * 1024;
constexpr int kMaxRun = 128;
constexpr int kMaxLineRepeat = 256;

class RasterPageStream : public PageStream {
public:
    // header: the page header for colour pages; grey and black: the headers of grey pages and of
    // pages on one bit (null when the printer takes none), each the same size of page.
    RasterPageStream(const PageGeometry& geometry, DocumentSink& sink, cups_mode_t mode,
                     const cups_page_header2_t* colour, const cups_page_header2_t* grey,
                     const cups_page_header2_t* black)
        : PageStream(geometry), m_sink(sink)
    {
        if (colour)
            m_colour = *colour, m_hasColour = true;
        if (grey)
            m_grey = *grey, m_hasGrey = true;
        if (black)
            m_black = *black, m_hasBlack = true;
        m_out.reserve(kFlushBytes + static_cast<size_t>(geometry.width) * 8);
        // libcups writes the stream's sync word now and each page's header when asked; both
        // arrive in m_out through capture().
        m_headers.reset(cupsRasterOpenIO(&RasterPageStream::capture, this, mode));
        m_ok = m_headers != nullptr && (m_hasColour || m_hasGrey || m_hasBlack);
    }

    int beginPage(const PageContent& content) override
    {
        if (!m_ok || m_rowsLeft != 0)
            return m_ok = false, 0;
        // Colour where the page has colour and the printer takes it. Else one bit for line art,
        // as sharp as grey in fewer bytes (a page of dense text about two thirds, a sparse one
        // far less), where the printer takes one bit; grey for pictures, or one bit dithered
        // where the printer takes nothing finer.
        const cups_page_header2_t* header = &m_colour;
        if (m_hasColour && (content.colour || (!m_hasGrey && !m_hasBlack)))
            header = &m_colour;
        else if (m_hasBlack && (!content.pictures || !m_hasGrey))
            header = &m_black;
        else if (m_hasGrey)
            header = &m_grey;
        m_page = *header;
        std::string problem;
        m_ok = RasterLayoutOf(m_page, m_layout, problem) &&
               m_page.cupsWidth == static_cast<unsigned>(m_geometry.width) &&
               m_page.cupsHeight == static_cast<unsigned>(m_geometry.height) &&
               cupsRasterWriteHeader2(m_headers.get(), &m_page);
        m_packer.beginPage(m_layout, m_geometry.width, content.pictures);
        m_cut = m_layout.bits == 1 && !content.pictures;
        m_line.assign(m_layout.lineBytes, 0);
        m_pending.assign(m_layout.lineBytes, 0);
        m_repeat = 0;
        m_pass = 0;
        m_rowsLeft = m_geometry.height * m_layout.passes;
        m_row = 0;
        return m_ok ? 1 : 0;
    }

    int passes() const override { return m_layout.passes; }
    bool cutsAtMidGrey() const override { return m_cut; }

    int writeRows(const uint32_t* pixels, size_t stride, int rows) override
    {
        if (!m_ok || rows < 0 || rows > m_rowsLeft || rows > m_geometry.height - m_row)
            return m_ok = false, 0;
        m_rowsLeft -= rows;
        for (int y = 0; y < rows && m_ok; ++y) {
            m_packer.pack(
                reinterpret_cast<const uint32_t*>(reinterpret_cast<const unsigned char*>(pixels) +
                                                  stride * static_cast<size_t>(y)),
                m_row, m_pass, m_line.data());
            ++m_row;
            if (m_repeat > 0 && m_repeat < kMaxLineRepeat &&
                std::memcmp(m_line.data(), m_pending.data(), m_layout.lineBytes) == 0) {
                ++m_repeat;
                continue;
            }
            emitPending();
            m_pending.swap(m_line);
            m_repeat = 1;
        }
        if (m_row == m_geometry.height) {
            // A plane's last line repeats nothing of the next plane's first.
            emitPending();
            ++m_pass;
            m_row = 0;
        }
        flush();
        return m_ok ? 1 : 0;
    }

    int endPage() override
    {
        m_ok = m_ok && m_rowsLeft == 0;
        return m_ok ? 1 : 0;
    }

    int finish() override
    {
        m_headers.reset();
        flush();
        return m_ok && m_rowsLeft == 0 ? 1 : 0;
    }

private:
    static ssize_t capture(void* context, unsigned char* data, size_t size)
    {
        auto* self = static_cast<RasterPageStream*>(context);
        self->m_out.insert(self->m_out.end(), data, data + size);
        self->flush();
        return self->m_ok ? static_cast<ssize_t>(size) : -1;
    }

    void emitPending()
    {
        if (m_repeat == 0)
            return;
        // Room for the worst line: a repeat byte and a count byte before every unit.
        const size_t lineBytes = m_layout.lineBytes;
        const size_t used = m_out.size();
        m_out.resize(used + 1 + lineBytes + lineBytes / m_layout.unit + 1);
        unsigned char* out = m_out.data() + used;
        *out++ = static_cast<unsigned char>(m_repeat - 1);
        out = encodeLine(m_pending.data(), out);
        m_out.resize(static_cast<size_t>(out - m_out.data()));
        m_repeat = 0;
        if (m_out.size() >= kFlushBytes)
            flush();
    }

    bool sameUnit(const unsigned char* line, int a, int b) const
    {
        const size_t unit = m_layout.unit;
        return std::memcmp(line + a * unit, line + b * unit, unit) == 0;
    }

    // How many units from x on equal unit x, up to a run's limit. Wide plain areas are the common
    // case: one block comparison of the stretch against itself shifted by a unit settles those.
    int runLength(const unsigned char* line, int x, int count) const
    {
        const size_t unit = m_layout.unit;
        const int limit = std::min(kMaxRun, count - x);
        if (limit < 2 || !sameUnit(line, x + 1, x))
            return 1;
        if (std::memcmp(line + (x + 1) * unit, line + x * unit,
                        static_cast<size_t>(limit - 1) * unit) == 0)
            return limit;
        int run = 2;
        while (run < limit && sameUnit(line, x + run, x))
            ++run;
        return run;
    }

    // Whether minRun equal units start at x.
    bool startsRun(const unsigned char* line, int x, int count, int minRun) const
    {
        if (x + minRun > count)
            return false;
        for (int i = 1; i < minRun; ++i) {
            if (!sameUnit(line, x, x + i))
                return false;
        }
        return true;
    }

    // One line's runs; returns the end of what it wrote.
    unsigned char* encodeLine(const unsigned char* line, unsigned char* out) const
    {
        const size_t unit = m_layout.unit;
        const int count = static_cast<int>(m_layout.lineBytes / unit);
        // A run pays from two units on, but of one-byte units (grey, and eight pixels of one bit)
        // from three: two such cost as much in a literal as in a run, which would split the
        // literal. A run to the line's end always pays.
        const int minRun = unit == 1 ? 3 : 2;
        for (int x = 0; x < count;) {
            const int run = runLength(line, x, count);
            if (run >= minRun || x + run == count) {
                *out++ = static_cast<unsigned char>(run - 1);
                std::memcpy(out, line + x * unit, unit);
                out += unit;
                x += run;
                continue;
            }
            // Units as they are, up to where a run starts.
            int literal = 1;
            while (x + literal < count && literal < kMaxRun &&
                   !startsRun(line, x + literal, count, minRun))
                ++literal;
            *out++ = static_cast<unsigned char>(literal == 1 ? 0 : 257 - literal);
            std::memcpy(out, line + x * unit, static_cast<size_t>(literal) * unit);
            out += static_cast<size_t>(literal) * unit;
            x += literal;
        }
        return out;
    }

    void flush()
    {
        if (m_ok && !m_out.empty() && !m_sink.writeDocument(m_out.data(), m_out.size()))
            m_ok = false;
        m_out.clear();
    }

    DocumentSink& m_sink;
    cups_page_header2_t m_colour{};
    cups_page_header2_t m_grey{};
    cups_page_header2_t m_black{};
    bool m_hasColour = false;
    bool m_hasGrey = false;
    bool m_hasBlack = false;
    cups_page_header2_t m_page{};  // of the page being written
    RasterLayout m_layout;
    RasterLinePacker m_packer;
    std::vector<unsigned char> m_line;     // the row being converted
    std::vector<unsigned char> m_pending;  // the row waiting for its repeats
    int m_repeat = 0;
    int m_row = 0;   // of the current pass
    int m_pass = 0;  // planar: the colorant being sent
    bool m_cut = false;
    std::vector<unsigned char> m_out;
    CHandle<cups_raster_t, cupsRasterClose> m_headers;
    int m_rowsLeft = 0;
    bool m_ok = true;
};

}  // namespace

std::unique_ptr<PageStream> MakePageStream(const std::string& format, DocumentSink& sink, int xDpi,
                                           int yDpi, int pageCount)
{
    PrintFormat colour;
    colour.kind = PrintFormat::Kind::Fallback;
    colour.format = format;
    colour.geometry = A4PageGeometry(xDpi, yDpi);
    colour.colour = true;
    return MakePageStream(colour, sink, pageCount);
}

std::unique_ptr<PageStream> MakePageStream(const PrintFormat& format, DocumentSink& sink,
                                           int pageCount)
{
    const PageGeometry& geometry = format.geometry;
    if (geometry.width <= 0 || geometry.height <= 0 || pageCount < 1)
        return nullptr;
    if (format.kind == PrintFormat::Kind::DriverRaster) {
        cups_page_header2_t header;
        if (format.driverHeader.size() != sizeof(header))
            return nullptr;
        std::memcpy(&header, format.driverHeader.data(), sizeof(header));
        RasterLayout layout;
        std::string problem;
        if (!RasterLayoutOf(header, layout, problem))
            return nullptr;
        return std::make_unique<RasterPageStream>(geometry, sink, CUPS_RASTER_WRITE_COMPRESSED,
                                                  &header, nullptr, nullptr);
    }
    if (format.format == kPdfFormat && format.kind == PrintFormat::Kind::Fallback)
        return MakePdfPageStream(geometry, sink);

    const bool pwg = format.format == kPwgRasterFormat;
    // Apple raster repeats rows to make up unequal resolutions; we send square pixels only.
    if (!pwg && !(format.format == kAppleRasterFormat && geometry.xDpi == geometry.yDpi))
        return nullptr;
    cups_page_header2_t headers[3];
    const char* const types[3] = {"srgb_8", "sgray_8", "black_1"};
    const bool wanted[3] = {format.colour, format.grey, format.black && pwg};
    for (int i = 0; i < 3; ++i) {
        if (!wanted[i])
            continue;
        if (!A4RasterHeader(headers[i], types[i], geometry.xDpi, geometry.yDpi))
            return nullptr;
        headers[i].cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = static_cast<unsigned>(pageCount);
    }
    return std::make_unique<RasterPageStream>(
        geometry, sink, pwg ? CUPS_RASTER_WRITE_PWG : CUPS_RASTER_WRITE_APPLE,
        wanted[0] ? &headers[0] : nullptr, wanted[1] ? &headers[1] : nullptr,
        wanted[2] ? &headers[2] : nullptr);
}
