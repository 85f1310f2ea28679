#include <gtest/gtest.h>

#include <string>

#include "crypto/Bytes.h"
#include "crypto/Md5.h"

namespace {

struct Vector {
    const char* message;
    const char* digest;
};

// RFC 1321, appendix A.5.
const Vector kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5Test, MatchesRfc1321)
{
    for (const Vector& v : kRfc1321) {
        crypto::Md5 md5(v.message);
        EXPECT_EQ(md5.hexDigest(), v.digest) << '"' << v.message << '"';
        EXPECT_EQ(crypto::hexEncode(md5.digest(), true), v.digest) << '"' << v.message << '"';
    }
}

TEST(Md5Test, ConstructorsAndUpdatesAgreeOnBytesWithZeros)
{
    const std::string bytes("ab\0cd\0", 6);
    crypto::Md5 fed;
    fed.update(bytes.data(), 2);
    fed.update(std::string_view(bytes).substr(2));
    EXPECT_EQ(crypto::Md5(bytes).hexDigest(), crypto::Md5(bytes.data(), bytes.size()).hexDigest());
    EXPECT_EQ(fed.hexDigest(), crypto::Md5(bytes).hexDigest());
    EXPECT_NE(fed.hexDigest(), crypto::Md5("abcd").hexDigest());
}

// Reading the digest does not end the message: more bytes extend it. The split points cover a
// digest taken with a short tail, with a tail that needs a second padding block (56 or more
// buffered bytes), and on a block boundary.
TEST(Md5Test, DigestMidwayThenAbsorbingMoreCoversEverything)
{
    const std::string message = kRfc1321[6].message;  // 80 bytes
    for (std::size_t split : {2u, 55u, 56u, 60u, 63u, 64u, 70u}) {
        crypto::Md5 md5(message.substr(0, split));
        EXPECT_EQ(md5.hexDigest(), crypto::Md5(message.substr(0, split)).hexDigest());
        md5.update(message.substr(split));
        EXPECT_EQ(md5.hexDigest(), kRfc1321[6].digest) << "split at " << split;
    }

    crypto::Md5 ab("ab");
    EXPECT_EQ(ab.hexDigest(), "187ef4436122d1cc2f40dc2b92f0eba0");
    ab.update("c");
    EXPECT_EQ(ab.hexDigest(), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(ab.hexDigest(), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
