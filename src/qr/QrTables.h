// Constant tables of QR Code model 2 (ISO/IEC 18004): symbol capacities and block structure per
// version and error-correction level, alignment-pattern centres, character-count widths, and the
// BCH codes that protect the format and version information.
#pragma once

#include <cstdint>

// Buffer sizes of the largest symbol, version 40.
constexpr int kQrMinVersion = 1;
constexpr int kQrMaxVersion = 40;
constexpr int kQrMaxSide = 4 * kQrMaxVersion + 17;  // 177 modules
constexpr int kQrMaxDataCodewords = 2956;           // version 40, level L
constexpr int kQrMaxDataBits = kQrMaxDataCodewords * 8;
constexpr int kQrMaxCodewords = 3706;  // version 40, every level
constexpr int kQrMaxEccPerBlock = 30;

// Error-correction levels as the encoder's callers number them.
enum QrLevel : int { QrLevelL = 0, QrLevelM = 1, QrLevelQ = 2, QrLevelH = 3 };

// One of the (at most two) groups of blocks that a version and level split their codewords into.
// Blocks of the second group hold one data codeword more than those of the first.
struct QrBlockGroup {
    int blocks = 0;
    int totalPerBlock = 0;  // data plus error-correction codewords of one block
    int dataPerBlock = 0;
};

struct QrLevelBlocks {
    QrBlockGroup group[2];
    int eccPerBlock = 0;
    int blockCount() const { return group[0].blocks + group[1].blocks; }
};

struct QrVersionInfo {
    int totalCodewords = 0;
    int dataCodewords[4] = {};  // by QrLevel
    int alignmentCount = 0;     // alignment-pattern centre coordinates other than 6
    int alignment[6] = {};
    QrLevelBlocks levels[4];  // by QrLevel
};

// version: 1 to 40.
const QrVersionInfo& QrVersionTable(int version);

// Bits of the character-count indicator of each mode in one version group.
struct QrCountWidths {
    int numeric;
    int alphanumeric;
    int byte;
    int kanji;
};

// The three version groups 1-9, 10-26 and 27-40, numbered 0 to 2.
constexpr int kQrVersionGroups = 3;
int QrVersionGroupOf(int version);  // version 0 counts as group 0
int QrFirstVersionOfGroup(int group);
int QrLastVersionOfGroup(int group);
const QrCountWidths& QrCountWidthsOfGroup(int group);

// The 15 format-information bits (level indicator and mask, BCH(15,5), XOR-masked) as placed in
// the symbol, bit 14 first. level is a QrLevel, mask 0 to 7.
uint32_t QrFormatBits(int level, int mask);

// The 18 version-information bits (version and its BCH(18,6) remainder), bit 17 first; only
// versions 7 and up carry them.
uint32_t QrVersionBits(int version);
