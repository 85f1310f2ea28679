#include "util/TerminalText.h"

#include <iconv.h>
#include <langinfo.h>
#include <strings.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "util/CHandle.h"
#include "util/Utf8.h"

namespace {

using IconvHandle = CHandle<void, iconv_close>;

IconvHandle openConverter(const std::string& to, const std::string& from)
{
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return nullptr;
    return IconvHandle(cd);
}

// Converts the whole text. An input sequence that cannot be converted is replaced by "?" and
// skipped (one byte, or one whole UTF-8 character when the source is UTF-8) when replace is set;
// otherwise the conversion fails. nullopt also when the converter cannot be opened.
std::optional<std::string> convert(const std::string& text, const std::string& to,
                                   const std::string& from, bool replace)
{
    IconvHandle cd = openConverter(to, from);
    if (!cd)
        return std::nullopt;
    std::string out;
    char buffer[1024];
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const size_t rc = iconv(cd.get(), &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, outPtr - buffer);
        if (rc != static_cast<size_t>(-1) || errno == E2BIG)
            continue;
        // EILSEQ, or EINVAL for a sequence cut short at the end.
        if (!replace)
            return std::nullopt;
        out += '?';
        const size_t skip = std::max<size_t>(1, Utf8NextCharacterStart({in, inLeft}, 1));
        in += skip;
        inLeft -= skip;
        iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    }
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    iconv(cd.get(), nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, outPtr - buffer);
    return out;
}

}  // namespace

std::string TerminalCharset()
{
    const char* charset = nl_langinfo(CODESET);
    if (strcasecmp(charset, "ANSI_X3.4-1968") == 0 || strcasecmp(charset, "ASCII") == 0 ||
        strcasecmp(charset, "UTF8") == 0)
        return "UTF-8";
    return charset;
}

bool TerminalIsUtf8()
{
    return strcasecmp(TerminalCharset().c_str(), "UTF-8") == 0;
}

std::string Utf8ToTerminal(const std::string& utf8)
{
    if (TerminalIsUtf8())
        return utf8;
    return convert(utf8, TerminalCharset(), "UTF-8", true).value_or(utf8);
}

std::optional<std::string> TerminalToUtf8(const std::string& text)
{
    if (TerminalIsUtf8())
        return IsWellFormedUtf8(text) ? std::optional(text) : std::nullopt;
    return convert(text, "UTF-8", TerminalCharset(), false);
}

TerminalSize TerminalSizeOf(int fd)
{
    winsize size = {};
    if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0)
        return {};
    return {size.ws_col, size.ws_row};
}
