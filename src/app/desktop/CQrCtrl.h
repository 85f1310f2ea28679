// The registration picture: the QR symbol rendered once, one pixel per module with the 4-module
// quiet zone, and stretched without smoothing onto the largest square centred in the control.
#pragma once

#include <QImage>
#include <QWidget>
#include <memory>
#include <string>

#include "qr/CQrEncoder.h"

class CQrCtrl : public QWidget {
    Q_OBJECT
public:
    explicit CQrCtrl(QWidget* parent = nullptr);
    ~CQrCtrl() override;

    // Encodes text and renders the symbol; returns the encoder's result. A failed encoding
    // leaves a blank (all light) picture.
    int SetQrText(int level, int version, int autoExtend, int mask, const std::string& text);

    // The rendered symbol: bitmapSide() pixels square, dark modules black.
    const QImage& Bitmap() const { return m_bitmap; }
    int BitmapSide() const { return m_bitmapSide; }
    // Where the symbol is drawn in a client area of the given size.
    static QRect SymbolRect(const QSize& client);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // About 40 KiB of fixed buffers: kept on the heap with the control.
    std::unique_ptr<CQrEncoder> m_encoder;
    std::string m_text;
    int m_level = 0;
    int m_version = 0;
    int m_autoExtend = 0;
    int m_mask = 0;
    int m_encodeResult = 0;
    int m_bitmapSide = 0;
    QImage m_bitmap;
};
