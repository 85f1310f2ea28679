// QR Code model 2 encoder (ISO/IEC 18004, versions 1 to 40) for the registration picture.
// Self-contained and allocation-free: every buffer is a fixed array sized for version 40, so an
// encoder object is about 40 KiB and best kept as a member rather than on a small stack.
#pragma once

#include <cstdint>

#include "qr/QrBitStream.h"
#include "qr/QrMatrix.h"
#include "qr/QrSegmentList.h"
#include "qr/QrTables.h"

class CQrEncoder {
public:
    CQrEncoder() = default;
    CQrEncoder(const CQrEncoder&) = delete;
    CQrEncoder& operator=(const CQrEncoder&) = delete;

    // Encodes text[0..length) (length <= 0: up to the terminating zero byte) at level (0 = L,
    // 1 = M, 2 = Q, 3 = H) with data mask `mask` (0 to 7). version 1 to 40 asks for that
    // version, or a larger one if the text needs it and autoExtend is not 0; version 0 takes the
    // smallest that fits. Returns 1 on success; 0 for an empty text, a text no version can
    // hold, a too-small version without autoExtend, or an argument out of range, in which case
    // the previous symbol (and everything describing it) is left as it was.
    int Encode(int level, int version, int autoExtend, int mask, const char* text, int length);

    // The last symbol: its parameters and side (0 before the first success).
    int level() const { return m_level; }
    int version() const { return m_version; }
    int mask() const { return m_mask; }
    int symbolSize() const { return m_symbolSize; }
    // modules()[x][y] is 1 for a dark module at column x, row y; only [0, symbolSize()) counts.
    const QrModules& modules() const { return m_modules; }
    bool isDark(int x, int y) const { return m_modules[x][y] != 0; }

    // Working state, for inspection: the segments of the last call's text (meaningful after a
    // success) and the interleaved codewords of the last symbol.
    const QrSegmentList& segments() const { return m_segments; }
    const uint8_t* codewords() const { return m_codewords; }
    int codewordCount() const { return m_codewordCount; }

private:
    // Fills m_segments and m_bits for the smallest version from the group of startVersion up that
    // holds the text; returns that version, or 0.
    int findVersion(int level, int startVersion, const uint8_t* text, int length);

    int m_level = 0;
    int m_version = 0;
    int m_mask = 0;
    int m_symbolSize = 0;
    QrModules m_modules = {};
    QrSegmentList m_segments;
    QrBitStream m_bits;
    uint8_t m_codewords[kQrMaxCodewords] = {};
    int m_codewordCount = 0;
};
