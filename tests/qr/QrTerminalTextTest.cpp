// The terminal picture of a symbol, read back the way a terminal shows it: every character cell
// turned into two module pixels of ink or ground, the terminal's own ground around the picture,
// then decoded by zbarimg.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "QrTestImage.h"
#include "qr/CQrEncoder.h"
#include "qr/QrTerminalText.h"

namespace {

// A registration code: Proxy ID, Client Key and signature.
const std::string kCode =
    "0f8fad5b-d9cb-469f-a165-70867728950e|abcdefgh12345678|9e107d9d372bb6826bd81d3542a419d6";

constexpr uint8_t kLight = 0xFF;
constexpr uint8_t kDark = 0x00;

struct Shown {
    int width = 0;
    int height = 0;
    std::vector<std::vector<uint8_t>> rows;  // one pixel per module
};

// What the terminal shows: ink where the text has a block half, the ground elsewhere. Escape
// sequences carry no picture; the text must hold nothing but the four cell characters.
Shown showOnTerminal(const std::string& text, uint8_t ink, uint8_t ground)
{
    Shown shown;
    std::vector<uint8_t> upper, lower;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '\x1b') {
            i = text.find('m', i) + 1;
            continue;
        }
        if (text[i] == '\n') {
            shown.rows.push_back(upper);
            shown.rows.push_back(lower);
            upper.clear();
            lower.clear();
            ++i;
            continue;
        }
        bool top = false, bottom = false;
        if (text.compare(i, 1, " ") == 0) {
            i += 1;
        } else if (text.compare(i, 3, "▀") == 0) {
            top = true;
            i += 3;
        } else if (text.compare(i, 3, "▄") == 0) {
            bottom = true;
            i += 3;
        } else if (text.compare(i, 3, "█") == 0) {
            top = bottom = true;
            i += 3;
        } else {
            ADD_FAILURE() << "unexpected byte at " << i;
            return {};
        }
        upper.push_back(top ? ink : ground);
        lower.push_back(bottom ? ink : ground);
    }
    shown.height = static_cast<int>(shown.rows.size());
    shown.width = shown.rows.empty() ? 0 : static_cast<int>(shown.rows[0].size());
    return shown;
}

// The shown picture, pixelsPerModule per module, inside a margin of the terminal's ground.
std::vector<uint8_t> screenPixels(const Shown& shown, uint8_t ground, int margin,
                                  int pixelsPerModule, int& side)
{
    const int modules = std::max(shown.width, shown.height) + 2 * margin;
    side = modules * pixelsPerModule;
    std::vector<uint8_t> pixels(size_t(side) * side, ground);
    for (int y = 0; y < shown.height; ++y)
        for (int x = 0; x < static_cast<int>(shown.rows[y].size()); ++x)
            for (int py = 0; py < pixelsPerModule; ++py)
                for (int px = 0; px < pixelsPerModule; ++px)
                    pixels[size_t((y + margin) * pixelsPerModule + py) * side +
                           (x + margin) * pixelsPerModule + px] = shown.rows[y][x];
    return pixels;
}

std::unique_ptr<CQrEncoder> encodeCode()
{
    auto encoder = std::make_unique<CQrEncoder>();
    EXPECT_EQ(encoder->Encode(3, 1, 1, 7, kCode.c_str(), static_cast<int>(kCode.size())), 1);
    return encoder;
}

TEST(QrTerminalText, ReadsOnTheTerminalItIsMadeFor)
{
    const auto encoder = encodeCode();
    const int side = encoder->symbolSize() + 8;
    const struct {
        const char* name;
        QrTextStyle style;
        uint8_t ink, ground;
    } cases[] = {
        {"light blocks on a dark terminal", QrTextStyle::LightBlocks, kLight, kDark},
        {"dark blocks on a light terminal", QrTextStyle::DarkBlocks, kDark, kLight},
        {"colours set: white ink, black ground, on a light terminal", QrTextStyle::Colored, kLight,
         kDark},
    };
    TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = QrTerminalText(*encoder, c.style);
        const Shown shown = showOnTerminal(text, c.ink, c.ground);
        // Two module rows a line; the odd last row leaves a lower half outside the picture.
        ASSERT_EQ(shown.width, side);
        ASSERT_EQ(shown.height, side + 1);
        // Module for module the symbol, inside a light quiet zone of 4 modules.
        const int size = encoder->symbolSize();
        int wrong = 0;
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const bool inside = x >= 4 && y >= 4 && x < size + 4 && y < size + 4;
                const uint8_t want = inside && encoder->isDark(x - 4, y - 4) ? kDark : kLight;
                wrong += shown.rows[y][x] != want;
            }
        }
        EXPECT_EQ(wrong, 0);
        // The terminal's ground all around must not matter: the quiet zone is in the picture.
        // On a light terminal the Colored picture keeps its own black ground.
        const uint8_t terminalGround = c.style == QrTextStyle::Colored ? kLight : c.ground;
        int pixelSide = 0;
        std::vector<uint8_t> pixels = screenPixels(shown, terminalGround, 6, 3, pixelSide);
        const std::string png = folder.path() + "/terminal.png";
        std::string error;
        ASSERT_TRUE(WriteGreyPng(pixels, pixelSide, pixelSide, png, &error)) << error;
        ZbarResult z = DecodeWithZbar(png, false);
        ASSERT_EQ(z.exitCode, 0) << "zbarimg found no symbol in\n" << text;
        EXPECT_EQ(z.output, kCode + "\n");
    }
}

// The registration code on terminals of several sizes: the most robust level whose picture stays
// in view whole (one line left below it), and on the usual 80 by 24 terminal a picture that reads.
// Runs of digits let kCode fit version 5 at level M; a code without any needs level L there, and
// every registration code (86 bytes) fits version 5 at L.
TEST(QrTerminalText, TheRegistrationCodeFitsTheTerminal)
{
    const std::string letters =
        "abcdefab-cdef-abcd-efab-cdefabcdefab|abcdefghijklmnop|abcdefabcdefabcdefabcdefabcdefab";
    const struct {
        const std::string& code;
        int columns, rows;
        int level;  // -1: nothing fits
        int width, lines;
    } cases[] = {
        {kCode, 80, 24, 1, 45, 23},     // M, version 5
        {letters, 80, 24, 0, 45, 23},   // L, version 5
        {kCode, 100, 29, 2, 53, 27},    // Q, version 7: H needs one line more
        {kCode, 120, 40, 3, 57, 29},    // H, version 8: what the dialog shows
        {kCode, 57, 30, 3, 57, 29},     // exactly
        {kCode, 56, 40, 2, 53, 27},     // one column short of H
        {kCode, 44, 100, -1, 45, 23},   // too narrow for L
        {letters, 80, 23, -1, 45, 23},  // too low for L with the line below it
    };
    CQrEncoder encoder;
    TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code.substr(0, 8) + " on " + std::to_string(c.columns) + "x" +
                     std::to_string(c.rows));
        const QrTerminalPicture picture =
            QrTerminalTextToFit(encoder, c.code, c.columns, c.rows, QrTextStyle::LightBlocks);
        EXPECT_EQ(picture.columns, c.width);
        EXPECT_EQ(picture.lines, c.lines);
        if (c.level < 0) {
            EXPECT_EQ(picture.text, "");
            continue;
        }
        EXPECT_EQ(encoder.level(), c.level);
        const Shown shown = showOnTerminal(picture.text, kLight, kDark);
        EXPECT_EQ(shown.width, c.width);
        EXPECT_EQ(shown.height / 2, c.lines);
        if (c.columns != 80)
            continue;
        int pixelSide = 0;
        std::vector<uint8_t> pixels = screenPixels(shown, kDark, 6, 3, pixelSide);
        const std::string png = folder.path() + "/terminal.png";
        std::string error;
        ASSERT_TRUE(WriteGreyPng(pixels, pixelSide, pixelSide, png, &error)) << error;
        EXPECT_EQ(DecodeWithZbar(png, false).output, c.code + "\n");
    }
    EXPECT_EQ(QrTerminalTextToFit(encoder, "", 80, 24, QrTextStyle::LightBlocks).columns, 0);
}

TEST(QrTerminalText, LinesAndCharacters)
{
    const auto encoder = encodeCode();
    const int side = encoder->symbolSize() + 8;
    std::string light = QrTerminalText(*encoder, QrTextStyle::LightBlocks);
    std::string colored = QrTerminalText(*encoder, QrTextStyle::Colored);
    std::string dark = QrTerminalText(*encoder, QrTextStyle::DarkBlocks);

    std::string fullLine, blankLine;
    for (int x = 0; x < side; ++x) {
        fullLine += "█";
        blankLine += " ";
    }
    // The first line is the top of the quiet zone in both halves.
    EXPECT_EQ(light.substr(0, light.find('\n')), fullLine);
    EXPECT_EQ(dark.substr(0, dark.find('\n')), blankLine);
    EXPECT_EQ(colored.substr(0, colored.find('\n')), "\x1b[97;40m" + fullLine + "\x1b[0m");
    // Every line is reset before its end, so that a cut-off output leaves no colour behind.
    size_t lines = 0;
    for (size_t at = colored.find('\n'); at != std::string::npos; at = colored.find('\n', at + 1)) {
        EXPECT_EQ(colored.compare(at - 4, 4, "\x1b[0m"), 0) << "line " << lines;
        ++lines;
    }
    EXPECT_EQ(lines, size_t(side + 1) / 2);

    CQrEncoder empty;
    EXPECT_EQ(QrTerminalText(empty, QrTextStyle::LightBlocks), "");
}

}  // namespace
