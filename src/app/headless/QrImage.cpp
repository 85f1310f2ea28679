/*
 * Renders the encoder's symbol as a grayscale picture and saves it as a PNG. QrImage scales each
 * module into a square pixel block inside a white quiet zone. WriteQrPng builds that picture, then
 * opens, restricts, fills and commits a QSaveFile, and stops at the first step that fails.
 */
#include "app/headless/QrImage.h"

#include <QSaveFile>

#include "qr/CQrEncoder.h"

namespace {

constexpr int kQuietZone = 4;

}  // namespace

QImage QrImage(const CQrEncoder& encoder, int pixelsPerModule)
{
    const int size = encoder.symbolSize();
    if (size <= 0 || pixelsPerModule <= 0)
        return {};
    // Example: a 21-module symbol at 8 pixels a module gives (21 + 8) * 8 = 232 pixels a side.
    const int side = (size + 2 * kQuietZone) * pixelsPerModule;
    QImage image(side, side, QImage::Format_Grayscale8);
    // The whole picture starts white, so only dark modules are drawn and the quiet zone needs no
    // pass.
    image.fill(0xFF);
    for (int y = 0; y < size; ++y) {
        for (int py = 0; py < pixelsPerModule; ++py) {
            // Each module row is drawn pixelsPerModule times, once for each of its pixel rows.
            uchar* row = image.scanLine((y + kQuietZone) * pixelsPerModule + py);
            for (int x = 0; x < size; ++x) {
                if (!encoder.isDark(x, y))
                    continue;
                uchar* cell = row + (x + kQuietZone) * pixelsPerModule;
                std::fill(cell, cell + pixelsPerModule, uchar(0));
            }
        }
    }
    return image;
}

bool WriteQrPng(const CQrEncoder& encoder, const QString& path, int pixelsPerModule, QString* error)
{
    const QImage image = QrImage(encoder, pixelsPerModule);
    QString reason;
    QSaveFile file(path);
    // Each step runs only when the earlier ones succeeded, so reason holds the first failure; an
    // empty reason means the file was committed.
    if (image.isNull())
        reason = QStringLiteral("no symbol to write");
    else if (!file.open(QIODevice::WriteOnly))
        reason = file.errorString();
    // The registration code holds the agent's secret: the picture is the user's alone.
    else if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        reason = file.errorString();
    else if (!image.save(&file, "PNG"))
        reason = QStringLiteral("PNG encoding failed");
    else if (!file.commit())
        reason = file.errorString();
    if (reason.isEmpty())
        return true;
    // error may be null, and then only false is returned.
    if (error)
        *error = QStringLiteral("cannot write the QR picture %1: %2").arg(path, reason);
    return false;
}
