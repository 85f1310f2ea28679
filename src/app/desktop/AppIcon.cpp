/*
 * Draws a printer with QPainter on a 32-unit grid scaled to the requested side, and gathers that
 * drawing at several sizes into one QIcon.
 */
#include "app/desktop/AppIcon.h"

#include <QPainter>
#include <QPixmap>

// A printer drawn in vector form, so the icon stays sharp at every size without image files.
QImage AppIconImage(int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // A transparent fill leaves the corners around the shapes empty instead of holding stale
    // memory.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // At side 64 the scale is 2, so the paper rectangle (9, 3, 14, 10) covers pixels (18, 6, 28,
    // 20).
    painter.scale(side / 32.0, side / 32.0);
    painter.setPen(QPen(QColor(0x1d, 0x3b, 0x6e), 1.5));
    painter.setBrush(Qt::white);
    painter.drawRect(QRectF(9, 3, 14, 10));  // paper going in
    painter.setBrush(QColor(0x2f, 0x6f, 0xd6));
    painter.drawRoundedRect(QRectF(3, 11, 26, 12), 3, 3);  // body
    painter.setBrush(Qt::white);
    painter.drawRect(QRectF(9, 19, 14, 10));  // printed sheet
    painter.setPen(QPen(QColor(0x1d, 0x3b, 0x6e), 1.2));
    painter.drawLine(QPointF(12, 23), QPointF(20, 23));
    painter.drawLine(QPointF(12, 26), QPointF(18, 26));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x7c, 0xe0, 0x7c));
    painter.drawEllipse(QPointF(25, 15), 1.5, 1.5);  // ready light
    // Painting is ended before the image is returned, so every stroke is in it.
    painter.end();
    return image;
}

const std::vector<int>& AppIconSizes()
{
    static const std::vector<int> sizes{16, 22, 24, 32, 48, 64, 128, 256};
    return sizes;
}

QIcon AppIcon()
{
    QIcon icon;
    // One pixmap for each size, from which QIcon picks the closest when asked for a size.
    for (const int side : AppIconSizes())
        icon.addPixmap(QPixmap::fromImage(AppIconImage(side)));
    return icon;
}
