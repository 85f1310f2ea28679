// PDF documents made by the tests themselves with cairo's PDF surface: pages of chosen sizes,
// each filled black edge to edge unless the test draws something else.
#pragma once

#include <cairo-pdf.h>
#include <cairo.h>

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

// One A4 page of count short strokes, each its own stroke operator, written by hand: a PDF of
// far more drawing operations than a page usually holds, made in a moment.
inline bool WriteStrokesPdf(const std::string& path, int count)
{
    std::string content = "0.6 0.1 0.1 RG 0.4 w\n";
    char op[64];
    for (int i = 0; i < count; ++i) {
        const double x = (i * 7919 % 6007) * 595.0 / 6007;
        const double y = (i * 104729 % 7001) * 842.0 / 7001;
        std::snprintf(op, sizeof(op), "%.1f %.1f m %.1f %.1f l S\n", x, y, x + 9, y + 4);
        content += op;
    }
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    auto object = [&](const std::string& body) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>");
    object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
           "endstream");
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    char entry[24];
    for (size_t offset : offsets) {
        std::snprintf(entry, sizeof(entry), "%010zu 00000 n \n", offset);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    std::ofstream out(path, std::ios::binary);
    out << pdf;
    return static_cast<bool>(out);
}

// A well-formed PDF whose page tree is empty.
inline bool WriteEmptyPdf(const std::string& path)
{
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    offsets.push_back(pdf.size());
    pdf += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    offsets.push_back(pdf.size());
    pdf += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
    const size_t xref = pdf.size();
    pdf += "xref\n0 3\n0000000000 65535 f \n";
    char entry[24];
    for (size_t offset : offsets) {
        std::snprintf(entry, sizeof(entry), "%010zu 00000 n \n", offset);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size 3 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    std::ofstream out(path, std::ios::binary);
    out << pdf;
    return static_cast<bool>(out);
}
