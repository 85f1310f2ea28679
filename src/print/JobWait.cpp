#include "print/JobWait.h"

#include <algorithm>
#include <string>
#include <vector>

#include "spooler/CPrinterHelp.h"
#include "spooler/PrinterCondition.h"
#include "util/Clock.h"

namespace {

constexpr int64_t kWaitLimitSeconds = 180;
// The first look comes soon and the pause grows by half each look up to a quarter second: a short
// job is seen done within a few hundredths of a second of CUPS settling it, a long one with four
// looks a second, each a single Get-Job-Attributes the scheduler answers cheaply.
constexpr int kFirstPollMs = 40;
constexpr int kLongestPollMs = 250;
// A printer the spooler has been trying to reach this long is taken as offline.
constexpr int64_t kConnectingLimitSeconds = 10;

// Why a job that has not printed yet waits, shown after the waiting text.
constexpr char kJobHeld[] = "任务已暂停";
constexpr char kJobNeedsSignIn[] = "需要身份验证";
constexpr char kSpoolerUnreadable[] = "无法获取打印状态";
// The scheduler ended the job before it started: its document did not arrive in time.
constexpr char kDocumentTimedOut[] = "打印系统等待文档超时";

// What one look at the job says.
struct Sighting {
    enum Kind { Waiting, Printing, Printed, Failed };
    Kind kind = Waiting;
    std::string text;  // why it waits (may be empty), what it is doing, or why it failed
};

// IPP keywords as a list for the log ("none" for none).
std::string joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : ",") + word;
    return text.empty() ? "none" : text;
}

// Looks at the task's job, one look a poll. CUPS keeps finished jobs in its history, under names
// that repeat (the day sequence restarts with the agent), so the job is followed by the id its
// submission returned, and asked for alone. Without an id only the queue is searched, by the
// document name.
class JobWatch {
public:
    JobWatch(const std::string& printer, int jobId, const std::string& docName, Spooler& spooler,
             const Clock& clock)
        : m_printer(printer), m_jobId(jobId), m_docName(docName), m_spooler(spooler), m_clock(clock)
    {
    }

    Sighting look()
    {
        JobEntry job;
        SpoolerQueue queue;
        const JobLookup found = m_jobId > 0
                                    ? CPrinterHelp(m_spooler).GetJob(m_printer, m_jobId, job, queue)
                                    : findByName(job, queue);
        // A scheduler being restarted refuses connections for a moment, and that says nothing of
        // the job: keep asking until the time limit rather than report an outcome nobody saw.
        if (found == JobLookup::Unreadable)
            return {Sighting::Waiting, kSpoolerUnreadable};
        const PrinterConditions printer = DescribeQueue(queue);
        m_stoppedBy = printer.blockingText();
        m_printerText = printer.text();
        if (found == JobLookup::NotFound) {
            // Gone without a trace (the history may be off or purged, or lost with a scheduler
            // that died) and nothing else is queued: it printed.
            if (queue.queuedJobs == 0)
                return {Sighting::Printed, {}};
            return {Sighting::Waiting, m_printerText};
        }
        m_mayStillPrint = job.active;
        // Completed is printed, whatever came before: a scheduler restart, a pause.
        if (job.state == JobEntry::Printed)
            return {Sighting::Printed, {}};
        // CUPS gives a job from its creation to the end of its document MultipleOperationTimeout
        // (900 s by default), counted while the document still streams in, and then aborts it
        // before it starts; why ("Job submission timed out.") stays in its own log, as no job
        // attribute carries it. Of the jobs we make, only that abort comes before the job starts:
        // the printer never saw it, and is not at fault.
        if (job.abortedUnstarted) {
            m_failureLog = "job " + std::to_string(job.jobId) + " on queue \"" + m_printer +
                           "\" was aborted by the scheduler before it started (job-state-reasons " +
                           joined(job.stateReasons) +
                           "): its document did not arrive within the scheduler's "
                           "multiple-operation-time-out";
            return {Sighting::Failed, kDocumentTimedOut};
        }
        // Held and paused jobs print once released or resumed, by the shop or by the spooler
        // (a scheduler restart can hold a job): they are watched, with the reason shown.
        if (job.spoolerState == SpoolerJob::State::Held)
            return {Sighting::Waiting, job.heldForAuthentication ? kJobNeedsSignIn : kJobHeld};
        if (job.spoolerState == SpoolerJob::State::Pending && queue.paused())
            return {Sighting::Waiting, m_printerText};

        JobEntry status = job;
        if (job.state == JobEntry::InProgress && job.connecting) {
            if (m_connectingSince < 0)
                m_connectingSince = m_clock.Now();
            if (m_clock.Now() - m_connectingSince >= kConnectingLimitSeconds)
                status = MakeJobEntry(job.documentName, JobStatusOffline);
        } else {
            m_connectingSince = -1;
        }
        if (status.statusText.empty())
            return {Sighting::Waiting, m_printerText};  // queued, no status yet
        if (status.state == JobEntry::Failed)
            return {Sighting::Failed, status.statusText};
        if (status.state == JobEntry::InProgress) {
            // A printer out of paper, jammed or with its cover open keeps the job "printing"
            // while nothing comes out: the clerk reads why it waits, and it prints once cleared.
            if (!m_stoppedBy.empty())
                return {Sighting::Waiting, m_printerText};
            return {Sighting::Printing,
                    status.statusText + (m_printerText.empty() ? "" : "," + m_printerText)};
        }
        return {Sighting::Printed, {}};
    }

    // What stopped the printer at the last look that reached the spooler ("打印机缺纸"); empty
    // when nothing did.
    const std::string& stoppedBy() const { return m_stoppedBy; }
    // Everything the printer reported at that look, in words.
    const std::string& printerText() const { return m_printerText; }

    // Whether the spooler may still print the job: it was last seen in the queue, or not seen.
    bool mayStillPrint() const { return m_mayStillPrint; }
    // For a failure the job's status text does not explain, the line for the print log.
    const std::string& failureLog() const { return m_failureLog; }

private:
    JobLookup findByName(JobEntry& job, SpoolerQueue& queue)
    {
        std::vector<JobEntry> jobs;
        if (!CPrinterHelp(m_spooler).GetJobList(m_printer, jobs))
            return JobLookup::Unreadable;
        const JobEntry* found = nullptr;
        for (const JobEntry& each : jobs) {
            if (!each.active)
                continue;
            ++queue.queuedJobs;
            if (!found && each.documentName == m_docName)
                found = &each;
        }
        if (!found)
            return JobLookup::NotFound;
        job = *found;
        return JobLookup::Found;
    }

    const std::string& m_printer;
    const int m_jobId;
    const std::string& m_docName;
    Spooler& m_spooler;
    const Clock& m_clock;
    int64_t m_connectingSince = -1;
    bool m_mayStillPrint = true;
    std::string m_stoppedBy;
    std::string m_printerText;
    std::string m_failureLog;
};

std::string waitingText(int64_t elapsed, const std::string& why)
{
    std::string text = "等待打印结果," + std::to_string(elapsed) + "秒";
    if (!why.empty())
        text += "," + why;
    return text;
}

}  // namespace

PrintResult WaitJobResult(const std::string& printer, int jobId, const std::string& docName,
                          Spooler& spooler, const Clock& clock, PrintProgress& progress)
{
    JobWatch watch(printer, jobId, docName, spooler, clock);
    // A failure reported while the spooler still holds the job could turn into a late print, and
    // the shop, told it failed, prints again: the job goes with the failure, and with a stop. The
    // spooler refuses to cancel a job it has finished, so one that completed since the last look
    // is left as it is.
    auto cancel = [&] {
        if (watch.mayStillPrint() && jobId > 0)
            spooler.cancelJob(printer, jobId);
    };

    const int64_t start = clock.Now();
    std::string why;  // why the job waits, as the last look saw it
    // The row counts whole seconds: the waiting text is drawn when its second or its reason
    // changes, not at every look, and "处理中:…" when the row shows something else.
    std::string waitingDrawn;  // the waiting text drawn last
    std::string drawn;         // the row's text as drawn last
    std::string printerShown;  // the printer's conditions as last passed on
    int pauseMs = kFirstPollMs;
    auto draw = [&](const std::string& stage) {
        drawn = stage;
        progress.SetStage(stage);
        progress.Refresh();
    };
    for (;;) {
        const int64_t elapsed = clock.Now() - start;
        Sighting seen;
        if (elapsed > kWaitLimitSeconds) {
            // The last look was a moment ago. A job that completed since has printed, and a shop
            // told otherwise prints it twice: look once more before giving up.
            seen = watch.look();
            if (seen.kind != Sighting::Printed && seen.kind != Sighting::Failed) {
                // A printer that stopped the job all along failed it for that reason, which the
                // clerk and the phone then read ("失败,打印机缺纸") instead of a bare time-out.
                const std::string stoppedBy = watch.stoppedBy();
                if (!stoppedBy.empty())
                    progress.SetStage("失败", stoppedBy);
                else
                    progress.SetStage("结束", "获取打印结果超时");
                cancel();
                return {0, stoppedBy.empty() ? "获取打印结果超时" : stoppedBy, jobId};
            }
        } else {
            const std::string waiting = waitingText(elapsed, why);
            if (waiting != waitingDrawn) {
                waitingDrawn = waiting;
                draw(waiting);
            }
            const bool stopped = !progress.SleepOrStop(pauseMs);
            pauseMs = std::min(kLongestPollMs, pauseMs + pauseMs / 2);
            if (stopped) {
                // Nobody will watch or report the job after a stop: it must not print unseen.
                cancel();
                return {0, {}, jobId};
            }
            seen = watch.look();
        }
        if (watch.printerText() != printerShown) {
            printerShown = watch.printerText();
            progress.PrinterConditions(printerShown);
        }

        if (seen.kind == Sighting::Printing || seen.kind == Sighting::Printed)
            progress.PrinterTookJob();
        switch (seen.kind) {
            case Sighting::Waiting:
                why = seen.text;
                break;
            case Sighting::Printing:
                why.clear();
                if (drawn != "处理中:" + seen.text)
                    draw("处理中:" + seen.text);
                break;
            case Sighting::Failed:
                progress.SetStage("失败", seen.text);
                cancel();
                progress.Refresh();
                return {1, seen.text, jobId, watch.failureLog()};
            case Sighting::Printed:
                progress.SetStage("打印完成");
                progress.Refresh();
                return {1, {}, jobId};
        }
    }
}
