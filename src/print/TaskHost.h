// What a printer's worker needs from the controller that owns it.
//
// Threads: every call comes from a worker's own thread, also after the worker was asked to stop
// (until its thread ends). An implementation returns without waiting for the user interface, a
// download or another worker; it may take the printer-list and task-list locks briefly, and a
// worker holds no lock of its own while it calls.
#pragma once

#include <cstdint>
#include <string>

class CPrintTask;

class TaskHost {
public:
    virtual ~TaskHost() = default;

    // Redraws the task's row from its texts. Never blocks on the user interface.
    virtual void UpdateTaskInfo(const CPrintTask& task) = 0;
    // Sets the status text of the shared printer with that key (printer activity).
    virtual void SetPrinterStatus(const std::string& printerKey, const std::string& text) = 0;
    // Marks the controller's copy of the task finished.
    virtual void MarkTaskFinished(int taskId) = 0;
    // The task's spooler job exists: a restart watches it rather than printing again.
    virtual void RecordJob(const CPrintTask& task, int jobId) = 0;
    // The task's result: kept, and published as "print_result" once a session takes it. 1.
    virtual int PublishPrintResult(const std::string& printerKey, const CPrintTask& task) = 0;
    // The record folder of the day of createTime, made when missing.
    virtual std::string RecordDayFolder(int64_t createTime) = 0;
};
