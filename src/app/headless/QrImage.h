// The registration symbol as a picture: modules as square blocks of whole pixels, dark on white,
// inside the 4-module quiet zone, for a PNG file that a phone or zbarimg reads.
#pragma once

#include <QImage>
#include <QString>

class CQrEncoder;

// The encoder's last symbol, pixelsPerModule pixels a module (no smoothing), quiet zone
// included; a null image when the encoder holds no symbol.
QImage QrImage(const CQrEncoder& encoder, int pixelsPerModule);
// Writes QrImage as a PNG at path, readable by the user only, replacing the file in one step.
// false with the reason.
bool WriteQrPng(const CQrEncoder& encoder, const QString& path, int pixelsPerModule = 8,
                QString* error = nullptr);
