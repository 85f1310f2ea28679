// The render lines between the renderer and its worker: every event survives the trip whatever
// its text holds, and nothing but a well-formed line is read as one.
#include <gtest/gtest.h>

#include "print/RenderProtocol.h"

namespace {

using Kind = RenderEvent::Kind;

TEST(RenderProtocolTest, EventsSurviveTheTrip)
{
    struct Case {
        RenderEvent event;
        const char* line;
    } cases[] = {
        {{Kind::Stage, "正在打印0页", {}, 0}, "stage\t正在打印0页\n"},
        {{Kind::Stage, "", {}, 0}, "stage\t\n"},
        // Tabs, line breaks and the escape character itself cannot split or forge a line.
        {{Kind::Stage, "a\tb\nend\t1\t%41\r\x7f", {}, 0}, "stage\ta%09b%0Aend%091%09%2541%0D%7F\n"},
        {{Kind::Pages, {}, {}, 20}, "pages\t20\n"},
        {{Kind::Page, {}, {}, 0}, "page\t0\n"},
        {{Kind::Job, {}, {}, 2147483647}, "job\t2147483647\n"},
        {{Kind::End, "打印数据已发送到设备", "", 1}, "end\t1\t打印数据已发送到设备\t\n"},
        {{Kind::End, "失败", "关联打印机异常", 0}, "end\t0\t失败\t关联打印机异常\n"},
        {{Kind::Limit, "address-space", {}, 0}, "limit\taddress-space\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(FormatRenderLine(c.event), c.line);
        RenderEvent parsed;
        std::string line = c.line;
        line.pop_back();
        ASSERT_TRUE(ParseRenderLine(line, parsed));
        EXPECT_EQ(parsed.kind, c.event.kind);
        EXPECT_EQ(parsed.text, c.event.text);
        EXPECT_EQ(parsed.detail, c.event.detail);
        EXPECT_EQ(parsed.number, c.event.number);
    }
}

TEST(RenderProtocolTest, MalformedLinesAreRefused)
{
    const char* lines[] = {
        "",
        "stage",                // missing field
        "stage\ta\tb",          // extra field
        "Stage\tx",             // keywords are exact
        "progress\t1",          // unknown keyword
        "pages\t-1",            // numbers are never negative
        "page\t+1",             // nor signed
        "page\t1x",             // nor followed by anything
        "page\t",               // nor empty
        "pages\t2147483648",    // out of range
        "job\t0",               // a job id is positive
        "end\t2\t失败\t",       // the outcome is 1 or 0
        "end\t1\t失败",         // missing detail
        "stage\t%4",            // truncated escape
        "stage\t%G0",           // not hexadecimal
        "stage\t%0a",           // lower case is not the form written
        "stage\tnew\rline",     // raw control byte
        "stage\t%FF",           // not UTF-8 once unescaped
        "stage\t\xe6\xad",      // truncated UTF-8
        "stage\t%C0%AF",        // overlong form (RFC 3629, section 3)
        "stage\t%ED%A0%80",     // surrogate (RFC 3629, section 3)
        "stage\t%F4%90%80%80",  // above U+10FFFF
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        RenderEvent event{Kind::Job, "kept", "kept", 5};
        EXPECT_FALSE(ParseRenderLine(line, event));
        EXPECT_EQ(event.kind, Kind::Job);
        EXPECT_EQ(event.text, "kept");
        EXPECT_EQ(event.number, 5);
    }
}

TEST(RenderProtocolTest, ReaderCutsLinesAcrossReads)
{
    RenderLineReader reader;
    std::string line;
    reader.append("stage\ta\npa", 10);
    ASSERT_TRUE(reader.next(line));
    EXPECT_EQ(line, "stage\ta");
    EXPECT_FALSE(reader.next(line));
    EXPECT_TRUE(reader.pending());
    reader.append("ges\t3\n\n", 7);
    ASSERT_TRUE(reader.next(line));
    EXPECT_EQ(line, "pages\t3");
    ASSERT_TRUE(reader.next(line));
    EXPECT_EQ(line, "");
    EXPECT_FALSE(reader.next(line));
    EXPECT_FALSE(reader.pending());
    EXPECT_FALSE(reader.overflowed());
}

TEST(RenderProtocolTest, OverlongLineStopsTheReader)
{
    struct Case {
        const char* name;
        std::string data;
        bool overflows;
    } cases[] = {
        {"longest line", std::string(RenderLineReader::kMaxLine, 'x') + "\n", false},
        {"one byte more", std::string(RenderLineReader::kMaxLine + 1, 'x') + "\npage\t1\n", true},
        {"no line break", std::string(RenderLineReader::kMaxLine + 1, 'x'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderLineReader reader;
        reader.append(c.data.data(), c.data.size());
        std::string line;
        EXPECT_EQ(reader.next(line), !c.overflows);
        EXPECT_EQ(reader.overflowed(), c.overflows);
        reader.append("page\t2\n", 7);
        if (c.overflows) {
            EXPECT_FALSE(reader.next(line));
        }
    }
}

}  // namespace
