// Reads a QR symbol from a picture file with zbarimg, an independent decoder.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

struct ZbarResult {
    int exitCode = -1;
    std::string output;  // stdout, bytes as written
};

// Runs `zbarimg --raw -q` on the image; binary adds -Sbinary (raw bytes, no charset guessing).
inline ZbarResult DecodeWithZbar(const std::string& path, bool binary = false)
{
    // The path comes from our own temporary folder and a fixed file name: no quoting issues.
    const std::string command = std::string("zbarimg --raw -q ") + (binary ? "-Sbinary " : "") +
                                "'" + path + "' 2>/dev/null";
    ZbarResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, n);
    const int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}
