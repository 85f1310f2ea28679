/*
 * Checks the byte helpers: hexEncode with its lower-case flag, xorBytes on operands of unequal
 * length, and constantTimeEquals on equal and unequal contents and lengths, including embedded
 * zero bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "crypto/Bytes.h"

namespace {

TEST(BytesTest, HexEncode)
{
    // The explicit length keeps the 0x00 byte, which would otherwise end the literal early.
    const std::string bytes("\x0f\xa0\x00\xff", 4);
    // A true second argument gives lower-case digits and false gives upper-case, as the first two
    // expectations show.
    EXPECT_EQ(crypto::hexEncode(bytes.substr(0, 2), true), "0fa0");
    EXPECT_EQ(crypto::hexEncode(bytes.substr(0, 2), false), "0FA0");
    EXPECT_EQ(crypto::hexEncode(bytes, true), "0fa000ff");
    EXPECT_EQ(crypto::hexEncode("", true), "");
}

struct XorCase {
    std::string a;
    std::string b;
    std::string result;
};

// The second and third cases swap operands and expect the same result, so the surplus bytes of
// whichever operand is longer are copied unchanged.
TEST(BytesTest, XorKeepsTheLongerTail)
{
    const XorCase cases[] = {
        {"\x01\x02\x03", "\x10\x20\x30", "\x11\x22\x33"},
        {"\x01\x02\x03", "\x10\x20\x30\x44\x55", "\x11\x22\x33\x44\x55"},
        {"\x10\x20\x30\x44\x55", "\x01\x02\x03", "\x11\x22\x33\x44\x55"},
        {std::string("\xff\x00", 2), std::string("\xff\x00", 2), std::string(2, '\0')},
        {"", "abc", "abc"},
        {"", "", ""},
    };
    for (const XorCase& c : cases)
        EXPECT_EQ(crypto::xorBytes(c.a, c.b), c.result);
}

TEST(BytesTest, ConstantTimeEquals)
{
    EXPECT_TRUE(crypto::constantTimeEquals("", ""));
    EXPECT_TRUE(crypto::constantTimeEquals(std::string("a\0b", 3), std::string("a\0b", 3)));
    EXPECT_FALSE(crypto::constantTimeEquals(std::string("a\0b", 3), std::string("a\0c", 3)));
    EXPECT_FALSE(crypto::constantTimeEquals("abc", "abd"));
    EXPECT_FALSE(crypto::constantTimeEquals("xbc", "abc"));
    // A proper prefix compares unequal, so the length takes part in the comparison.
    EXPECT_FALSE(crypto::constantTimeEquals("abc", "abcd"));
    EXPECT_FALSE(crypto::constantTimeEquals("", "a"));
}

}  // namespace
