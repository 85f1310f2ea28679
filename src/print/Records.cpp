#include "print/Records.h"

#include <sys/stat.h>

#include <ctime>

#include "util/Clock.h"
#include "util/FileUtil.h"

namespace {

std::string formatTime(const char* format, int64_t time)
{
    const std::tm local = LocalTime(time);
    char text[32];
    const size_t length = std::strftime(text, sizeof text, format, &local);
    return std::string(text, length);
}

// Records hold the shop's documents, so only the user may read them, as with the folders above.
void makeFolder(const std::string& path)
{
    if (!DirectoryExists(path))
        mkdir(path.c_str(), 0700);
}

}  // namespace

std::string LogFolder(const std::string& appFolder)
{
    return appFolder + "/log";
}

std::string RecordFolder(const std::string& appFolder)
{
    return appFolder + "/record";
}

std::string RecordMonthFolder(const std::string& appFolder, int64_t time)
{
    return RecordFolder(appFolder) + "/" + formatTime("%Y-%m", time);
}

std::string RecordDayFolder(const std::string& appFolder, int64_t time)
{
    const std::string month = RecordMonthFolder(appFolder, time);
    makeFolder(month);
    const std::string day = month + "/" + formatTime("%d", time);
    makeFolder(day);
    return day;
}
