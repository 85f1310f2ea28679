// A QR symbol drawn with Unicode half blocks for a terminal, two module rows per text line, with
// the 4-module quiet zone the standard asks for around it; and a code drawn to fit a terminal's
// size.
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

// A code drawn for a terminal: the text, and its size in columns and lines. When nothing fits,
// text is empty and the size is that of the smallest drawing, the one the terminal lacks.
struct QrTerminalPicture {
    std::string text;
    int columns = 0;
    int lines = 0;
};

// code drawn (with encoder, whose symbol it replaces) for a terminal of columns by rows: the most
// robust error-correction level, H, Q, M then L, whose drawing is at most columns wide and leaves
// a line below it for the line that follows (the shell's prompt, the agent's next line), so that
// the whole picture stays in view. The terminal may so draw a lower level than the dialog and the
// PNG, which keep H: the registration code of 86 bytes needs 61 by 31 at H and 45 by 23 at L, and
// an 80 by 24 terminal shows only the latter whole. Mask 7 as the dialog's.
QrTerminalPicture QrTerminalTextToFit(CQrEncoder& encoder, const std::string& code, int columns,
                                      int rows, QrTextStyle style);
