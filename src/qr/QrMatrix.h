// Construction of the module matrix of one symbol in the encoder's fixed 177 x 177 array,
// indexed [x][y] (column, then row): function patterns, codeword placement, masking and format
// information, each a separate step.
#pragma once

#include <cstdint>

#include "qr/QrTables.h"

using QrModules = uint8_t[kQrMaxSide][kQrMaxSide];

class QrMatrix {
public:
    // While a symbol is built each module carries these flags; reduce() turns them into 1 (dark)
    // or 0 (light).
    static constexpr uint8_t kFunction = 0x20;
    static constexpr uint8_t kFunctionDark = 0x10;
    static constexpr uint8_t kData = 0x02;
    static constexpr uint8_t kMasked = 0x01;

    QrMatrix(QrModules& modules, int version);

    // All steps in order: the finished symbol.
    void build(const uint8_t* codewords, int count, int level, int mask);

    // Clears the matrix and places finder patterns with separators, reserved format areas,
    // version information, alignment patterns, the dark module and timing patterns.
    void placeFunctionPatterns();
    // Codeword bits, most significant first, along the two-column zigzag.
    void placeCodewords(const uint8_t* codewords, int count);
    void applyMask(int mask);
    void placeFormatInformation(int level, int mask);
    void reduce();

    static bool maskCondition(int mask, int row, int column);

private:
    bool isFunction(int x, int y) const { return m_modules[x][y] & kFunction; }
    void setFunction(int x, int y, bool dark);
    void placeFinder(int left, int top);
    void placeAlignment(int cx, int cy);
    void placeVersionInformation();

    QrModules& m_modules;
    const int m_version;
    const int m_size;
};
