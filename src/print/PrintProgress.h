// How a print step tells the worker that runs it how far it got, and what it ends with: the step
// knows nothing of the worker, so it runs as well in a test or a benchmark.
#pragma once

#include <string>

// The outcome of a step. On failure the detail is also the task's, as shown in its row.
struct PrintResult {
    int success = 0;
    std::string detail;
    int jobId = 0;  // the spooler job of a print; 0 when none was made
    // On failure, the line for the print log: what failed, on what, and why in the words of the
    // part that said so.
    std::string log{};
};

class PrintProgress {
public:
    virtual ~PrintProgress() = default;
    // The task's stage text and its detail (empty but on failure), not yet shown.
    virtual void SetStage(const std::string& stage, const std::string& detail = {}) = 0;
    // Redraws the task's row from its texts.
    virtual void Refresh() = 0;
    // Sleeps for ms milliseconds unless the worker is stopped: 1 when the time passed, 0 on a stop.
    virtual int SleepOrStop(int ms) = 0;
    // The spooler job exists, before its document is complete.
    virtual void JobCreated(int /*jobId*/) {}
    // The spooler shows the job printing, or printed, for the first time or again.
    virtual void PrinterTookJob() {}
    // What the printer reports of itself while its job is watched, in words ("打印机缺纸"); empty
    // once it reports nothing. Passed on when it changes.
    virtual void PrinterConditions(const std::string& /*words*/) {}
};
