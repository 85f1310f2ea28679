// SHA-256 compression with the x86 SHA extensions. Compiled for every x86 build through function
// target attributes; Sha256.cpp calls it only after cpuid has confirmed the extensions.
#include "crypto/Sha256Engine_p.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define ORVO_SHANI __attribute__((target("sha,sse4.1")))

namespace crypto::detail {
namespace {

// The instructions keep the working variables as two vectors, ABEF and CDGH (high lane first).
ORVO_SHANI inline void toShaNiLayout(const uint32_t state[8], __m128i& abef, __m128i& cdgh)
{
    const __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    const __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    abef = _mm_alignr_epi8(cdab, efgh, 8);
    cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
}

// Back to word order: lanes 0..3 hold A..D and E..H.
ORVO_SHANI inline void fromShaNiLayout(__m128i abef, __m128i cdgh, __m128i& dcba, __m128i& hgfe)
{
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    dcba = _mm_blend_epi16(feba, dchg, 0xF0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
}

// One compression of the message words m0..m3 (lane k of mj is word 4j+k).
ORVO_SHANI inline void compressBlock(__m128i& abef, __m128i& cdgh, __m128i m0, __m128i m1,
                                     __m128i m2, __m128i m3)
{
    const __m128i abefSaved = abef;
    const __m128i cdghSaved = cdgh;
    __m128i msg[4] = {m0, m1, m2, m3};
    // Four rounds per step; the schedule for later steps is computed in the shadow of the rounds.
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
        __m128i wk = _mm_add_epi32(
            msg[i & 3],
            _mm_load_si128(reinterpret_cast<const __m128i*>(kSha256RoundConstants + 4 * i)));
        cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
        if (i >= 3 && i < 15) {
            const __m128i carry = _mm_alignr_epi8(msg[i & 3], msg[(i + 3) & 3], 4);
            msg[(i + 1) & 3] = _mm_add_epi32(msg[(i + 1) & 3], carry);
            msg[(i + 1) & 3] = _mm_sha256msg2_epu32(msg[(i + 1) & 3], msg[i & 3]);
        }
        wk = _mm_shuffle_epi32(wk, 0x0E);
        abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);
        if (i >= 1 && i < 13)
            msg[(i + 3) & 3] = _mm_sha256msg1_epu32(msg[(i + 3) & 3], msg[i & 3]);
    }
    abef = _mm_add_epi32(abef, abefSaved);
    cdgh = _mm_add_epi32(cdgh, cdghSaved);
}

}  // namespace

ORVO_SHANI void sha256CompressShaNi(uint32_t state[8], const uint8_t* data, std::size_t blocks)
{
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i abef, cdgh;
    toShaNiLayout(state, abef, cdgh);
    for (; blocks != 0; --blocks, data += 64) {
        const __m128i* p = reinterpret_cast<const __m128i*>(data);
        compressBlock(abef, cdgh, _mm_shuffle_epi8(_mm_loadu_si128(p), byteSwap),
                      _mm_shuffle_epi8(_mm_loadu_si128(p + 1), byteSwap),
                      _mm_shuffle_epi8(_mm_loadu_si128(p + 2), byteSwap),
                      _mm_shuffle_epi8(_mm_loadu_si128(p + 3), byteSwap));
    }
    __m128i low, high;
    fromShaNiLayout(abef, cdgh, low, high);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), high);
}

ORVO_SHANI void hmacSha256ChainShaNi(const uint32_t inner[8], const uint32_t outer[8],
                                     uint32_t u[8], uint32_t t[8], uint64_t rounds)
{
    // The second half of every block is constant: 0x80, zeros and the 768-bit length.
    const __m128i pad2 = _mm_set_epi32(0, 0, 0, int(0x80000000u));
    const __m128i pad3 = _mm_set_epi32((64 + 32) * 8, 0, 0, 0);
    __m128i innerAbef, innerCdgh, outerAbef, outerCdgh;
    toShaNiLayout(inner, innerAbef, innerCdgh);
    toShaNiLayout(outer, outerAbef, outerCdgh);
    __m128i u0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u));
    __m128i u1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + 4));
    __m128i t0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
    __m128i t1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 4));
    for (; rounds != 0; --rounds) {
        __m128i abef = innerAbef, cdgh = innerCdgh;
        compressBlock(abef, cdgh, u0, u1, pad2, pad3);
        __m128i d0, d1;
        fromShaNiLayout(abef, cdgh, d0, d1);
        abef = outerAbef;
        cdgh = outerCdgh;
        compressBlock(abef, cdgh, d0, d1, pad2, pad3);
        fromShaNiLayout(abef, cdgh, u0, u1);
        t0 = _mm_xor_si128(t0, u0);
        t1 = _mm_xor_si128(t1, u1);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(u), u0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(u + 4), u1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t), t0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t + 4), t1);
}

}  // namespace crypto::detail

#endif
