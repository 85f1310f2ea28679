// Where the agent files what it downloads and where its WEB log lives: a log folder and a record
// folder under the application folder, the records sorted into a folder per month and day.
#pragma once

#include <cstdint>
#include <string>

// appFolder + "/log"
std::string LogFolder(const std::string& appFolder);
// appFolder + "/record"
std::string RecordFolder(const std::string& appFolder);
// The record folder + "/%Y-%m" of time (local time); not created.
std::string RecordMonthFolder(const std::string& appFolder, int64_t time);
// The record month folder + "/%d" of time (local time, 01 to 31). The month and day folders are
// created when missing; creation errors are ignored, so the folder may not exist on return (the
// download that wanted it then fails at file creation).
std::string RecordDayFolder(const std::string& appFolder, int64_t time);
