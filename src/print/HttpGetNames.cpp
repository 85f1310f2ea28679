// The naming rules of CHttpGet: how a saved file is named from the response's headers, and which
// names may be created at all, and how a name too long for the file system is cut.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "print/HttpGet.h"
#include "util/Utf8.h"

std::string CHttpGet::FileNameFromDisposition(const std::string& value)
{
    const size_t at = value.find("filename=");
    if (at == std::string::npos)
        return {};
    std::string name;
    for (size_t i = at + 9; i < value.size(); ++i) {
        const char c = value[i];
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.')
            name += c;
    }
    return name;
}

std::string CHttpGet::ExtensionFromContentType(const std::string& value)
{
    static const struct {
        const char* subtype;
        const char* extension;
    } kKnown[] = {
        {"x-png", "png"},        {"x-jpg", "jpg"},
        {"jpeg", "jpg"},         {"x-portable-anymap", "pnm"},
        {"x-cmu-raster", "ras"}, {"xhtml+xml", "xhtml"},
    };
    const size_t slash = value.find('/');
    if (slash == std::string::npos)
        return {};
    const std::string subtype = value.substr(slash + 1);
    for (const auto& known : kKnown) {
        if (strcasecmp(subtype.c_str(), known.subtype) == 0)
            return known.extension;
    }
    return subtype;
}

namespace {

// Path separators, what some file system forbids in a name, and control characters.
bool forbiddenInName(unsigned char c)
{
    return c < 0x20 || c == 0x7F || std::strchr("\\/:*?\"<>|", c) != nullptr;
}

// Longer than any extension in use ("." and the content type's subtype with a charset included):
// what follows the last "." of a longer suffix is no extension to keep.
constexpr size_t kLongestExtension = 32;

// text with its centre taken out so that at most keep bytes are left, the first half and the last
// half of them, cut between characters.
std::string keepEnds(const std::string& text, size_t keep)
{
    if (keep >= text.size())
        return text;
    const size_t front = Utf8CharacterStart(text, (keep + 1) / 2);
    const size_t back = Utf8NextCharacterStart(text, text.size() - (keep - front));
    return text.substr(0, front) + text.substr(back);
}

}  // namespace

std::string CHttpGet::FitFileName(const std::string& requestedName, const std::string& suffix,
                                  size_t maxBytes)
{
    size_t total = requestedName.size() + suffix.size();
    if (total <= maxBytes)
        return requestedName + suffix;

    const size_t first = requestedName.find('_');
    const size_t last = requestedName.rfind('_');
    const size_t headEnd = first == std::string::npos ? 0 : first + 1;
    const size_t tailStart =
        last == std::string::npos || last < headEnd ? requestedName.size() : last;
    const size_t dot = suffix.rfind('.');
    const size_t stemEnd =
        dot == std::string::npos || suffix.size() - dot > kLongestExtension ? suffix.size() : dot;
    std::string head = requestedName.substr(0, headEnd);
    std::string middle = requestedName.substr(headEnd, tailStart - headEnd);
    std::string tail = requestedName.substr(tailStart);
    std::string stem = suffix.substr(0, stemEnd);
    std::string extension = suffix.substr(stemEnd);

    // The title and the server's name share the room left: the longer gives way first, so a
    // short one is kept whole.
    {
        const size_t both = middle.size() + stem.size();
        const size_t left = total - maxBytes >= both ? 0 : both - (total - maxBytes);
        const bool middleLonger = middle.size() >= stem.size();
        std::string& shorter = middleLonger ? stem : middle;
        std::string& longer = middleLonger ? middle : stem;
        const size_t shorterKeeps = std::min(shorter.size(), left / 2);
        total -= both;
        shorter = keepEnds(shorter, shorterKeeps);
        longer = keepEnds(longer, left - shorterKeeps);
        total += shorter.size() + longer.size();
    }
    for (std::string* piece : {&extension, &tail, &head}) {
        if (total <= maxBytes)
            break;
        const size_t excess = total - maxBytes;
        const size_t before = piece->size();
        *piece = keepEnds(*piece, before > excess ? before - excess : 0);
        total -= before - piece->size();
    }
    return head + middle + tail + stem + extension;
}

std::string CHttpGet::SafeFileName(const std::string& name)
{
    std::string safe = name;
    for (char& c : safe) {
        if (forbiddenInName(static_cast<unsigned char>(c)))
            c = '_';
    }
    return safe;
}

int CHttpGet::IsPlainFileName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return 0;
    for (unsigned char c : name) {
        if (forbiddenInName(c))
            return 0;
    }
    return 1;
}
