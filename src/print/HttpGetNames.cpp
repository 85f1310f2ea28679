// The naming rules of CHttpGet: how a saved file is named from the response's headers, and which
// names may be created at all.
#include <strings.h>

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

std::string CHttpGet::SafeFileName(const std::string& name)
{
    std::string safe = name;
    for (char& c : safe) {
        switch (c) {
            case '\\':
            case '/':
            case ':':
            case '*':
            case '?':
            case '"':
            case '<':
            case '>':
            case '|':
            case '\x7f':
                c = '_';
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20)
                    c = '_';
                break;
        }
    }
    return safe;
}

int CHttpGet::IsPlainFileName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return 0;
    for (unsigned char c : name) {
        if (c < 0x20)
            return 0;
        switch (c) {
            case '\\':
            case '/':
            case ':':
            case '*':
            case '?':
            case '"':
            case '<':
            case '>':
            case '|':
                return 0;
            default:
                break;
        }
    }
    return 1;
}
