// The naming rules of CHttpGet: how a saved file is named from the response's headers, and which
// names may be created at all.
#include <strings.h>

#include <cstring>

#include "print/HttpGet.h"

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

}  // namespace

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
