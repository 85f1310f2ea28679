// The three heavy steps of a print task, behind one interface so the task's stage logic can be
// exercised without a network or a printer.
#pragma once

#include <string>

class CTaskThread;

class TaskSteps {
public:
    virtual ~TaskSteps() = default;

    // Downloads url into folder as requestedName plus the extension the server's answer suggests;
    // fills filePath with the full path of the saved file. 1 on success, 0 on any failure.
    virtual int Download(const std::string& url, const std::string& folder,
                         const std::string& requestedName, std::string& filePath) = 0;

    // Prints the worker's current task (a PDF at task.filePath) on the worker's printer. Sets the
    // task's stage texts as it goes, refreshing the row through the worker, and on failure sets
    // stage "失败" and detail. On success records the spooler job with worker.SetJobId().
    virtual int PrintPdf(CTaskThread& worker) = 0;

    // Watches the job of the worker's current task until it is printed, fails, disappears, or
    // 180 seconds pass; sleeps through worker.SleepOrStop() so that a stop ends it promptly.
    virtual int WaitJobResult(CTaskThread& worker) = 0;
};
