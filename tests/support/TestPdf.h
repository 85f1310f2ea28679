// PDF documents made by the tests themselves with cairo's PDF surface: pages of chosen sizes,
// each filled black edge to edge unless the test draws something else; and small hand-written
// documents that no drawing library would produce.
#pragma once

#include <cairo-pdf.h>
#include <cairo.h>
#include <zlib.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

struct TestPage {
    double width = 595;  // points
    double height = 842;
    // Draws the page; the default paints it black all over, so its placement shows exactly.
    std::function<void(cairo_t*, double width, double height)> draw;
};

inline bool WriteTestPdf(const std::string& path, const std::vector<TestPage>& pages)
{
    if (pages.empty())
        return false;
    cairo_surface_t* surface =
        cairo_pdf_surface_create(path.c_str(), pages[0].width, pages[0].height);
    cairo_t* cr = cairo_create(surface);
    for (const TestPage& page : pages) {
        cairo_pdf_surface_set_size(surface, page.width, page.height);
        if (page.draw) {
            page.draw(cr, page.width, page.height);
        } else {
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_paint(cr);
        }
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

// count A4 pages that say which they are: page k (from 1) is black from its top edge down to
// k / (count + 1) of its height, so a raster of it shows its number in the height of its dark box,
// and carries the text "page k" in white, which a PDF of it keeps.
inline bool WriteNumberedPagesPdf(const std::string& path, int count)
{
    std::vector<TestPage> pages;
    for (int k = 1; k <= count; ++k) {
        auto draw = [k, count](cairo_t* cr, double width, double height) {
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_paint(cr);
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_rectangle(cr, 0, 0, width, height * k / (count + 1));
            cairo_fill(cr);
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_select_font_face(cr, "sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
            cairo_set_font_size(cr, 24);
            cairo_move_to(cr, 40, 40);
            cairo_show_text(cr, ("page " + std::to_string(k)).c_str());
        };
        pages.push_back(TestPage{595, 842, draw});
    }
    return WriteTestPdf(path, pages);
}

// A PDF of the given objects (numbered from 1; object 1 is the catalog), with its cross-reference.
inline bool WriteRawPdf(const std::string& path, const std::vector<std::string>& objects)
{
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    char entry[24];
    for (size_t offset : offsets) {
        std::snprintf(entry, sizeof(entry), "%010zu 00000 n \n", offset);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    std::ofstream out(path, std::ios::binary);
    out << pdf;
    return static_cast<bool>(out);
}

// A well-formed PDF whose page tree is empty.
inline bool WriteEmptyPdf(const std::string& path)
{
    return WriteRawPdf(
        path, {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"});
}

// A4 pages of count short strokes each, each its own stroke operator: a PDF of far more drawing
// operations than a page usually holds, made in a moment. The pages share one content stream, so
// a document of many such pages stays as small as one.
inline bool WriteStrokesPdf(const std::string& path, int count, int pages = 1)
{
    std::string content = "0.6 0.1 0.1 RG 0.4 w\n";
    char op[64];
    for (int i = 0; i < count; ++i) {
        const double x = (i * 7919 % 6007) * 595.0 / 6007;
        const double y = (i * 104729 % 7001) * 842.0 / 7001;
        std::snprintf(op, sizeof(op), "%.1f %.1f m %.1f %.1f l S\n", x, y, x + 9, y + 4);
        content += op;
    }
    // Objects: 1 the catalog, 2 the page tree, 3 to pages + 2 the pages, then the content.
    const std::string contentRef = std::to_string(pages + 3) + " 0 R";
    std::string kids;
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            kids += ' ';
        kids += std::to_string(page + 3);
        kids += " 0 R";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents " +
                          contentRef + " >>");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                      "endstream");
    return WriteRawPdf(path, objects);
}

// One A4 page that takes minutes of CPU time to draw from a file of a few kilobytes: 100 strokes
// in a form, drawn 100 times by a second form, and so on through levels forms (levels 4: 10^8
// strokes).
inline bool WriteSlowPagePdf(const std::string& path, int levels = 4)
{
    std::string strokes = "0.2 0.2 0.6 RG 0.5 w\n";
    char op[64];
    for (int i = 0; i < 100; ++i) {
        std::snprintf(op, sizeof(op), "%d %d m %d %d l S\n", i * 5, i * 8, i * 5 + 40, i * 8 + 20);
        strokes += op;
    }
    auto stream = [](const std::string& dictionary, const std::string& content) {
        return "<< " + dictionary + " /Length " + std::to_string(content.size()) + " >>\nstream\n" +
               content + "\nendstream";
    };
    auto form = [](int object) {
        return "/Resources << /XObject << /F " + std::to_string(object) + " 0 R >> >>";
    };
    std::string repeat;
    for (int i = 0; i < 100; ++i)
        repeat += "/F Do\n";
    // Objects: 1 the catalog, 2 the page tree, 3 the page, 4 its content, 5 the strokes, then a
    // form for each further level drawing the one before.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R " + form(4 + levels) +
            " >>",
        stream("", "/F Do"), stream("/Type /XObject /Subtype /Form /BBox [0 0 595 842]", strokes)};
    for (int level = 2; level <= levels; ++level)
        objects.push_back(
            stream("/Type /XObject /Subtype /Form /BBox [0 0 595 842] " + form(3 + level), repeat));
    return WriteRawPdf(path, objects);
}

// One A4 page showing, over the whole page, a DeviceGray image that declares width × height
// pixels; its data is dataBytes zero bytes, Flate-compressed so that the file stays small
// whatever it declares.
inline bool WriteImagePdf(const std::string& path, long long width, long long height,
                          size_t dataBytes)
{
    const std::vector<unsigned char> zeros(dataBytes, 0);
    uLongf packedSize = compressBound(static_cast<uLong>(zeros.size()));
    std::vector<unsigned char> packed(packedSize);
    if (compress2(packed.data(), &packedSize, zeros.data(), static_cast<uLong>(zeros.size()),
                  Z_BEST_COMPRESSION) != Z_OK)
        return false;
    const std::string content = "q 595 0 0 842 0 0 cm /Im Do Q";
    return WriteRawPdf(
        path,
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R"
         " /Resources << /XObject << /Im 5 0 R >> >> >>",
         "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
         "<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
             std::to_string(height) +
             " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode /Length " +
             std::to_string(packedSize) + " >>\nstream\n" +
             std::string(reinterpret_cast<const char*>(packed.data()), packedSize) +
             "\nendstream"});
}
