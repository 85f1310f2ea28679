// MD5 per RFC 1321.
#include "crypto/Md5.h"

#include <bit>
#include <cstring>

#include "crypto/Bytes.h"

namespace crypto {
namespace {

// Per-round shift amounts and the sine-derived constants of RFC 1321, section 3.4.
constexpr int kShift[64] = {
    7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
    14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
    4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21,
};

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

constexpr uint32_t kInitialState[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

// MD5 reads message words and writes its digest least significant byte first.
uint32_t loadLittleEndian32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void storeLittleEndian32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

}  // namespace

Md5::Md5()
{
    std::memcpy(m_state, kInitialState, sizeof m_state);
    m_count[0] = m_count[1] = 0;
}

Md5::Md5(std::string_view bytes) : Md5()
{
    update(bytes);
}

Md5::Md5(const void* data, std::size_t length) : Md5()
{
    update(data, length);
}

void Md5::update(const void* data, std::size_t length)
{
    m_digestCurrent = false;
    if (length == 0)
        return;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Bytes already waiting in m_buffer: the bit count modulo 512, expressed in bytes. After 100
    // bytes the count is 800 bits; 800 >> 3 is 100, and 100 & 63 is 36.
    std::size_t used = (m_count[0] >> 3) & 63;
    // The bit total is computed in 64 bits and split over the two words, so a carry out of the low
    // word reaches the high one.
    const uint64_t bits = ((uint64_t(m_count[1]) << 32) | m_count[0]) + uint64_t(length) * 8;
    m_count[0] = uint32_t(bits);
    m_count[1] = uint32_t(bits >> 32);

    // A partly filled buffer is topped up first. If the new bytes do not complete it, they simply
    // wait there for the next call.
    if (used != 0) {
        const std::size_t take = length < 64 - used ? length : 64 - used;
        std::memcpy(m_buffer + used, bytes, take);
        bytes += take;
        length -= take;
        used += take;
        if (used < 64)
            return;
        transform(m_buffer);
    }
    // Whole blocks are hashed straight from the input. The remainder, under 64 bytes, starts a
    // fresh buffer.
    for (; length >= 64; bytes += 64, length -= 64)
        transform(bytes);
    if (length != 0)
        std::memcpy(m_buffer, bytes, length);
}

std::string Md5::digest()
{
    computeDigest();
    return std::string(reinterpret_cast<const char*>(m_digest), sizeof m_digest);
}

std::string Md5::hexDigest()
{
    return hexEncode(digest(), true);
}

// The block's 16 little-endian words go through 64 steps in four rounds of 16. Each round has its
// own mixing function f and word order g, and the rotation amount and added constant are taken
// from kShift and kSine by step.
void Md5::transform(const uint8_t block[64])
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = loadLittleEndian32(block + 4 * i);
    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (b & d) | (c & ~d);
            g = (5 * i + 1) & 15;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
        }
        // Each step adds f, the step's constant and the chosen word to a, rotates the sum and adds
        // b. The four words then move one place, with a taking d's old value.
        const uint32_t rotated = std::rotl(a + f + kSine[i] + x[g], kShift[i]);
        a = d;
        d = c;
        c = b;
        b += rotated;
    }
    // The block's result is added into the chaining words, modulo 2^32.
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
}

void Md5::computeDigest()
{
    if (m_digestCurrent)
        return;
    // Pad a copy, so that the message can go on growing after the digest has been read. The
    // buffered bytes must survive too, not only the chaining words and the count.
    const uint32_t savedState[4] = {m_state[0], m_state[1], m_state[2], m_state[3]};
    // The padding is built in tail, a local copy of the buffered bytes, so m_buffer itself stays
    // unchanged.
    const std::size_t used = (m_count[0] >> 3) & 63;
    uint8_t tail[128] = {};
    std::memcpy(tail, m_buffer, used);
    tail[used] = 0x80;
    // The 0x80 byte and the 8-byte bit count must both fit after the buffered bytes. With used at
    // 55, 0x80 takes byte 55 and the count bytes 56 to 63, which is one block. With used at 56 the
    // count would overlap, so a second block carries it.
    const std::size_t tailLength = used < 56 ? 64 : 128;
    // The bit count goes in low word first, each word little-endian.
    storeLittleEndian32(tail + tailLength - 8, m_count[0]);
    storeLittleEndian32(tail + tailLength - 4, m_count[1]);
    transform(tail);
    if (tailLength == 128)
        transform(tail + 64);
    for (int i = 0; i < 4; ++i)
        storeLittleEndian32(m_digest + 4 * i, m_state[i]);
    // Restores the chaining words that the padding transforms changed, so later updates continue
    // the unpadded message.
    std::memcpy(m_state, savedState, sizeof m_state);
    m_digestCurrent = true;
}

}  // namespace crypto
