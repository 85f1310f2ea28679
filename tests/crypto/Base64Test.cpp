/*
 * Checks crypto::base64Encode and crypto::base64Decode against the RFC 4648 vectors in both
 * directions, then round-trips all 256 byte values, then pins the decoder's exact leniency with a
 * table of accepted and rejected inputs. In that table an empty expected result stands for
 * rejection, so the "empty" and "blanks only" rows cannot tell a rejection from a decode to
 * nothing.
 */
#include <gtest/gtest.h>

#include <string>

#include "crypto/Base64.h"

namespace {

// Both sides are C strings, so no vector here can hold a zero byte; inputs with zeros go through
// std::string in DecodeCase.
struct EncodeVector {
    const char* bytes;
    const char* text;
};

// RFC 4648, section 10.
const EncodeVector kRfc4648[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(Base64Test, EncodeMatchesRfc4648)
{
    for (const EncodeVector& v : kRfc4648)
        EXPECT_EQ(crypto::base64Encode(v.bytes), v.text) << '"' << v.bytes << '"';
}

TEST(Base64Test, DecodeMatchesRfc4648)
{
    for (const EncodeVector& v : kRfc4648)
        EXPECT_EQ(crypto::base64Decode(v.text), v.bytes) << '"' << v.text << '"';
}

TEST(Base64Test, RoundTripsEveryByteValueAtEveryTailLength)
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += char(i);
    // The three lengths leave each possible tail: 254 = 84*3+2 ends in one '=', 255 = 85*3 ends
    // with no padding, and 256 = 85*3+1 ends in "==".
    for (std::size_t length : {254u, 255u, 256u}) {
        const std::string text = crypto::base64Encode(bytes.substr(0, length));
        // The encoder must emit one unbroken line, even for 256 bytes, which become 344
        // characters.
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
        EXPECT_EQ(crypto::base64Decode(text), bytes.substr(0, length));
    }
}

// std::string fields let a case hold zero bytes and high bytes, which a const char* would cut or
// could not carry.
struct DecodeCase {
    const char* what;
    std::string text;
    std::string bytes;  // empty: the text is rejected
};

// The decoder's leniency is exactly this: blanks in front, blanks and line characters at the end,
// and nothing examined after the padding that closes a group.
const DecodeCase kDecodeCases[] = {
    {"leading blanks, trailing CR LF", "  YWJj\r\n", "abc"},
    {"leading tab, trailing tab and space", "\tYWJj\t ", "abc"},
    {"trailing dash", "YWJj-", "abc"},
    {"one padding character", "YWI=", "ab"},
    {"two padding characters", "YQ==", "a"},
    {"stops at padding", "YQ==YWJj", "a"},
    {"junk after padding not examined", "YQ==!!!!", "a"},
    {"zero bytes decoded", "AAA=", std::string(2, '\0')},
    {"blank inside the text", "YW Jj", ""},
    {"length not a multiple of four", "YWJ", ""},
    {"blank inside a group", "YW Jjxyz", ""},
    {"line break inside the text", "YWJj\nYWJj", ""},
    {"leading line break", "\nYWJj", ""},
    {"invalid character", "YW*j", ""},
    {"URL-safe alphabet", "YW_j", ""},
    {"padding after one character", "Y===", ""},
    {"padding only", "====", ""},
    {"three characters are not trimmed", "YQ\n", ""},
    {"high byte in front", "\x80YWJj", ""},
    {"high byte inside", "YW\xc3\xa9", ""},
    {"high byte at the end, even after padding", "YQ==abc\xff", ""},
    {"blanks only", "    ", ""},
    {"empty", "", ""},
};

TEST(Base64Test, DecodeLeniency)
{
    // Each failure names its row through c.what, since the whole table runs in one test.
    for (const DecodeCase& c : kDecodeCases)
        EXPECT_EQ(crypto::base64Decode(c.text), c.bytes) << c.what;
}

}  // namespace
