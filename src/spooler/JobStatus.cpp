/*
 * Turns a spooler job into status bits and status bits into a job-wait entry. JobStatusBits picks
 * bits from the job's CUPS state and its offline and paper-out flags. MakeJobEntry then tests the
 * bits in a fixed order, so the first bit set decides the text and state. It fills only
 * documentName, statusText and state; every other JobEntry field keeps its default for the caller
 * to set.
 */
#include "spooler/JobStatus.h"

unsigned JobStatusBits(const SpoolerJob& job)
{
    switch (job.state) {
        case SpoolerJob::State::Held:
            return JobStatusPaused;
        case SpoolerJob::State::Processing:
            // Nothing prints while the printer cannot be reached.
            return job.offline ? JobStatusOffline : JobStatusPrinting;
        case SpoolerJob::State::Stopped:
        case SpoolerJob::State::Aborted:
            // A stopped job that is both offline and out of paper gives Error|Offline|PaperOut,
            // which reads "错误 - 离线 - 缺纸".
            return JobStatusError | (job.offline ? JobStatusOffline : 0u) |
                   (job.paperOut ? JobStatusPaperOut : 0u);
        case SpoolerJob::State::Canceled:
            return JobStatusDeleted;
        case SpoolerJob::State::Completed:
            return JobStatusPrinted;
        case SpoolerJob::State::Pending:
            return job.offline ? JobStatusOffline : 0u;
    }
    // Reached only for a state value outside the listed enumerators.
    return 0;
}

JobEntry MakeJobEntry(const std::string& documentName, unsigned bits)
{
    JobEntry entry;
    entry.documentName = documentName;
    std::string text;
    // Only the first bit found counts; the error row alone adds the offline and paper-out texts.
    if (bits & JobStatusPaused) {
        text += "已暂停";
    } else if (bits & JobStatusError) {
        text += " - 错误";
        if (bits & JobStatusOffline)
            text += " - 离线";
        if (bits & JobStatusPaperOut)
            text += " - 缺纸";
    } else if (bits & JobStatusDeleting) {
        text += " - 正在删除";
    } else if (bits & JobStatusSpooling) {
        text += " - 正在缓冲";
        entry.state = JobEntry::InProgress;
    } else if (bits & JobStatusPrinting) {
        text += " - 正在打印";
        entry.state = JobEntry::InProgress;
    } else if (bits & JobStatusOffline) {
        text += " - 离线";
    } else if (bits & JobStatusPaperOut) {
        text += " - 缺纸";
    } else if (bits & JobStatusPrinted) {
        text += " - 打印完成";
        entry.state = JobEntry::Printed;
    } else if (bits & JobStatusDeleted) {
        text += " - 已删除";
    }
    // Every text except the paused one starts with " - ", and the first of these is dropped:
    // Error|PaperOut builds " - 错误 - 缺纸", which becomes "错误 - 缺纸". The paused text has no prefix
    // and is left as it is.
    if (text.rfind(" - ", 0) == 0)
        text.erase(0, 3);
    entry.statusText = text;
    return entry;
}
