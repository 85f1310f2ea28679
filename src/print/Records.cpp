/*
 * Builds the log folder path and record folder paths dated by local month and day, making month
 * and day folders on demand with owner-only permissions. It also appends one timestamped line per
 * call to a log file named after the local date.
 */
#include "print/Records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "util/Clock.h"
#include "util/FileUtil.h"

namespace {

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
    return RecordFolder(appFolder) + "/" + FormatLocalTime(time, "%Y-%m");
}

std::string RecordDayPath(const std::string& appFolder, int64_t time)
{
    return RecordMonthFolder(appFolder, time) + "/" + FormatLocalTime(time, "%d");
}

// The month folder is made before the day inside it because mkdir makes one level only; a failed
// mkdir is ignored, so the returned path may not exist.
std::string RecordDayFolder(const std::string& appFolder, int64_t time)
{
    makeFolder(RecordMonthFolder(appFolder, time));
    const std::string day = RecordDayPath(appFolder, time);
    makeFolder(day);
    return day;
}

void AppendLogLine(const std::string& folder, const char* name, const std::string& message,
                   const Clock& clock)
{
    const int64_t now = clock.Now();
    const std::string path = folder + "/" + name + "_" + FormatLocalTime(now, "%Y-%m-%d") + ".log";
    std::string time = FormatLocalTime(now, "%H:%M:%S");
    // Pads the time to eight characters so the '|' after it stays in one column whatever the
    // formatter returns.
    if (time.size() < 8)
        time.append(8 - time.size(), ' ');
    std::string line = time + "|";
    for (char c : message) {
        if (c != '\r' && c != '\n')
            line += c;
    }
    line += '\n';
    // O_APPEND puts each write at the file's current end; a log that cannot be opened loses the
    // line without any report.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    [[maybe_unused]] const ssize_t written = write(fd, line.data(), line.size());
    close(fd);
}
