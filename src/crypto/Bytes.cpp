// Hexadecimal text, XOR and constant-time comparison of byte strings.
#include "crypto/Bytes.h"

#include <cstdint>

namespace crypto {

std::string hexEncode(std::string_view bytes, bool lowerCase)
{
    const char* digits = lowerCase ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto b = uint8_t(c);
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

std::string xorBytes(std::string_view a, std::string_view b)
{
    const std::string_view shorter = a.size() < b.size() ? a : b;
    std::string result(a.size() < b.size() ? b : a);
    for (std::size_t i = 0; i < shorter.size(); ++i)
        result[i] = char(uint8_t(a[i]) ^ uint8_t(b[i]));
    return result;
}

bool constantTimeEquals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    uint8_t difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference |= uint8_t(a[i]) ^ uint8_t(b[i]);
        // Keeps the compiler from turning the loop into an early-exit comparison.
        __asm__ volatile("" : "+r"(difference));
    }
    return difference == 0;
}

}  // namespace crypto
