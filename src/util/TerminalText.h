// Where the agent's texts meet a terminal. Inside the agent every text is UTF-8: in memory, in the
// settings file, on the wire to the service and to CUPS. A terminal, and what is typed on it, uses
// the locale's character set (LC_CTYPE), which on some shop machines is GBK; only the command
// line's words and the lines printed for a person on a terminal pass through here.
#pragma once

#include <optional>
#include <string>

// The locale's character set as nl_langinfo names it ("UTF-8", "GBK"); the plain C locale counts
// as UTF-8, as it does for Qt, so that a program started without a locale does not turn every
// Chinese text into question marks.
std::string TerminalCharset();
bool TerminalIsUtf8();

// utf8 in the locale's character set; a character that set cannot hold becomes "?".
std::string Utf8ToTerminal(const std::string& utf8);

// text in the locale's character set as UTF-8; nullopt when it holds bytes that are no character
// of that set (in a UTF-8 locale: when it is not well-formed UTF-8).
std::optional<std::string> TerminalToUtf8(const std::string& text);

// A terminal's size in characters.
struct TerminalSize {
    int columns = 80;
    int rows = 24;
};

// The size of the terminal on fd; 80 by 24, the size every terminal offers, when fd is no
// terminal or its size is not known.
TerminalSize TerminalSizeOf(int fd);
