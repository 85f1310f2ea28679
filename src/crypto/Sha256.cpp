// SHA-256 context handling and the choice of compression engine.
#include "crypto/Sha256.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "crypto/Sha256Engine_p.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace crypto {
namespace detail {

// CPUID leaf 1 reports SSSE3 and SSE4.1 in ECX bits 9 and 19, and leaf 7 subleaf 0 reports the SHA
// extensions in EBX bit 29. If a leaf is missing, __get_cpuid fails and the result is read as
// unsupported.
bool shaNiSupported()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    const bool ssse3 = ecx & (1u << 9);
    const bool sse41 = ecx & (1u << 19);
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
        return false;
    const bool sha = ebx & (1u << 29);
    return ssse3 && sse41 && sha;
#else
    return false;
#endif
}

namespace {

// The function-local static is initialised once, on first use from any thread, with the best
// engine the processor supports.
std::atomic<Sha256Engine>& engineSlot()
{
    static std::atomic<Sha256Engine> slot{shaNiSupported() ? Sha256Engine::ShaNi
                                                           : Sha256Engine::Portable};
    return slot;
}

}  // namespace

Sha256Engine sha256Engine()
{
    // Relaxed ordering suffices because the slot holds only the engine choice and publishes no
    // other data along with it.
    return engineSlot().load(std::memory_order_relaxed);
}

bool setSha256Engine(Sha256Engine engine)
{
    // Only ShaNi is checked; Portable can always be selected. Outside x86, shaNiSupported is
    // false, so ShaNi can never be selected there.
    if (engine == Sha256Engine::ShaNi && !shaNiSupported())
        return false;
    engineSlot().store(engine, std::memory_order_relaxed);
    return true;
}

void sha256Compress(uint32_t state[8], const uint8_t* data, std::size_t blocks)
{
#if defined(__x86_64__) || defined(__i386__)
    // The engine is checked on every call, so a change made by setSha256Engine applies to the next
    // compression.
    if (sha256Engine() == Sha256Engine::ShaNi) {
        sha256CompressShaNi(state, data, blocks);
        return;
    }
#endif
    sha256CompressPortable(state, data, blocks);
}

void hmacSha256Chain(const uint32_t inner[8], const uint32_t outer[8], uint32_t u[8], uint32_t t[8],
                     uint64_t rounds)
{
#if defined(__x86_64__) || defined(__i386__)
    if (sha256Engine() == Sha256Engine::ShaNi) {
        hmacSha256ChainShaNi(inner, outer, u, t, rounds);
        return;
    }
#endif
    hmacSha256ChainPortable(inner, outer, u, t, rounds);
}

}  // namespace detail

void sha256Init(Sha256Context& ctx)
{
    std::copy(std::begin(detail::kSha256InitialState), std::end(detail::kSha256InitialState),
              ctx.state);
    ctx.count = 0;
}

void sha256Update(Sha256Context& ctx, const uint8_t* data, std::size_t length)
{
    if (length == 0)
        return;
    // used counts the bytes buffered by earlier calls. The count is advanced before the buffer is
    // filled.
    std::size_t used = ctx.count % kSha256BlockSize;
    ctx.count += length;
    // With 60 bytes waiting and 10 arriving, 4 of them complete the buffer and it is compressed.
    // The other 6 are then buffered.
    if (used != 0) {
        const std::size_t take = std::min(kSha256BlockSize - used, length);
        std::memcpy(ctx.buffer + used, data, take);
        data += take;
        length -= take;
        if (used + take < kSha256BlockSize)
            return;
        detail::sha256Compress(ctx.state, ctx.buffer, 1);
    }
    // Whole blocks are passed to the engine directly from the caller's data, all in one call.
    const std::size_t blocks = length / kSha256BlockSize;
    if (blocks != 0) {
        detail::sha256Compress(ctx.state, data, blocks);
        data += blocks * kSha256BlockSize;
        length -= blocks * kSha256BlockSize;
    }
    if (length != 0)
        std::memcpy(ctx.buffer, data, length);
}

void sha256Final(Sha256Context& ctx, uint8_t digest[kSha256DigestSize])
{
    const uint64_t bits = ctx.count * 8;
    std::size_t used = ctx.count % kSha256BlockSize;
    ctx.buffer[used++] = 0x80;
    // The 8-byte length needs bytes 56 to 63. With 55 bytes buffered, 0x80 takes byte 55 and one
    // block suffices. With 56, used becomes 57, so a zero-filled block is compressed first and the
    // length goes in a fresh block.
    if (used > kSha256BlockSize - 8) {
        std::memset(ctx.buffer + used, 0, kSha256BlockSize - used);
        detail::sha256Compress(ctx.state, ctx.buffer, 1);
        used = 0;
    }
    std::memset(ctx.buffer + used, 0, kSha256BlockSize - 8 - used);
    // The message length in bits is stored big-endian, high word first.
    detail::storeBigEndian32(ctx.buffer + 56, uint32_t(bits >> 32));
    detail::storeBigEndian32(ctx.buffer + 60, uint32_t(bits));
    detail::sha256Compress(ctx.state, ctx.buffer, 1);
    for (int i = 0; i < 8; ++i)
        detail::storeBigEndian32(digest + 4 * i, ctx.state[i]);
    // Leaves the context ready for a new message; HMAC undoes this with its own reset to the keyed
    // state.
    sha256Init(ctx);
}

std::string sha256(std::string_view bytes)
{
    Sha256Context ctx;
    sha256Init(ctx);
    sha256Update(ctx, bytes);
    std::string digest(kSha256DigestSize, '\0');
    sha256Final(ctx, reinterpret_cast<uint8_t*>(digest.data()));
    return digest;
}

}  // namespace crypto
