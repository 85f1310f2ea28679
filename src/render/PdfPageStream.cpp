// A PDF whose pages are pictures: each page is a column of image strips, each strip deflated and
// written as soon as its rows are in, so that the file is produced in one pass with only one
// strip in memory. Objects 1 and 2 (catalog and page tree) are written last, when the pages are
// known; the cross-reference table records every offset on the way.
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "render/PdfPageStream_p.h"
#include "spooler/PrintSizes.h"

namespace {

// Each page is cut into image strips of this many rows, so at most one strip is ever being
// deflated; a 3508-row page makes 13 strips of 256 rows and one of 180.
constexpr int kStripRows = 256;
// Output is collected up to this size before going to the sink, and deflate writes into buffers of
// this size.
constexpr size_t kOutputChunk = 64 * 1024;
constexpr int kCatalogObject = 1;
constexpr int kPagesObject = 2;

// Fills a pattern of up to four doubles; patterns may use fewer, as the MediaBox uses two and
// passes zeros for the rest.
std::string format(const char* pattern, double a, double b, double c, double d)
{
    char text[160];
    std::snprintf(text, sizeof(text), pattern, a, b, c, d);
    return text;
}

class PdfPageStream : public PageStream {
public:
    // The offset table starts with entries 0, 1 and 2, so the first object made by newObject is 3;
    // 1 and 2 are kept for the catalog and page tree written in finish.
    PdfPageStream(const PageGeometry& geometry, DocumentSink& sink)
        : PageStream(geometry), m_sink(sink), m_offsets(3, 0)
    {
        // The buffer holds under one chunk before a put, so adding one deflate chunk fits in twice
        // that without growing.
        m_buffer.reserve(2 * kOutputChunk);
        // The binary comment marks the file as binary for tools that guess.
        put("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
    }

    ~PdfPageStream() override
    {
        if (m_deflating)
            deflateEnd(&m_zstream);
    }

    // Any failure, or a second beginPage before endPage, leaves m_ok false, and every later call
    // then returns 0.
    int beginPage(const PageContent&) override
    {
        if (!m_ok || m_inPage)
            return m_ok = false, 0;
        m_inPage = true;
        m_row = 0;
        m_strips.clear();
        m_content.clear();
        return 1;
    }

    // A stride of 0 reads the same source row every time, since each row's address is pixels plus
    // stride × r.
    int writeRows(const uint32_t* pixels, size_t stride, int rows) override
    {
        if (!m_ok || !m_inPage || rows < 0 || m_row + rows > m_geometry.height)
            return m_ok = false, 0;
        m_rgb.resize(static_cast<size_t>(m_geometry.width) * 3);
        for (int r = 0; r < rows && m_ok; ++r) {
            // Each pixel is unpacked from cairo's RGB24 into three bytes, red first, the order
            // DeviceRGB 8-bit images take.
            const auto* in = reinterpret_cast<const uint32_t*>(
                reinterpret_cast<const unsigned char*>(pixels) + stride * static_cast<size_t>(r));
            unsigned char* out = m_rgb.data();
            for (int x = 0; x < m_geometry.width; ++x) {
                *out++ = static_cast<unsigned char>(in[x] >> 16);
                *out++ = static_cast<unsigned char>(in[x] >> 8);
                *out++ = static_cast<unsigned char>(in[x]);
            }
            // A strip opens on its first row and may gather rows over several writeRows calls.
            if (!m_deflating)
                beginStrip();
            deflateBytes(m_rgb.data(), m_rgb.size(), Z_NO_FLUSH);
            // The strip closes on its last row; the last strip ends at the page's height, so every
            // row lands in exactly one strip.
            if (++m_row == m_stripEnd)
                endStrip();
        }
        return m_ok ? 1 : 0;
    }

    int endPage() override
    {
        if (!m_ok || !m_inPage || m_row != m_geometry.height)
            return m_ok = false, 0;
        m_inPage = false;
        // The content object follows all of the page's strips, so its number is higher than
        // theirs; it is left uncompressed, and /Length is its byte count.
        const int contentObject = newObject();
        put("<< /Length " + std::to_string(m_content.size()) + " >>\nstream\n");
        put(m_content);
        put("\nendstream\nendobj\n");

        const int pageObject = newObject();
        // The parent is object 2, which is written only in finish; each strip is named /S and its
        // index, matching the names used in the content stream.
        std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " +
                           format("%.4f %.4f", kA4WidthPt, kA4HeightPt, 0, 0) +
                           "] /Resources << /XObject <<";
        for (size_t i = 0; i < m_strips.size(); ++i)
            page += " /S" + std::to_string(i) + " " + std::to_string(m_strips[i]) + " 0 R";
        page += " >> >> /Contents " + std::to_string(contentObject) + " 0 R >>\nendobj\n";
        put(page);
        m_pages.push_back(pageObject);
        return m_ok ? 1 : 0;
    }

    int finish() override
    {
        if (!m_ok || m_inPage || m_pages.empty())
            return m_ok = false, 0;
        startObject(kPagesObject);
        std::string pages = "<< /Type /Pages /Count " + std::to_string(m_pages.size()) + " /Kids [";
        for (int page : m_pages) {
            pages += ' ';
            pages += std::to_string(page);
            pages += " 0 R";
        }
        put(pages + " ] >>\nendobj\n");
        startObject(kCatalogObject);
        put("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");

        // Where the cross-reference table starts in the file: bytes already sent plus bytes still
        // buffered.
        const size_t xref = m_written + m_buffer.size();
        put("xref\n0 " + std::to_string(m_offsets.size()) + "\n0000000000 65535 f \n");
        char entry[24];
        // Entries follow object-number order, each one 20 bytes (ten-digit offset, generation,
        // type, two-character end); this is why every object number from 3 up must have been
        // written.
        for (size_t i = 1; i < m_offsets.size(); ++i) {
            std::snprintf(entry, sizeof(entry), "%010zu 00000 n \n", m_offsets[i]);
            put(entry);
        }
        put("trailer\n<< /Size " + std::to_string(m_offsets.size()) +
            " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
        flush();
        return m_ok ? 1 : 0;
    }

private:
    // Reserves the next object number and starts the object at the current position.
    int newObject()
    {
        m_offsets.push_back(0);
        const int number = static_cast<int>(m_offsets.size()) - 1;
        startObject(number);
        return number;
    }

    void startObject(int number)
    {
        // The offset is counted from the start of the file, so objects written out of order, like
        // 1, 2 and the strip lengths, still get their true place.
        m_offsets[static_cast<size_t>(number)] = m_written + m_buffer.size();
        put(std::to_string(number) + " 0 obj\n");
    }

    void beginStrip()
    {
        m_stripTop = m_row;
        m_stripEnd = std::min(m_row + kStripRows, m_geometry.height);
        m_stripObject = newObject();
        // The strip's /Length is an indirect object numbered right after it, since the deflated
        // size is known only when the strip closes.
        m_lengthObject = m_stripObject + 1;
        m_offsets.push_back(0);  // the strip's /Length, written once known
        put("<< /Type /XObject /Subtype /Image /Width " + std::to_string(m_geometry.width) +
            " /Height " + std::to_string(m_stripEnd - m_stripTop) +
            " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /Length " +
            std::to_string(m_lengthObject) + " 0 R >>\nstream\n");
        // zlib expects a zeroed stream before deflateInit, so its default allocators are used.
        m_zstream = z_stream();
        // Speed over size: the file only travels to the local scheduler.
        m_ok = m_ok && deflateInit(&m_zstream, Z_BEST_SPEED) == Z_OK;
        // m_deflating is set only when deflateInit succeeded, so the destructor ends only a stream
        // that is live.
        m_deflating = m_ok;
        m_streamStart = m_written + m_buffer.size();
    }

    void endStrip()
    {
        deflateBytes(nullptr, 0, Z_FINISH);
        deflateEnd(&m_zstream);
        m_deflating = false;
        // Counts only the compressed bytes, since m_streamStart was taken after the stream
        // keyword.
        const size_t length = m_written + m_buffer.size() - m_streamStart;
        put("\nendstream\nendobj\n");
        startObject(m_lengthObject);
        put(std::to_string(length) + "\nendobj\n");

        // Strip placement in points, from the page's bottom-left corner.
        const double width = m_geometry.width * 72.0 / m_geometry.xDpi;
        // At 300 dpi a 256-row strip is 256 × 72 / 300 = 61.44 points tall, and the first one sits
        // with its top on the page's top edge.
        const double height = (m_stripEnd - m_stripTop) * 72.0 / m_geometry.yDpi;
        const double bottom = kA4HeightPt - m_stripEnd * 72.0 / m_geometry.yDpi;
        // The matrix stretches the image's unit square to the strip's size and moves it up to
        // bottom, which stacks the strips top to bottom.
        m_content += format("q %.4f 0 0 %.4f 0 %.4f cm", width, height, bottom, 0) + " /S" +
                     std::to_string(m_strips.size()) + " Do Q\n";
        m_strips.push_back(m_stripObject);
    }

    void deflateBytes(const unsigned char* data, size_t size, int flush)
    {
        if (!m_ok || !m_deflating)
            return;
        m_zstream.next_in = const_cast<unsigned char*>(data);
        m_zstream.avail_in = static_cast<uInt>(size);
        unsigned char out[kOutputChunk];
        int result = Z_OK;
        // Deflate runs again while it fills the whole output buffer (more is pending), and on
        // Z_FINISH until it reports the stream's end.
        do {
            m_zstream.next_out = out;
            m_zstream.avail_out = sizeof(out);
            result = deflate(&m_zstream, flush);
            if (result == Z_STREAM_ERROR) {
                m_ok = false;
                return;
            }
            put(out, sizeof(out) - m_zstream.avail_out);
        } while (m_zstream.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
    }

    void put(const std::string& text)
    {
        put(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    }

    // Bytes go to the sink once the buffer reaches a chunk, so the sink takes them in pieces of
    // about 64 KiB.
    void put(const unsigned char* data, size_t size)
    {
        m_buffer.insert(m_buffer.end(), data, data + size);
        if (m_buffer.size() >= kOutputChunk)
            flush();
    }

    void flush()
    {
        if (m_ok && !m_buffer.empty() && !m_sink.writeDocument(m_buffer.data(), m_buffer.size()))
            m_ok = false;
        m_written += m_buffer.size();
        m_buffer.clear();
    }

    DocumentSink& m_sink;
    // Object numbers index this table; each entry becomes one cross-reference line.
    std::vector<size_t> m_offsets;  // by object number; 0 is the free list head
    std::vector<unsigned char> m_buffer;
    std::vector<unsigned char> m_rgb;  // one row as the image takes it
    size_t m_written = 0;
    std::vector<int> m_pages;
    std::vector<int> m_strips;
    std::string m_content;
    z_stream m_zstream{};
    bool m_deflating = false;
    bool m_inPage = false;
    bool m_ok = true;
    int m_row = 0;
    int m_stripTop = 0;
    int m_stripEnd = 0;
    int m_stripObject = 0;
    int m_lengthObject = 0;
    size_t m_streamStart = 0;
};

}  // namespace

// The returned stream writes the PDF header to sink straight away, then one page per beginPage and
// endPage pair, with the trailer written by finish.
std::unique_ptr<PageStream> MakePdfPageStream(const PageGeometry& geometry, DocumentSink& sink)
{
    return std::make_unique<PdfPageStream>(geometry, sink);
}
