// The merging rules are greedy and local on purpose: they look at a pair and its immediate
// neighbours only, which keeps encoding linear and the result predictable for a given text.
#include "qr/QrSegmentList.h"

#include <cassert>

namespace {

enum class CharClass { Numeric, Alphanumeric, Byte, Kanji };

QrMode modeOf(CharClass c)
{
    switch (c) {
        case CharClass::Numeric:
            return QrMode::Numeric;
        case CharClass::Alphanumeric:
            return QrMode::Alphanumeric;
        case CharClass::Kanji:
            return QrMode::Kanji;
        case CharClass::Byte:
            break;
    }
    return QrMode::Byte;
}

bool isNumericAlphanumericPair(QrMode a, QrMode b)
{
    return (a == QrMode::Numeric && b == QrMode::Alphanumeric) ||
           (a == QrMode::Alphanumeric && b == QrMode::Numeric);
}

}  // namespace

bool QrSegmentList::isAlphanumeric(uint8_t c)
{
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))
        return true;
    switch (c) {
        case ' ':
        case '$':
        case '%':
        case '*':
        case '+':
        case '-':
        case '.':
        case '/':
        case ':':
            return true;
        default:
            return false;
    }
}

bool QrSegmentList::isKanjiPair(uint8_t first, uint8_t second)
{
    // A trail byte below 0x40 never forms a pair, so its lead byte is classified alone as a single
    // byte.
    if (second < 0x40)
        return false;
    // The last lead byte of each range stops where the standard's range ends: 0x9FFC, 0xEBBF.
    if (first >= 0x81 && first <= 0x9F)
        return first != 0x9F || second <= 0xFC;
    if (first >= 0xE0 && first <= 0xEB)
        return first != 0xEB || second < 0xC0;
    return false;
}

bool QrSegmentList::build(const uint8_t* text, int length, const QrCountWidths& widths)
{
    // Classification does not depend on widths, but both merge passes do, so the list is rebuilt
    // for each version group. Numeric-alphanumeric merging runs before merging into bytes.
    if (!classify(text, length))
        return false;
    mergeNumericAlphanumeric(widths);
    mergeIntoBytes(widths);
    return true;
}

bool QrSegmentList::classify(const uint8_t* text, int length)
{
    // Resetting the count lets the same list be rebuilt for another group without a separate
    // clear.
    m_count = 0;
    int runStart = 0;
    CharClass runClass = CharClass::Byte;
    int pos = 0;
    while (pos < length) {
        CharClass c;
        int width = 1;
        // The Kanji pair is tested before anything else, and a match advances pos by two, so its
        // bytes are never classified one at a time.
        if (pos + 1 < length && isKanjiPair(text[pos], text[pos + 1])) {
            c = CharClass::Kanji;
            width = 2;
        } else if (text[pos] >= '0' && text[pos] <= '9') {
            c = CharClass::Numeric;
        } else if (isAlphanumeric(text[pos])) {
            c = CharClass::Alphanumeric;
        } else {
            c = CharClass::Byte;
        }
        // A run starts at the first character and at every change of class, and the finished run's
        // length is pos - runStart: "AB12" gives Alphanumeric 2, then Numeric 2.
        if (pos == 0 || c != runClass) {
            if (pos > 0) {
                // Running out of fixed slots fails build, which findVersion treats as the text not
                // fitting this group.
                if (m_count == kCapacity)
                    return false;
                m_segments[m_count++] = QrSegment::of(modeOf(runClass), pos - runStart);
            }
            runStart = pos;
            runClass = c;
        }
        pos += width;
    }
    // An empty text leaves the list empty.
    if (length > 0) {
        if (m_count == kCapacity)
            return false;
        m_segments[m_count++] = QrSegment::of(modeOf(runClass), length - runStart);
    }
    return true;
}

void QrSegmentList::mergeNumericAlphanumeric(const QrCountWidths& widths)
{
    int i = 0;
    while (i + 1 < m_count) {
        const QrSegment cur = m_segments[i];
        const QrSegment next = m_segments[i + 1];
        if (!isNumericAlphanumericPair(cur.mode(), next.mode())) {
            ++i;
            continue;
        }
        // With count widths of 10 for numeric and 9 for alphanumeric, "A" then "12" costs (4 + 9 +
        // 6) + (4 + 10 + 7) = 40 bits apart but 4 + 9 + 11 + 6 = 30 bits together, so the pair
        // merges.
        const int apart = cur.bitLength(widths) + next.bitLength(widths);
        const int together =
            QrSegment::bitLength(QrMode::Alphanumeric, cur.length() + next.length(), widths);
        // An equal cost keeps the pair apart.
        if (together >= apart) {
            ++i;
            continue;
        }

        // A neighbouring byte segment may take one of the pair at a lower total cost than the
        // alphanumeric merge leaves it with.
        bool intoPrevious = false;
        int costPrevious = 0;
        if (isMode(i - 1, QrMode::Byte)) {
            const QrSegment prev = m_segments[i - 1];
            costPrevious =
                QrSegment::bitLength(QrMode::Byte, prev.length() + cur.length(), widths) +
                next.bitLength(widths);
            // This holds when folding cur into the preceding byte segment costs no more than the
            // alphanumeric merge plus that byte segment unchanged, so a tie favours the byte
            // merge.
            intoPrevious = !(together + prev.bitLength(widths) < costPrevious);
        }
        bool intoFollowing = false;
        int costFollowing = 0;
        if (isMode(i + 2, QrMode::Byte)) {
            const QrSegment after = m_segments[i + 2];
            costFollowing =
                cur.bitLength(widths) +
                QrSegment::bitLength(QrMode::Byte, next.length() + after.length(), widths);
            intoFollowing = !(together + after.bitLength(widths) < costFollowing);
        }

        // When both byte options qualify, the cheaper one wins, and a tie goes to the following
        // byte segment.
        if (intoPrevious && (!intoFollowing || costPrevious < costFollowing)) {
            replace(i - 1, 2, QrSegment::byte(m_segments[i - 1].length() + cur.length()));
        } else if (intoFollowing) {
            replace(i + 1, 2, QrSegment::byte(next.length() + m_segments[i + 2].length()));
        } else {
            // Alphanumeric neighbours on either side join the merged run, so two alphanumeric
            // segments are not left side by side.
            int first = i;
            int n = 2;
            int length = cur.length() + next.length();
            if (isMode(i + 2, QrMode::Alphanumeric)) {
                length += m_segments[i + 2].length();
                ++n;
            }
            if (isMode(i - 1, QrMode::Alphanumeric)) {
                length += m_segments[i - 1].length();
                --first;
                ++n;
            }
            replace(first, n, QrSegment::alphanumeric(length));
        }
        // The same position is examined again: the merge may have made a new pair there.
    }
}

void QrSegmentList::mergeIntoBytes(const QrCountWidths& widths)
{
    const int header = 4 + widths.byte;
    int a = 0;
    while (a + 1 < m_count) {
        const QrSegment s0 = m_segments[a];
        const QrSegment s1 = m_segments[a + 1];
        const bool previousIsByte = isMode(a - 1, QrMode::Byte);
        const bool followingIsByte = isMode(a + 2, QrMode::Byte);
        // A byte neighbour joins the merged segment, saving its own header.
        const int asBytes = QrSegment::bitLength(QrMode::Byte, s0.length() + s1.length(), widths) -
                            header * (int(previousIsByte) + int(followingIsByte));
        // Segments merge only when the result is strictly cheaper; an equal cost keeps them apart.
        if (asBytes < s0.bitLength(widths) + s1.bitLength(widths)) {
            int first = a;
            int n = 2;
            int length = s0.length() + s1.length();
            if (followingIsByte) {
                length += m_segments[a + 2].length();
                ++n;
            }
            if (previousIsByte) {
                length += m_segments[a - 1].length();
                --first;
                ++n;
            }
            replace(first, n, QrSegment::byte(length));
            // The scan steps back one place, because the new byte segment may now merge with the
            // segment before it.
            if (a > 0)
                --a;
        } else {
            ++a;
        }
    }
}

int QrSegmentList::bitLength(const QrCountWidths& widths) const
{
    int bits = 0;
    // This is the sum of the segments' own lengths; the terminator and padding are not counted.
    for (int i = 0; i < m_count; ++i)
        bits += m_segments[i].bitLength(widths);
    return bits;
}

bool QrSegmentList::isMode(int i, QrMode mode) const
{
    // An index out of range counts as no match, so callers may probe i - 1 and i + 2 at either end
    // of the list.
    return i >= 0 && i < m_count && m_segments[i].mode() == mode;
}

void QrSegmentList::replace(int first, int n, QrSegment merged)
{
    assert(first >= 0 && n >= 1 && first + n <= m_count);
    // The merged segment takes the first slot, and the tail moves down by n - 1 with its order
    // kept. Replacing 3 of [A,B,C,D,E] at 1 with M gives [A,M,E].
    m_segments[first] = merged;
    const int removed = n - 1;
    for (int i = first + 1; i + removed < m_count; ++i)
        m_segments[i] = m_segments[i + removed];
    m_count -= removed;
}
