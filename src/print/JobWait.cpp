#include "print/JobWait.h"

#include <string>
#include <vector>

#include "printers/CPrinterHelp.h"
#include "util/Clock.h"

namespace {

constexpr int64_t kWaitLimitSeconds = 180;
constexpr int kPollMs = 1000;
// A printer the spooler has been trying to reach this long is taken as offline.
constexpr int64_t kConnectingLimitSeconds = 10;

// The task's own job. CUPS keeps finished jobs in its history, under names that repeat (the
// day sequence restarts with the agent), so the job is followed by the id its submission
// returned. Without an id only the queue is searched, by the document name.
const JobEntry* findTaskJob(const std::vector<JobEntry>& jobs, int jobId,
                            const std::string& docName)
{
    for (const JobEntry& job : jobs) {
        if (jobId > 0 ? job.jobId == jobId : (job.active && job.documentName == docName))
            return &job;
    }
    return nullptr;
}

bool queueEmpty(const std::vector<JobEntry>& jobs)
{
    for (const JobEntry& job : jobs) {
        if (job.active)
            return false;
    }
    return true;
}

}  // namespace

PrintResult WaitJobResult(const std::string& printer, int jobId, const std::string& docName,
                          Spooler& spooler, const Clock& clock, PrintProgress& progress)
{
    // A failure reported while the spooler still holds the job could turn into a late print, and
    // the shop, told it failed, prints again: the job goes with the failure, and with a stop.
    bool jobActive = true;
    auto failed = [&] {
        if (jobActive && jobId > 0)
            spooler.cancelJob(printer, jobId);
    };

    const int64_t start = clock.Now();
    int64_t connectingSince = -1;
    for (;;) {
        const int64_t elapsed = clock.Now() - start;
        if (elapsed > kWaitLimitSeconds) {
            progress.SetStage("结束", "获取打印结果超时");
            failed();
            return {0, "获取打印结果超时", jobId};
        }
        progress.SetStage("等待打印结果," + std::to_string(elapsed) + "秒");
        progress.Refresh();
        if (!progress.SleepOrStop(kPollMs)) {
            // Nobody will watch or report the job after a stop: it must not print unseen.
            failed();
            return {0, {}, jobId};
        }

        // A queue that cannot be read says nothing about the job: keep asking until the time
        // limit rather than report an outcome nobody saw.
        std::vector<JobEntry> jobs;
        if (!CPrinterHelp(spooler).GetJobList(printer, jobs))
            continue;
        const JobEntry* job = findTaskJob(jobs, jobId, docName);
        if (!job) {
            // Gone without a trace (the history may be off or purged) and nothing else is
            // queued: it printed.
            if (queueEmpty(jobs)) {
                progress.SetStage("打印完成");
                progress.Refresh();
                return {1, {}, jobId};
            }
            continue;
        }
        jobActive = job->active;
        JobEntry status = *job;
        if (job->state == JobEntry::InProgress && job->connecting) {
            if (connectingSince < 0)
                connectingSince = clock.Now();
            if (clock.Now() - connectingSince >= kConnectingLimitSeconds)
                status = MakeJobEntry(job->documentName, JobStatusOffline);
        } else {
            connectingSince = -1;
        }
        if (status.statusText.empty())
            continue;  // queued, no status yet
        if (status.state == JobEntry::Failed) {
            progress.SetStage("失败", status.statusText);
            failed();
            progress.Refresh();
            return {1, status.statusText, jobId};
        }
        if (status.state == JobEntry::InProgress) {
            progress.SetStage("处理中:" + status.statusText);
            progress.Refresh();
            continue;
        }
        progress.SetStage("打印完成");
        progress.Refresh();
        return {1, {}, jobId};
    }
}
