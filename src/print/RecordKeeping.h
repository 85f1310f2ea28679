// How much the record folders hold, and the removal of the days a shop no longer keeps. The
// records hold customers' documents (names, plates): a shop keeps them as long as it must, and
// not longer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One day folder of the records ("2024-05-07" for record/2024-05/07) and what it holds.
struct RecordDay {
    std::string day;
    std::string folder;
    int64_t bytes = 0;
    int files = 0;
};

// The space the records and logs take, in the sizes of their files.
struct RecordSpace {
    std::vector<RecordDay> days;  // oldest first
    // Everything outside the day folders: the order journals and the log folder's logs.
    int64_t otherBytes = 0;
    int otherFiles = 0;

    int64_t totalBytes() const;
};

// Walks the record and log folders of appFolder; a folder that cannot be read counts as empty.
RecordSpace MeasureRecords(const std::string& appFolder);

// A day folder or log the purge removed, or failed to remove (error says why).
struct PurgedRecord {
    std::string path;
    std::string error;
};

// Keeps keepDays days of records, today included: removes every day folder, and every dated log
// of the log folder ("WEB_2024-05-07.log"), of a local day before those, with month folders left
// empty. keepDays 0 or less keeps everything. Today's folder is always kept, and so is every
// folder in busy (the folders of tasks not finished yet, which a worker may still write to).
// Files outside the day folders (the order journals, which keep their own days) stay.
std::vector<PurgedRecord> PurgeRecords(const std::string& appFolder, int keepDays, int64_t now,
                                       const std::vector<std::string>& busy);
