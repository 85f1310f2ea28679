/*
 * Turns RenderEvent values into report lines and back, and cuts the pipe's byte stream into lines.
 * The keyword table ties each kind to its word and its field count. FormatRenderLine writes the
 * keyword and its fields, escaping text as %XX. ParseRenderLine splits on tabs, finds the keyword,
 * checks the field count, then unescapes and range-checks each field before it writes the event.
 * RenderLineReader buffers appended bytes and hands out whole lines until one runs past kMaxLine;
 * from then on it yields nothing.
 */
#include "print/RenderProtocol.h"

#include <charconv>
#include <vector>

namespace {

// fields counts the tab-separated fields after the keyword, and a parsed line must have exactly
// that many.
struct Keyword {
    RenderEvent::Kind kind;
    std::string_view name;
    size_t fields;
};

constexpr Keyword kKeywords[] = {
    {RenderEvent::Kind::Stage, "stage", 1}, {RenderEvent::Kind::Pages, "pages", 1},
    {RenderEvent::Kind::Page, "page", 1},   {RenderEvent::Kind::Job, "job", 1},
    {RenderEvent::Kind::End, "end", 3},     {RenderEvent::Kind::Limit, "limit", 1},
};

bool needsEscape(unsigned char c)
{
    // Tab, line feed and carriage return all fall under c < 0x20, so escaped text can never add a
    // field or a line.
    return c < 0x20 || c == 0x7f || c == '%';
}

std::string escape(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (needsEscape(c)) {
            out += '%';
            // The high nibble comes first, in uppercase: '%' (0x25) becomes "%25" and a tab
            // becomes "%09".
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int hexValue(char c)
{
    // Only uppercase hex digits count, matching escape, so "%2f" is refused.
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUtf8(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        // A well-formed input decodes to its code point here. C0 80 decodes to 0, below min 0x80,
        // so it is refused as overlong. ED A0 80 decodes to 0xD800, so it is refused as a
        // surrogate.
        const auto c = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        unsigned min = 0;
        unsigned code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xe0) == 0xc0) {
            length = 2, min = 0x80, code = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            length = 3, min = 0x800, code = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            length = 4, min = 0x10000, code = c & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3f);
        }
        if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
        i += length;
    }
    return true;
}

bool unescape(std::string_view field, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < field.size(); ++i) {
        const auto c = static_cast<unsigned char>(field[i]);
        // A raw control byte in a field is refused; only its %XX form is accepted.
        if (c < 0x20 || c == 0x7f)
            return false;
        if (c != '%') {
            out += static_cast<char>(c);
            continue;
        }
        // Two characters must follow '%': "%4" at the end of a field is refused, and "%41" gives
        // 'A'.
        if (i + 2 >= field.size())
            return false;
        const int high = hexValue(field[i + 1]);
        const int low = hexValue(field[i + 2]);
        if (high < 0 || low < 0)
            return false;
        out += static_cast<char>(high << 4 | low);
        i += 2;
    }
    // The decoded bytes must be UTF-8, so an escape such as %FF cannot pass on a stray byte.
    return isUtf8(out);
}

bool parseNumber(std::string_view field, int& value)
{
    // Signs are refused here, and from_chars fails on out-of-range values, so any accepted number
    // is 0 to INT_MAX. Leading zeros pass: "007" gives 7.
    if (field.empty() || field.front() == '+' || field.front() == '-')
        return false;
    const char* end = field.data() + field.size();
    auto [ptr, ec] = std::from_chars(field.data(), end, value);
    return ec == std::errc() && ptr == end;
}

std::vector<std::string_view> split(std::string_view line)
{
    // Always returns at least one part: an empty line gives [""], so parts[0] can be read.
    // "pages\t3\t" gives three parts, and its trailing tab fails the field count.
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        parts.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
        if (tab == std::string_view::npos)
            return parts;
        start = tab + 1;
    }
}

}  // namespace

std::string FormatRenderLine(const RenderEvent& event)
{
    std::string line;
    for (const Keyword& keyword : kKeywords) {
        if (keyword.kind == event.kind)
            line = keyword.name;
    }
    switch (event.kind) {
        case RenderEvent::Kind::Stage:
        case RenderEvent::Kind::Limit:
            line += '\t' + escape(event.text);
            break;
        case RenderEvent::Kind::End:
            // For End, the number comes first, then the final stage text and the detail.
            line += '\t' + std::to_string(event.number) + '\t' + escape(event.text) + '\t' +
                    escape(event.detail);
            break;
        default:
            line += '\t' + std::to_string(event.number);
            break;
    }
    return line + '\n';
}

bool ParseRenderLine(std::string_view line, RenderEvent& event)
{
    const std::vector<std::string_view> parts = split(line);
    const Keyword* keyword = nullptr;
    for (const Keyword& k : kKeywords) {
        if (k.name == parts[0])
            keyword = &k;
    }
    if (!keyword || parts.size() != keyword->fields + 1)
        return false;

    // The line is parsed into a local and moved at the end, so event is left untouched on any
    // failure.
    RenderEvent parsed;
    parsed.kind = keyword->kind;
    switch (parsed.kind) {
        case RenderEvent::Kind::Stage:
        case RenderEvent::Kind::Limit:
            if (!unescape(parts[1], parsed.text))
                return false;
            break;
        case RenderEvent::Kind::End:
            // parseNumber already refuses negatives, so this leaves 0 or 1.
            if (!parseNumber(parts[1], parsed.number) || parsed.number > 1 ||
                !unescape(parts[2], parsed.text) || !unescape(parts[3], parsed.detail))
                return false;
            break;
        case RenderEvent::Kind::Job:
            // Job ids start at 1; 0 is refused.
            if (!parseNumber(parts[1], parsed.number) || parsed.number < 1)
                return false;
            break;
        default:
            if (!parseNumber(parts[1], parsed.number))
                return false;
            break;
    }
    event = std::move(parsed);
    return true;
}

void RenderLineReader::append(const char* data, size_t size)
{
    // Once overflowed, the buffer stays empty and new bytes are dropped.
    if (!m_overflowed)
        m_buffer.append(data, size);
}

bool RenderLineReader::next(std::string& line)
{
    if (m_overflowed)
        return false;
    const size_t end = m_buffer.find('\n');
    if (end == std::string::npos) {
        // An unfinished line longer than kMaxLine overflows at once, without waiting for its
        // break.
        if (m_buffer.size() > kMaxLine) {
            m_overflowed = true;
            m_buffer.clear();
        }
        return false;
    }
    // end is the line's length: a 4096-byte line passes, while 4097 bytes overflows.
    if (end > kMaxLine) {
        m_overflowed = true;
        m_buffer.clear();
        return false;
    }
    line.assign(m_buffer, 0, end);
    // Removes the line and its break; any later bytes stay for the next call.
    m_buffer.erase(0, end + 1);
    return true;
}
