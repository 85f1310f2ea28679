// One run of characters of a single encoding mode, as an immutable value. Only the mode and the
// length are kept; the characters stay in the caller's text, which segments cover in order.
#pragma once

#include <cstdint>

#include "qr/QrTables.h"

// Encoding modes, valued as their 4-bit mode indicators.
enum class QrMode : uint8_t { Numeric = 1, Alphanumeric = 2, Byte = 4, Kanji = 8 };

class QrSegment {
public:
    QrSegment() = default;

    static QrSegment numeric(int length) { return QrSegment(QrMode::Numeric, length); }
    static QrSegment alphanumeric(int length) { return QrSegment(QrMode::Alphanumeric, length); }
    static QrSegment byte(int length) { return QrSegment(QrMode::Byte, length); }
    // length counts bytes, two per Kanji character.
    static QrSegment kanji(int length) { return QrSegment(QrMode::Kanji, length); }
    static QrSegment of(QrMode mode, int length) { return QrSegment(mode, length); }

    QrMode mode() const { return m_mode; }
    // Characters, or bytes for Kanji; either way the number of text bytes the segment covers.
    int length() const { return m_length; }

    // Bits this segment takes in the stream: mode indicator, count indicator and data.
    int bitLength(const QrCountWidths& widths) const { return bitLength(m_mode, m_length, widths); }

    static int bitLength(QrMode mode, int length, const QrCountWidths& widths)
    {
        switch (mode) {
            case QrMode::Numeric: {
                static constexpr int tail[3] = {0, 4, 7};
                return 4 + widths.numeric + 10 * (length / 3) + tail[length % 3];
            }
            case QrMode::Alphanumeric:
                return 4 + widths.alphanumeric + 11 * (length / 2) + 6 * (length % 2);
            case QrMode::Byte:
                return 4 + widths.byte + 8 * length;
            case QrMode::Kanji:
                return 4 + widths.kanji + 13 * (length / 2);
        }
        return 0;
    }

private:
    QrSegment(QrMode mode, int length) : m_mode(mode), m_length(length) {}

    QrMode m_mode = QrMode::Byte;
    int m_length = 0;
};
