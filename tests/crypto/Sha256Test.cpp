/*
 * Checks crypto::sha256 against the FIPS 180-4 and CAVP vectors on each engine, then checks that
 * the streaming Init, Update and Final path gives the one-shot digest for many chunk sizes and
 * that Final leaves the context ready for another message. A plain test then checks that engine
 * selection follows the kernel's CPU flags.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "crypto/Bytes.h"
#include "crypto/Sha256.h"
#include "crypto/Sha256Engines.h"

namespace {

struct Vector {
    const char* source;
    std::string message;
    const char* digest;
};

// FIPS 180-4 examples (NIST "SHA256.pdf", "SHA2_Additional.pdf"); the empty message from
// NIST CAVP SHA256ShortMsg, Len = 0.
const Vector kVectors[] = {
    {"CAVP Len=0", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"FIPS one block", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"FIPS two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"FIPS 896 bits",
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnop"
     "q"
     "rsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"FIPS one million a", std::string(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

class Sha256Test : public Sha256EngineTest {};
ORVO_FOR_EACH_SHA256_ENGINE(Sha256Test);

TEST_P(Sha256Test, MatchesPublishedVectors)
{
    for (const Vector& v : kVectors)
        EXPECT_EQ(crypto::hexEncode(crypto::sha256(v.message), true), v.digest) << v.source;
}

// Chunk sizes that straddle the block buffer in every way: partial fills, exact blocks and runs
// of whole blocks that bypass the buffer.
TEST_P(Sha256Test, StreamingInAnyChunksEqualsOneShot)
{
    // Only the first 10000 'a's are used, to keep the nine chunked passes short.
    const std::string_view message = std::string_view(kVectors[4].message).substr(0, 10000);
    for (std::size_t chunk : {1u, 3u, 55u, 63u, 64u, 65u, 127u, 200u, 4096u}) {
        crypto::Sha256Context ctx;
        crypto::sha256Init(ctx);
        // The last chunk is whatever remains: with chunk 3 that is 3333 full chunks and then 1
        // byte, and with 4096 it is 4096, 4096 and then 1808.
        for (std::size_t at = 0; at < message.size(); at += chunk)
            crypto::sha256Update(ctx, message.substr(at, chunk));
        uint8_t digest[32];
        crypto::sha256Final(ctx, digest);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(digest), 32), crypto::sha256(message))
            << "chunk " << chunk;
    }
}

TEST_P(Sha256Test, FinalLeavesContextReadyForNextMessage)
{
    crypto::Sha256Context ctx;
    crypto::sha256Init(ctx);
    crypto::sha256Update(ctx, "something else entirely");
    uint8_t digest[32];
    crypto::sha256Final(ctx, digest);
    // No sha256Init follows the Final, yet the result must be the "abc" digest, so Final must
    // reset the context.
    crypto::sha256Update(ctx, "abc");
    crypto::sha256Final(ctx, digest);
    EXPECT_EQ(crypto::hexEncode(std::string(reinterpret_cast<char*>(digest), 32), true),
              kVectors[1].digest);
}

// A wrong feature test would silently leave every machine on the slow path.
TEST(Sha256EngineSelection, UsesShaExtensionsExactlyWhenTheKernelReportsThem)
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    if (!cpuinfo)
        GTEST_SKIP() << "no /proc/cpuinfo";
    std::string line;
    // Reads lines until one starts with "flags" (rfind at position 0); only the first such line,
    // the first processor's, is used.
    while (std::getline(cpuinfo, line) && line.rfind("flags", 0) != 0) {
    }
    // When no line matches, the last failed getline leaves line empty, which is what this check
    // detects.
    if (line.empty())
        GTEST_SKIP() << "no flags line in /proc/cpuinfo";
    std::istringstream words(line);
    bool sha = false, ssse3 = false, sse41 = false;
    for (std::string w; words >> w;) {
        // Reading word by word matches whole flag names only, so a longer flag that merely
        // contains "sha_ni" does not count.
        sha |= w == "sha_ni";
        ssse3 |= w == "ssse3";
        sse41 |= w == "sse4_1";
    }
    // The SHA-NI engine needs all three flags, not sha_ni alone.
    const bool expected = sha && ssse3 && sse41;
    EXPECT_EQ(crypto::detail::shaNiSupported(), expected);
    // This test has no engine fixture, so sha256Engine() is the engine the process chose itself.
    EXPECT_EQ(crypto::detail::sha256Engine() == crypto::detail::Sha256Engine::ShaNi, expected);
}

}  // namespace
