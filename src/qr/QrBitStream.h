// The data bit stream of a symbol in a fixed buffer sized for version 40, most significant bit
// first, and the writing of segments into it.
#pragma once

#include <cstdint>

#include "qr/QrSegmentList.h"
#include "qr/QrTables.h"

class QrBitStream {
public:
    static constexpr int kCapacityBits = kQrMaxDataBits;

    void clear() { m_bits = 0; }
    // Appends the low `count` bits of value (count 0 to 16), highest first. Returns false, and
    // writes nothing, when the stream would grow beyond kCapacityBits.
    bool append(uint32_t value, int count);

    // Writes every segment of the list for text (mode, count and data). False on overflow.
    bool appendSegments(const QrSegmentList& segments, const uint8_t* text,
                        const QrCountWidths& widths);

    // Terminator, zero bits to the byte boundary and the alternating pad codewords, up to
    // dataCodewords whole bytes (which the stream must not exceed already).
    void finish(int dataCodewords);

    int bitCount() const { return m_bits; }
    int byteCount() const { return (m_bits + 7) / 8; }
    const uint8_t* data() const { return m_buffer; }

private:
    uint8_t m_buffer[kQrMaxDataCodewords] = {};
    int m_bits = 0;
};
