// HMAC-SHA-256 (RFC 2104, 64-byte blocks): a keyed context that serves any number of messages,
// and a one-shot helper.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/Sha256.h"

namespace crypto {

struct HmacSha256Context {
    uint8_t keyBlock[64];    // the key, or its digest when longer than a block, zero-padded
    uint32_t outerState[8];  // chaining words after the key block XOR 0x5c
    uint32_t innerState[8];  // chaining words after the key block XOR 0x36
    Sha256Context work;      // the message in progress, continuing from innerState
};

void hmacSha256Init(HmacSha256Context& ctx, std::string_view key);
void hmacSha256Update(HmacSha256Context& ctx, const uint8_t* data, std::size_t length);
inline void hmacSha256Update(HmacSha256Context& ctx, std::string_view bytes)
{
    hmacSha256Update(ctx, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}
// Writes the 32-byte tag and leaves the context ready for the next message under the same key.
void hmacSha256Final(HmacSha256Context& ctx, uint8_t mac[kSha256DigestSize]);

// The 32 raw tag bytes of `message` under `key` (note the order: message first).
std::string hmacSha256(std::string_view message, std::string_view key);

}  // namespace crypto
