// Phone cameras and most decoders look for dark modules on a light ground and do not try the
// negative. A terminal draws its foreground colour where a block character is; on the common
// light-on-dark terminal that ink is light, so the light modules are the ones written as blocks.
// The picture then needs its light quiet zone drawn as well, since the terminal's own dark ground
// around it would merge with the finder patterns.
#include "qr/QrTerminalText.h"

#include "qr/CQrEncoder.h"

namespace {

constexpr int kQuietZone = 4;

// Bright white ink on a black ground, so that ink is light whatever the terminal's theme.
constexpr const char* kColorOn = "\x1b[97;40m";
constexpr const char* kColorOff = "\x1b[0m";

// Ink for the module at (x, y) of the symbol with its quiet zone; outside the picture (the half
// row below an odd number of rows) there is none.
bool inked(const CQrEncoder& encoder, int x, int y, bool inkIsDark)
{
    const int size = encoder.symbolSize();
    const int side = size + 2 * kQuietZone;
    if (y >= side)
        return false;
    const int mx = x - kQuietZone;
    const int my = y - kQuietZone;
    const bool dark = mx >= 0 && my >= 0 && mx < size && my < size && encoder.isDark(mx, my);
    return dark == inkIsDark;
}

}  // namespace

std::string QrTerminalText(const CQrEncoder& encoder, QrTextStyle style)
{
    const int size = encoder.symbolSize();
    if (size <= 0)
        return {};
    const bool inkIsDark = style == QrTextStyle::DarkBlocks;
    const int side = size + 2 * kQuietZone;
    std::string text;
    for (int y = 0; y < side; y += 2) {
        if (style == QrTextStyle::Colored)
            text += kColorOn;
        for (int x = 0; x < side; ++x) {
            const bool upper = inked(encoder, x, y, inkIsDark);
            const bool lower = inked(encoder, x, y + 1, inkIsDark);
            text += upper ? (lower ? "█" : "▀") : (lower ? "▄" : " ");
        }
        if (style == QrTextStyle::Colored)
            text += kColorOff;
        text += '\n';
    }
    return text;
}

QrTerminalPicture QrTerminalTextToFit(CQrEncoder& encoder, const std::string& code, int columns,
                                      int rows, QrTextStyle style)
{
    QrTerminalPicture smallest;
    for (int level = 3; level >= 0; --level) {
        if (!encoder.Encode(level, 1, 1, 7, code.c_str(), static_cast<int>(code.size())))
            return {};
        const int side = encoder.symbolSize() + 2 * kQuietZone;
        smallest = {{}, side, (side + 1) / 2};
        if (smallest.columns <= columns && smallest.lines < rows) {
            smallest.text = QrTerminalText(encoder, style);
            return smallest;
        }
    }
    return smallest;
}
