#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>

#include "support/TempDir.h"
#include "util/CodePage.h"
#include "util/FileUtil.h"
#include "util/Guid.h"
#include "util/RandomText.h"
#include "util/StringUtil.h"

TEST(GetAttrValue, FindsWholeAttributesOnly)
{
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
        std::string text = c.text;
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
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    const std::string a = MakeGuidText("");
    EXPECT_EQ(a.size(), 36u);
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    EXPECT_NE(a, MakeGuidText(""));
    const std::string prefixed = MakeGuidText("p-");
    EXPECT_EQ(prefixed.rfind("p-", 0), 0u);
    EXPECT_TRUE(std::regex_match(prefixed.substr(2), form));
}

TEST(RandomText, DrawsFromTheSafeAlphabet)
{
    std::set<char> seen;
    std::set<std::string> texts;
    for (int i = 0; i < 2000; ++i) {
        const std::string text = RandomText(16);
        ASSERT_EQ(text.size(), 16u);
        texts.insert(text);
        seen.insert(text.begin(), text.end());
    }
    // Calls in the same second differ: the text comes from the system's random source.
    EXPECT_EQ(texts.size(), 2000u);
    EXPECT_EQ(seen.size(), 62u);
    for (char c : {',', '=', '|', '"', '\\', '`', ' '})
        EXPECT_EQ(seen.count(c), 0u) << c;
    EXPECT_EQ(RandomText(0), "");
}

TEST(DirectoryExists, OnlyForDirectories)
{
    const TempDir temp("orvo-util");
    const std::filesystem::path dir = std::filesystem::path(temp.path()) / "sub";
    EXPECT_EQ(DirectoryExists(dir.string()), 0);
    std::filesystem::create_directory(dir);
    EXPECT_EQ(DirectoryExists(dir.string()), 1);
    std::ofstream(dir / "file") << "x";
    EXPECT_EQ(DirectoryExists((dir / "file").string()), 0);
}

class CodePageTest : public testing::Test {
protected:
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(CodePageTest, Utf8LocaleIsTheIdentity)
{
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    const std::string text = "某某汽修/总店 abc";
    EXPECT_EQ(AnsiToUtf8(text), text);
    EXPECT_EQ(Utf8ToAnsi(text), text);
    EXPECT_EQ(AnsiToUtf8(""), "");
}

TEST_F(CodePageTest, PlainCLocaleCountsAsUtf8)
{
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(Utf8ToAnsi("总店"), "总店");
}

TEST_F(CodePageTest, GbkLocaleConvertsBothWays)
{
    ASSERT_NE(std::setlocale(LC_ALL, "zh_CN.GBK"), nullptr)
        << "scripts/setup generates this locale";
    const std::string utf8 = "总店";
    const std::string gbk = "\xd7\xdc\xb5\xea";
    EXPECT_EQ(Utf8ToAnsi(utf8), gbk);
    EXPECT_EQ(AnsiToUtf8(gbk), utf8);
    // A character GBK cannot hold becomes a replacement, the rest survives.
    EXPECT_EQ(Utf8ToAnsi("a\xf0\x9f\x98\x80"
                         "b"),
              "a?b");
}
