/*
 * Tests of the utility helpers: looking up attributes in comma lists, splitting strings, reading
 * and parsing decimals, making GUID and random text, checking for directories, converting between
 * the terminal's character set and UTF-8, and checking UTF-8. Most tests are tables of cases run
 * in a loop, and each check carries the input in its message so that a failure names its case. The
 * terminal tests change the process locale, and their fixture puts back the plain C locale after
 * each test so that later tests run unaffected.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>

#include "support/TempDir.h"
#include "util/FileUtil.h"
#include "util/Guid.h"
#include "util/RandomText.h"
#include "util/StringUtil.h"
#include "util/TerminalText.h"
#include "util/Utf8.h"

TEST(GetAttrValue, FindsWholeAttributesOnly)
{
    // An absent name and an empty value both expect "", so these cases cannot tell those two
    // apart.
    struct Case {
        const char* list;
        const char* name;
        const char* value;
    } cases[] = {
        {"x=1,y=22,z=333", "x", "1"},
        {"x=1,y=22,z=333", "y", "22"},
        {"x=1,y=22,z=333", "z", "333"},
        {"x=1,y=22,z=333", "w", ""},
        {"yx=1,x=2", "x", "2"},                // not the tail of yx
        {"r=abc==,s=c2FsdA==", "r", "abc=="},  // values keep their equals signs
        {"v=", "v", ""},
        {"", "v", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetAttrValue(c.list, c.name), c.value) << c.list << " / " << c.name;
}

TEST(SplitString, StoresAtMostMaxPieces)
{
    struct Case {
        const char* text;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a/b/c/d", {"a", "b", "c", "d"}},
        {"a/b/c/d/e/f/g", {"a", "b", "c", "d", "e"}},
        {"a//b", {"a", "", "b"}},
        {"", {""}},
        {"a/b/c/d/e/", {"a", "b", "c", "d", "e"}},
    };
    for (const Case& c : cases) {
        // SplitString takes a writable buffer, so each case gets its own copy, and the pieces
        // point into that copy.
        std::string text = c.text;
        // The array holds exactly max pieces, so SplitString must never store more than 5. With
        // "a/b/c/d/e/f/g" the fifth piece is "e", not "e/f/g", so the rest is dropped. A trailing
        // separator after the fifth piece adds no sixth, empty one.
        char* pieces[5];
        const int count = SplitString(text.data(), '/', 5, pieces);
        ASSERT_EQ(count, static_cast<int>(c.pieces.size())) << c.text;
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(pieces[i], c.pieces[i]) << c.text << " piece " << i;
    }
}

TEST(ReadDecimal, UsesLeadingDigitsOnly)
{
    struct Case {
        const char* text;
        int value;
    } cases[] = {{"0", 0},
                 {"100001", 100001},
                 {"12a", 12},
                 {"abc", 0},
                 {"", 0},
                 {"  -7", -7},
                 {"+3", 3},
                 {"- 3", 0},
                 {" 42 ", 42},
                 {"99999999999", 2147483647},
                 {"-99999999999", -2147483647 - 1}};
    for (const Case& c : cases)
        EXPECT_EQ(ReadDecimal(c.text), c.value) << '"' << c.text << '"';
}

// A reply code is a number or it is no code at all: what ReadDecimal would read as 0 is refused.
TEST(ParseDecimal, TakesWholeDecimalNumbersOnly)
{
    struct Case {
        std::string text;
        // nullopt marks a refusal. Unlike ReadDecimal, this refuses surrounding blanks, "+", an
        // embedded NUL (the two-byte string "0\0") and overflow instead of clamping, but it still
        // accepts leading zeros: "007" is 7.
        std::optional<int> value;
    } cases[] = {
        {"0", 0},
        {"100001", 100001},
        {"-1", -1},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"abc", std::nullopt},
        {"1x", std::nullopt},
        {" 0", std::nullopt},
        {"0 ", std::nullopt},
        {"+3", std::nullopt},
        {"--3", std::nullopt},
        {"1.0", std::nullopt},
        {std::string("0\0", 2), std::nullopt},
        {"\xef\xbc\x90", std::nullopt},  // U+FF10, a full-width zero
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseDecimal(c.text), c.value) << '"' << c.text << '"';
}

TEST(MakeGuidText, LowerCaseGroupsWithPrefix)
{
    // The text is 36 characters: 32 lower-case hex digits in groups of 8, 4, 4, 4 and 12, joined
    // by four hyphens.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    const std::string a = MakeGuidText("");
    EXPECT_EQ(a.size(), 36u);
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    EXPECT_NE(a, MakeGuidText(""));
    const std::string prefixed = MakeGuidText("p-");
    // rfind from position 0 matches only at the start, so this checks that the text begins with
    // the prefix.
    EXPECT_EQ(prefixed.rfind("p-", 0), 0u);
    EXPECT_TRUE(std::regex_match(prefixed.substr(2), form));
}

TEST(RandomText, DrawsFromTheSafeAlphabet)
{
    std::set<char> seen;
    std::set<std::string> texts;
    // 2000 texts of 16 characters draw 32000 characters, enough that every character of a small
    // alphabet almost surely shows up at least once.
    for (int i = 0; i < 2000; ++i) {
        const std::string text = RandomText(16);
        ASSERT_EQ(text.size(), 16u);
        texts.insert(text);
        seen.insert(text.begin(), text.end());
    }
    // Calls in the same second differ: the text comes from the system's random source.
    EXPECT_EQ(texts.size(), 2000u);
    // So the number of distinct characters seen pins the alphabet's size at 62.
    EXPECT_EQ(seen.size(), 62u);
    for (char c : {',', '=', '|', '"', '\\', '`', ' '})
        EXPECT_EQ(seen.count(c), 0u) << c;
    EXPECT_EQ(RandomText(0), "");
}

TEST(DirectoryExists, OnlyForDirectories)
{
    const TempDir temp("orvo-util");
    const std::filesystem::path dir = std::filesystem::path(temp.path()) / "sub";
    // The result is an int, 1 for a directory and 0 otherwise; a missing path gives 0.
    EXPECT_EQ(DirectoryExists(dir.string()), 0);
    std::filesystem::create_directory(dir);
    EXPECT_EQ(DirectoryExists(dir.string()), 1);
    std::ofstream(dir / "file") << "x";
    // A regular file also gives 0, not 1.
    EXPECT_EQ(DirectoryExists((dir / "file").string()), 0);
}

// The terminal's side of the command line: the locale's character set, with the plain C locale
// taken as UTF-8.
class TerminalTextTest : public testing::Test {
protected:
    // setlocale changes the whole process, so without this a GBK locale would leak into later
    // tests.
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(TerminalTextTest, Utf8AndPlainCLocalesKeepTheBytes)
{
    for (const char* locale : {"C.UTF-8", "C"}) {
        SCOPED_TRACE(locale);
        ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr);
        // Both locales count as UTF-8, so text passes through unchanged in both directions.
        EXPECT_TRUE(TerminalIsUtf8());
        const std::string text = "某某汽修/总店 abc";
        EXPECT_EQ(Utf8ToTerminal(text), text);
        EXPECT_EQ(TerminalToUtf8(text), text);
        // Empty input gives an empty string, not a refusal.
        EXPECT_EQ(TerminalToUtf8(""), "");
        // What was typed must be text: bytes that are no UTF-8 are refused, not passed on.
        EXPECT_EQ(TerminalToUtf8("\xd7\xdc\xb5\xea"), std::nullopt);
    }
}

TEST_F(TerminalTextTest, AGbkTerminalIsWrittenAndReadInGbk)
{
    ASSERT_NE(std::setlocale(LC_ALL, "zh_CN.GBK"), nullptr)
        << "scripts/setup generates this locale";
    EXPECT_FALSE(TerminalIsUtf8());
    const std::string utf8 = "总店";
    // Two characters take four bytes in GBK, against six in UTF-8.
    const std::string gbk = "\xd7\xdc\xb5\xea";
    EXPECT_EQ(Utf8ToTerminal(utf8), gbk);
    EXPECT_EQ(TerminalToUtf8(gbk), utf8);
    // A character GBK cannot hold becomes "?", the rest survives.
    EXPECT_EQ(Utf8ToTerminal("a\xf0\x9f\x98\x80"
                             "b"),
              "a?b");
    // A lead byte without its trail, and a byte GBK never uses, are no text.
    EXPECT_EQ(TerminalToUtf8("\xd7\xdc\xb5"), std::nullopt);
    EXPECT_EQ(TerminalToUtf8("\xd7\xdc\xff"), std::nullopt);
}

TEST(Utf8, CharactersAreCodePoints)
{
    // The count is of code points, not bytes: 16 CJK characters take 48 bytes and count 16.
    const struct {
        std::string text;
        size_t count;
    } cases[] = {
        {"", 0},
        {"Office 2", 8},
        {"一二三四五六七八九十一二三四五六", 16},  // 48 bytes
        {"前台a\xf0\x9f\x98\x80", 4},              // an emoji is one code point of 4 bytes
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf8CharacterCount(c.text), c.count) << c.text;
}

// Byte vectors of RFC 3629 section 4 and Unicode 15 table 3-7 (well-formed byte sequences), and
// of MQTT 5.0 section 1.5.4 for what a one-line name must not hold.
TEST(Utf8, WellFormedAndOneLineTexts)
{
    // In every row where wellFormed is false, oneLine is false too: a one-line text must first be
    // well-formed UTF-8.
    struct Case {
        const char* what;
        std::string bytes;
        bool wellFormed;
        bool oneLine;
    } cases[] = {
        {"empty", "", true, true},
        {"ASCII", "Office 2", true, true},
        {"CJK", "\xe5\x89\x8d\xe5\x8f\xb0", true, true},  // 前台
        {"U+0080, the first two-byte character, is C1", "\xc2\x80", true, false},
        {"U+00A0, after C1", "\xc2\xa0", true, true},
        {"U+0800, the first three-byte character", "\xe0\xa0\x80", true, true},
        {"U+D7FF, before the surrogates", "\xed\x9f\xbf", true, true},
        {"U+E000, after the surrogates", "\xee\x80\x80", true, true},
        {"U+10000, the first four-byte character", "\xf0\x90\x80\x80", true, true},
        {"U+10FFFD, the last character", "\xf4\x8f\xbf\xbd", true, true},
        {"an emoji family joined by U+200D",
         "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7", true, true},
        {"NUL", std::string("a\0b", 3), true, false},
        {"tab", "a\tb", true, false},
        {"line feed", "a\nb", true, false},
        {"U+001F", "a\x1f", true, false},
        {"DEL", "a\x7f", true, false},
        {"U+0085, next line", "a\xc2\x85", true, false},
        {"U+009F, the last C1 control", "\xc2\x9f", true, false},
        {"U+2028, line separator", "a\xe2\x80\xa8", true, false},
        {"U+2029, paragraph separator", "a\xe2\x80\xa9", true, false},
        {"U+FDD0, a noncharacter", "\xef\xb7\x90", true, false},
        {"U+FDEF, a noncharacter", "\xef\xb7\xaf", true, false},
        {"U+FFFE, a noncharacter", "\xef\xbf\xbe", true, false},
        {"U+FFFF, a noncharacter", "\xef\xbf\xbf", true, false},
        {"U+1FFFF, a noncharacter", "\xf0\x9f\xbf\xbf", true, false},
        {"U+10FFFF, a noncharacter", "\xf4\x8f\xbf\xbf", true, false},
        {"U+FFFD, the replacement character", "\xef\xbf\xbd", true, true},
        {"a lone high surrogate U+D800", "\xed\xa0\x80", false, false},
        {"a lone low surrogate U+DFFF", "\xed\xbf\xbf", false, false},
        {"a surrogate pair in CESU-8", "\xed\xa0\xbd\xed\xb8\x80", false, false},
        {"overlong \"/\" (RFC 3629 section 10)", "\xc0\xaf", false, false},
        {"overlong NUL", "\xc0\x80", false, false},
        {"overlong U+007F in three bytes", "\xe0\x81\xbf", false, false},
        {"overlong U+FFFF in four bytes", "\xf0\x8f\xbf\xbf", false, false},
        {"past U+10FFFF", "\xf4\x90\x80\x80", false, false},
        {"F5, never a lead byte", "\xf5\x80\x80\x80", false, false},
        {"FF", "a\xff", false, false},
        {"a lone continuation byte", "a\x80", false, false},
        {"a three-byte character cut after two", "\xe5\x89", false, false},
        {"a four-byte character cut after three", "ab\xf0\x9f\x98", false, false},
        {"a lead byte followed by ASCII", "\xe5\x89x", false, false},
        {"GBK bytes of 总店", "\xd7\xdc\xb5\xea", false, false},
    };
    // Both checks run on every case, so each row pins down both answers at once.
    for (const Case& c : cases) {
        EXPECT_EQ(IsWellFormedUtf8(c.bytes), c.wellFormed) << c.what;
        EXPECT_EQ(IsOneLineUtf8Text(c.bytes), c.oneLine) << c.what;
    }
}

TEST(Utf8, CharacterStartsNeverSplitACharacter)
{
    // a, 前 (3 bytes), 😀 (4 bytes), b
    const std::string text =
        "a\xe5\x89\x8d\xf0\x9f\x98\x80"
        "b";
    // Utf8CharacterStart walks back to the first byte of the character holding byte at.
    // Utf8NextCharacterStart walks forward to the next first byte, and stays put when at is
    // already one. At 2, inside the three bytes of 前, they give 1 and 4. At the end (9) and past
    // it (42), both give the text's size, 9.
    struct Case {
        size_t at;
        size_t start;
        size_t next;
    } cases[] = {
        {0, 0, 0}, {1, 1, 1}, {2, 1, 4}, {3, 1, 4}, {4, 4, 4},  {5, 4, 8},
        {6, 4, 8}, {7, 4, 8}, {8, 8, 8}, {9, 9, 9}, {42, 9, 9},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8CharacterStart(text, c.at), c.start) << c.at;
        EXPECT_EQ(Utf8NextCharacterStart(text, c.at), c.next) << c.at;
    }
    // Bytes that are no text are not walked through further than a character reaches.
    const std::string junk(10, '\x80');
    // From 8 in a run of continuation bytes, the walk back stops at 5, three bytes back: the
    // length of the longest character less one.
    EXPECT_EQ(Utf8CharacterStart(junk, 8), 5u);
    // Forward from 2 it likewise stops at 5, three bytes on, rather than running to the end at 10.
    EXPECT_EQ(Utf8NextCharacterStart(junk, 2), 5u);
}
