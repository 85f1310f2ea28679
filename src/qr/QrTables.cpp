// The standard's tables are kept in the compact form the standard itself prints (blocks and
// error-correction codewords per block); the block groups and data capacities follow from them
// at compile time, so no derived number can be mistyped.
#include "qr/QrTables.h"

#include <array>
#include <cassert>

namespace {

// Error-correction codewords per block, by level (L, M, Q, H) and version (index 0 unused).
constexpr int8_t kEccPerBlock[4][41] = {
    {0,  7,  10, 15, 20, 26, 18, 20, 24, 30, 18, 20, 24, 26, 30, 22, 24, 28, 30, 28, 28,
     28, 28, 30, 30, 26, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {0,  10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
     26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28},
    {0,  13, 22, 18, 26, 18, 24, 18, 22, 20, 24, 28, 26, 24, 20, 30, 24, 28, 28, 26, 30,
     28, 30, 30, 30, 30, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {0,  17, 28, 22, 16, 22, 28, 26, 26, 24, 28, 24, 28, 22, 24, 24, 30, 28, 28, 26, 28,
     30, 24, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
};

// Number of error-correction blocks, by level and version.
constexpr int8_t kBlockCount[4][41] = {
    {0, 1, 1, 1,  1,  1,  2,  2,  2,  2,  4,  4,  4,  4,  4,  6,  6,  6,  6,  7, 8,
     8, 9, 9, 10, 12, 12, 12, 13, 14, 15, 16, 17, 18, 19, 19, 20, 21, 22, 24, 25},
    {0,  1,  1,  1,  2,  2,  4,  4,  4,  5,  5,  5,  8,  9,  9,  10, 10, 11, 13, 14, 16,
     17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49},
    {0,  1,  1,  2,  2,  4,  4,  6,  6,  8,  8,  8,  10, 12, 16, 12, 17, 16, 18, 21, 20,
     23, 23, 25, 27, 29, 34, 34, 35, 38, 40, 43, 45, 48, 51, 53, 56, 59, 62, 65, 68},
    {0,  1,  1,  2,  4,  4,  4,  5,  6,  8,  8,  11, 11, 16, 16, 18, 16, 19, 21, 25, 25,
     25, 34, 30, 32, 35, 37, 40, 42, 45, 48, 51, 54, 57, 60, 63, 66, 70, 74, 77, 81},
};

// Alignment-pattern centre coordinates other than 6, by version.
constexpr uint8_t kAlignment[41][6] = {
    {},
    {},
    {18},
    {22},
    {26},
    {30},
    {34},
    {22, 38},
    {24, 42},
    {26, 46},
    {28, 50},
    {30, 54},
    {32, 58},
    {34, 62},
    {26, 46, 66},
    {26, 48, 70},
    {26, 50, 74},
    {30, 54, 78},
    {30, 56, 82},
    {30, 58, 86},
    {34, 62, 90},
    {28, 50, 72, 94},
    {26, 50, 74, 98},
    {30, 54, 78, 102},
    {28, 54, 80, 106},
    {32, 58, 84, 110},
    {30, 58, 86, 114},
    {34, 62, 90, 118},
    {26, 50, 74, 98, 122},
    {30, 54, 78, 102, 126},
    {26, 52, 78, 104, 130},
    {30, 56, 82, 108, 134},
    {34, 60, 86, 112, 138},
    {30, 58, 86, 114, 142},
    {34, 62, 90, 118, 146},
    {30, 54, 78, 102, 126, 150},
    {24, 50, 76, 102, 128, 154},
    {28, 54, 80, 106, 132, 158},
    {32, 58, 84, 110, 136, 162},
    {26, 54, 82, 110, 138, 166},
    {30, 58, 86, 114, 142, 170},
};

constexpr int alignmentCountOf(int version)
{
    int n = 0;
    while (n < 6 && kAlignment[version][n] != 0)
        ++n;
    return n;
}

// Modules left for codewords once every function pattern and the format and version
// information are placed; the last (modules mod 8) are remainder bits.
constexpr int dataModulesOf(int version)
{
    const int side = 4 * version + 17;
    int modules = side * side;
    modules -= 3 * 8 * 8;        // finder patterns with separators
    modules -= 2 * 15 + 1;       // both format copies and the dark module
    modules -= 2 * (side - 16);  // timing patterns between the separators
    const int centres = alignmentCountOf(version) + (version > 1 ? 1 : 0);
    if (centres > 0) {
        const int patterns = centres * centres - 3;
        modules -= patterns * 25;
        modules += 2 * (centres - 2) * 5;  // patterns on a timing line share 5 modules with it
    }
    if (version >= 7)
        modules -= 2 * 18;
    return modules;
}

constexpr std::array<QrVersionInfo, 41> buildVersionTable()
{
    std::array<QrVersionInfo, 41> table{};
    for (int v = kQrMinVersion; v <= kQrMaxVersion; ++v) {
        QrVersionInfo& info = table[v];
        info.totalCodewords = dataModulesOf(v) / 8;
        info.alignmentCount = alignmentCountOf(v);
        for (int i = 0; i < info.alignmentCount; ++i)
            info.alignment[i] = kAlignment[v][i];
        for (int level = 0; level < 4; ++level) {
            const int blocks = kBlockCount[level][v];
            const int ecc = kEccPerBlock[level][v];
            const int longBlocks = info.totalCodewords % blocks;
            const int shortTotal = info.totalCodewords / blocks;
            QrLevelBlocks& lb = info.levels[level];
            lb.eccPerBlock = ecc;
            lb.group[0] = {blocks - longBlocks, shortTotal, shortTotal - ecc};
            if (longBlocks > 0)
                lb.group[1] = {longBlocks, shortTotal + 1, shortTotal + 1 - ecc};
            info.dataCodewords[level] = info.totalCodewords - blocks * ecc;
        }
    }
    return table;
}

constexpr std::array<QrVersionInfo, 41> kVersionTable = buildVersionTable();
static_assert(kVersionTable[40].totalCodewords == kQrMaxCodewords);
static_assert(kVersionTable[40].dataCodewords[QrLevelL] == kQrMaxDataCodewords);
static_assert(kVersionTable[1].totalCodewords == 26);

constexpr QrCountWidths kCountWidths[kQrVersionGroups] = {
    {10, 9, 8, 8},
    {12, 11, 16, 10},
    {14, 13, 16, 12},
};

constexpr uint32_t kFormatGenerator = 0x537;
constexpr uint32_t kFormatMask = 0x5412;
constexpr uint32_t kVersionGenerator = 0x1F25;

// Remainder of value * x^(degree of generator) divided by generator, over GF(2).
uint32_t bchRemainder(uint32_t value, uint32_t generator, int generatorDegree)
{
    uint32_t r = value << generatorDegree;
    for (int bit = 31; bit >= generatorDegree; --bit) {
        if (r & (1u << bit))
            r ^= generator << (bit - generatorDegree);
    }
    return r;
}

}  // namespace

const QrVersionInfo& QrVersionTable(int version)
{
    assert(version >= kQrMinVersion && version <= kQrMaxVersion);
    return kVersionTable[version];
}

int QrVersionGroupOf(int version)
{
    if (version <= 9)
        return 0;
    if (version <= 26)
        return 1;
    return 2;
}

int QrFirstVersionOfGroup(int group)
{
    static constexpr int first[kQrVersionGroups] = {1, 10, 27};
    return first[group];
}

int QrLastVersionOfGroup(int group)
{
    static constexpr int last[kQrVersionGroups] = {9, 26, 40};
    return last[group];
}

const QrCountWidths& QrCountWidthsOfGroup(int group)
{
    assert(group >= 0 && group < kQrVersionGroups);
    return kCountWidths[group];
}

uint32_t QrFormatBits(int level, int mask)
{
    // The level indicator is not the level's number: L 01, M 00, Q 11, H 10.
    static constexpr uint32_t indicator[4] = {1, 0, 3, 2};
    const uint32_t data = (indicator[level & 3] << 3) | static_cast<uint32_t>(mask & 7);
    return ((data << 10) | bchRemainder(data, kFormatGenerator, 10)) ^ kFormatMask;
}

uint32_t QrVersionBits(int version)
{
    const uint32_t v = static_cast<uint32_t>(version);
    return (v << 12) | bchRemainder(v, kVersionGenerator, 12);
}
