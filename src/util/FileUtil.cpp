/*
 * Tests for a directory with stat, which follows symbolic links.
 */
#include "util/FileUtil.h"

#include <sys/stat.h>

int DirectoryExists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? 1 : 0;
}
