/*
 * Turns text into a QR symbol in two stages that share member state. findVersion segments the text
 * and writes its bit stream, one version group at a time, until some version's data capacity holds
 * it. Encode then pads that stream, splits it into error-corrected codewords and builds the module
 * matrix. Because the segments and the bit stream live in members, finish may only follow a
 * successful findVersion.
 */
#include "qr/CQrEncoder.h"

#include <cstring>
#include <limits>

#include "qr/QrCodewords.h"

int CQrEncoder::findVersion(int level, int startVersion, const uint8_t* text, int length)
{
    // Count widths, and so the classification, change only between version groups.
    for (int group = QrVersionGroupOf(startVersion); group < kQrVersionGroups; ++group) {
        const QrCountWidths& widths = QrCountWidthsOfGroup(group);
        // A failing group is skipped rather than ending the search, since a later group's wider
        // count fields may hold the count.
        if (!m_segments.build(text, length, widths))
            continue;
        m_bits.clear();
        if (!m_bits.appendSegments(m_segments, text, widths))
            continue;
        // Bits round up to whole codewords: 153 bits need 20.
        const int needed = (m_bits.bitCount() + 7) / 8;
        for (int v = QrFirstVersionOfGroup(group); v <= QrLastVersionOfGroup(group); ++v) {
            if (QrVersionTable(v).dataCodewords[level] >= needed)
                return v;
        }
    }
    return 0;
}

int CQrEncoder::Encode(int level, int version, int autoExtend, int mask, const char* text,
                       int length)
{
    if (level < 0 || level > 3 || version < 0 || version > kQrMaxVersion || mask < 0 || mask > 7 ||
        text == nullptr) {
        return 0;
    }
    if (length <= 0) {
        const size_t n = std::strlen(text);
        if (n > size_t(std::numeric_limits<int>::max()))
            return 0;
        length = static_cast<int>(n);
    }
    if (length == 0)
        return 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);

    const int needed = findVersion(level, version, bytes, length);
    if (needed == 0)
        return 0;
    int chosen = needed;
    // findVersion starts at the asked version's group, so an asked version that is large enough
    // shares the needed version's count widths and can reuse its bit stream; a smaller asked
    // version is replaced by the needed one only when autoExtend allows it.
    if (version > 0 && version >= needed) {
        chosen = version;
    } else if (version > 0 && autoExtend == 0) {
        return 0;
    }

    // Nothing below can fail, so the previous symbol is overwritten only now.
    const QrVersionInfo& info = QrVersionTable(chosen);
    m_bits.finish(info.dataCodewords[level]);
    m_codewordCount = QrMakeCodewords(m_bits.data(), info.levels[level], m_codewords);
    QrMatrix(m_modules, chosen).build(m_codewords, m_codewordCount, level, mask);
    m_level = level;
    m_version = chosen;
    m_mask = mask;
    // The side grows by 4 per version: version 1 is 21 modules, version 40 is 177.
    m_symbolSize = 4 * chosen + 17;
    return 1;
}
