// PWG and Apple raster streams. libcups lays out the stream and page headers; the pixels are
// compressed here, straight from 32-bit pixels, because libcups' own writer wants packed RGB and
// compares pixel by pixel through memcmp, which made it the slowest step of printing a page.
//
// Both formats compress a page line by line: one byte repeats the line (count - 1), then runs
// of pixels, each opened by a byte: 0-127 repeats the next pixel (count - 1) times more,
// 129-255 takes (257 - byte) pixels as they are.
#include <cups/raster.h>

#include <algorithm>
#include <cstring>

#include "printers/PageStream.h"
#include "printers/PdfPageStream_p.h"

namespace {

constexpr size_t kFlushBytes = 256 * 1024;
constexpr int kMaxRun = 128;
constexpr int kMaxLineRepeat = 256;

struct RasterClose {
    void operator()(cups_raster_t* raster) const { cupsRasterClose(raster); }
};

bool initA4Header(cups_page_header2_t& header, int xDpi, int yDpi)
{
    pwg_media_t* a4 = pwgMediaForPWG(kA4Media);
    return a4 && cupsRasterInitPWGHeader(&header, a4, "srgb_8", xDpi, yDpi, "one-sided", nullptr);
}

inline bool samePixel(uint32_t a, uint32_t b)
{
    return ((a ^ b) & 0xFFFFFFu) == 0;
}

inline bool sameRow(const uint32_t* a, const uint32_t* b, int width)
{
    if (std::memcmp(a, b, static_cast<size_t>(width) * 4) == 0)
        return true;
    for (int x = 0; x < width; ++x) {
        if (!samePixel(a[x], b[x]))
            return false;
    }
    return true;
}

class RasterPageStream : public PageStream {
public:
    RasterPageStream(const PageGeometry& geometry, const cups_page_header2_t& header,
                     Spooler& spooler, cups_mode_t mode)
        : PageStream(geometry), m_header(header), m_spooler(spooler)
    {
        m_out.reserve(kFlushBytes + static_cast<size_t>(geometry.width) * 4);
        // libcups writes the stream's sync word now and each page's header when asked; both
        // arrive in m_out through capture().
        m_headers.reset(cupsRasterOpenIO(&RasterPageStream::capture, this, mode));
        m_ok = m_headers != nullptr;
    }

    int beginPage() override
    {
        m_ok = m_ok && m_rowsLeft == 0 && cupsRasterWriteHeader2(m_headers.get(), &m_header);
        m_rowsLeft = m_geometry.height;
        return m_ok ? 1 : 0;
    }

    int writeRows(const uint32_t* pixels, size_t stride, int rows) override
    {
        if (!m_ok || rows < 0 || rows > m_rowsLeft)
            return m_ok = false, 0;
        m_rowsLeft -= rows;
        auto row = [&](int y) {
            return reinterpret_cast<const uint32_t*>(
                reinterpret_cast<const unsigned char*>(pixels) + stride * static_cast<size_t>(y));
        };
        // Room for the worst line: a repeat byte and four bytes a pixel (lone pixels).
        const size_t worstLine = 1 + static_cast<size_t>(m_geometry.width) * 4;
        for (int y = 0; y < rows && m_ok;) {
            int repeat = 1;
            while (y + repeat < rows && repeat < kMaxLineRepeat &&
                   (stride == 0 || sameRow(row(y), row(y + repeat), m_geometry.width)))
                ++repeat;
            const size_t used = m_out.size();
            m_out.resize(used + worstLine);
            unsigned char* out = m_out.data() + used;
            *out++ = static_cast<unsigned char>(repeat - 1);
            out = encodeLine(row(y), out);
            m_out.resize(static_cast<size_t>(out - m_out.data()));
            y += repeat;
            if (m_out.size() >= kFlushBytes)
                flush();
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

    static unsigned char* putPixel(unsigned char* out, uint32_t pixel)
    {
        out[0] = static_cast<unsigned char>(pixel >> 16);
        out[1] = static_cast<unsigned char>(pixel >> 8);
        out[2] = static_cast<unsigned char>(pixel);
        return out + 3;
    }

    // How many pixels from x on equal line[x], up to a run's limit. Wide plain areas are the common
    // case: one block comparison of the stretch against itself shifted by a pixel settles those.
    static int runLength(const uint32_t* line, int x, int width)
    {
        const int limit = std::min(kMaxRun, width - x);
        if (limit < 2 || !samePixel(line[x + 1], line[x]))
            return 1;
        if (std::memcmp(line + x + 1, line + x, static_cast<size_t>(limit - 1) * 4) == 0)
            return limit;
        int run = 2;
        while (run < limit && samePixel(line[x + run], line[x]))
            ++run;
        return run;
    }

    // One line's pixel runs; returns the end of what it wrote.
    unsigned char* encodeLine(const uint32_t* line, unsigned char* out) const
    {
        const int width = m_geometry.width;
        for (int x = 0; x < width;) {
            const int run = runLength(line, x, width);
            if (run > 1 || x + 1 == width) {
                *out++ = static_cast<unsigned char>(run - 1);
                out = putPixel(out, line[x]);
                x += run;
                continue;
            }
            // Pixels as they are, up to where two equal neighbours start a run.
            int literal = 1;
            while (
                x + literal < width && literal < kMaxRun &&
                !(x + literal + 1 < width && samePixel(line[x + literal], line[x + literal + 1])))
                ++literal;
            *out++ = static_cast<unsigned char>(literal == 1 ? 0 : 257 - literal);
            for (int i = 0; i < literal; ++i)
                out = putPixel(out, line[x + i]);
            x += literal;
        }
        return out;
    }

    void flush()
    {
        if (m_ok && !m_out.empty() && !m_spooler.writeDocument(m_out.data(), m_out.size()))
            m_ok = false;
        m_out.clear();
    }

    cups_page_header2_t m_header;
    Spooler& m_spooler;
    std::vector<unsigned char> m_out;
    std::unique_ptr<cups_raster_t, RasterClose> m_headers;
    int m_rowsLeft = 0;
    bool m_ok = true;
};

}  // namespace

PageGeometry A4PageGeometry(int xDpi, int yDpi)
{
    PageGeometry geometry;
    cups_page_header2_t header;
    if (xDpi > 0 && yDpi > 0 && initA4Header(header, xDpi, yDpi)) {
        geometry.xDpi = xDpi;
        geometry.yDpi = yDpi;
        geometry.width = static_cast<int>(header.cupsWidth);
        geometry.height = static_cast<int>(header.cupsHeight);
    }
    return geometry;
}

std::string ChooseDocumentFormat(const std::vector<std::string>& accepted)
{
    for (const char* format : {kPwgRasterFormat, kAppleRasterFormat, kPdfFormat}) {
        if (std::find(accepted.begin(), accepted.end(), format) != accepted.end())
            return format;
    }
    return {};
}

std::unique_ptr<PageStream> MakePageStream(const std::string& format, Spooler& spooler, int xDpi,
                                           int yDpi, int pageCount)
{
    const PageGeometry geometry = A4PageGeometry(xDpi, yDpi);
    cups_page_header2_t header;
    if (geometry.width <= 0 || geometry.height <= 0 || pageCount < 1 ||
        !initA4Header(header, xDpi, yDpi))
        return nullptr;
    header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = static_cast<unsigned>(pageCount);

    if (format == kPwgRasterFormat)
        return std::make_unique<RasterPageStream>(geometry, header, spooler, CUPS_RASTER_WRITE_PWG);
    // Apple raster repeats rows to make up unequal resolutions; we send square pixels only.
    if (format == kAppleRasterFormat && xDpi == yDpi)
        return std::make_unique<RasterPageStream>(geometry, header, spooler,
                                                  CUPS_RASTER_WRITE_APPLE);
    if (format == kPdfFormat)
        return MakePdfPageStream(geometry, spooler);
    return nullptr;
}
