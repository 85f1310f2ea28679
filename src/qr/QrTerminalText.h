// A QR symbol drawn with Unicode half blocks for a terminal, two module rows per text line, with
// the 4-module quiet zone the standard asks for around it.
#pragma once

#include <string>

class CQrEncoder;

// How a module's lightness becomes ink on the terminal.
enum class QrTextStyle {
    // Light modules (quiet zone included) are drawn as blocks in the terminal's foreground: right
    // on the usual light-on-dark terminal, a negative picture on a dark-on-light one. Plain text
    // for logs and pipes.
    LightBlocks,
    // Dark modules are drawn as blocks: right on a dark-on-light terminal.
    DarkBlocks,
    // LightBlocks with the colours set by escape sequences (white ink on black ground), so that
    // the picture is right on any terminal that shows colours.
    Colored,
};

// The encoder's last symbol as lines of "▀", "▄", "█" and blanks (UTF-8), each ended by "\n"
// (the colour reset precedes it in the Colored style). An encoder without a symbol gives "".
std::string QrTerminalText(const CQrEncoder& encoder, QrTextStyle style);
