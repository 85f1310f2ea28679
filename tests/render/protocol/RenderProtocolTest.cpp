// What passes between the renderer and its worker: every event and every plan survives the trip,
// and nothing but a well-formed line or argument list is read as one.
#include <gtest/gtest.h>

#include <functional>

#include "render/protocol/RenderProtocol.h"
#include "spooler/PrintFormat.h"

namespace {

using Kind = RenderEvent::Kind;

// Each case pairs an event with its exact wire text, so formatting is checked one way and parsing
// the other. 2147483647 is the largest int; the refusal test rejects 2147483648.
TEST(RenderProtocolTest, EventsSurviveTheTrip)
{
    struct Case {
        RenderEvent event;
        // This text keeps the trailing newline that FormatRenderLine is expected to produce.
        const char* line;
    } cases[] = {
        {{Kind::Pages, 20, {}, {}}, "pages\t20\n"},
        {{Kind::Pages, 2147483647, {}, {}}, "pages\t2147483647\n"},
        {{Kind::Page, 0, {}, {}}, "page\t0\n"},
        {{Kind::End, 0, ConvertEnd::Done, {}}, "end\tdone\n"},
        {{Kind::End, 0, ConvertEnd::Unreadable, {}}, "end\tunreadable\n"},
        {{Kind::End, 0, ConvertEnd::Empty, {}}, "end\tempty\n"},
        {{Kind::End, 0, ConvertEnd::Unwritable, {}}, "end\tunwritable\n"},
        {{Kind::End, 0, ConvertEnd::Undrawable, {}}, "end\tundrawable\n"},
        {{Kind::Limit, 0, {}, "address-space"}, "limit\taddress-space\n"},
    };
    // The fields an event kind does not carry must parse back to the empty values the case gives
    // them. For example, an end line must yield number 0 and an empty limit.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(FormatRenderLine(c.event), c.line);
        RenderEvent parsed;
        std::string line = c.line;
        // ParseRenderLine takes a line without its break, and a trailing '\n' is refused, so the
        // break is dropped before parsing.
        line.pop_back();
        // ASSERT rather than EXPECT, so a refused line does not go on to compare fields of an
        // event that was never filled.
        ASSERT_TRUE(ParseRenderLine(line, parsed));
        EXPECT_EQ(parsed.kind, c.event.kind);
        EXPECT_EQ(parsed.number, c.event.number);
        EXPECT_EQ(parsed.end, c.event.end);
        EXPECT_EQ(parsed.limit, c.event.limit);
    }
}

// A refusal must also leave the event as it was. Filling fields before deciding would fail these
// checks.
TEST(RenderProtocolTest, MalformedLinesAreRefused)
{
    const std::string lines[] = {
        "",
        "pages",                   // missing field
        "page\t1\t2",              // extra field
        "Pages\t1",                // keywords are exact
        "stage\t正在打印0页",      // texts are the worker's own
        "pages\t0",                // a document read has pages
        "pages\t-1",               // numbers are never negative
        "page\t+1",                // nor signed
        "page\t1x",                // nor followed by anything
        "page\t",                  // nor empty
        "pages\t2147483648",       // out of range
        "end\tfailed",             // only the renderer's own ends
        "end\tDone",               // exact
        "end\t",                   //
        "limit\t",                 // a limit has a name
        "limit\taddress space",    // of lower-case letters and '-'
        "limit\taddress-space\n",  // the line break is not the line's
        "limit\t" + std::string(33, 'a'),
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        // These seed values are ones no refused line could produce, so any write by the parser
        // shows up in the checks after the call.
        RenderEvent event{Kind::Limit, 5, ConvertEnd::Empty, "kept"};
        EXPECT_FALSE(ParseRenderLine(line, event));
        EXPECT_EQ(event.kind, Kind::Limit);
        EXPECT_EQ(event.number, 5);
        EXPECT_EQ(event.limit, "kept");
    }
}

// The plan a worker hands its renderer arrives whole, whatever the document's name holds.
TEST(RenderProtocolTest, PlansSurviveTheTrip)
{
    // The driver plan exercises every driver-raster field, including colour and a binary header.
    PrintPlan driver;
    driver.format.kind = PrintFormat::Kind::DriverRaster;
    driver.format.format = kCupsRasterFormat;
    driver.format.geometry = {600, 300, 4800, 3400};
    driver.format.colour = true;
    // The length is given explicitly so the string keeps the bytes from the leading NUL onward
    // instead of stopping at it. The header mixes control bytes and bytes above 0x7f.
    driver.format.driverHeader = std::string("\0\x01\x7f\x80\xff header", 13);
    driver.originX = 0;
    driver.originY = 0;
    driver.width = 4760;
    driver.height = 3360;
    PrintPlan own;
    own.format.kind = PrintFormat::Kind::OwnRaster;
    own.format.format = kPwgRasterFormat;
    own.format.geometry = A4PageGeometry(300, 300);
    own.format.grey = own.format.black = true;
    own.originX = 47;
    own.originY = 12;
    own.width = -3;  // margins that leave no room still travel
    own.height = 3400;
    own.lastPageFirst = true;
    // A default-constructed plan must also make the round trip.
    PrintPlan none;
    // The document names carry a space, a tab, non-ASCII text and a leading "--". The argument
    // list must return them unchanged, never reading one as an option.
    struct Case {
        const char* name;
        std::string document;
        PrintPlan plan;
    } cases[] = {
        {"driver", "/tmp/a b/维修 工单\t--kind.pdf", driver},
        {"own raster", "--document", own},
        {"nothing to send", "x", none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string document;
        PrintPlan plan;
        // Builds the argument list and parses it back, then compares the plan field by field.
        ASSERT_TRUE(ParseRenderArguments(RenderArguments(c.document, c.plan), document, plan));
        EXPECT_EQ(document, c.document);
        EXPECT_EQ(plan.format.kind, c.plan.format.kind);
        EXPECT_EQ(plan.format.format, c.plan.format.format);
        EXPECT_EQ(plan.format.geometry.xDpi, c.plan.format.geometry.xDpi);
        EXPECT_EQ(plan.format.geometry.yDpi, c.plan.format.geometry.yDpi);
        EXPECT_EQ(plan.format.geometry.width, c.plan.format.geometry.width);
        EXPECT_EQ(plan.format.geometry.height, c.plan.format.geometry.height);
        EXPECT_EQ(plan.format.colour, c.plan.format.colour);
        EXPECT_EQ(plan.format.grey, c.plan.format.grey);
        EXPECT_EQ(plan.format.black, c.plan.format.black);
        EXPECT_EQ(plan.format.driverHeader, c.plan.format.driverHeader);
        EXPECT_EQ(plan.originX, c.plan.originX);
        EXPECT_EQ(plan.originY, c.plan.originY);
        EXPECT_EQ(plan.width, c.plan.width);
        EXPECT_EQ(plan.height, c.plan.height);
        EXPECT_EQ(plan.lastPageFirst, c.plan.lastPageFirst);
    }
}

// The good list comes from a grey own-raster plan. Each case breaks a copy of it, and the parser
// must refuse it and leave both outputs as seeded: "kept" and width 99.
TEST(RenderProtocolTest, MalformedArgumentsAreRefused)
{
    PrintPlan plan;
    plan.format.kind = PrintFormat::Kind::OwnRaster;
    plan.format.grey = true;
    const std::vector<std::string> good = RenderArguments("doc.pdf", plan);
    // Each case changes the value of one option, or the list itself.
    struct Case {
        const char* name;
        std::function<void(std::vector<std::string>&)> change;
    } cases[] = {
        {"no arguments", [](auto& a) { a.clear(); }},
        {"option without value", [](auto& a) { a.pop_back(); }},
        {"option missing", [](auto& a) { a.resize(a.size() - 2); }},
        {"option twice",
         [](auto& a) {
             // Appending the first option and its value again repeats "--document doc.pdf".
             a.insert(a.end(), {a[0], a[1]});
         }},
        {"unknown option", [](auto& a) { a[0] = "--documents"; }},
        {"empty document", [](auto& a) { a[1].clear(); }},
        {"unknown kind", [](auto& a) { a[3] = "raster"; }},
        {"three page figures", [](auto& a) { a[7] = "600,600,4960"; }},
        {"negative page", [](auto& a) { a[7] = "600,600,-4960,7016"; }},
        {"page figure not a number", [](auto& a) { a[7] = "600,600,4960,7016x"; }},
        {"area of five", [](auto& a) { a[9] = "1,2,3,4,5"; }},
        {"unknown colour", [](auto& a) { a[11] = "grey,blue"; }},
        {"colour twice", [](auto& a) { a[11] = "grey,grey"; }},
        {"unknown order", [](auto& a) { a[13] = "backwards"; }},
        {"odd hexadecimal", [](auto& a) { a[15] = "abc"; }},
        {"upper-case hexadecimal", [](auto& a) { a[15] = "AB"; }},
    };
    // These assertions pin the layout the cases index into. Option names sit at even positions and
    // their values at the next odd one, so a[7] is the page value and a[15] the driver header. If
    // the layout moved, these would fail first, before a case edits the wrong slot.
    ASSERT_EQ(good[0], "--document");
    ASSERT_EQ(good[3], "own-raster");
    ASSERT_EQ(good[6], "--page");
    ASSERT_EQ(good[8], "--area");
    ASSERT_EQ(good[10], "--colours");
    ASSERT_EQ(good[12], "--order");
    ASSERT_EQ(good[14], "--driver-header");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = good;
        c.change(args);
        std::string document = "kept";
        PrintPlan parsed;
        // 99 is a width the parser would only leave there if it wrote nothing to the plan.
        parsed.width = 99;
        EXPECT_FALSE(ParseRenderArguments(args, document, parsed));
        EXPECT_EQ(document, "kept");
        EXPECT_EQ(parsed.width, 99);
    }
}

// The first 9 bytes hold one whole line plus "pa". The leftover counts as pending until the next 7
// bytes complete "pages\t3". They also add an empty line, which next returns as "" rather than
// skipping it.
TEST(RenderProtocolTest, ReaderCutsLinesAcrossReads)
{
    RenderLineReader reader;
    std::string line;
    reader.append("page\t1\npa", 9);
    ASSERT_TRUE(reader.next(line));
    EXPECT_EQ(line, "page\t1");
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

// A line of exactly kMaxLine bytes plus its break is accepted, while one byte more overflows.
// Overflow is detected with or without a line break.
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
        // After an overflow the reader yields nothing, not even the well-formed "page\t1" that
        // followed in the same data.
        EXPECT_EQ(reader.next(line), !c.overflows);
        EXPECT_EQ(reader.overflowed(), c.overflows);
        // Once stopped, the reader stays stopped: data appended after the overflow is never
        // returned either.
        reader.append("page\t2\n", 7);
        if (c.overflows) {
            EXPECT_FALSE(reader.next(line));
        }
    }
}

}  // namespace
