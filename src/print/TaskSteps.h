// The three heavy steps of a print task, behind one interface so the task's stage logic can be
// exercised without a network or a printer.
#pragma once

#include <string>

#include "print/PdfPrinter.h"

class CPrintTask;
class StopSignal;

class TaskSteps {
public:
    virtual ~TaskSteps() = default;

    // Downloads url into folder as requestedName plus the extension the server's answer suggests;
    // fills filePath with the full path of the saved file. 1 on success, 0 on any failure. A set
    // stop ends it soon, with 0 and no file left behind.
    virtual int Download(const std::string& url, const std::string& folder,
                         const std::string& requestedName, std::string& filePath,
                         const StopSignal& stop) = 0;

    // Prints the task (a PDF at task.filePath) on printer, reporting its stages through progress;
    // on failure stage "失败" and the detail. On success the result holds the spooler job, and
    // the outcome what was sent: the pages and their form.
    virtual PrintOutcome PrintPdf(const CPrintTask& task, const std::string& printer,
                                  PrintProgress& progress) = 0;

    // What to do with the job of an order taken up after a restart: watch it (printing, printed,
    // or unknown to the spooler, whose history may be off), or print the order again (the job
    // never got its whole document, waits, or ended without printing; it is cancelled first).
    enum class Resume { Watch, PrintAgain };
    virtual Resume ResumeJob(const CPrintTask& task, const std::string& printer, int jobId) = 0;

    // Watches the task's job jobId on printer until it is printed, fails, disappears, or 180
    // seconds pass; sleeps through progress.SleepOrStop() so that a stop ends it promptly.
    virtual PrintResult WaitJobResult(const CPrintTask& task, const std::string& printer, int jobId,
                                      PrintProgress& progress) = 0;
};
