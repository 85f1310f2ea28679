#include "util/CodePage.h"

#include <iconv.h>
#include <langinfo.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace {

struct IconvCloser {
    void operator()(iconv_t* cd) const
    {
        iconv_close(*cd);
        delete cd;
    }
};
using IconvHandle = std::unique_ptr<iconv_t, IconvCloser>;

IconvHandle openConverter(const char* to, const char* from)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return nullptr;
    return IconvHandle(new iconv_t(cd));
}

bool isUtf8(const char* charset)
{
    return strcasecmp(charset, "UTF-8") == 0 || strcasecmp(charset, "UTF8") == 0;
}

// Converts the whole text; an input sequence that cannot be converted is replaced by "?" and
// skipped (one byte, or one whole UTF-8 character when the source is UTF-8).
std::string convert(const std::string& text, const char* to, const char* from)
{
    if (text.empty() || (isUtf8(to) && isUtf8(from)) || strcasecmp(to, from) == 0)
        return text;
    IconvHandle cd = openConverter(to, from);
    if (!cd)
        return text;

    std::string out;
    char buffer[1024];
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const size_t rc = iconv(*cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, outPtr - buffer);
        if (rc != static_cast<size_t>(-1) || errno == E2BIG)
            continue;
        // EILSEQ or EINVAL: replace the offending character.
        out += '?';
        size_t skip = 1;
        if (isUtf8(from)) {
            while (skip < inLeft && (static_cast<unsigned char>(in[skip]) & 0xC0) == 0x80)
                ++skip;
        }
        in += skip;
        inLeft -= skip;
        iconv(*cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    iconv(*cd, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, outPtr - buffer);
    return out;
}

// The locale's character set. The plain C locale counts as UTF-8, as it does for Qt: a desktop
// started without a locale must not turn every Chinese text into question marks.
const char* localeCharset()
{
    const char* charset = nl_langinfo(CODESET);
    if (strcasecmp(charset, "ANSI_X3.4-1968") == 0 || strcasecmp(charset, "ASCII") == 0)
        return "UTF-8";
    return charset;
}

}  // namespace

std::string AnsiToUtf8(const std::string& ansi)
{
    return convert(ansi, "UTF-8", localeCharset());
}

std::string Utf8ToAnsi(const std::string& utf8)
{
    return convert(utf8, localeCharset(), "UTF-8");
}

int CharacterCount(const std::string& ansi)
{
    // Undecodable sequences become one "?" each, so every byte that starts a UTF-8 sequence is
    // one character.
    const std::string utf8 = AnsiToUtf8(ansi);
    return static_cast<int>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}
