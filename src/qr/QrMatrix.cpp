/*
 * Builds one QR symbol in the caller's module array, with build running the steps in a fixed order
 * and flagging each module as it goes. Function patterns come first, so codeword placement and
 * masking can skip every module flagged kFunction. Format bits overwrite their reserved places
 * once the mask is known, and reduce finally collapses the flags to 1 for dark and 0 for light. A
 * QrMatrix keeps only a reference to the array, so the array must outlive it and is changed in
 * place.
 */
#include "qr/QrMatrix.h"

#include <cassert>
#include <cstring>

QrMatrix::QrMatrix(QrModules& modules, int version)
    : m_modules(modules), m_version(version), m_size(4 * version + 17)
{
    assert(version >= kQrMinVersion && version <= kQrMaxVersion);
}

void QrMatrix::build(const uint8_t* codewords, int count, int level, int mask)
{
    placeFunctionPatterns();
    placeCodewords(codewords, count);
    applyMask(mask);
    placeFormatInformation(level, mask);
    reduce();
}

void QrMatrix::setFunction(int x, int y, bool dark)
{
    // This replaces every earlier flag, which lets the format bits overwrite the light
    // placeholders reserved before.
    m_modules[x][y] = kFunction | (dark ? kFunctionDark : 0);
}

// A 7 x 7 finder at (left, top) and its one-module light separator, clipped to the symbol.
void QrMatrix::placeFinder(int left, int top)
{
    for (int dy = -1; dy <= 7; ++dy) {
        for (int dx = -1; dx <= 7; ++dx) {
            const int x = left + dx;
            const int y = top + dy;
            // Finders touch the symbol's edges, so the separator ring at dx or dy of -1 or 7 falls
            // outside on one or two sides and is skipped.
            if (x < 0 || y < 0 || x >= m_size || y >= m_size)
                continue;
            // A module is dark on the outer ring of the 7 x 7 square or in its 3 x 3 core; the
            // ring between them and the separator are light.
            const bool inside = dx >= 0 && dx <= 6 && dy >= 0 && dy <= 6;
            const bool ring = dx == 0 || dx == 6 || dy == 0 || dy == 6;
            const bool core = dx >= 2 && dx <= 4 && dy >= 2 && dy <= 4;
            setFunction(x, y, inside && (ring || core));
        }
    }
}

void QrMatrix::placeAlignment(int cx, int cy)
{
    for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
            const bool ring = dx == -2 || dx == 2 || dy == -2 || dy == 2;
            setFunction(cx + dx, cy + dy, ring || (dx == 0 && dy == 0));
        }
    }
}

void QrMatrix::placeVersionInformation()
{
    const uint32_t bits = QrVersionBits(m_version);
    // Bit i sits at (size - 11 + i mod 3, i div 3) beside the top-right finder and transposed
    // beside the bottom-left one.
    for (int i = 0; i < 18; ++i) {
        const bool dark = (bits >> i) & 1;
        // For i = 4 in a 45-module symbol (version 7), a = 45 - 11 + 1 = 35 and b = 1.
        const int a = m_size - 11 + i % 3;
        const int b = i / 3;
        setFunction(a, b, dark);
        setFunction(b, a, dark);
    }
}

void QrMatrix::placeFunctionPatterns()
{
    // Clearing first drops every flag left over from a previous symbol.
    std::memset(m_modules, 0, sizeof(QrModules));
    placeFinder(0, 0);
    placeFinder(m_size - 7, 0);
    placeFinder(0, m_size - 7);

    // Format areas stay light until the mask is known.
    for (int i = 0; i <= 8; ++i) {
        // Index 6 is left to the timing patterns, which later set (8, 6) and (6, 8) dark.
        if (i == 6)
            continue;
        setFunction(8, i, false);
        setFunction(i, 8, false);
    }
    // These reserve the second copy's places: eight modules of row 8 at the right edge and seven
    // of column 8 at the bottom.
    for (int i = 0; i < 8; ++i)
        setFunction(m_size - 1 - i, 8, false);
    for (int i = 0; i < 7; ++i)
        setFunction(8, m_size - 1 - i, false);

    if (m_version >= 7)
        placeVersionInformation();

    const QrVersionInfo& info = QrVersionTable(m_version);
    if (info.alignmentCount > 0) {
        // The centre coordinates are 6 followed by the table's entries, and every pair of them is
        // a candidate; with one entry c the candidates are (6,6), (6,c), (c,6) and (c,c).
        int centres[7] = {6};
        for (int i = 0; i < info.alignmentCount; ++i)
            centres[i + 1] = info.alignment[i];
        const int n = info.alignmentCount + 1;
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                if (isFunction(centres[i], centres[j]))
                    continue;  // the finder corners
                placeAlignment(centres[i], centres[j]);
            }
        }
    }

    // Row size - 8 of column 8 lies just above the seven modules reserved at the bottom, so the
    // format bits never overwrite this dark module.
    setFunction(8, m_size - 8, true);

    // Timing runs from index 8 to size - 9, between the separators; even indices are dark, so it
    // starts and ends dark.
    for (int i = 8; i <= m_size - 9; ++i) {
        const bool dark = (i % 2) == 0;
        setFunction(i, 6, dark);
        setFunction(6, i, dark);
    }
}

void QrMatrix::placeCodewords(const uint8_t* codewords, int count)
{
    const int totalBits = count * 8;
    int bit = 0;
    // Column pairs run from the right edge leftwards. At right == 6 the pair moves to columns 5
    // and 4, and every later pair stays one column lower, down to columns 1 and 0.
    for (int right = m_size - 1; right >= 1; right -= 2) {
        if (right == 6)
            right = 5;  // the vertical timing pattern is no part of any column pair
        // The first pair has right + 1 = 4 * version + 17, whose bit 1 is clear, so it goes
        // upward; each step of 2 flips that bit. After 8 (upward), the shifted 5 gives 6 and goes
        // downward, so the zigzag keeps alternating.
        const bool upward = ((right + 1) & 2) == 0;
        for (int step = 0; step < m_size; ++step) {
            const int y = upward ? m_size - 1 - step : step;
            for (int dx = 0; dx < 2; ++dx) {
                const int x = right - dx;
                if (isFunction(x, y))
                    continue;
                if (bit < totalBits) {
                    if ((codewords[bit >> 3] >> (7 - (bit & 7))) & 1)
                        m_modules[x][y] |= kData;
                    ++bit;
                }
                // Remainder modules after the last codeword stay light before masking.
            }
        }
    }
    assert(bit == totalBits);
}

bool QrMatrix::maskCondition(int mask, int i, int j)
{
    switch (mask) {
        case 0:
            return (i + j) % 2 == 0;
        case 1:
            return i % 2 == 0;
        case 2:
            return j % 3 == 0;
        case 3:
            return (i + j) % 3 == 0;
        case 4:
            return (i / 2 + j / 3) % 2 == 0;
        case 5:
            return (i * j) % 2 + (i * j) % 3 == 0;
        case 6:
            return ((i * j) % 2 + (i * j) % 3) % 2 == 0;
        case 7:
            return ((i + j) % 2 + (i * j) % 3) % 2 == 0;
        default:
            assert(false);
            return false;
    }
}

void QrMatrix::applyMask(int mask)
{
    for (int x = 0; x < m_size; ++x) {
        for (int y = 0; y < m_size; ++y) {
            if (isFunction(x, y))
                continue;
            const bool data = m_modules[x][y] & kData;
            // maskCondition takes the row first, so y is passed before x. A module is marked dark
            // when its data bit differs from the condition, which makes light remainder modules
            // dark wherever the condition holds.
            if (data != maskCondition(mask, y, x))
                m_modules[x][y] |= kMasked;
        }
    }
}

void QrMatrix::placeFormatInformation(int level, int mask)
{
    const uint32_t bits = QrFormatBits(level, mask);
    auto bitAt = [bits](int i) { return ((bits >> i) & 1) != 0; };
    // Around the top-left finder: bits 0-5 down column 8 from the top, 6-8 round the corner
    // (skipping the timing patterns), 9-14 along row 8 towards the left edge.
    for (int i = 0; i <= 5; ++i)
        setFunction(8, i, bitAt(i));
    setFunction(8, 7, bitAt(6));
    setFunction(8, 8, bitAt(7));
    setFunction(7, 8, bitAt(8));
    // Bits 9 to 14 land in columns 5 down to 0; column 6 stays with the timing pattern, and bit 8
    // sits in column 7.
    for (int i = 9; i < 15; ++i)
        setFunction(14 - i, 8, bitAt(i));
    // The second copy: bits 0-7 along row 8 from the right edge, 8-14 up column 8 to the bottom.
    for (int i = 0; i < 8; ++i)
        setFunction(m_size - 1 - i, 8, bitAt(i));
    // These are rows size - 7 to size - 1, all below the dark module.
    for (int i = 8; i < 15; ++i)
        setFunction(8, m_size - 15 + i, bitAt(i));
}

void QrMatrix::reduce()
{
    for (int x = 0; x < m_size; ++x) {
        for (int y = 0; y < m_size; ++y) {
            // Function modules keep their own dark flag and data modules their masked result;
            // kData and kFunction are dropped.
            m_modules[x][y] = (m_modules[x][y] & (kFunctionDark | kMasked)) ? 1 : 0;
        }
    }
}
