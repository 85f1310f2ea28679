/*
 * Checks crypto::hmacSha256, which takes the message first and the key second, against the RFC
 * 4231 vectors, then drives the streaming HmacSha256Context through Init, several Updates and
 * Final for message after message under one key. Both tests run once per SHA-256 engine through
 * the Sha256EngineTest fixture.
 */
#include <gtest/gtest.h>

#include <string>

#include "crypto/Bytes.h"
#include "crypto/HmacSha256.h"
#include "crypto/Sha256Engines.h"

namespace {

// Returns the bytes 1, 2, ..., last; bytesOneTo(25) gives case 4's 25-byte key, and any last below
// 1 gives an empty string.
std::string bytesOneTo(int last)
{
    std::string s;
    for (int i = 1; i <= last; ++i)
        s += char(i);
    return s;
}

struct Vector {
    const char* source;
    std::string key;
    std::string message;
    const char* mac;  // test case 5 publishes only the first 128 bits
};

// RFC 4231, section 4.
const Vector kRfc4231[] = {
    {"RFC 4231 case 1", std::string(20, '\x0b'), "Hi There",
     "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {"RFC 4231 case 2", "Jefe", "what do ya want for nothing?",
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    {"RFC 4231 case 3", std::string(20, '\xaa'), std::string(50, '\xdd'),
     "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
    {"RFC 4231 case 4", bytesOneTo(25), std::string(50, '\xcd'),
     "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
    {"RFC 4231 case 5", std::string(20, '\x0c'), "Test With Truncation",
     "a3b6167473100ee06e0c796c2955552b"},
    {"RFC 4231 case 6", std::string(131, '\xaa'),
     "Test Using Larger Than Block-Size Key - Hash Key First",
     "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    {"RFC 4231 case 7", std::string(131, '\xaa'),
     "This is a test using a larger than block-size key and a larger than block-size data. The key "
     "needs to be hashed before being used by the HMAC algorithm.",
     "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
};

// An empty subclass, so the suite gets its own name and engine instantiation.
class HmacSha256Test : public Sha256EngineTest {};
ORVO_FOR_EACH_SHA256_ENGINE(HmacSha256Test);

TEST_P(HmacSha256Test, MatchesRfc4231)
{
    for (const Vector& v : kRfc4231) {
        const std::string mac = crypto::hexEncode(crypto::hmacSha256(v.message, v.key), true);
        // Only the first strlen(v.mac) hex digits are compared: 32 for case 5, 64 for every other
        // case, which is the full digest.
        EXPECT_EQ(mac.substr(0, std::string(v.mac).size()), v.mac) << v.source;
    }
}

// One keyed context serves message after message, as PBKDF2 and the proof computation need.
TEST_P(HmacSha256Test, KeyedContextServesSeveralMessages)
{
    crypto::HmacSha256Context ctx;
    // The key is the 131-byte one shared by cases 6 and 7, longer than the 64-byte SHA-256 block,
    // so the context must hash it first.
    crypto::hmacSha256Init(ctx, kRfc4231[6].key);
    // Case 6 comes back after case 7, which shows that Final leaves the context keyed for the next
    // message with no new Init.
    for (const Vector& v : {kRfc4231[5], kRfc4231[6], kRfc4231[5]}) {
        // Splitting each message after 7 bytes makes the two Updates join into one message.
        crypto::hmacSha256Update(ctx, std::string_view(v.message).substr(0, 7));
        crypto::hmacSha256Update(ctx, std::string_view(v.message).substr(7));
        uint8_t mac[32];
        crypto::hmacSha256Final(ctx, mac);
        EXPECT_EQ(crypto::hexEncode(std::string(reinterpret_cast<char*>(mac), 32), true), v.mac)
            << v.source;
    }
}

}  // namespace
