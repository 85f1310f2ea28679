// Private to the crypto library (and its tests): the SHA-256 compression engines and the
// process-wide choice between the portable code and the x86 SHA extensions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crypto::detail {

inline constexpr uint32_t kSha256InitialState[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

alignas(16) inline constexpr uint32_t kSha256RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

enum class Sha256Engine { Portable, ShaNi };

// True when the processor has the SHA extensions together with SSSE3 and SSE4.1.
bool shaNiSupported();

// The engine in use: SHA-NI where supported unless a test selected the portable one.
Sha256Engine sha256Engine();

// Selects the engine for the whole process. Returns false, changing nothing, when the
// processor lacks it. Meant for tests, which run every path on one machine.
bool setSha256Engine(Sha256Engine engine);

// Absorbs `blocks` consecutive 64-byte blocks into the chaining words.
void sha256Compress(uint32_t state[8], const uint8_t* data, std::size_t blocks);

// The PBKDF2 chain on 32-byte values held as eight big-endian words: `rounds` times
// u := HMAC(u), continuing from the keyed inner and outer chaining states, and t ^= u.
// Each round is exactly two compressions; the padding of the 96-byte messages is constant.
void hmacSha256Chain(const uint32_t inner[8], const uint32_t outer[8], uint32_t u[8], uint32_t t[8],
                     uint64_t rounds);

void sha256CompressPortable(uint32_t state[8], const uint8_t* data, std::size_t blocks);
void hmacSha256ChainPortable(const uint32_t inner[8], const uint32_t outer[8], uint32_t u[8],
                             uint32_t t[8], uint64_t rounds);

// Defined only where the processor family has SHA extensions; call only when shaNiSupported().
void sha256CompressShaNi(uint32_t state[8], const uint8_t* data, std::size_t blocks);
void hmacSha256ChainShaNi(const uint32_t inner[8], const uint32_t outer[8], uint32_t u[8],
                          uint32_t t[8], uint64_t rounds);

inline uint32_t loadBigEndian32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void storeBigEndian32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

}  // namespace crypto::detail
