// Test helpers: a symbol rendered to PNG, read back by an independent decoder (zbarimg), and
// Shift JIS text for Kanji mode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qr/CQrEncoder.h"
#include "support/Zbar.h"

// A private temporary folder, removed with everything in it when the object goes.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Writes the encoder's last symbol as an 8-bit grey PNG: a 4-module light quiet zone on every
// side, pixelsPerModule pixels per module. Returns false with a reason in *error.
bool WriteSymbolPng(const CQrEncoder& encoder, const std::string& path, int pixelsPerModule,
                    std::string* error);

// Writes width x height 8-bit grey pixels, row by row, as a PNG.
bool WriteGreyPng(std::vector<uint8_t>& pixels, int width, int height, const std::string& path,
                  std::string* error);

// UTF-8 text converted to Shift JIS bytes; throws when a character has no Shift JIS form.
std::string ToShiftJis(const std::string& utf8);
