// The portable SHA-256 compression function, used where the processor has no SHA extensions.
#include <bit>

#include "crypto/Sha256Engine_p.h"

namespace crypto::detail {
namespace {

// Runs one SHA-256 compression of sixteen decoded words and adds the result into state, so
// successive calls with the same state chain blocks.
void compressWords(uint32_t state[8], const uint32_t block[16])
{
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = block[i];
    // Expands the schedule to 64 words; sums wrap modulo 2^32 through unsigned arithmetic.
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = std::rotr(w[i - 15], 7) ^ std::rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = std::rotr(w[i - 2], 17) ^ std::rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        const uint32_t s1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
        const uint32_t ch = (e & f) ^ (~e & g);
        const uint32_t t1 = h + s1 + ch + kSha256RoundConstants[i] + w[i];
        const uint32_t s0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
        const uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
        const uint32_t t2 = s0 + maj;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

}  // namespace

// Reads blocks × 64 bytes with no padding, so the caller pads the message; zero blocks leaves
// state unchanged.
void sha256CompressPortable(uint32_t state[8], const uint8_t* data, std::size_t blocks)
{
    uint32_t block[16];
    for (; blocks != 0; --blocks, data += 64) {
        for (int i = 0; i < 16; ++i)
            block[i] = loadBigEndian32(data + 4 * i);
        compressWords(state, block);
    }
}

// Per round, u becomes H(outer, H(inner, u)) using the precomputed key states and is XORed into t;
// zero rounds leaves u and t unchanged.
void hmacSha256ChainPortable(const uint32_t inner[8], const uint32_t outer[8], uint32_t u[8],
                             uint32_t t[8], uint64_t rounds)
{
    // A 32-byte message after a 64-byte key block: one block of value, 0x80, zeros and the
    // 768-bit length.
    uint32_t block[16] = {};
    block[8] = 0x80000000;
    block[15] = (64 + 32) * 8;
    uint32_t state[8];
    // Words 8 to 15 stay fixed: inner and outer messages are both 32 bytes, so one padding serves
    // both compressions.
    for (; rounds != 0; --rounds) {
        for (int i = 0; i < 8; ++i) {
            block[i] = u[i];
            state[i] = inner[i];
        }
        compressWords(state, block);
        for (int i = 0; i < 8; ++i) {
            // The inner digest becomes the outer message, and state restarts from the outer key
            // state.
            block[i] = state[i];
            state[i] = outer[i];
        }
        compressWords(state, block);
        for (int i = 0; i < 8; ++i) {
            u[i] = state[i];
            t[i] ^= state[i];
        }
    }
}

}  // namespace crypto::detail
