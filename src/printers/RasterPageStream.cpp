// PWG and Apple raster streams, encoded by libcups and sent as they are made.
#include <cups/raster.h>

#include <algorithm>

#include "printers/PageStream.h"
#include "printers/PdfPageStream_p.h"

namespace {

struct RasterClose {
    void operator()(cups_raster_t* raster) const { cupsRasterClose(raster); }
};

bool initA4Header(cups_page_header2_t& header, int xDpi, int yDpi)
{
    pwg_media_t* a4 = pwgMediaForPWG(kA4Media);
    return a4 && cupsRasterInitPWGHeader(&header, a4, "srgb_8", xDpi, yDpi, "one-sided", nullptr);
}

class RasterPageStream : public PageStream {
public:
    RasterPageStream(const PageGeometry& geometry, const cups_page_header2_t& header, Spooler& spooler,
                     cups_mode_t mode)
        : PageStream(geometry), m_header(header), m_spooler(spooler)
    {
        m_raster.reset(cupsRasterOpenIO(&RasterPageStream::write, this, mode));
        m_ok = m_raster != nullptr && m_ok;
    }

    int beginPage() override
    {
        m_ok = m_ok && m_rowsLeft == 0 && cupsRasterWriteHeader2(m_raster.get(), &m_header);
        m_rowsLeft = m_header.cupsHeight;
        return m_ok ? 1 : 0;
    }

    int writeRows(const unsigned char* rgb, int rows) override
    {
        if (!m_ok || rows < 0 || static_cast<unsigned>(rows) > m_rowsLeft)
            return m_ok = false, 0;
        const unsigned bytes = m_header.cupsBytesPerLine * static_cast<unsigned>(rows);
        // libcups' writer takes a non-const buffer but does not change it.
        m_ok = m_ok && (bytes == 0 || cupsRasterWritePixels(m_raster.get(), const_cast<unsigned char*>(rgb), bytes) == bytes);
        m_rowsLeft -= static_cast<unsigned>(rows);
        return m_ok ? 1 : 0;
    }

    int endPage() override
    {
        m_ok = m_ok && m_rowsLeft == 0;
        return m_ok ? 1 : 0;
    }

    int finish() override
    {
        m_raster.reset();  // flushes what libcups still buffers through write()
        return m_ok ? 1 : 0;
    }

private:
    static ssize_t write(void* context, unsigned char* data, size_t size)
    {
        auto* self = static_cast<RasterPageStream*>(context);
        if (!self->m_ok || !self->m_spooler.writeDocument(data, size)) {
            self->m_ok = false;
            return -1;
        }
        return static_cast<ssize_t>(size);
    }

    cups_page_header2_t m_header;
    Spooler& m_spooler;
    std::unique_ptr<cups_raster_t, RasterClose> m_raster;
    unsigned m_rowsLeft = 0;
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
    if (format == kAppleRasterFormat) {
        // Apple raster repeats rows to reach the horizontal resolution: it needs a whole ratio.
        if (xDpi % yDpi != 0)
            return nullptr;
        return std::make_unique<RasterPageStream>(geometry, header, spooler, CUPS_RASTER_WRITE_APPLE);
    }
    if (format == kPdfFormat)
        return MakePdfPageStream(geometry, spooler);
    return nullptr;
}
