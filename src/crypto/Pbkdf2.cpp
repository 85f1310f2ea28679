// PBKDF2-HMAC-SHA-256. The password keys one HMAC context once; every further iteration runs in
// the engine's chain loop on the precomputed inner and outer states, two compressions apiece.
#include "crypto/Pbkdf2.h"

#include <algorithm>

#include "crypto/HmacSha256.h"
#include "crypto/Sha256Engine_p.h"

namespace crypto {

namespace {

// The number of chain rounds run between two looks at the stop flag.
constexpr uint64_t kRoundsBetweenStopChecks = 4096;

}  // namespace

std::string pbkdf2HmacSha256(std::string_view password, std::string_view salt, int iterations,
                             std::size_t length, const std::atomic<bool>* stop)
{
    HmacSha256Context ctx;
    hmacSha256Init(ctx, password);
    // U1 is computed separately below, so the chain covers the remaining iterations. For example,
    // 10000 iterations give 9999 chain rounds.
    const uint64_t chainRounds = iterations > 1 ? uint64_t(iterations) - 1 : 0;

    std::string derived;
    derived.reserve(length);
    // Blocks are numbered from 1, and the index follows the salt as four big-endian bytes. A
    // length of 0 never enters the loop and returns an empty string.
    for (uint32_t blockIndex = 1; derived.size() < length; ++blockIndex) {
        uint8_t indexBytes[4];
        detail::storeBigEndian32(indexBytes, blockIndex);
        hmacSha256Update(ctx, salt);
        hmacSha256Update(ctx, indexBytes, sizeof indexBytes);
        uint8_t first[kSha256DigestSize];
        // hmacSha256Final leaves ctx keyed and reset, so the next block reuses it without keying
        // it again.
        hmacSha256Final(ctx, first);

        uint32_t u[8], t[8];
        for (int i = 0; i < 8; ++i)
            u[i] = t[i] = detail::loadBigEndian32(first + 4 * i);
        for (uint64_t done = 0; done < chainRounds;) {
            if (stop && stop->load(std::memory_order_relaxed))
                return {};
            const uint64_t rounds = std::min(kRoundsBetweenStopChecks, chainRounds - done);
            detail::hmacSha256Chain(ctx.innerState, ctx.outerState, u, t, rounds);
            done += rounds;
        }

        uint8_t block[kSha256DigestSize];
        for (int i = 0; i < 8; ++i)
            detail::storeBigEndian32(block + 4 * i, t[i]);
        // The last block may be cut short. A 40-byte result takes 32 bytes from block 1 and 8 from
        // block 2.
        const std::size_t take = std::min(sizeof block, length - derived.size());
        derived.append(reinterpret_cast<const char*>(block), take);
    }
    return derived;
}

}  // namespace crypto
