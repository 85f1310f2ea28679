/*
 * Draws the print benchmark's PDFs with cairo at A4 size: repair-order pages, a text-only page and
 * a workshop manual. Each public writer creates a PDF surface, draws every page through a page
 * function with cairo_show_page after it, then passes both objects to finishDocument, which frees
 * them and reports whether the file came out whole. Order pages render two new 800 × 600
 * photographs each from makePhoto. The manual instead draws from a PhotoPool of twelve 1600 × 1200
 * photographs, built once per call and encoded as JPEG in advance; the pool's pixels back the
 * per-page surfaces, so it lives until the document is finished.
 */
#include "BenchDocuments.h"

#include <cairo-pdf.h>
#include <cairo.h>
// jpeglib.h wants size_t and FILE declared before it.
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

// A4 in PostScript points, 210 × 297 mm at 72 points per inch (210 / 25.4 × 72 = 595.28).
constexpr double kA4Width = 595.28;
constexpr double kA4Height = 841.89;

// Lets SurfacePtr give its surface back with cairo_surface_destroy rather than delete.
struct SurfaceDestroy {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDestroy>;

// A photograph stand-in: smooth light and colour with fine grain, as a camera gives.
cairo_surface_t* makePhoto(int width, int height, unsigned seed)
{
    // The caller owns the returned surface and must destroy it: drawOrderPage does so by hand,
    // PhotoPool through SurfacePtr.
    cairo_surface_t* photo = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    unsigned char* data = cairo_image_surface_get_data(photo);
    const int stride = cairo_image_surface_get_stride(photo);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> grain(-12, 12);
    // The wave frequencies come from the seed, so photographs differ: seed 3 gives fx = 0.004 + 3
    // × 0.001 = 0.007 and fy = 0.006 + 3 × 0.001 = 0.009.
    const double fx = 0.004 + (seed % 7) * 0.001;
    const double fy = 0.006 + (seed % 5) * 0.001;
    for (int y = 0; y < height; ++y) {
        // Rows are found through the stride, which cairo may pad beyond width × 4 bytes.
        auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
        for (int x = 0; x < width; ++x) {
            // Light stays between 0.25 and 0.75, since the sine and cosine product lies in [-1,
            // 1].
            const double light = 0.5 + 0.25 * std::sin(x * fx + seed) * std::cos(y * fy);
            auto channel = [&](double base) {
                // The grain adds -12 to 12 to each channel separately, and the clamp keeps bright
                // or dark pixels within a byte.
                return static_cast<uint32_t>(std::clamp(base * 255 + grain(random), 0.0, 255.0));
            };
            // RGB24 keeps red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7 of each 32-bit
            // pixel; the top byte is unused.
            row[x] = (channel(light * 1.1) << 16) |
                     (channel(light * 0.9 + 0.05 * std::sin(y * 0.02)) << 8) |
                     channel(light * 0.7 + 0.2 * std::cos(x * 0.01));
        }
    }
    // Needed after writing pixels directly, so that cairo drops anything it cached from the
    // surface.
    cairo_surface_mark_dirty(photo);
    return photo;
}

// index changes the heading number (1000 + index), one control point of the curve and the
// photograph seeds; textOnly stops after the table grid.
void drawOrderPage(cairo_t* cr, int index, bool textOnly)
{
    // Heading and body text, Latin and Chinese.
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, "Noto Sans CJK SC", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 18);
    cairo_move_to(cr, 50, 60);
    const std::string title = "维修工单 Repair order No. " + std::to_string(1000 + index);
    cairo_show_text(cr, title.c_str());
    cairo_select_font_face(cr, "Noto Sans CJK SC", CAIRO_FONT_SLANT_NORMAL,
                           CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 9);
    for (int line = 0; line < 30; ++line) {
        cairo_move_to(cr, 50, 90 + line * 12);
        const std::string text =
            std::to_string(line + 1) +
            ". 更换前刹车片及刹车盘, 检查制动液 - replaced front brake pads and discs, "
            "checked brake fluid level and hoses; 工时 1.5 h, 配件 2 × 460.00";
        cairo_show_text(cr, text.c_str());
    }
    // A table grid and a few curves and gradients.
    cairo_set_line_width(cr, 0.6);
    // Nine horizontal rules 14 points apart, from y 470 to 582, meeting the six verticals drawn
    // next, 99 points apart.
    for (int row = 0; row <= 8; ++row) {
        cairo_move_to(cr, 50, 470 + row * 14);
        cairo_line_to(cr, 545, 470 + row * 14);
    }
    for (int col = 0; col <= 5; ++col) {
        cairo_move_to(cr, 50 + col * 99, 470);
        cairo_line_to(cr, 50 + col * 99, 582);
    }
    // A single stroke draws the whole grid, horizontal and vertical lines together.
    cairo_stroke(cr);
    // WriteTextPage stops here, leaving the page with no gradients and no images.
    if (textOnly)
        return;
    cairo_pattern_t* gradient = cairo_pattern_create_linear(50, 600, 300, 700);
    cairo_pattern_add_color_stop_rgb(gradient, 0, 0.9, 0.3, 0.1);
    cairo_pattern_add_color_stop_rgb(gradient, 1, 0.1, 0.4, 0.9);
    cairo_set_source(cr, gradient);
    cairo_move_to(cr, 50, 700);
    // The first control point moves down one point per page, so each page's shape is a little
    // different.
    cairo_curve_to(cr, 120, 590 + index, 220, 760, 300, 610);
    cairo_line_to(cr, 300, 700);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_pattern_destroy(gradient);
    cairo_pattern_t* radial = cairo_pattern_create_radial(420, 650, 5, 420, 650, 60);
    cairo_pattern_add_color_stop_rgb(radial, 0, 1, 1, 0.6);
    cairo_pattern_add_color_stop_rgb(radial, 1, 0.2, 0.5, 0.2);
    cairo_set_source(cr, radial);
    cairo_arc(cr, 420, 650, 60, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_pattern_destroy(radial);

    // Two photographs of the car, each 8 × 6 cm.
    for (int i = 0; i < 2; ++i) {
        // Seeds index × 2 + i + 1 give every photograph of the document its own: page 0 uses seeds
        // 1 and 2, page 1 uses 3 and 4.
        cairo_surface_t* photo = makePhoto(800, 600, static_cast<unsigned>(index * 2 + i + 1));
        cairo_save(cr);
        cairo_translate(cr, 50 + i * 250, 720 - 0);
        cairo_rectangle(cr, 0, 0, 227, 100);
        cairo_clip(cr);
        cairo_scale(cr, 227.0 / 800, 170.0 / 600);
        cairo_set_source_surface(cr, photo, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
        // The surface is given up right after painting; the PDF surface takes its own reference
        // when the image is used as a source.
        cairo_surface_destroy(photo);
    }
}

// Ends a PDF written through cr onto surface, freeing both; true when it was written whole.
bool finishDocument(cairo_surface_t* surface, cairo_t* cr)
{
    // The context goes first so that its reference is released, then finishing writes the trailer
    // and reports any write error in the surface's status, which is read before the surface is
    // destroyed.
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

// A photograph as a JPEG file holds it: the pixels of an RGB24 surface at quality 85.
std::vector<unsigned char> encodeJpeg(cairo_surface_t* photo)
{
    const int width = cairo_image_surface_get_width(photo);
    const int height = cairo_image_surface_get_height(photo);
    const int stride = cairo_image_surface_get_stride(photo);
    const unsigned char* data = cairo_image_surface_get_data(photo);
    // Errors go through libjpeg's standard handler.
    jpeg_compress_struct compress{};
    jpeg_error_mgr errors{};
    compress.err = jpeg_std_error(&errors);
    jpeg_create_compress(&compress);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates and grows buffer as it writes and sets size at the end; the bytes are
    // copied into the vector and the buffer is released with free.
    jpeg_mem_dest(&compress, &buffer, &size);
    compress.image_width = static_cast<JDIMENSION>(width);
    compress.image_height = static_cast<JDIMENSION>(height);
    compress.input_components = 3;
    compress.in_color_space = JCS_RGB;
    jpeg_set_defaults(&compress);
    jpeg_set_quality(&compress, 85, TRUE);
    jpeg_start_compress(&compress, TRUE);
    std::vector<unsigned char> row(static_cast<size_t>(width) * 3);
    // Each scanline is repacked from 32-bit RGB24 pixels into three bytes in R, G, B order, as
    // JCS_RGB with three components expects.
    while (compress.next_scanline < compress.image_height) {
        const auto* pixels =
            reinterpret_cast<const uint32_t*>(data + compress.next_scanline * stride);
        for (int x = 0; x < width; ++x) {
            row[x * 3] = static_cast<unsigned char>(pixels[x] >> 16);
            row[x * 3 + 1] = static_cast<unsigned char>(pixels[x] >> 8);
            row[x * 3 + 2] = static_cast<unsigned char>(pixels[x]);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&compress, rows, 1);
    }
    jpeg_finish_compress(&compress);
    jpeg_destroy_compress(&compress);
    std::vector<unsigned char> jpeg(buffer, buffer + size);
    std::free(buffer);
    return jpeg;
}

// The photographs of a manual: a few taken, used in turn.
struct PhotoPool {
    // Twelve photographs, taken in turn by page index, so a manual longer than twelve photo pages
    // reuses them.
    static constexpr int kCount = 12;
    static constexpr int kWidth = 1600;
    static constexpr int kHeight = 1200;
    std::vector<SurfacePtr> pixels;
    std::vector<std::vector<unsigned char>> jpegs;

    PhotoPool()
    {
        for (int i = 0; i < kCount; ++i) {
            pixels.emplace_back(makePhoto(kWidth, kHeight, static_cast<unsigned>(100 + i)));
            jpegs.push_back(encodeJpeg(pixels.back().get()));
        }
    }

    // A surface of its own (so that the PDF holds a copy of it for this page) showing photograph
    // index, which the PDF keeps as its JPEG.
    SurfacePtr photo(int index) const
    {
        // The new surface shares the pool's pixel memory without copying it, so the pool must
        // outlive the surface and any PDF that still uses it.
        cairo_surface_t* source = pixels[index % kCount].get();
        SurfacePtr surface(cairo_image_surface_create_for_data(
            cairo_image_surface_get_data(source), CAIRO_FORMAT_RGB24, kWidth, kHeight,
            cairo_image_surface_get_stride(source)));
        const std::vector<unsigned char>& jpeg = jpegs[index % kCount];
        // The JPEG bytes are copied so the surface owns them; cairo calls std::free on copy when
        // it drops the mime data.
        auto* copy = static_cast<unsigned char*>(std::malloc(jpeg.size()));
        std::memcpy(copy, jpeg.data(), jpeg.size());
        cairo_surface_set_mime_data(surface.get(), CAIRO_MIME_TYPE_JPEG, copy, jpeg.size(),
                                    std::free, copy);
        return surface;
    }
};

// A null photos draws only the empty frame, for pages WriteManual passes over.
void drawManualPage(cairo_t* cr, int index, const PhotoPool* photos)
{
    cairo_set_source_rgb(cr, 0.05, 0.25, 0.55);
    cairo_select_font_face(cr, "Noto Sans CJK SC", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 16);
    cairo_move_to(cr, 50, 60);
    const std::string title = std::to_string(index + 1) +
                              ". 制动系统保养 Brake system service, step " +
                              std::to_string(index + 1);
    cairo_show_text(cr, title.c_str());
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, "Noto Sans CJK SC", CAIRO_FONT_SLANT_NORMAL,
                           CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 9.5);
    // Two text lines used in turn over fourteen lines, 13 points apart.
    const char* const lines[] = {
        "拆下卡钳螺栓, 取下刹车片并检查磨损 - remove the caliper bolts, take out the pads",
        "and check their wear against the limit in table 4-2; 检查刹车盘厚度 measure the disc.",
    };
    for (int line = 0; line < 14; ++line) {
        cairo_move_to(cr, 50, 90 + line * 13);
        cairo_show_text(cr, lines[line % 2]);
    }

    // The photograph, 400 × 300 points (200 dpi), framed, with its caption; or a frame for a
    // sketch to come.
    if (photos) {
        // Index picks pool photograph index % 12, and the scale 400 / 1600 = 0.25 fits it into the
        // 400 × 300 point frame at 97, 290.
        const SurfacePtr photo = photos->photo(index);
        cairo_save(cr);
        cairo_translate(cr, 97, 290);
        cairo_scale(cr, 400.0 / PhotoPool::kWidth, 300.0 / PhotoPool::kHeight);
        cairo_set_source_surface(cr, photo.get(), 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    cairo_set_line_width(cr, 0.8);
    cairo_rectangle(cr, 97, 290, 400, 300);
    cairo_stroke(cr);
    cairo_move_to(cr, 97, 605);
    cairo_show_text(
        cr, ("图 " + std::to_string(index + 1) + "-1 Front brake, caliper removed").c_str());

    // An exploded drawing: parts in outline, callouts in red.
    cairo_set_line_width(cr, 1);
    for (int part = 0; part < 5; ++part) {
        // Starting a new sub-path keeps each circle from being joined by a line to the end of the
        // previous one.
        cairo_new_sub_path(cr);
        cairo_arc(cr, 120 + part * 85, 700, 22 + part * 3, 0, 2 * M_PI);
    }
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.8, 0.1, 0.1);
    for (int part = 0; part < 5; ++part) {
        cairo_move_to(cr, 120 + part * 85, 700);
        cairo_line_to(cr, 140 + part * 85, 760);
        // Each callout leader is stroked in red before its number is placed at the end of the
        // line.
        cairo_stroke(cr);
        cairo_move_to(cr, 142 + part * 85, 772);
        cairo_show_text(cr, std::to_string(part + 1).c_str());
    }
    cairo_set_source_rgb(cr, 0.4, 0.4, 0.4);
    cairo_move_to(cr, 280, 815);
    cairo_show_text(cr, ("- " + std::to_string(index + 1) + " -").c_str());
}

}  // namespace

bool WriteOrderDocument(const std::string& path, int pages)
{
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), kA4Width, kA4Height);
    cairo_t* cr = cairo_create(surface);
    for (int page = 0; page < pages; ++page) {
        drawOrderPage(cr, page, false);
        cairo_show_page(cr);
    }
    return finishDocument(surface, cr);
}

bool WriteTextPage(const std::string& path)
{
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), kA4Width, kA4Height);
    cairo_t* cr = cairo_create(surface);
    drawOrderPage(cr, 0, true);
    cairo_show_page(cr);
    return finishDocument(surface, cr);
}

bool WriteManual(const std::string& path, int pages, int photoEvery)
{
    const PhotoPool photos;
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), kA4Width, kA4Height);
    cairo_t* cr = cairo_create(surface);
    for (int page = 0; page < pages; ++page) {
        // photoEvery must be at least 1, as it is the divisor: with 3, pages 0, 3 and 6, the
        // first, fourth and seventh, get a photograph.
        drawManualPage(cr, page, page % photoEvery == 0 ? &photos : nullptr);
        cairo_show_page(cr);
    }
    return finishDocument(surface, cr);
}
