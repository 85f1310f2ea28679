/*
 * Draws a QR encoder's symbol into an 8-bit grey pixel buffer with a light border and writes it as
 * a PNG through libpng. It also makes self-removing temporary folders and converts UTF-8 to Shift
 * JIS with iconv. WriteSymbolPng fills the pixels and passes them to WriteGreyPng. WriteGreyPng
 * opens the file, creates the libpng structures and hands off to writeRows, whose setjmp turns a
 * libpng error into a false return.
 */
#include "QrTestImage.h"

#include <iconv.h>
#include <png.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

struct IconvCloser {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using IconvPtr = std::unique_ptr<void, IconvCloser>;

// libpng's write structures come in a pair and are destroyed together.
class PngWriter {
public:
    PngWriter()
    {
        m_png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        if (m_png)
            m_info = png_create_info_struct(m_png);
    }
    ~PngWriter() { png_destroy_write_struct(&m_png, m_info ? &m_info : nullptr); }
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    png_structp png() const { return m_png; }
    png_infop info() const { return m_info; }

private:
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
};

// Kept out of the function that calls setjmp, so no C++ object lives across a longjmp.
bool writeRows(png_structp png, png_infop info, FILE* file, int width, int height,
               std::vector<png_bytep>& rows)
{
    // A libpng error longjmps back here with a nonzero result. The function then returns false,
    // and the caller's FilePtr and PngWriter are destroyed normally.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

TempFolder::TempFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "orvo-qr-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer in place, so pattern becomes the created folder's
    // name.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempFolder::~TempFolder()
{
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing; a failed removal is ignored.
    std::filesystem::remove_all(m_path, ec);
}

bool WriteSymbolPng(const CQrEncoder& encoder, const std::string& path, int pixelsPerModule,
                    std::string* error)
{
    // The 4-module quiet zone on each side adds 8 modules. For example, a 21-module symbol at 4
    // pixels per module gives 29 modules and a side of 116 pixels.
    const int modules = encoder.symbolSize() + 8;
    const int side = modules * pixelsPerModule;
    std::vector<uint8_t> pixels(size_t(side) * side, 0xFF);
    for (int x = 0; x < encoder.symbolSize(); ++x) {
        for (int y = 0; y < encoder.symbolSize(); ++y) {
            if (!encoder.isDark(x, y))
                continue;
            for (int py = 0; py < pixelsPerModule; ++py) {
                // Module (x, y) is offset by 4 for the quiet zone, so at 4 pixels per module,
                // module (0, 0) starts at pixel row 16, column 16.
                const size_t row = size_t(y + 4) * pixelsPerModule + py;
                for (int px = 0; px < pixelsPerModule; ++px) {
                    pixels[row * side + size_t(x + 4) * pixelsPerModule + px] = 0;
                }
            }
        }
    }
    return WriteGreyPng(pixels, side, side, path, error);
}

bool WriteGreyPng(std::vector<uint8_t>& pixels, int width, int height, const std::string& path,
                  std::string* error)
{
    // The row pointers point into pixels, so pixels must stay alive until writeRows returns.
    std::vector<png_bytep> rows(height);
    for (int r = 0; r < height; ++r)
        rows[r] = &pixels[size_t(r) * width];

    FilePtr file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        *error = "cannot create " + path;
        return false;
    }
    PngWriter writer;
    if (!writer.png() || !writer.info()) {
        *error = "libpng could not allocate its write structures";
        return false;
    }
    if (!writeRows(writer.png(), writer.info(), file.get(), width, height, rows)) {
        *error = "libpng failed writing " + path;
        return false;
    }
    return true;
}

std::string ToShiftJis(const std::string& utf8)
{
    IconvPtr cd(iconv_open("SHIFT_JIS", "UTF-8"));
    // iconv_open signals failure with (iconv_t)-1. Releasing it first stops the deleter from
    // calling iconv_close on it.
    if (cd.get() == reinterpret_cast<void*>(-1)) {
        cd.release();
        throw std::runtime_error("iconv has no SHIFT_JIS");
    }
    std::string in = utf8;
    // Shift JIS uses at most two bytes for each UTF-8 character, which takes at least one byte, so
    // this buffer is large enough.
    std::string out(in.size() * 2 + 16, '\0');
    char* inPtr = in.data();
    size_t inLeft = in.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    // iconv advances inPtr through a non-const buffer, which is why the input is copied into in
    // first.
    if (iconv(static_cast<iconv_t>(cd.get()), &inPtr, &inLeft, &outPtr, &outLeft) == size_t(-1)) {
        throw std::runtime_error("no Shift JIS form for " + utf8);
    }
    // outLeft counts the unused tail of the buffer.
    out.resize(out.size() - outLeft);
    return out;
}
