// A private temporary folder, removed with everything in it when the test ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "orvo")
    {
        // mkdtemp replaces the six X's in place and creates the folder, so two TempDirs with one
        // prefix never share a path.
        std::string pattern =
            (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a temporary folder");
        m_path = pattern;
    }
    ~TempDir()
    {
        // The error_code overload keeps the destructor from throwing. A folder that is already
        // gone is left silently.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    // Without copies, only one object ever removes the folder.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};
