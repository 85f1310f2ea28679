// QR encoder: constant tables and codeword vectors against ISO/IEC 18004, the segment merging
// rules, the version and failure rules of Encode, and whole symbols read back by zbarimg.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "QrTestImage.h"
#include "qr/CQrEncoder.h"
#include "qr/QrReedSolomon.h"
#include "qr/QrTables.h"

namespace {

// The encoder is about 40 KiB; keep it off the test's stack.
std::unique_ptr<CQrEncoder> makeEncoder()
{
    // Each call makes a fresh heap encoder; a new one reports version 0 and symbol size 0 until an
    // Encode succeeds, which the failure rows of VersionChoice rely on.
    return std::make_unique<CQrEncoder>();
}

// Passes the bytes and an explicit length rather than a C string, so a text with zero bytes keeps
// its full length. The arguments follow Encode's order: level, version (0 lets Encode choose),
// autoExtend, mask. The tests treat a result of 1 as success and 0 as failure.
int encode(CQrEncoder& e, int level, int version, int autoExtend, int mask, const std::string& text)
{
    return e.Encode(level, version, autoExtend, mask, text.data(), int(text.size()));
}

// Builds exactly length bytes by repeating unit. For example, unit "abc" with length 7 gives
// "abcabca". The loop ends only once the string has grown, so unit must not be empty when length
// is above zero.
std::string repeatTo(const std::string& unit, size_t length)
{
    std::string s;
    while (s.size() < length)
        s += unit;
    // Cuts the last copy short. With the 10-digit unit and length 41, the loop stops at 50 bytes
    // and 41 are kept.
    s.resize(length);
    return s;
}

std::string digits(size_t n)
{
    // Cycles 0 to 9. Version 1 at L holds 41 digits: 4 mode bits, 10 count bits, 13 groups of
    // three at 10 bits, and 7 bits for the last two digits give 151 of its 152 bits.
    return repeatTo("0123456789", n);
}
std::string lower(size_t n)
{
    // Lower-case letters lie outside the alphanumeric set, so the whole text is one byte segment
    // of one codeword per letter.
    return repeatTo("abcdefghijklmnopqrstuvwxyz", n);
}
// Alphanumeric characters without digits, so the whole text stays one alphanumeric segment.
std::string upper(size_t n)
{
    // The unit is the 35 characters of the 45-character alphanumeric set that are not digits.
    return repeatTo("ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:", n);
}

// Ten characters, each taken by the Kanji cases below as one two-byte Shift JIS character.
const char* const kKanjiUtf8 = "漢字点茗日本語テスト";
std::string kanjiSjis(size_t chars)
{
    // The cut is made at chars * 2 bytes, so it falls between two-byte characters and never leaves
    // a lone lead byte.
    return repeatTo(ToShiftJis(kKanjiUtf8), chars * 2);
}
// Produces the UTF-8 form of the same repeated characters, which serves as what zbarimg prints for
// the Shift JIS text of kanjiSjis.
std::string kanjiUtf8(size_t chars)
{
    // Each of these characters is three bytes in UTF-8.
    return repeatTo(kKanjiUtf8, chars * 3);
}

// An 86-character registration code: Proxy ID | Client Key | MD5 signature.
const char* const kRegistrationCode =
    "3f2504e0-4f89-11d3-9a0c-0305e82c3301|Xq7Lm2Pz9Kd4Rw1B|9e107d9d372bb6826bd81d3542a419d6";

// ---------------------------------------------------------------------------------------------
// Constant tables

struct BlockRow {
    int version, level;
    // A second group of zero blocks stands for a version and level that has only one group.
    QrBlockGroup g1, g2;
};

// ISO/IEC 18004 Table 9: (blocks, total codewords per block, data codewords per block).
const BlockRow kBlockRows[] = {
    {1, QrLevelH, {1, 26, 9}, {0, 0, 0}},       {5, QrLevelQ, {2, 33, 15}, {2, 34, 16}},
    {5, QrLevelH, {2, 33, 11}, {2, 34, 12}},    {10, QrLevelM, {4, 69, 43}, {1, 70, 44}},
    {14, QrLevelM, {4, 64, 40}, {5, 65, 41}},   {40, QrLevelL, {19, 148, 118}, {6, 149, 119}},
    {40, QrLevelH, {20, 45, 15}, {61, 46, 16}},
};

TEST(QrTablesTest, BlockStructureMatchesStandard)
{
    for (const BlockRow& r : kBlockRows) {
        SCOPED_TRACE("version " + std::to_string(r.version) + " level " + std::to_string(r.level));
        // Levels are indexed 0 to 3 in the order L, M, Q, H, the same order the format table below
        // uses.
        const QrLevelBlocks& b = QrVersionTable(r.version).levels[r.level];
        for (int g = 0; g < 2; ++g) {
            const QrBlockGroup& want = g == 0 ? r.g1 : r.g2;
            EXPECT_EQ(b.group[g].blocks, want.blocks);
            // An empty group need not carry sizes, so only its block count is compared.
            if (want.blocks == 0)
                continue;
            EXPECT_EQ(b.group[g].totalPerBlock, want.totalPerBlock);
            EXPECT_EQ(b.group[g].dataPerBlock, want.dataPerBlock);
        }
    }
}

TEST(QrTablesTest, CapacitiesMatchStandard)
{
    // ISO/IEC 18004 Table 7: total codewords; data codewords for L, M, Q, H.
    struct Row {
        int version, total, data[4];
    };
    const Row rows[] = {
        {1, 26, {19, 16, 13, 9}},           {2, 44, {34, 28, 22, 16}},
        {7, 196, {156, 124, 88, 66}},       {10, 346, {274, 216, 154, 122}},
        {14, 581, {461, 365, 261, 197}},    {21, 1156, {932, 714, 512, 406}},
        {27, 1828, {1468, 1128, 808, 628}}, {40, 3706, {2956, 2334, 1666, 1276}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("version " + std::to_string(r.version));
        const QrVersionInfo& info = QrVersionTable(r.version);
        EXPECT_EQ(info.totalCodewords, r.total);
        for (int level = 0; level < 4; ++level)
            EXPECT_EQ(info.dataCodewords[level], r.data[level]);
    }
    // Every version: the groups account for every codeword.
    for (int v = 1; v <= 40; ++v) {
        const QrVersionInfo& info = QrVersionTable(v);
        for (int level = 0; level < 4; ++level) {
            const QrLevelBlocks& b = info.levels[level];
            // Sums blocks times codewords per block over both groups. For example, version 5-Q
            // gives 2*33 + 2*34 = 134 in total and 2*15 + 2*16 = 62 data codewords.
            int total = 0, data = 0;
            for (const QrBlockGroup& g : b.group) {
                total += g.blocks * g.totalPerBlock;
                data += g.blocks * g.dataPerBlock;
            }
            EXPECT_EQ(total, info.totalCodewords) << "version " << v << " level " << level;
            EXPECT_EQ(data, info.dataCodewords[level]) << "version " << v << " level " << level;
        }
    }
}

TEST(QrTablesTest, AlignmentCentresFollowTheStandardsSpacing)
{
    // Annex E spaces the centres evenly from the far side back towards 6, every step even,
    // the first gap taking the slack (version 32 is the one exception to the rounding).
    for (int v = 2; v <= 40; ++v) {
        // The side is 21 modules for version 1 and 177 for version 40.
        const int side = 4 * v + 17;
        // Counts the centre coordinates, including 6. Versions 2 to 6 have 2, versions 7 to 13
        // have 3, and version 40 has 7.
        const int count = v / 7 + 2;
        // Worked example for version 7: count 3 gives (28 + 6 + 1) / 4 = 8, doubled to 16. With
        // side 45, the centres are 38 and 22, then the implied 6. For version 2: (8 + 4 + 1) / 2 =
        // 6, doubled to 12, giving the single entry 18.
        const int step = v == 32 ? 26 : (v * 4 + count * 2 + 1) / (count * 2 - 2) * 2;
        const QrVersionInfo& info = QrVersionTable(v);
        // The table leaves out the fixed coordinate 6, so it holds count - 1 entries.
        ASSERT_EQ(info.alignmentCount, count - 1) << "version " << v;
        for (int i = 0; i < count - 1; ++i) {
            // The entries are ascending, so i = 0, the far-side centre, is checked against the
            // last entry, and each later i steps one entry back.
            EXPECT_EQ(info.alignment[count - 2 - i], side - 7 - i * step) << "version " << v;
        }
    }
    // Version 1 has no alignment pattern, hence no entries.
    EXPECT_EQ(QrVersionTable(1).alignmentCount, 0);
}

TEST(QrTablesTest, FormatInformationMatchesStandardTable)
{
    // ISO/IEC 18004 Annex C, Table C.1: the 15 bits after masking with 101010000010010.
    const char* const table[4][8] = {
        {"111011111000100", "111001011110011", "111110110101010", "111100010011101",
         "110011000101111", "110001100011000", "110110001000001", "110100101110110"},
        {"101010000010010", "101000100100101", "101111001111100", "101101101001011",
         "100010111111001", "100000011001110", "100111110010111", "100101010100000"},
        {"011010101011111", "011000001101000", "011111100110001", "011101000000110",
         "010010010110100", "010000110000011", "010111011011010", "010101111101101"},
        {"001011010001001", "001001110111110", "001110011100111", "001100111010000",
         "000011101100010", "000001001010101", "000110100001100", "000100000111011"},
    };
    for (int level = 0; level < 4; ++level) {
        for (int mask = 0; mask < 8; ++mask) {
            // stoul with base 2 reads the leftmost character as the most significant bit, so the
            // string's first character is bit 14.
            EXPECT_EQ(QrFormatBits(level, mask), std::stoul(table[level][mask], nullptr, 2))
                << "level " << level << " mask " << mask;
        }
    }
}

TEST(QrTablesTest, VersionInformationMatchesStandardTable)
{
    // ISO/IEC 18004 Annex D, Table D.1.
    const std::pair<int, uint32_t> rows[] = {
        {7, 0x07C94}, {8, 0x085BC}, {9, 0x09A99}, {21, 0x15683}, {40, 0x28C69}};
    // Each value is the 18-bit version information: 6 version bits followed by 12 check bits.
    for (const auto& [version, bits] : rows)
        EXPECT_EQ(QrVersionBits(version), bits) << version;
}

TEST(QrReedSolomonTest, GeneratorForSevenCodewordsMatchesAnnexA)
{
    // Annex A: x^7 + a^87 x^6 + a^229 x^5 + a^146 x^4 + a^149 x^3 + a^238 x^2 + a^102 x + a^21.
    const int exponents[8] = {21, 102, 238, 149, 146, 229, 87, 0};  // of x^0 .. x^7
    // Compares coefficients as field elements, not exponents. Exponent 0 at x^7 maps to 1, which
    // makes the generator monic.
    for (int i = 0; i <= 7; ++i)
        EXPECT_EQ(QrGeneratorCoefficient(7, i), QrGfExp(exponents[i])) << i;
}

TEST(QrReedSolomonTest, NumericExampleOfTheStandard)
{
    // "01234567" as version 1-M: data and error-correction codewords of the standard's example.
    auto e = makeEncoder();
    // The symbol is pinned to version 1 with autoExtend 0 and mask 0. The mask does not affect the
    // codewords compared below.
    ASSERT_EQ(encode(*e, QrLevelM, 1, 0, 0, "01234567"), 1);
    // 16 data codewords, the version 1-M capacity, end in alternating 0xEC 0x11 padding. They are
    // followed by 10 error-correction codewords, 26 in all.
    const std::vector<uint8_t> want = {0x10, 0x20, 0x0C, 0x56, 0x61, 0x80, 0xEC, 0x11, 0xEC,
                                       0x11, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11, 0xA5, 0x24,
                                       0xD4, 0xC1, 0xED, 0x36, 0xC7, 0x87, 0x2C, 0x55};
    ASSERT_EQ(e->codewordCount(), 26);
    EXPECT_EQ(std::vector<uint8_t>(e->codewords(), e->codewords() + 26), want);
}

// GF(256) arithmetic of our own for the check below, independent of the encoder's tables.
uint8_t gfMul(uint8_t a, uint8_t b)
{
    // Multiplies by shift and add. Each step doubles a and, when bit 7 falls out, reduces by 0x1D,
    // the low byte of x^8+x^4+x^3+x^2+1. For example, gfMul(0x80, 2): the first bit of b is clear,
    // a becomes 0x1D, and the second bit adds it, giving 0x1D.
    uint8_t r = 0;
    while (b) {
        if (b & 1)
            r ^= a;
        a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1D : 0));
        b >>= 1;
    }
    return r;
}

TEST(QrReedSolomonTest, EveryInterleavedBlockIsACodeword)
{
    // De-interleave with the standard's block structure and check that each block's polynomial
    // vanishes at alpha^0 .. alpha^(ecc-1). A decoder would silently correct a few wrong
    // codewords, so this is the check that sees them.
    for (const BlockRow& r : kBlockRows) {
        SCOPED_TRACE("version " + std::to_string(r.version) + " level " + std::to_string(r.level));
        auto e = makeEncoder();
        // Worked example: for version 1-H this is 9, and for version 5-Q it is 2*15 + 2*16 = 62.
        const int dataBytes = r.g1.blocks * r.g1.dataPerBlock + r.g2.blocks * r.g2.dataPerBlock;
        // Three letters short of capacity leaves room for the 4-bit mode and the 8- or 16-bit
        // count. For version 1-H, 6 letters take 12 + 48 = 60 of the 72 bits, so autoExtend 0
        // still succeeds at the requested version.
        ASSERT_EQ(encode(*e, r.level, r.version, 0, 3, lower(dataBytes - 3)), 1);
        ASSERT_EQ(e->version(), r.version);

        const int blocks = r.g1.blocks + r.g2.blocks;
        // Both groups share one error-correction length in every row listed here. For 5-Q, 33 - 15
        // = 34 - 16 = 18.
        const int ecc = r.g1.totalPerBlock - r.g1.dataPerBlock;
        std::vector<std::vector<uint8_t>> block(blocks);
        int k = 0;
        // Round m takes data codeword m from each block that has one. Group-1 blocks are shorter,
        // so the last round draws only from group 2. For 5-Q, rounds 0 to 14 take 4 codewords each
        // and round 15 takes 2, for 62 in all. The || keeps the loop going when group 2 is empty.
        for (int m = 0; m < r.g2.dataPerBlock || m < r.g1.dataPerBlock; ++m) {
            for (int b = 0; b < blocks; ++b) {
                const int n = b < r.g1.blocks ? r.g1.dataPerBlock : r.g2.dataPerBlock;
                if (m < n)
                    block[b].push_back(e->codewords()[k++]);
            }
        }
        // All error-correction blocks have the same length, so every round takes one codeword from
        // each block.
        for (int m = 0; m < ecc; ++m) {
            for (int b = 0; b < blocks; ++b)
                block[b].push_back(e->codewords()[k++]);
        }
        // Every codeword of the encoder's output must be consumed, no more and no fewer.
        ASSERT_EQ(k, e->codewordCount());

        for (int b = 0; b < blocks; ++b) {
            uint8_t alpha = 1;
            for (int i = 0; i < ecc; ++i) {
                uint8_t syndrome = 0;
                // Horner evaluation at alpha^i with the first codeword as the highest power. A
                // zero result means alpha^i is a root, as the generator requires.
                for (uint8_t c : block[b])
                    syndrome = gfMul(syndrome, alpha) ^ c;
                EXPECT_EQ(syndrome, 0) << "block " << b << " syndrome " << i;
                alpha = gfMul(alpha, 2);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Format and version information as placed in the symbol

uint32_t readFormatCopy1(const CQrEncoder& e)
{
    uint32_t bits = 0;
    // Sets bit i from the module at (x, y), using the same coordinate order as isDark.
    auto put = [&](int i, int x, int y) { bits |= uint32_t(e.isDark(x, y)) << i; };
    // Bits 0 to 5 run down x = 8 at y = 0 to 5. Row 6 is skipped for the timing pattern, so bit 6
    // sits at y = 7.
    for (int i = 0; i <= 5; ++i)
        put(i, 8, i);
    put(6, 8, 7);
    put(7, 8, 8);
    put(8, 7, 8);
    // Bits 9 to 14 run along y = 8 from x = 5 to x = 0, skipping the timing column 6. For example,
    // i = 9 gives x = 5 and i = 14 gives x = 0.
    for (int i = 9; i < 15; ++i)
        put(i, 14 - i, 8);
    return bits;
}

uint32_t readFormatCopy2(const CQrEncoder& e)
{
    const int n = e.symbolSize();
    uint32_t bits = 0;
    // Bits 0 to 7 run leftwards along y = 8 from the right edge, x = n-1 down to n-8.
    for (int i = 0; i < 8; ++i)
        bits |= uint32_t(e.isDark(n - 1 - i, 8)) << i;
    // Bits 8 to 14 run down x = 8 from y = n-7 to y = n-1, so (8, n-8) stays outside them for the
    // dark module.
    for (int i = 8; i < 15; ++i)
        bits |= uint32_t(e.isDark(8, n - 15 + i)) << i;
    return bits;
}

TEST(QrPlacementTest, FormatInformationInBothCopies)
{
    struct Case {
        int level, mask;
        const char* bits;  // Annex C
    };
    const Case cases[] = {
        {QrLevelH, 7, "000100000111011"},  // the registration symbol: level code 10, mask 111
        {QrLevelL, 0, "111011111000100"},
        {QrLevelM, 5, "100000011001110"},
        {QrLevelQ, 2, "011111100110001"},
    };
    // One encoder is reused across all cases, so each Encode must fully rewrite the format areas.
    auto e = makeEncoder();
    for (const Case& c : cases) {
        // 400 bytes exceed the 156 data codewords of version 7-L, so the long text always lands on
        // a version that carries version information, at any level.
        for (const std::string& text :
             {std::string("a"), lower(400)}) {  // small and with version info
            ASSERT_EQ(encode(*e, c.level, 0, 1, c.mask, text), 1);
            const uint32_t want = std::stoul(c.bits, nullptr, 2);
            EXPECT_EQ(readFormatCopy1(*e), want) << "level " << c.level << " mask " << c.mask;
            EXPECT_EQ(readFormatCopy2(*e), want) << "level " << c.level << " mask " << c.mask;
            // The module just above the second copy's column run must be dark at every level and
            // mask.
            EXPECT_TRUE(e->isDark(8, e->symbolSize() - 8)) << "dark module";
        }
    }
}

TEST(QrPlacementTest, VersionInformationInBothBlocks)
{
    const std::pair<int, uint32_t> rows[] = {{7, 0x07C94}, {21, 0x15683}, {40, 0x28C69}};
    auto e = makeEncoder();
    for (const auto& [version, want] : rows) {
        // The version is pinned with autoExtend 0, so each symbol has exactly the table's version.
        ASSERT_EQ(encode(*e, QrLevelL, version, 0, 4, "version information"), 1);
        ASSERT_EQ(e->version(), version);
        const int n = e->symbolSize();
        uint32_t topRight = 0, bottomLeft = 0;
        // Bit i: top-right block at column n-11 + i mod 3, row i div 3; bottom-left transposed.
        for (int i = 0; i < 18; ++i) {
            // For example, i = 0 reads (n-11, 0) and i = 17 reads (n-9, 5). The bottom-left block
            // swaps the two coordinates.
            topRight |= uint32_t(e->isDark(n - 11 + i % 3, i / 3)) << i;
            bottomLeft |= uint32_t(e->isDark(i / 3, n - 11 + i % 3)) << i;
        }
        EXPECT_EQ(topRight, want) << "version " << version;
        EXPECT_EQ(bottomLeft, want) << "version " << version;
    }
    // 41 = 4*6 + 17, the side of version 6.
    ASSERT_EQ(encode(*e, QrLevelL, 6, 0, 4, "no version information"), 1);
    // Below version 7 those areas hold data, so nothing pins them; only the size is checked.
    EXPECT_EQ(e->symbolSize(), 41);
}

// ---------------------------------------------------------------------------------------------
// Segments

struct SegmentCase {
    const char* name;
    std::string text;
    // Each pair holds a mode and a length counted in input bytes: the two Kanji characters count
    // 4, and the Kanji between two letters counts 4.
    std::vector<std::pair<QrMode, int>> want;
};

TEST(QrSegmentsTest, MergingRules)
{
    using M = QrMode;
    // Cost examples with version 1 headers, which are 4 mode bits plus a 10-, 9- or 8-bit count
    // for numeric, alphanumeric or byte. Six digits as a numeric segment take 14 + 20 bits plus 12
    // to restart bytes, 46 against 48 as bytes. "123ABC" as one alphanumeric segment takes 13 + 33
    // = 46 bits, against 24 + 30 = 54 when split.
    const SegmentCase cases[] = {
        // A short digit run inside bytes costs less as bytes (5 digits: 67 bits apart, 64
        // together); from 6 digits on the numeric segment pays for its header.
        {"five digits join the bytes", "abc12345def", {{M::Byte, 11}}},
        {"six digits stay numeric", "abc123456def", {{M::Byte, 3}, {M::Numeric, 6}, {M::Byte, 3}}},
        {"short digits and letters become alphanumeric", "123ABC", {{M::Alphanumeric, 6}}},
        {"long digits stay numeric", "12345678901A", {{M::Numeric, 11}, {M::Alphanumeric, 1}}},
        {"alphanumeric merge takes both alphanumeric neighbours", "AB1CD", {{M::Alphanumeric, 5}}},
        // The letter goes to the following byte segment: 24 + 28 bits instead of 35 + 20.
        {"letter absorbed by following bytes", "123Ab", {{M::Numeric, 3}, {M::Byte, 2}}},
        {"letter absorbed by preceding bytes", "bA123", {{M::Byte, 2}, {M::Numeric, 3}}},
        {"lower case is byte", "a", {{M::Byte, 1}}},
        {"kanji pairs", ToShiftJis("点茗"), {{M::Kanji, 4}}},
        {"short kanji inside bytes becomes bytes", "a" + ToShiftJis("点") + "b", {{M::Byte, 4}}},
        // A lead byte without a valid second byte is an ordinary byte.
        {"lone lead byte",
         "\x93"
         "1",
         {{M::Byte, 2}}},
    };
    auto e = makeEncoder();
    for (const SegmentCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Encode is called with level L, automatic version, autoExtend and mask 0. segments() then
        // describes the text of the last successful Encode.
        ASSERT_EQ(encode(*e, QrLevelL, 0, 1, 0, c.text), 1);
        std::vector<std::pair<QrMode, int>> got;
        for (int i = 0; i < e->segments().count(); ++i) {
            got.emplace_back(e->segments().at(i).mode(), e->segments().at(i).length());
        }
        EXPECT_EQ(got, c.want);
    }
}

TEST(QrSegmentsTest, RegistrationCodeIsMostlyBytes)
{
    auto e = makeEncoder();
    // Version 1 is requested at H, and autoExtend lets Encode raise it to what the code needs.
    ASSERT_EQ(encode(*e, QrLevelH, 1, 1, 7, kRegistrationCode), 1);
    int byteChars = 0, total = 0;
    for (int i = 0; i < e->segments().count(); ++i) {
        const QrSegment& s = e->segments().at(i);
        total += s.length();
        if (s.mode() == QrMode::Byte)
            byteChars += s.length();
        // Only digit runs may leave byte mode, and only where that is cheaper.
        EXPECT_TRUE(s.mode() == QrMode::Byte || s.mode() == QrMode::Numeric);
        if (s.mode() == QrMode::Numeric) {
            // A digit run shorter than 6 costs more as a separate segment than inside bytes, so
            // any numeric segment found must be at least that long.
            EXPECT_GE(s.length(), 6);
        }
    }
    // The segment lengths must add up to all 86 bytes: 36 + 1 + 16 + 1 + 32.
    EXPECT_EQ(total, 86);
    EXPECT_GE(byteChars, 70);
}

// ---------------------------------------------------------------------------------------------
// Version choice and failures

TEST(QrEncodeRulesTest, VersionChoice)
{
    struct Case {
        const char* name;
        int level, version, autoExtend;
        std::string text;
        // result is the expected return of Encode. wantVersion is 0 for failures, because a fresh
        // encoder keeps version 0.
        int result, wantVersion;
    };
    const Case cases[] = {
        {"41 digits fit version 1 at L", QrLevelL, 0, 1, digits(41), 1, 1},
        {"42 digits need version 2 at L", QrLevelL, 0, 1, digits(42), 1, 2},
        {"one lower-case letter at H", QrLevelH, 1, 1, "a", 1, 1},
        {"requested larger version is kept", QrLevelM, 5, 1, lower(20), 1, 5},
        {"requested larger version is kept without autoExtend", QrLevelM, 5, 0, lower(20), 1, 5},
        {"requested version in a higher group is kept", QrLevelL, 30, 0, "a", 1, 30},
        {"too small a version is extended", QrLevelL, 1, 1, digits(42), 1, 2},
        {"autoExtend 0 refuses to extend", QrLevelL, 1, 0, digits(42), 0, 0},
        {"autoExtend 0 with the exact version", QrLevelL, 2, 0, digits(42), 1, 2},
        {"last byte of version 40 at L", QrLevelL, 0, 1, lower(2953), 1, 40},
        {"one byte more than version 40 holds", QrLevelL, 0, 1, lower(2954), 0, 0},
        {"last digit of version 40 at L", QrLevelL, 0, 1, digits(7089), 1, 40},
        {"one digit too many", QrLevelL, 0, 1, digits(7090), 0, 0},
        {"last alphanumeric of version 40 at L", QrLevelL, 0, 1, upper(4296), 1, 40},
        {"one alphanumeric too many", QrLevelL, 0, 1, upper(4297), 0, 0},
        {"last kanji of version 40 at L", QrLevelL, 0, 1, kanjiSjis(1817), 1, 40},
        {"one kanji too many", QrLevelL, 0, 1, kanjiSjis(1818), 0, 0},
        {"last byte of version 40 at H", QrLevelH, 0, 1, lower(1273), 1, 40},
        {"one byte more than version 40 holds at H", QrLevelH, 0, 1, lower(1274), 0, 0},
        // Group boundaries: the byte count indicator widens from 8 to 16 bits at version 10.
        {"last bytes of version 9", QrLevelL, 0, 1, lower(230), 1, 9},
        {"first bytes of version 10", QrLevelL, 0, 1, lower(231), 1, 10},
        {"last bytes of version 26", QrLevelL, 0, 1, lower(1367), 1, 26},
        {"first bytes of version 27", QrLevelL, 0, 1, lower(1368), 1, 27},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = makeEncoder();
        // Every case uses mask 2, which does not affect the version choice.
        EXPECT_EQ(encode(*e, c.level, c.version, c.autoExtend, 2, c.text), c.result);
        EXPECT_EQ(e->version(), c.wantVersion);
        // The side is 4 * version + 17, and 0 when nothing has been encoded yet.
        EXPECT_EQ(e->symbolSize(), c.result ? 4 * c.wantVersion + 17 : 0);
    }
}

TEST(QrEncodeRulesTest, FailureKeepsThePreviousSymbol)
{
    auto e = makeEncoder();
    // The encoder first holds a good version-H symbol with mask 7, which every failure below must
    // leave untouched.
    ASSERT_EQ(encode(*e, QrLevelH, 1, 1, 7, kRegistrationCode), 1);
    const int version = e->version();
    const int size = e->symbolSize();
    // A byte-for-byte copy of the module storage, compared after each failure.
    std::vector<uint8_t> before(sizeof(QrModules));
    std::memcpy(before.data(), &e->modules(), sizeof(QrModules));

    struct Failure {
        const char* name;
        int level, version, autoExtend, mask;
        std::string text;
    };
    const Failure failures[] = {
        {"empty text", QrLevelL, 0, 1, 0, ""},
        {"too long for version 40", QrLevelL, 0, 1, 0, lower(2954)},
        {"needs more than requested, autoExtend 0", QrLevelL, 1, 0, 0, digits(42)},
        {"level out of range", 4, 0, 1, 0, "abc"},
        {"version out of range", QrLevelL, 41, 1, 0, "abc"},
        {"mask out of range", QrLevelL, 0, 1, 8, "abc"},
        // 3000 alternating runs would fit version 40 as one alphanumeric segment, but the
        // segment table holds 2956 runs: refused rather than overflowed.
        {"more runs than the segment table holds", QrLevelL, 0, 1, 0, repeatTo("1A", 3000)},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(encode(*e, f.level, f.version, f.autoExtend, f.mask, f.text), 0);
        EXPECT_EQ(e->version(), version);
        EXPECT_EQ(e->level(), QrLevelH);
        EXPECT_EQ(e->mask(), 7);
        EXPECT_EQ(e->symbolSize(), size);
        EXPECT_EQ(std::memcmp(before.data(), &e->modules(), sizeof(QrModules)), 0);
    }
    // A null pointer is refused even with a positive length.
    EXPECT_EQ(e->Encode(QrLevelL, 0, 1, 0, nullptr, 3), 0);
    // A length of 0 means reading up to the terminator, which here gives an empty text, and that
    // is refused.
    EXPECT_EQ(e->Encode(QrLevelL, 0, 1, 0, "", 0), 0);
    EXPECT_EQ(e->symbolSize(), size);
}

TEST(QrEncodeRulesTest, LengthFromTerminatorOrExplicit)
{
    auto a = makeEncoder();
    auto b = makeEncoder();
    ASSERT_EQ(a->Encode(QrLevelQ, 0, 1, 1, "HELLO 42", 0), 1);
    // A length of 0 and a negative length both read up to the terminating zero, so both symbols
    // must match module for module.
    ASSERT_EQ(b->Encode(QrLevelQ, 0, 1, 1, "HELLO 42", -5), 1);
    EXPECT_EQ(std::memcmp(&a->modules(), &b->modules(), sizeof(QrModules)), 0);
    // An explicit length stops early, and may include zero bytes.
    ASSERT_EQ(a->Encode(QrLevelQ, 0, 1, 1, "HELLO 42", 5), 1);
    EXPECT_EQ(a->segments().count(), 1);
    EXPECT_EQ(a->segments().at(0).length(), 5);
    const char withZero[] = {'a', '\0', 'b'};
    ASSERT_EQ(a->Encode(QrLevelQ, 0, 1, 1, withZero, 3), 1);
    EXPECT_EQ(a->segments().at(0).length(), 3);
}

// ---------------------------------------------------------------------------------------------
// Whole symbols read back by zbarimg

struct DecodeCase {
    // The defaults let the case table use short brace lists that give only the first six fields.
    DecodeCase(std::string name, int level, int version, int mask, std::string text,
               int wantVersion, bool binary = false, std::string expected = {})
        : name(std::move(name)),
          level(level),
          version(version),
          mask(mask),
          text(std::move(text)),
          wantVersion(wantVersion),
          binary(binary),
          expected(std::move(expected))
    {
    }

    std::string name;
    int level, version, mask;
    std::string text;
    int wantVersion;
    bool binary;           // compare raw bytes (zbarimg -Sbinary)
    std::string expected;  // what zbarimg prints; empty: the text itself
};

class QrDecodeTest : public ::testing::Test {
protected:
    void check(const DecodeCase& c)
    {
        SCOPED_TRACE(c.name);
        auto e = makeEncoder();
        ASSERT_EQ(encode(*e, c.level, c.version, 1, c.mask, c.text), 1);
        EXPECT_EQ(e->version(), c.wantVersion);
        // Every check writes the same file name in the fixture's folder, overwriting the previous
        // picture.
        const std::string png = m_folder.path() + "/symbol.png";
        std::string error;
        ASSERT_TRUE(WriteSymbolPng(*e, png, 4, &error)) << error;
        ZbarResult z = DecodeWithZbar(png, c.binary);
        ASSERT_EQ(z.exitCode, 0) << "zbarimg found no symbol (version " << e->version()
                                 << ", level " << c.level << ", mask " << c.mask << ")";
        // Only text output loses its final newline; binary output is compared as raw bytes.
        if (!c.binary && !z.output.empty() && z.output.back() == '\n')
            z.output.pop_back();
        const std::string& want = c.expected.empty() ? c.text : c.expected;
        // Sizes are compared separately because the content message below prints at most 200
        // bytes.
        EXPECT_EQ(z.output.size(), want.size());
        EXPECT_TRUE(z.output == want) << "decoded: " << z.output.substr(0, 200);
    }

    TempFolder m_folder;
};

TEST_F(QrDecodeTest, EveryLevelAndMask)
{
    const char* const levelName = "LMQH";
    // Short: single block, no version information; long: several block groups, version 7 up.
    const std::string shortText = "Orvo 0123456789 ABC/DEF";
    // repeatTo takes a byte length, so this text is 180 characters, four copies of the
    // 45-character unit.
    const std::string longText = repeatTo("Print order 20240611-0042 for printer HP-LJ; ", 180);
    for (int level = 0; level < 4; ++level) {
        for (int mask = 0; mask < 8; ++mask) {
            for (const std::string* text : {&shortText, &longText}) {
                auto probe = makeEncoder();
                // The probe finds the version that automatic choice gives, so check only confirms
                // the same choice and then tests decoding.
                ASSERT_EQ(encode(*probe, level, 0, 1, mask, *text), 1);
                check({std::string("level ") + levelName[level] + " mask " + std::to_string(mask) +
                           (text == &longText ? " long" : " short"),
                       level, 0, mask, *text, probe->version()});
            }
        }
    }
}

TEST_F(QrDecodeTest, TableOfSymbols)
{
    std::string highBytes;
    for (int c = 0xA0; c <= 0xDF; ++c)
        highBytes += char(c);  // no Kanji lead byte among them
    // These 64 bytes plus 5 more make 69 bytes, compared raw with -Sbinary.
    highBytes += "\x80\xF0\xFF\x01\x7F";
    const std::string kanji = ToShiftJis("点茗");

    // Capacity traces at version 40-L, 2956 codewords or 23648 bits. 2953 bytes take 20 + 23624
    // bits. 7089 digits take 18 + 2363*10 = 23648, exactly full. 4296 alphanumerics take 17 +
    // 2148*11 = 23645. 1817 Kanji take 16 + 1817*13 = 23637. At H, 1276 codewords hold 20 + 1273*8
    // = 10204 of 10208 bits.
    const DecodeCase cases[] = {
        {"41 digits at L", QrLevelL, 0, 0, digits(41), 1},
        {"42 digits at L", QrLevelL, 0, 0, digits(42), 2},
        {"lower-case letter at H", QrLevelH, 1, 7, "a", 1},
        // 86 bytes need 88 data codewords: version 8 holds 86 at H.
        {"registration code at H with mask 7", QrLevelH, 1, 7, kRegistrationCode, 9},
        {"requested version 5 kept", QrLevelM, 5, 3, "ORVO", 5},
        {"numeric, alphanumeric and bytes", QrLevelQ, 0, 5,
         "ABC-123456789012/xyz: 3.14159 PRINT $42 %OK*", 4},
        {"kanji mode (zbar answers in UTF-8)", QrLevelM, 0, 6, kanjiSjis(12), 2, false,
         kanjiUtf8(12)},
        {"kanji mixed with digits and letters", QrLevelQ, 0, 1,
         ToShiftJis("注文1234567890点検ABCDEF茗荷"), 3, false, "注文1234567890点検ABCDEF茗荷"},
        {"kanji raw bytes", QrLevelL, 0, 2, kanji + "12345678", 1, true},
        {"high bytes", QrLevelM, 0, 4, highBytes, 5, true},
        {"last bytes of version 9", QrLevelL, 0, 0, lower(230), 9},
        {"first bytes of version 10", QrLevelL, 0, 1, lower(231), 10},
        {"first bytes of version 27", QrLevelL, 0, 6, lower(1368), 27},
        {"version 39 at M", QrLevelM, 0, 3, lower(2213), 39},
        {"version 40 at M", QrLevelM, 0, 4, lower(2214), 40},
        {"full version 40 at L, bytes", QrLevelL, 0, 5, lower(2953), 40},
        {"full version 40 at L, digits", QrLevelL, 0, 7, digits(7089), 40},
        {"full version 40 at L, alphanumeric", QrLevelL, 0, 0, upper(4296), 40},
        {"full version 40 at L, kanji", QrLevelL, 0, 2, kanjiSjis(1817), 40, false,
         kanjiUtf8(1817)},
        {"full version 40 at H, bytes", QrLevelH, 0, 7, lower(1273), 40},
    };
    // Each case builds its own encoder inside check, so one failing case leaves the next
    // unaffected.
    for (const DecodeCase& c : cases)
        check(c);
}

}  // namespace
