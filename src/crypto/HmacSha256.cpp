// HMAC-SHA-256 with both padded key blocks absorbed once at keying time, so that each message
// costs only its own compressions plus one for the outer hash; PBKDF2 relies on this.
#include "crypto/HmacSha256.h"

#include <algorithm>
#include <cstring>

#include "crypto/Sha256Engine_p.h"

namespace crypto {
namespace {

// Puts the work context where the inner hash stands after its key block: innerState with count 64.
// This lets sha256Final include that block in the message length, and the buffer is empty because
// 64 % 64 is 0.
void resetWork(HmacSha256Context& ctx)
{
    std::copy(std::begin(ctx.innerState), std::end(ctx.innerState), ctx.work.state);
    ctx.work.count = kSha256BlockSize;
}

// One compression from the SHA-256 initial state over the key block XOR pad. The resulting
// chaining words stand in for hashing the padded key again with every message.
void absorbPaddedKey(const uint8_t keyBlock[64], uint8_t pad, uint32_t state[8])
{
    uint8_t block[64];
    for (int i = 0; i < 64; ++i)
        block[i] = keyBlock[i] ^ pad;
    std::copy(std::begin(detail::kSha256InitialState), std::end(detail::kSha256InitialState),
              state);
    detail::sha256Compress(state, block, 1);
}

}  // namespace

void hmacSha256Init(HmacSha256Context& ctx, std::string_view key)
{
    std::memset(ctx.keyBlock, 0, sizeof ctx.keyBlock);
    // A key longer than one block is replaced by its 32-byte digest. A key of up to 64 bytes is
    // copied as is, and the rest of the block stays zero.
    if (key.size() > kSha256BlockSize) {
        Sha256Context keyHash;
        sha256Init(keyHash);
        sha256Update(keyHash, key);
        sha256Final(keyHash, ctx.keyBlock);
    } else if (!key.empty()) {
        std::memcpy(ctx.keyBlock, key.data(), key.size());
    }
    absorbPaddedKey(ctx.keyBlock, 0x5c, ctx.outerState);
    absorbPaddedKey(ctx.keyBlock, 0x36, ctx.innerState);
    resetWork(ctx);
}

void hmacSha256Update(HmacSha256Context& ctx, const uint8_t* data, std::size_t length)
{
    sha256Update(ctx.work, data, length);
}

void hmacSha256Final(HmacSha256Context& ctx, uint8_t mac[kSha256DigestSize])
{
    uint8_t innerDigest[kSha256DigestSize];
    // sha256Final also re-initialises ctx.work to the plain initial state, which is why resetWork
    // is called at the end.
    sha256Final(ctx.work, innerDigest);
    Sha256Context outer;
    std::copy(std::begin(ctx.outerState), std::end(ctx.outerState), outer.state);
    // The outer hash resumes after its key block too, so only the 32-byte inner digest is added to
    // it.
    outer.count = kSha256BlockSize;
    sha256Update(outer, innerDigest, sizeof innerDigest);
    sha256Final(outer, mac);
    resetWork(ctx);
}

std::string hmacSha256(std::string_view message, std::string_view key)
{
    HmacSha256Context ctx;
    hmacSha256Init(ctx, key);
    hmacSha256Update(ctx, message);
    std::string mac(kSha256DigestSize, '\0');
    hmacSha256Final(ctx, reinterpret_cast<uint8_t*>(mac.data()));
    return mac;
}

}  // namespace crypto
