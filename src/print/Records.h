// Where the agent files what it downloads and where its logs live: a log folder and a record
// folder under the application folder, the records sorted into a folder per month and day.
#pragma once

#include <cstdint>
#include <string>

class Clock;

// appFolder + "/log"
std::string LogFolder(const std::string& appFolder);
// appFolder + "/record"
std::string RecordFolder(const std::string& appFolder);
// The record folder + "/%Y-%m" of time (local time); not created.
std::string RecordMonthFolder(const std::string& appFolder, int64_t time);
// The record month folder + "/%d" of time (local time, 01 to 31); not created.
std::string RecordDayPath(const std::string& appFolder, int64_t time);
// RecordDayPath, the month and day folders created when missing; creation errors are ignored, so
// the folder may not exist on return (the download that wanted it then fails at file creation).
std::string RecordDayFolder(const std::string& appFolder, int64_t time);

// Appends "%-8s|%s" of the local time and message (carriage returns and line feeds removed) to
// folder + "/<name>_%Y-%m-%d.log" of today; one write, so lines of concurrent writers stay whole.
// The WEB log of downloads, and beside it the PRINT log of printing failures.
void AppendLogLine(const std::string& folder, const char* name, const std::string& message,
                   const Clock& clock);
