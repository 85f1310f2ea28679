/*
 * Writes QR data segments into a byte buffer, most significant bit first. append packs single bit
 * fields, and appendSegments walks consecutive slices of the text, emitting for each segment its
 * mode indicator, its character count and its packed data. finish then pads the stream to the
 * chosen version's capacity. Every write goes through append, so its capacity check turns any
 * overflow into false from appendSegments.
 */
#include "qr/QrBitStream.h"

#include <algorithm>
#include <cassert>

namespace {

// Digits map to 0-9, letters to 10-35 and the nine symbols to 36-44. Any character not matched
// earlier lands on 44, the value of ':'.
int alphanumericValue(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    switch (c) {
        case ' ':
            return 36;
        case '$':
            return 37;
        case '%':
            return 38;
        case '*':
            return 39;
        case '+':
            return 40;
        case '-':
            return 41;
        case '.':
            return 42;
        case '/':
            return 43;
        default:  // ':', the only member left
            return 44;
    }
}

// Byte leaves the switch and falls through to widths.byte, so every path returns a width.
int countWidth(QrMode mode, const QrCountWidths& widths)
{
    switch (mode) {
        case QrMode::Numeric:
            return widths.numeric;
        case QrMode::Alphanumeric:
            return widths.alphanumeric;
        case QrMode::Kanji:
            return widths.kanji;
        case QrMode::Byte:
            break;
    }
    return widths.byte;
}

// The 13-bit value of a Shift JIS Kanji code.
uint32_t kanjiValue(uint8_t first, uint8_t second)
{
    // Subtract 0x8140 up to 0x9FFC or 0xC140 above it, then take high byte * 0xC0 + low byte:
    // 0x935F becomes 0x121F, and 0x12 * 0xC0 + 0x1F = 0xD9F.
    uint32_t code = (uint32_t(first) << 8) | second;
    code -= code <= 0x9FFC ? 0x8140 : 0xC140;
    return (code >> 8) * 0xC0 + (code & 0xFF);
}

}  // namespace

bool QrBitStream::append(uint32_t value, int count)
{
    assert(count >= 0 && count <= 16);
    if (m_bits + count > kCapacityBits)
        return false;
    for (int i = count - 1; i >= 0; --i) {
        const int byte = m_bits >> 3;
        const int shift = 7 - (m_bits & 7);
        // A byte is zeroed when its first bit is written, so after clear() bits from an earlier
        // encoding never leak into the new stream.
        if (shift == 7)
            m_buffer[byte] = 0;
        if ((value >> i) & 1)
            m_buffer[byte] |= static_cast<uint8_t>(1u << shift);
        ++m_bits;
    }
    return true;
}

bool QrBitStream::appendSegments(const QrSegmentList& segments, const uint8_t* text,
                                 const QrCountWidths& widths)
{
    int pos = 0;
    for (int s = 0; s < segments.count(); ++s) {
        const QrSegment seg = segments.at(s);
        const uint8_t* p = text + pos;
        const int n = seg.length();
        pos += n;
        // A count too wide for its indicator means the segment alone exceeds every version of
        // the group; failing here keeps a truncated count out of the stream.
        const int count = seg.mode() == QrMode::Kanji ? n / 2 : n;
        if (count >= (1 << countWidth(seg.mode(), widths)))
            return false;
        if (!append(static_cast<uint32_t>(seg.mode()), 4))
            return false;
        switch (seg.mode()) {
            case QrMode::Numeric: {
                if (!append(uint32_t(n), widths.numeric))
                    return false;
                int i = 0;
                // Digits go three to 10 bits, a trailing pair to 7 bits and a single digit to 4:
                // "01234567" becomes 012, 345 and 67, that is 10 + 10 + 7 bits.
                for (; i + 3 <= n; i += 3) {
                    const uint32_t v =
                        (p[i] - '0') * 100 + (p[i + 1] - '0') * 10 + (p[i + 2] - '0');
                    if (!append(v, 10))
                        return false;
                }
                if (n - i == 2) {
                    if (!append((p[i] - '0') * 10 + (p[i + 1] - '0'), 7))
                        return false;
                } else if (n - i == 1) {
                    if (!append(p[i] - '0', 4))
                        return false;
                }
                break;
            }
            case QrMode::Alphanumeric: {
                if (!append(uint32_t(n), widths.alphanumeric))
                    return false;
                int i = 0;
                for (; i + 2 <= n; i += 2) {
                    // A pair becomes first * 45 + second in 11 bits, so "AC" gives 10 * 45 + 12 =
                    // 462. An odd last character takes 6 bits.
                    const uint32_t v = alphanumericValue(p[i]) * 45 + alphanumericValue(p[i + 1]);
                    if (!append(v, 11))
                        return false;
                }
                if (i < n && !append(alphanumericValue(p[i]), 6))
                    return false;
                break;
            }
            case QrMode::Byte:
                if (!append(uint32_t(n), widths.byte))
                    return false;
                for (int i = 0; i < n; ++i) {
                    if (!append(p[i], 8))
                        return false;
                }
                break;
            case QrMode::Kanji:
                // The count field holds characters, each of them two bytes of text.
                if (!append(uint32_t(n / 2), widths.kanji))
                    return false;
                for (int i = 0; i + 1 < n; i += 2) {
                    if (!append(kanjiValue(p[i], p[i + 1]), 13))
                        return false;
                }
                break;
        }
    }
    return true;
}

void QrBitStream::finish(int dataCodewords)
{
    const int capacity = dataCodewords * 8;
    assert(m_bits <= capacity);
    // The terminator is up to four zero bits, and fewer when the stream is already within four
    // bits of capacity; zero bits then fill up to the byte boundary.
    const int terminator = std::min(4, capacity - m_bits);
    if (terminator > 0)
        append(0, terminator);
    if (m_bits & 7)
        append(0, 8 - (m_bits & 7));
    // XOR with 0xEC ^ 0x11 turns each pad value into the other, so the pad codewords alternate
    // 0xEC, 0x11, 0xEC.
    for (uint32_t pad = 0xEC; m_bits < capacity; pad ^= 0xEC ^ 0x11)
        append(pad, 8);
}
