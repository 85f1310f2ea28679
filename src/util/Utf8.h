// UTF-8, in which the agent keeps, stores and sends every text: whether a text is well formed,
// whether it is fit to be a name the service shows on one line, how many characters it holds and
// where a byte count may cut it without splitting a character. Free functions on bytes; nothing
// here depends on the locale.
#pragma once

#include <cstddef>
#include <string_view>

// 1 when text is well-formed UTF-8 (RFC 3629 section 4; Unicode 15, table 3-7): no overlong
// form, no surrogate (U+D800..U+DFFF), nothing above U+10FFFF, no sequence cut short.
bool IsWellFormedUtf8(std::string_view text);

// 1 when text is well-formed UTF-8 and holds no character that a one-line name must not carry:
// the controls (C0, DEL, C1, U+0000 included), the Unicode noncharacters (U+FDD0..U+FDEF and the
// last two code points of every plane) and the line and paragraph separators (U+2028, U+2029).
// MQTT 5.0 section 1.5.4 forbids U+0000 and says a string should hold no control character and
// no noncharacter; a broker may close the session of a client that sends one.
bool IsOneLineUtf8Text(std::string_view text);

// The characters (code points) of well-formed text; a Chinese character is one, as are the
// letters of a name typed anywhere else. Undefined for text that is not well formed.
size_t Utf8CharacterCount(std::string_view text);

// The start of the character that byte at of text belongs to: at itself, or up to 3 bytes
// earlier when at falls inside a multi-byte character. text.size() for an at at or past the end.
size_t Utf8CharacterStart(std::string_view text, size_t at);

// The start of the first character that begins at or after byte at: at itself, or up to 3 bytes
// later. text.size() for an at at or past the end.
size_t Utf8NextCharacterStart(std::string_view text, size_t at);
