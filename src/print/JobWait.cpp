#include "print/JobWait.h"

#include <string>
#include <vector>

#include "print/CTaskThread.h"
#include "printers/CPrinterHelp.h"
#include "util/Clock.h"

namespace {

constexpr int64_t kWaitLimitSeconds = 180;
constexpr int kPollMs = 1000;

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

int WaitJobResult(CTaskThread& worker, Spooler& spooler, const Clock& clock)
{
    CPrintTask& task = worker.CurrentTask();
    if (!task.detail.empty())
        return 0;

    const int64_t start = clock.Now();
    for (;;) {
        const int64_t elapsed = clock.Now() - start;
        if (elapsed > kWaitLimitSeconds) {
            task.stage = "结束";
            task.detail = "获取打印结果超时";
            return 0;
        }
        task.stage = "等待打印结果," + std::to_string(elapsed) + "秒";
        worker.Refresh();
        if (!worker.SleepOrStop(kPollMs))
            return 0;

        // A queue that cannot be read says nothing about the job: keep asking until the time
        // limit rather than report an outcome nobody saw.
        std::vector<JobEntry> jobs;
        if (!CPrinterHelp(spooler).GetJobList(worker.LocalName(), jobs))
            continue;
        const JobEntry* job = findTaskJob(jobs, worker.JobId(), task.DocName());
        if (!job) {
            // Gone without a trace (the history may be off or purged) and nothing else is
            // queued: it printed.
            if (queueEmpty(jobs)) {
                task.stage = "打印完成";
                worker.Refresh();
                return 1;
            }
            continue;
        }
        if (job->statusText.empty())
            continue;  // queued, no status yet
        if (job->state == JobEntry::Failed) {
            task.stage = "失败";
            task.detail = job->statusText;
            worker.Refresh();
            return 1;
        }
        if (job->state == JobEntry::InProgress) {
            task.stage = "处理中:" + job->statusText;
            worker.Refresh();
            continue;
        }
        task.stage = "打印完成";
        worker.Refresh();
        return 1;
    }
}
