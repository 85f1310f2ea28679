// SHA-256 (FIPS 180-4): a streaming context and a one-shot helper over byte strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace crypto {

inline constexpr std::size_t kSha256DigestSize = 32;
inline constexpr std::size_t kSha256BlockSize = 64;

struct Sha256Context {
    uint32_t state[8];   // chaining words
    uint64_t count;      // bytes absorbed so far
    uint8_t buffer[64];  // the incomplete block, count % 64 bytes of it in use
};

void sha256Init(Sha256Context& ctx);
void sha256Update(Sha256Context& ctx, const uint8_t* data, std::size_t length);
inline void sha256Update(Sha256Context& ctx, std::string_view bytes)
{
    sha256Update(ctx, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}
// Writes the 32-byte digest and re-initialises the context for the next message.
void sha256Final(Sha256Context& ctx, uint8_t digest[kSha256DigestSize]);

// The 32 raw digest bytes of `bytes`.
std::string sha256(std::string_view bytes);

}  // namespace crypto
