/*
 * Converts render events to tab-separated report lines and back, splits the report pipe's bytes
 * into lines, and converts a print plan to the renderer's options and back. The name tables serve
 * both directions, so writing and reading use the same spellings. Each parser fills a local value
 * and copies it to the caller's only after every field has passed, so a false result leaves the
 * caller's values untouched. RenderLineReader keeps appended bytes until next() takes whole lines
 * out; after an overflow it yields nothing more.
 */
#include "render/protocol/RenderProtocol.h"

#include <algorithm>
#include <charconv>
#include <map>

namespace {

// Pairs an enum value with its spelling on the wire, for the tables below.
template <typename T>
struct Named {
    T value;
    std::string_view name;
};

constexpr Named<RenderEvent::Kind> kKeywords[] = {
    {RenderEvent::Kind::Pages, "pages"},
    {RenderEvent::Kind::Page, "page"},
    {RenderEvent::Kind::End, "end"},
    {RenderEvent::Kind::Limit, "limit"},
};

constexpr Named<ConvertEnd> kEnds[] = {
    {ConvertEnd::Done, "done"},
    {ConvertEnd::Unreadable, "unreadable"},
    {ConvertEnd::Empty, "empty"},
    {ConvertEnd::Unwritable, "unwritable"},
    {ConvertEnd::Undrawable, "undrawable"},
};

constexpr Named<PrintFormat::Kind> kKinds[] = {
    {PrintFormat::Kind::None, "none"},
    {PrintFormat::Kind::OwnRaster, "own-raster"},
    {PrintFormat::Kind::DriverRaster, "driver-raster"},
    {PrintFormat::Kind::VectorPdf, "vector-pdf"},
    {PrintFormat::Kind::Fallback, "fallback"},
};

// Index order matters: 0 colour, 1 grey, 2 black. It matches the flag arrays in parseColours and
// RenderArguments.
constexpr std::string_view kColours[] = {"colour", "grey", "black"};
constexpr char kHex[] = "0123456789abcdef";
constexpr size_t kMaxLimitName = 32;

template <typename T, size_t N>
std::string_view nameOf(const Named<T> (&table)[N], T value)
{
    for (const Named<T>& entry : table) {
        if (entry.value == value)
            return entry.name;
    }
    // A value absent from the table, such as ConvertEnd::Failed in kEnds, gets an empty name.
    return {};
}

template <typename T, size_t N>
bool valueOf(const Named<T> (&table)[N], std::string_view name, T& value)
{
    for (const Named<T>& entry : table) {
        if (entry.name == name) {
            value = entry.value;
            return true;
        }
    }
    return false;
}

bool parseNumber(std::string_view field, int& value, bool signedAllowed = false)
{
    // Rejects an empty field, any '+', and '-' unless signedAllowed. from_chars must then consume
    // the whole field and fit an int, so "12a" and "99999999999" both fail, and so does a lone
    // "-".
    if (field.empty() || field.front() == '+' || (!signedAllowed && field.front() == '-'))
        return false;
    const char* end = field.data() + field.size();
    auto [ptr, ec] = std::from_chars(field.data(), end, value);
    return ec == std::errc() && ptr == end;
}

// Keeps empty parts: "a,,b" gives three parts, "" gives one empty part, and a trailing separator
// adds an empty last part.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        // With npos as the length, substr takes the rest of the text.
        parts.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
        if (at == std::string_view::npos)
            return parts;
        start = at + 1;
    }
}

bool isLimitName(std::string_view name)
{
    return !name.empty() && name.size() <= kMaxLimitName &&
           std::all_of(name.begin(), name.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
}

// Four comma-separated integers.
bool parseFour(std::string_view text, int (&values)[4], bool signedAllowed)
{
    const std::vector<std::string_view> parts = split(text, ',');
    if (parts.size() != 4)
        return false;
    for (size_t i = 0; i < 4; ++i) {
        // An empty field fails here, so "1,,2,3" is rejected even though it splits into four
        // parts.
        if (!parseNumber(parts[i], values[i], signedAllowed))
            return false;
    }
    return true;
}

std::string joinFour(int a, int b, int c, int d)
{
    return std::to_string(a) + ',' + std::to_string(b) + ',' + std::to_string(c) + ',' +
           std::to_string(d);
}

bool parseColours(std::string_view text, PrintFormat& format)
{
    bool* const flags[] = {&format.colour, &format.grey, &format.black};
    // All flags are cleared first, so an empty text means the printer takes no colour mode.
    for (bool* flag : flags)
        *flag = false;
    if (text.empty())
        return true;
    for (std::string_view name : split(text, ',')) {
        const auto* found = std::find(std::begin(kColours), std::end(kColours), name);
        // Rejects an unknown name and a repeated one, such as "grey,grey".
        if (found == std::end(kColours) || *flags[found - kColours])
            return false;
        *flags[found - kColours] = true;
    }
    return true;
}

bool parseHex(std::string_view text, std::string& bytes)
{
    // Only lower-case digits are accepted because kHex is lower-case, so "0A" fails while "1f"
    // gives byte 31.
    if (text.size() % 2 != 0)
        return false;
    bytes.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        const char* high = std::find(kHex, kHex + 16, text[i]);
        const char* low = std::find(kHex, kHex + 16, text[i + 1]);
        if (high == kHex + 16 || low == kHex + 16)
            return false;
        bytes += static_cast<char>((high - kHex) << 4 | (low - kHex));
    }
    return true;
}

}  // namespace

std::string FormatRenderLine(const RenderEvent& event)
{
    std::string line(nameOf(kKeywords, event.kind));
    line += '\t';
    switch (event.kind) {
        case RenderEvent::Kind::End:
            line += nameOf(kEnds, event.end);
            break;
        case RenderEvent::Kind::Limit:
            line += event.limit;
            break;
        default:
            // Pages and Page both carry their number in the single field.
            line += std::to_string(event.number);
            break;
    }
    return line + '\n';
}

bool ParseRenderLine(std::string_view line, RenderEvent& event)
{
    const std::vector<std::string_view> parts = split(line, '\t');
    RenderEvent parsed;
    // Exactly one tab is required: "page" alone gives one part and "page\t3\tx" gives three, and
    // both are refused.
    if (parts.size() != 2 || !valueOf(kKeywords, parts[0], parsed.kind))
        return false;
    switch (parsed.kind) {
        case RenderEvent::Kind::Pages:
            // A count must be at least 1. A page index only has to be non-negative, since signs
            // are refused; it is not checked against the count here.
            if (!parseNumber(parts[1], parsed.number) || parsed.number < 1)
                return false;
            break;
        case RenderEvent::Kind::Page:
            if (!parseNumber(parts[1], parsed.number))
                return false;
            break;
        case RenderEvent::Kind::End:
            if (!valueOf(kEnds, parts[1], parsed.end))
                return false;
            break;
        case RenderEvent::Kind::Limit:
            if (!isLimitName(parts[1]))
                return false;
            parsed.limit = parts[1];
            break;
    }
    event = std::move(parsed);
    return true;
}

void RenderLineReader::append(const char* data, size_t size)
{
    if (!m_overflowed)
        m_buffer.append(data, size);
}

bool RenderLineReader::next(std::string& line)
{
    if (m_overflowed)
        return false;
    const size_t end = m_buffer.find('\n');
    if (end == std::string::npos) {
        // Without a newline, a buffer already past kMaxLine overflows at once, so memory stays
        // near kMaxLine plus one append.
        if (m_buffer.size() > kMaxLine) {
            m_overflowed = true;
            m_buffer.clear();
        }
        return false;
    }
    // A line of exactly 4096 bytes passes; one of 4097 overflows, even though its break has
    // arrived.
    if (end > kMaxLine) {
        m_overflowed = true;
        m_buffer.clear();
        return false;
    }
    line.assign(m_buffer, 0, end);
    // Removes the line break together with the line.
    m_buffer.erase(0, end + 1);
    return true;
}

std::vector<std::string> RenderArguments(const std::string& document, const PrintPlan& plan)
{
    const PrintFormat& format = plan.format;
    const PageGeometry& page = format.geometry;
    std::string colours;
    const bool flags[] = {format.colour, format.grey, format.black};
    for (size_t i = 0; i < std::size(flags); ++i) {
        if (flags[i])
            (colours += colours.empty() ? "" : ",") += kColours[i];
    }
    std::string header;
    // Writes two lower-case digits per byte, high nibble first, so 0x1f becomes "1f". The unsigned
    // char keeps the shift free of sign extension.
    for (unsigned char byte : format.driverHeader) {
        header += kHex[byte >> 4];
        header += kHex[byte & 0xf];
    }
    // Every option is followed by its value, even an empty one, so the list always has an even
    // length.
    return {"--document",      document,
            "--kind",          std::string(nameOf(kKinds, format.kind)),
            "--format",        format.format,
            "--page",          joinFour(page.xDpi, page.yDpi, page.width, page.height),
            "--area",          joinFour(plan.originX, plan.originY, plan.width, plan.height),
            "--colours",       colours,
            "--order",         plan.lastPageFirst ? "reverse" : "normal",
            "--driver-header", header};
}

bool ParseRenderArguments(const std::vector<std::string>& args, std::string& document,
                          PrintPlan& plan)
{
    std::map<std::string_view, std::string_view> options;
    if (args.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < args.size(); i += 2) {
        // emplace refuses a key already present, so a repeated option fails.
        if (!options.emplace(args[i], args[i + 1]).second)
            return false;
    }
    static constexpr std::string_view kOptions[] = {"--document", "--kind",         "--format",
                                                    "--page",     "--area",         "--colours",
                                                    "--order",    "--driver-header"};
    // The size matches and each known option is present, so the map holds exactly these eight
    // options and no unknown one.
    if (options.size() != std::size(kOptions))
        return false;
    for (std::string_view option : kOptions) {
        if (!options.count(option))
            return false;
    }

    PrintPlan parsed;
    PrintFormat& format = parsed.format;
    int page[4];
    int area[4];
    // Every key is known to be present, so operator[] only reads here.
    const std::string_view order = options["--order"];
    // The page values must be non-negative, while the area values may be negative. The document
    // must not be empty; the format is not checked.
    if (options["--document"].empty() || !valueOf(kKinds, options["--kind"], format.kind) ||
        !parseFour(options["--page"], page, false) || !parseFour(options["--area"], area, true) ||
        !parseColours(options["--colours"], format) || (order != "normal" && order != "reverse") ||
        !parseHex(options["--driver-header"], format.driverHeader))
        return false;
    format.format = options["--format"];
    format.geometry = {page[0], page[1], page[2], page[3]};
    parsed.originX = area[0];
    parsed.originY = area[1];
    parsed.width = area[2];
    parsed.height = area[3];
    parsed.lastPageFirst = order == "reverse";
    document = options["--document"];
    // Reached only after every check above has passed.
    plan = std::move(parsed);
    return true;
}
