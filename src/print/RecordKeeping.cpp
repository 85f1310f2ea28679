#include "print/RecordKeeping.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "print/Records.h"
#include "util/Clock.h"

namespace fs = std::filesystem;

namespace {

// name has the shape of pattern, where '9' stands for any digit.
bool shaped(const std::string& name, std::string_view pattern)
{
    if (name.size() != pattern.size())
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(name[i])) != 0;
        if (pattern[i] == '9' ? !digit : name[i] != pattern[i])
            return false;
    }
    return true;
}

// The day folders under the record folder, oldest first, as (day, folder).
std::vector<std::pair<std::string, fs::path>> dayFolders(const std::string& recordFolder)
{
    std::vector<std::pair<std::string, fs::path>> days;
    std::error_code error;
    for (const fs::directory_entry& month : fs::directory_iterator(recordFolder, error)) {
        const std::string monthName = month.path().filename().string();
        if (!shaped(monthName, "9999-99") || !month.is_directory(error))
            continue;
        for (const fs::directory_entry& day : fs::directory_iterator(month.path(), error)) {
            const std::string dayName = day.path().filename().string();
            if (shaped(dayName, "99") && day.is_directory(error))
                days.emplace_back(monthName + "-" + dayName, day.path());
        }
    }
    std::sort(days.begin(), days.end());
    return days;
}

// The files below folder, and their sizes, added to bytes and files.
void measure(const fs::path& folder, int64_t& bytes, int& files)
{
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code sizeError;
        if (!it->is_regular_file(sizeError))
            continue;
        const uintmax_t size = it->file_size(sizeError);
        if (sizeError)
            continue;
        bytes += static_cast<int64_t>(size);
        ++files;
    }
}

// The local date keepDays - 1 days before now's: the oldest day kept, as "YYYY-MM-DD". Counted
// on the calendar at noon, so a change to or from summer time moves no day.
std::string oldestKeptDay(int keepDays, int64_t now)
{
    std::tm day = LocalTime(now);
    day.tm_mday -= keepDays - 1;
    day.tm_hour = 12;
    day.tm_min = day.tm_sec = 0;
    day.tm_isdst = -1;
    const std::time_t noon = std::mktime(&day);
    const std::tm normal = LocalTime(noon);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &normal);
    return text;
}

// The date of a dated log's name ("WEB_2024-05-07.log" gives "2024-05-07"); empty for any other.
std::string logDay(const std::string& name)
{
    constexpr std::string_view kSuffix = ".log";
    const size_t underscore = name.rfind('_');
    if (underscore == std::string::npos || !name.ends_with(kSuffix))
        return {};
    const std::string day =
        name.substr(underscore + 1, name.size() - underscore - 1 - kSuffix.size());
    return shaped(day, "9999-99-99") ? day : std::string();
}

}  // namespace

int64_t RecordSpace::totalBytes() const
{
    int64_t total = otherBytes;
    for (const RecordDay& day : days)
        total += day.bytes;
    return total;
}

RecordSpace MeasureRecords(const std::string& appFolder)
{
    RecordSpace space;
    int64_t allBytes = 0;
    int allFiles = 0;
    measure(RecordFolder(appFolder), allBytes, allFiles);
    for (const auto& [day, folder] : dayFolders(RecordFolder(appFolder))) {
        RecordDay record{day, folder.string()};
        measure(folder, record.bytes, record.files);
        allBytes -= record.bytes;
        allFiles -= record.files;
        space.days.push_back(std::move(record));
    }
    measure(LogFolder(appFolder), allBytes, allFiles);
    space.otherBytes = allBytes;
    space.otherFiles = allFiles;
    return space;
}

std::vector<PurgedRecord> PurgeRecords(const std::string& appFolder, int keepDays, int64_t now,
                                       const std::vector<std::string>& busy)
{
    std::vector<PurgedRecord> purged;
    if (keepDays <= 0)
        return purged;
    const std::string oldestKept = oldestKeptDay(keepDays, now);
    std::vector<fs::path> busyFolders;
    for (const std::string& folder : busy)
        busyFolders.push_back(fs::path(folder).lexically_normal());
    auto isBusy = [&](const fs::path& folder) {
        return std::find(busyFolders.begin(), busyFolders.end(), folder.lexically_normal()) !=
               busyFolders.end();
    };

    std::vector<fs::path> months;
    for (const auto& [day, folder] : dayFolders(RecordFolder(appFolder))) {
        if (day >= oldestKept || isBusy(folder))
            continue;
        std::error_code error;
        fs::remove_all(folder, error);
        purged.push_back({folder.string(), error ? error.message() : std::string()});
        months.push_back(folder.parent_path());
    }
    // Emptied months go too (one that still holds a day is left by the refusal to remove it), but
    // not a month a worker may be making a day folder in: this month or a busy folder's.
    const std::string oldestKeptMonth = oldestKept.substr(0, 7);
    for (const fs::path& month : months) {
        const bool mayBeWritten =
            month.filename().string() >= oldestKeptMonth ||
            std::any_of(busyFolders.begin(), busyFolders.end(),
                        [&](const fs::path& folder) { return folder.parent_path() == month; });
        std::error_code error;
        if (!mayBeWritten)
            fs::remove(month, error);
    }

    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(LogFolder(appFolder), error)) {
        const std::string day = logDay(entry.path().filename().string());
        if (day.empty() || day >= oldestKept)
            continue;
        std::error_code removeError;
        fs::remove(entry.path(), removeError);
        purged.push_back({entry.path().string(), removeError ? removeError.message() : ""});
    }
    return purged;
}
