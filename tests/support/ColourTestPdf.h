// A two-page A4 document for checking a printed page's colours against the document: a page of
// text in a black frame with patches of full colour (which one bit a colorant holds exactly),
// then a photograph whose red, green and blue run across, down and diagonally.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>

#include "support/TestPdf.h"

inline bool WriteColourTestPdf(const std::string& path)
{
    auto text = [](cairo_t* cr, double width, double height) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_set_line_width(cr, 4);
        cairo_rectangle(cr, 2, 2, width - 4, height - 4);
        cairo_stroke(cr);
        cairo_select_font_face(cr, "sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(cr, 14);
        for (int line = 0; line < 20; ++line) {
            cairo_move_to(cr, 50, 60 + line * 18);
            cairo_show_text(cr, "Brake pads 刹车片 2 x 460.00, labour 1.5 h");
        }
        const double patches[][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 1},
                                     {1, 0, 1}, {1, 1, 0}, {0, 0, 0}, {1, 0, 0}};
        for (int i = 0; i < 8; ++i) {
            cairo_set_source_rgb(cr, patches[i][0], patches[i][1], patches[i][2]);
            cairo_rectangle(cr, 50 + (i % 4) * 125, 480 + (i / 4) * 150, 110, 130);
            cairo_fill(cr);
        }
    };
    auto photo = [](cairo_t* cr, double width, double height) {
        std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> picture(
            cairo_image_surface_create(CAIRO_FORMAT_RGB24, 200, 280), cairo_surface_destroy);
        unsigned char* data = cairo_image_surface_get_data(picture.get());
        const int stride = cairo_image_surface_get_stride(picture.get());
        for (int y = 0; y < 280; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
            for (int x = 0; x < 200; ++x)
                row[x] = (uint32_t(x * 255 / 200) << 16) | (uint32_t(y * 255 / 280) << 8) |
                         uint32_t((x + y) * 255 / 480);
        }
        cairo_surface_mark_dirty(picture.get());
        cairo_scale(cr, width / 200, height / 280);
        cairo_set_source_surface(cr, picture.get(), 0, 0);
        cairo_paint(cr);
    };
    return WriteTestPdf(path, {TestPage{595, 842, text}, TestPage{595, 842, photo}});
}
