#include "util/Utf8.h"

namespace {

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// Longest run of continuation bytes inside one well-formed character.
constexpr size_t kMaxContinuations = 3;

// Decodes the character at text[at]; its length in bytes, 0 when the bytes there are not a
// well-formed character. The ranges of the second byte are those of table 3-7, which rule out
// overlong forms, surrogates and code points above U+10FFFF in one place.
size_t decode(std::string_view text, size_t at, char32_t& code)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;  // below: overlong
        else if (lead == 0xED)
            high = 0x9F;  // above: surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;  // below: overlong
        else if (lead == 0xF4)
            high = 0x8F;  // above: past U+10FFFF
    } else {
        return 0;  // a continuation byte, C0, C1 (overlong) or F5..FF
    }
    if (text.size() - at < length)
        return 0;
    if (byte(1) < low || byte(1) > high)
        return 0;
    code = lead & (0xFF >> (length + 1));
    for (size_t i = 1; i < length; ++i) {
        if (!isContinuation(byte(i)))
            return 0;
        code = (code << 6) | (byte(i) & 0x3F);
    }
    return length;
}

bool isOneLineCharacter(char32_t code)
{
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F))
        return false;  // C0 with U+0000, DEL, C1 (U+0085 is a line break)
    if (code == 0x2028 || code == 0x2029)
        return false;
    if ((code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE)
        return false;  // noncharacters
    // Format characters stay: the zero-width joiner builds emoji sequences and names in several
    // scripts.
    return true;
}

template <typename Accept>
bool eachCharacter(std::string_view text, Accept accept)
{
    for (size_t at = 0; at < text.size();) {
        char32_t code = 0;
        const size_t length = decode(text, at, code);
        if (length == 0 || !accept(code))
            return false;
        at += length;
    }
    return true;
}

}  // namespace

bool IsWellFormedUtf8(std::string_view text)
{
    return eachCharacter(text, [](char32_t) { return true; });
}

bool IsOneLineUtf8Text(std::string_view text)
{
    return eachCharacter(text, isOneLineCharacter);
}

size_t Utf8CharacterCount(std::string_view text)
{
    size_t count = 0;
    for (const char byte : text)
        count += !isContinuation(static_cast<unsigned char>(byte));
    return count;
}

size_t Utf8CharacterStart(std::string_view text, size_t at)
{
    if (at >= text.size())
        return text.size();
    // Bytes that are no well-formed text are not followed further back than a character reaches.
    for (size_t steps = 0; steps < kMaxContinuations && at > 0; ++steps) {
        if (!isContinuation(static_cast<unsigned char>(text[at])))
            break;
        --at;
    }
    return at;
}

size_t Utf8NextCharacterStart(std::string_view text, size_t at)
{
    for (size_t steps = 0; steps < kMaxContinuations && at < text.size(); ++steps) {
        if (!isContinuation(static_cast<unsigned char>(text[at])))
            break;
        ++at;
    }
    return at < text.size() ? at : text.size();
}
