// File-system tests shared by the record and log folders.
#pragma once

#include <string>

// 1 when path names an existing directory, 0 for a missing path or any other kind of file.
int DirectoryExists(const std::string& path);
