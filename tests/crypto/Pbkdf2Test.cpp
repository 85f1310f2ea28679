/*
 * Checks crypto::pbkdf2HmacSha256(password, salt, iterations, length) against the RFC 7914
 * vectors, shows that iteration counts below 2 give the single-iteration result, and shows that a
 * shorter output is a prefix of a longer one, on each SHA-256 engine.
 */
#include <gtest/gtest.h>

#include "crypto/Bytes.h"
#include "crypto/Pbkdf2.h"
#include "crypto/Sha256Engines.h"

namespace {

struct Vector {
    const char* source;
    const char* password;
    const char* salt;
    int iterations;
    const char* derived;
};

// RFC 7914, section 11 (its PBKDF2-HMAC-SHA256 examples, 64 bytes each).
const Vector kRfc7914[] = {
    {"RFC 7914 c=1", "passwd", "salt", 1,
     "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
     "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
    {"RFC 7914 c=80000", "Password", "NaCl", 80000,
     "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
     "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
};

class Pbkdf2Test : public Sha256EngineTest {};
ORVO_FOR_EACH_SHA256_ENGINE(Pbkdf2Test);

TEST_P(Pbkdf2Test, MatchesRfc7914)
{
    for (const Vector& v : kRfc7914)
        EXPECT_EQ(
            crypto::hexEncode(crypto::pbkdf2HmacSha256(v.password, v.salt, v.iterations, 64), true),
            v.derived)
            << v.source;
}

// The iteration count comes from the server: anything below 2 means the first HMAC alone.
TEST_P(Pbkdf2Test, IterationCountsBelowTwoActAsOne)
{
    // Zero and negative counts, including a large negative one, must match exactly one iteration.
    for (int iterations : {0, -1, -100000})
        EXPECT_EQ(crypto::pbkdf2HmacSha256("passwd", "salt", iterations, 64),
                  crypto::pbkdf2HmacSha256("passwd", "salt", 1, 64))
            << iterations;
}

TEST_P(Pbkdf2Test, ShortOutputIsPrefixOfLongerOne)
{
    const std::string full = crypto::pbkdf2HmacSha256("Password", "NaCl", 2, 64);
    // Length 0 must give an empty string; lengths 32 and 33 straddle one 32-byte HMAC block, and
    // 63 stops one byte short of two blocks.
    for (std::size_t length : {0u, 1u, 20u, 32u, 33u, 63u})
        EXPECT_EQ(crypto::pbkdf2HmacSha256("Password", "NaCl", 2, length), full.substr(0, length))
            << length;
}

}  // namespace
