/*
 * Parses the agent's small text formats. GetAttrValue reads one attribute from a comma list,
 * SplitString cuts a buffer in place, and ReadDecimal and ParseDecimal turn text into int, one
 * lenient and one strict.
 */
#include "util/StringUtil.h"

#include <cctype>
#include <climits>

std::string GetAttrValue(std::string_view list, std::string_view name)
{
    std::string pattern(name);
    pattern += '=';

    size_t valueStart = std::string_view::npos;
    // The name must start the list or follow a comma, so asking for "n" does not match "xn=1".
    if (list.substr(0, pattern.size()) == pattern) {
        valueStart = pattern.size();
    } else {
        const size_t match = list.find("," + pattern);
        if (match != std::string_view::npos)
            valueStart = match + 1 + pattern.size();
    }
    if (valueStart == std::string_view::npos)
        return {};
    const size_t valueEnd = list.find(',', valueStart);
    return std::string(list.substr(valueStart, valueEnd == std::string_view::npos
                                                   ? std::string_view::npos
                                                   : valueEnd - valueStart));
}

int SplitString(char* text, char separator, int maxPieces, char** pieces)
{
    int count = 0;
    char* current = text;
    for (char* p = text; *p != '\0'; ++p) {
        if (*p != separator)
            continue;
        if (count >= maxPieces)
            break;
        *p = '\0';
        pieces[count++] = current;
        current = p + 1;
    }
    // Example: "a,b,c" with maxPieces 2 stores "a" and "b" and drops "c". Empty text gives one
    // empty piece, and maxPieces 0 gives none.
    if (count < maxPieces)
        pieces[count++] = current;
    return count;
}

int ReadDecimal(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        // The cap at INT_MAX + 1 keeps long digit runs from overflowing long long. It still lets
        // "-2147483648" read as INT_MIN, while a positive value that large saturates to INT_MAX.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    return static_cast<int>(value);
}

std::optional<int> ParseDecimal(std::string_view text)
{
    const bool negative = !text.empty() && text.front() == '-';
    const std::string_view digits = negative ? text.substr(1) : text;
    if (digits.empty())
        return std::nullopt;
    long long magnitude = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        magnitude = magnitude * 10 + (c - '0');
        // Same cap as ReadDecimal, but exceeding it rejects the text. At 477, "-2147483648" is
        // accepted, while "2147483648" is rejected.
        if (magnitude > static_cast<long long>(INT_MAX) + 1)
            return std::nullopt;
    }
    const long long signedValue = negative ? -magnitude : magnitude;
    if (signedValue > INT_MAX)
        return std::nullopt;
    return static_cast<int>(signedValue);
}
