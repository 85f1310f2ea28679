// Base64 encoding and the lenient decoder that the service's texts need.
#include "crypto/Base64.h"

#include <array>
#include <cstdint>

namespace crypto {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Values 0..63 are alphabet characters; the rest classify the other characters.
enum : uint8_t { kPadding = 64, kBlank, kLineCharacter, kInvalid };

// Builds the 256-entry lookup at compile time. Each alphabet character maps to its 6-bit value and
// "=" to kPadding. Tab and space map to kBlank; line feed, carriage return and "-" map to
// kLineCharacter. Every other byte maps to kInvalid.
constexpr std::array<uint8_t, 256> makeClasses()
{
    std::array<uint8_t, 256> classes{};
    classes.fill(kInvalid);  // every byte of 128 or more stays invalid
    for (uint8_t v = 0; v < 64; ++v)
        classes[uint8_t(kAlphabet[v])] = v;
    classes['='] = kPadding;
    classes['\t'] = kBlank;
    classes[' '] = kBlank;
    classes['\n'] = kLineCharacter;
    classes['\r'] = kLineCharacter;
    classes['-'] = kLineCharacter;
    return classes;
}

constexpr std::array<uint8_t, 256> kClasses = makeClasses();

}  // namespace

std::string base64Encode(std::string_view bytes)
{
    std::string text;
    // Every started group of three bytes yields four characters, so 4 input bytes reserve 8.
    text.reserve((bytes.size() + 2) / 3 * 4);
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    std::size_t remaining = bytes.size();
    for (; remaining >= 3; p += 3, remaining -= 3) {
        const uint32_t group = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
        text += kAlphabet[group >> 18];
        text += kAlphabet[(group >> 12) & 63];
        text += kAlphabet[(group >> 6) & 63];
        text += kAlphabet[group & 63];
    }
    // One leftover byte gives two characters (its top six bits, then its low two bits shifted up)
    // and two "=". For "M" (77) these are 19 and 16, giving "TQ==".
    if (remaining == 1) {
        text += kAlphabet[p[0] >> 2];
        text += kAlphabet[(p[0] & 3) << 4];
        text += "==";
    } else if (remaining == 2) {
        const uint32_t group = (uint32_t(p[0]) << 8) | p[1];
        text += kAlphabet[group >> 10];
        text += kAlphabet[(group >> 4) & 63];
        text += kAlphabet[(group << 2) & 63];
        text += '=';
    }
    return text;
}

std::string base64Decode(std::string_view text)
{
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    std::size_t begin = 0;
    std::size_t end = text.size();

    // Leading tabs and spaces are skipped. A byte of 128 or more fails here at once; later it is
    // caught as kInvalid.
    while (begin < end) {
        if (p[begin] >= 128)
            return {};
        if (kClasses[p[begin]] != kBlank)
            break;
        ++begin;
    }
    // Trailing blanks and line characters are dropped until three characters are left. Fewer than
    // four then fail the length check below, and text of only blanks ends up with nothing to
    // decode.
    while (end - begin > 3) {
        if (p[end - 1] >= 128)
            return {};
        const uint8_t c = kClasses[p[end - 1]];
        if (c != kBlank && c != kLineCharacter)
            break;
        --end;
    }
    // After trimming, the text must consist of whole groups of four characters.
    if ((end - begin) % 4 != 0)
        return {};

    std::string bytes;
    bytes.reserve((end - begin) / 4 * 3);
    for (std::size_t at = begin; at < end; at += 4) {
        uint32_t group = 0;
        int count = 0;
        for (; count < 4; ++count) {
            const uint8_t c = kClasses[p[at + count]];
            if (c == kPadding)
                break;
            // kBlank, kLineCharacter and kInvalid all fail inside a group, so blanks and line
            // characters are tolerated only at the two ends.
            if (c >= 64)
                return {};
            group = (group << 6) | c;
        }
        if (count == 4) {
            bytes += char(group >> 16);
            bytes += char(group >> 8);
            bytes += char(group);
            continue;
        }
        // "=" ends the group and the whole text; what follows it is never looked at.
        if (count == 3) {
            bytes += char(group >> 10);
            bytes += char(group >> 2);
        } else if (count == 2) {
            bytes += char(group >> 4);
        } else {
            return {};
        }
        break;
    }
    return bytes;
}

}  // namespace crypto
