/*
 * Renders a QR symbol into a monochrome image, one pixel per module inside a light quiet-zone
 * border. It then paints that image, stretched, onto the largest centred square of the widget.
 * SetQrText must run first, because paintEvent draws nothing while the image is null.
 */
#include "app/desktop/CQrCtrl.h"

#include <QPainter>

namespace {

constexpr int kQuietZone = 4;

}  // namespace

CQrCtrl::CQrCtrl(QWidget* parent) : QWidget(parent), m_encoder(std::make_unique<CQrEncoder>())
{
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
}

CQrCtrl::~CQrCtrl() = default;

int CQrCtrl::SetQrText(int level, int version, int autoExtend, int mask, const std::string& text)
{
    m_level = level;
    m_version = version;
    m_autoExtend = autoExtend;
    m_mask = mask;
    m_text = text;
    m_encodeResult = m_encoder->Encode(level, version, autoExtend, mask, text.c_str(),
                                       static_cast<int>(text.size()));

    // A failed encoding still gets a blank image of 21 modules, so its side is 21 + 2 × 4 = 29
    // pixels.
    const int modules = m_encodeResult ? m_encoder->symbolSize() : 21;
    m_bitmapSide = modules + 2 * kQuietZone;
    m_bitmap = QImage(m_bitmapSide, m_bitmapSide, QImage::Format_Mono);
    // Index 0 is white and index 1 is black, so fill(0) leaves every module light and setPixel(…,
    // 1) darkens one.
    m_bitmap.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    m_bitmap.fill(0);
    if (m_encodeResult) {
        for (int y = 0; y < modules; ++y) {
            for (int x = 0; x < modules; ++x) {
                if (m_encoder->isDark(x, y))
                    m_bitmap.setPixel(x + kQuietZone, y + kQuietZone, 1);
            }
        }
    }
    update();
    return m_encodeResult;
}

QRect CQrCtrl::SymbolRect(const QSize& client)
{
    const int side = std::min(client.width(), client.height());
    // A 300×200 client gives a side of 200 placed at (50, 0).
    return {(client.width() - side) / 2, (client.height() - side) / 2, side, side};
}

void CQrCtrl::paintEvent(QPaintEvent*)
{
    if (m_bitmap.isNull())
        return;
    QPainter painter(this);
    // Modules stay sharp-edged; their size is not rounded to whole pixels.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(SymbolRect(size()), m_bitmap);
}
