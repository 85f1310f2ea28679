// The text split into segments: classification of every byte, then two merging passes that
// trade segment headers against denser modes for one version group's count widths.
#pragma once

#include <array>
#include <cstdint>

#include "qr/QrSegment.h"
#include "qr/QrTables.h"

class QrSegmentList {
public:
    // A fixed table: as many segments as version 40 has data codewords.
    static constexpr int kCapacity = kQrMaxDataCodewords;

    // Classifies text[0..length) and merges for the given count widths. Returns false (and leaves
    // the list unusable) when the text splits into more runs than the table holds.
    bool build(const uint8_t* text, int length, const QrCountWidths& widths);

    // Splits text into runs of one class each; false when the table would overflow.
    bool classify(const uint8_t* text, int length);
    // First pass: numeric/alphanumeric neighbours that are shorter as one alphanumeric segment.
    void mergeNumericAlphanumeric(const QrCountWidths& widths);
    // Second pass: neighbours that are shorter as one byte segment.
    void mergeIntoBytes(const QrCountWidths& widths);

    int count() const { return m_count; }
    const QrSegment& at(int i) const { return m_segments[i]; }
    // Bits of all segments together.
    int bitLength(const QrCountWidths& widths) const;

    static bool isAlphanumeric(uint8_t c);
    // A two-byte Shift JIS code in the ranges Kanji mode can carry.
    static bool isKanjiPair(uint8_t first, uint8_t second);

private:
    bool isMode(int i, QrMode mode) const;
    // Replaces segments [first, first + n) by merged.
    void replace(int first, int n, QrSegment merged);

    std::array<QrSegment, kCapacity> m_segments{};
    int m_count = 0;
};
