// What files this process holds open, for tests that a file (a nameless one included) is gone.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The descriptors of this process (their /proc/self/fd paths) that lead to a file under folder,
// named or no longer named.
inline std::vector<std::string> OpenFilesUnder(const std::string& folder)
{
    std::vector<std::string> links;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.rfind(folder + "/", 0) == 0)
            links.push_back(entry.path().string());
    }
    return links;
}
