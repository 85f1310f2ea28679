// The job wait against a spooler in memory and a clock the test moves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "print/CTaskThread.h"
#include "print/JobWait.h"
#include "support/FakeClock.h"
#include "support/FakeSpooler.h"
#include "support/FakeTaskSteps.h"
#include "support/RecordingProgress.h"
#include "support/RecordingTaskHost.h"

namespace {

using State = SpoolerJob::State;
constexpr char kPrinter[] = "Office";
constexpr int64_t kStart = 1700000000;

class JobWaitTest : public ::testing::Test {
protected:
    JobWaitTest()
    {
        m_spooler.printers[kPrinter];
        task().daySeq = 2;
        task().title = "Order";
    }

    CPrintTask& task() { return m_progress.task; }
    std::vector<SpoolerJob>& jobs() { return m_spooler.printers[kPrinter].jobs; }
    int wait()
    {
        return WaitJobResult(kPrinter, m_jobId, task().DocName(), m_spooler, m_clock, m_progress)
            .success;
    }

    FakeSpooler m_spooler;
    FakeClock m_clock{kStart};
    RecordingProgress m_progress{m_clock};
    int m_jobId = 17;
};

// The job's outcome, and whether the job goes with a failure: one the spooler still holds could
// print later, after the shop was told it failed.
TEST_F(JobWaitTest, OwnJobsStateDecides)
{
    struct Case {
        const char* name;
        State state;
        bool offline, paperOut;
        const char* info;
        bool cancelled;
    } cases[] = {
        {"completed", State::Completed, false, false, "打印完成", false},
        // Held jobs are waited for (WaitsForWhatTheSpoolerWillPrint).
        {"cancelled", State::Canceled, false, false, "失败,已删除", false},
        {"aborted", State::Aborted, false, false, "失败,错误", false},
        {"paper out", State::Aborted, false, true, "失败,错误 - 缺纸", false},
        {"stopped offline", State::Stopped, true, false, "失败,错误 - 离线", true},
        {"processing, printer unreachable", State::Processing, true, false, "失败,离线", true},
        {"pending, printer unreachable", State::Pending, true, false, "失败,离线", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        task().stage.clear();
        task().detail.clear();
        m_spooler.canceledJobs.clear();
        // Another job, finished earlier under the same name, and the task's own.
        jobs() = {{5, "2_Order", State::Completed},
                  {17, "2_Order", c.state, c.offline, c.paperOut}};
        EXPECT_EQ(wait(), 1);
        EXPECT_EQ(task().InfoText(), c.info);
        EXPECT_EQ(m_spooler.canceledJobs, c.cancelled ? std::vector<int>{17} : std::vector<int>{});
    }
    // Asked for by its id, never by reading the queue's whole history.
    EXPECT_EQ(m_spooler.jobListReads, 0);
}

// CUPS aborts a job whose document has not arrived within its MultipleOperationTimeout before the
// job ever starts (time-at-processing stays without a value, job-state-reasons says only
// processing-to-stop-point): the scheduler's doing, not the printer's. A job the printer failed
// was started first.
TEST_F(JobWaitTest, AbortedBeforeItStartedIsTheSchedulersTimeOut)
{
    struct Case {
        const char* name;
        State state;
        bool neverStarted;
        const char* info;
    } cases[] = {
        {"aborted unstarted", State::Aborted, true, "失败,打印系统等待文档超时"},
        {"aborted by the printer", State::Aborted, false, "失败,错误"},
        {"cancelled unstarted", State::Canceled, true, "失败,已删除"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpoolerJob job{17, "2_Order", c.state};
        job.neverStarted = c.neverStarted;
        job.stateReasons = {"processing-to-stop-point"};
        jobs() = {job};
        const PrintResult result =
            WaitJobResult(kPrinter, m_jobId, task().DocName(), m_spooler, m_clock, m_progress);
        EXPECT_EQ(result.success, 1);
        EXPECT_EQ(task().InfoText(), c.info);
        EXPECT_TRUE(m_spooler.canceledJobs.empty());
        if (c.neverStarted && c.state == State::Aborted) {
            // The log names the job, its queue and the scheduler's own reasons.
            EXPECT_NE(result.log.find("job 17 on queue \"Office\""), std::string::npos);
            EXPECT_NE(result.log.find("processing-to-stop-point"), std::string::npos);
            EXPECT_NE(result.log.find("multiple-operation-time-out"), std::string::npos);
        }
    }
}

// While the spooler keeps trying to reach the printer the job prints; after 10 seconds of it the
// printer counts as offline.
TEST_F(JobWaitTest, LastingConnectingIsOffline)
{
    m_spooler.onJobs = [this](int poll) {
        SpoolerJob job{17, "2_Order", State::Processing};
        job.connecting = poll != 2;  // a moment of contact starts the count again
        jobs() = {job};
        m_clock.Set(kStart + 3 * poll);
    };
    EXPECT_EQ(wait(), 1);
    EXPECT_EQ(task().InfoText(), "失败,离线");
    // Connecting from 9 s (poll 3) on: offline at 21 s (poll 7), not before.
    EXPECT_EQ(m_spooler.jobPolls, 7);
    EXPECT_EQ(m_spooler.canceledJobs, std::vector<int>{17});
}

TEST_F(JobWaitTest, PollsWhileTheJobWaitsOrPrints)
{
    // Queued without status, then processing, then completed.
    m_spooler.onJobs = [this](int poll) {
        const State state = poll == 1   ? State::Pending
                            : poll == 2 ? State::Processing
                                        : State::Completed;
        jobs() = {{17, "2_Order", state}};
        m_clock.Set(kStart + poll);
    };
    EXPECT_EQ(wait(), 1);
    EXPECT_EQ(m_progress.infos,
              (std::vector<std::string>{"等待打印结果,0秒", "等待打印结果,1秒", "处理中:正在打印",
                                        "等待打印结果,2秒", "打印完成"}));
}

TEST_F(JobWaitTest, VanishedJobCountsAsPrintedOnlyWhenTheQueueIsEmpty)
{
    EXPECT_EQ(wait(), 1);
    EXPECT_EQ(task().InfoText(), "打印完成");

    // Another application's job keeps the queue busy: no outcome until the time-out.
    task().stage.clear();
    jobs() = {{30, "someone else", State::Processing}, {5, "2_Order", State::Canceled}};
    m_spooler.onJobs = [this](int) { m_clock.Advance(60); };
    EXPECT_EQ(wait(), 0);
    EXPECT_EQ(task().InfoText(), "结束,获取打印结果超时");
}

TEST_F(JobWaitTest, WithoutJobIdTheQueuedJobOfTheNameIsFollowed)
{
    m_jobId = 0;
    // A finished job of the same name is history, not this task's job.
    m_spooler.onJobs = [this](int poll) {
        jobs() = {{5, "2_Order", State::Aborted}};
        if (poll == 1)
            jobs().push_back({9, "2_Order", State::Processing});
    };
    EXPECT_EQ(wait(), 1);
    // Both looks within the first second: the waiting text is not drawn again.
    EXPECT_EQ(m_progress.infos,
              (std::vector<std::string>{"等待打印结果,0秒", "处理中:正在打印", "打印完成"}));
}

TEST_F(JobWaitTest, TimeLimitIs180Seconds)
{
    jobs() = {{17, "2_Order", State::Pending}};
    m_spooler.onJobs = [this](int poll) { m_clock.Set(kStart + (poll == 1 ? 180 : 181)); };
    EXPECT_EQ(wait(), 0);
    // Polls at 0 and 180 seconds, and the look that comes before the time-out at 181.
    EXPECT_EQ(m_spooler.jobPolls, 3);
    // 180 seconds still polls; the time-out itself is left for the caller to show.
    const std::vector<std::string> infos = m_progress.infos;
    EXPECT_EQ(infos.back(), "等待打印结果,180秒");
    EXPECT_EQ(task().stage, "结束");
    EXPECT_EQ(task().detail, "获取打印结果超时");
    EXPECT_EQ(m_spooler.canceledJobs, std::vector<int>{17});
}

// What the spooler will still print is waited for, the waiting text saying why: a held job, a
// paused queue, a scheduler that cannot be asked (restarting, say). A completed job is printed
// whatever came before, also when it completes in the last second before the time limit; only
// a job that has not is cancelled when the wait gives up. Looks come four a second, the row
// showing whole seconds: a look that changes neither the second nor the reason draws nothing.
TEST_F(JobWaitTest, WaitsForWhatTheSpoolerWillPrint)
{
    // The task's job (SignIn: held for authentication), no such job with nothing else queued
    // (Gone) or with another job queued, or the scheduler down.
    enum Answer { Job, SignIn, Gone, GoneBehindAnother, Down };
    enum Queue { Running, Paused, Rejecting };
    struct Poll {
        int64_t at;  // seconds since the start at which the spooler answers
        Answer answer;
        State state;
        Queue queue;
        bool stop;  // the worker is stopped after this answer
    };
    struct Case {
        const char* name;
        std::vector<Poll> polls;
        std::vector<std::string> infos;  // every row drawn
        const char* info;                // the task's texts at the end
        int success;
        bool cancelled;
    } cases[] = {
        {"completed after a scheduler error",
         {{1, Down, {}, Running, false}, {2, Job, State::Completed, Running, false}},
         {"等待打印结果,0秒", "等待打印结果,1秒,无法获取打印状态", "打印完成"},
         "打印完成",
         1,
         false},
        {"held, then held for authentication, then completed",
         {{1, Job, State::Held, Running, false},
          {2, SignIn, State::Held, Running, false},
          {3, Job, State::Processing, Running, false},
          {4, Job, State::Completed, Running, false}},
         {"等待打印结果,0秒", "等待打印结果,1秒,任务已暂停", "等待打印结果,2秒,需要身份验证",
          "处理中:正在打印", "等待打印结果,3秒", "打印完成"},
         "打印完成",
         1,
         false},
        {"paused, then resumed within the wait",
         {{1, Job, State::Pending, Paused, false},
          {60, Job, State::Pending, Paused, false},
          {61, Job, State::Processing, Running, false},
          {62, Job, State::Completed, Paused, false}},  // and paused again once it printed
         {"等待打印结果,0秒", "等待打印结果,1秒,打印机已暂停", "等待打印结果,60秒,打印机已暂停",
          "处理中:正在打印", "等待打印结果,61秒", "打印完成"},
         "打印完成",
         1,
         false},
        {"a queue that takes no new jobs counts as paused",
         {{1, Job, State::Pending, Rejecting, false}, {2, Job, State::Completed, Rejecting, false}},
         {"等待打印结果,0秒", "等待打印结果,1秒,打印机已暂停", "打印完成"},
         "打印完成",
         1,
         false},
        {"gone while another job waits in the paused queue, then the queue empties",
         {{1, GoneBehindAnother, {}, Paused, false}, {2, Gone, {}, Running, false}},
         {"等待打印结果,0秒", "等待打印结果,1秒,打印机已暂停", "打印完成"},
         "打印完成",
         1,
         false},
        {"completed right at the time limit",
         {{180, Job, State::Pending, Running, false},
          {181, Job, State::Pending, Running, false},
          {181, Job, State::Completed, Running, false}},
         {"等待打印结果,0秒", "等待打印结果,180秒", "打印完成"},
         "打印完成",
         1,
         false},
        {"aborted right at the time limit",
         {{180, Job, State::Pending, Running, false},
          {181, Job, State::Pending, Running, false},
          {181, Job, State::Aborted, Running, false}},
         {"等待打印结果,0秒", "等待打印结果,180秒", "失败,错误"},
         "失败,错误",
         1,
         false},
        {"paused through the time limit: the pause is why it failed",
         {{90, Job, State::Pending, Paused, false},
          {181, Job, State::Pending, Paused, false},
          {181, Job, State::Pending, Paused, false}},
         {"等待打印结果,0秒", "等待打印结果,90秒,打印机已暂停"},
         "失败,打印机已暂停",
         0,
         true},
        {"held through the time limit",
         {{90, Job, State::Held, Running, false},
          {181, Job, State::Held, Running, false},
          {181, Job, State::Held, Running, false}},
         {"等待打印结果,0秒", "等待打印结果,90秒,任务已暂停"},
         "结束,获取打印结果超时",
         0,
         true},
        {"scheduler down through the time limit",
         {{90, Down, {}, Running, false},
          {181, Down, {}, Running, false},
          {181, Down, {}, Running, false}},
         {"等待打印结果,0秒", "等待打印结果,90秒,无法获取打印状态"},
         "结束,获取打印结果超时",
         0,
         true},
        {"several looks a second",
         {{0, Job, State::Pending, Running, false},
          {0, Job, State::Pending, Running, false},
          {0, Job, State::Processing, Running, false},
          {0, Job, State::Processing, Running, false},
          {1, Job, State::Processing, Running, false},
          {1, Job, State::Held, Running, false},
          {1, Job, State::Completed, Running, false}},
         {"等待打印结果,0秒", "处理中:正在打印", "等待打印结果,1秒", "等待打印结果,1秒,任务已暂停",
          "打印完成"},
         "打印完成",
         1,
         false},
        {"stopped while the queue is paused",
         {{1, Job, State::Pending, Paused, true}},
         {"等待打印结果,0秒", "等待打印结果,1秒,打印机已暂停"},
         "等待打印结果,1秒,打印机已暂停",
         0,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_progress.infos.clear();
        m_progress.stop.Reset();
        m_spooler.canceledJobs.clear();
        m_spooler.jobPolls = 0;
        m_clock.Set(kStart);
        const int sleepsBefore = m_clock.Sleeps();
        m_spooler.onJobs = [&](int poll) {
            if (poll > static_cast<int>(c.polls.size())) {
                ADD_FAILURE() << "poll " << poll << " beyond the script";
                m_spooler.failJobs = true;
                m_clock.Set(kStart + 1000);
                return;
            }
            const Poll& p = c.polls[poll - 1];
            m_clock.Set(kStart + p.at);
            m_spooler.failJobs = p.answer == Down;
            auto& printer = m_spooler.printers[kPrinter];
            printer.stopped = p.queue == Paused;
            printer.acceptingJobs = p.queue != Rejecting;
            // An earlier job under the same name, and the task's own.
            printer.jobs = {{5, "2_Order", State::Completed}};
            if (p.answer == GoneBehindAnother)
                printer.jobs.push_back({30, "someone else", State::Pending});
            if (p.answer == Job || p.answer == SignIn)
                printer.jobs.push_back(
                    {17, "2_Order", p.state, false, false, false, p.answer == SignIn});
            if (p.stop)
                m_progress.stop.Stop();
        };
        EXPECT_EQ(wait(), c.success);
        EXPECT_EQ(m_progress.infos, c.infos);
        EXPECT_EQ(task().InfoText(), c.info);
        EXPECT_EQ(m_spooler.jobPolls, static_cast<int>(c.polls.size()));
        EXPECT_EQ(m_spooler.canceledJobs, c.cancelled ? std::vector<int>{17} : std::vector<int>{});
        // Every look but the one after the time limit follows a wait a stop ends; a stop ends the
        // wait after the last look.
        const bool pastLimit = c.polls.back().at > 180;
        const bool stopped = c.polls.back().stop;
        EXPECT_EQ(m_clock.Sleeps() - sleepsBefore,
                  static_cast<int>(c.polls.size()) - (pastLimit ? 1 : 0) + (stopped ? 1 : 0));
    }
}

// What the printer says of itself while its job prints: a condition that stops it is why the job
// waits, in words, and the job goes on once it is cleared; one still there when the time is up is
// why the task failed. Conditions that do not stop it ride along with the printing text. Every
// change reaches the worker for the printer list.
TEST_F(JobWaitTest, PrinterConditionsAreShownInWords)
{
    struct Poll {
        int64_t at;
        State state;
        std::vector<std::string> reasons;
    };
    struct Case {
        const char* name;
        std::vector<Poll> polls;
        std::vector<std::string> infos;
        const char* info;
        std::vector<std::string> conditions;  // as passed on, in order
        bool cancelled;
    } cases[] = {
        {"out of paper, then filled within the wait",
         {{1, State::Processing, {}},
          {12, State::Processing, {"media-empty-error"}},
          {20, State::Processing, {"media-empty-error"}},
          {21, State::Processing, {}},
          {22, State::Completed, {}}},
         {"等待打印结果,0秒", "处理中:正在打印", "等待打印结果,1秒", "等待打印结果,12秒,打印机缺纸",
          "等待打印结果,20秒,打印机缺纸", "处理中:正在打印", "等待打印结果,21秒", "打印完成"},
         "打印完成",
         {"打印机缺纸", ""},
         false},
        {"jammed with its cover open until the time is up",
         {{5, State::Processing, {"media-jam-error", "cover-open"}},
          {181, State::Processing, {"media-jam-error", "cover-open"}},
          {181, State::Processing, {"cover-open", "media-jam-error"}}},
         {"等待打印结果,0秒", "等待打印结果,5秒,打印机卡纸、打印机盖板打开"},
         "失败,打印机卡纸、打印机盖板打开",
         {"打印机卡纸、打印机盖板打开"},
         true},
        {"toner low prints on; a warning of paper does not stop it",
         {{1, State::Processing, {"toner-low-warning", "media-empty-warning"}},
          {2, State::Completed, {"toner-low-warning"}}},
         {"等待打印结果,0秒", "处理中:正在打印,打印机缺纸、墨粉不足", "等待打印结果,1秒",
          "打印完成"},
         "打印完成",
         {"打印机缺纸、墨粉不足", "墨粉不足"},
         false},
        {"waiting behind another job on a printer without toner",
         {{1, State::Pending, {"toner-empty-error"}}, {2, State::Completed, {}}},
         {"等待打印结果,0秒", "等待打印结果,1秒,墨粉用完", "打印完成"},
         "打印完成",
         {"墨粉用完", ""},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_progress.infos.clear();
        m_progress.conditions.clear();
        m_spooler.canceledJobs.clear();
        m_spooler.jobPolls = 0;
        m_clock.Set(kStart);
        m_spooler.onJobs = [&](int poll) {
            const Poll& p = c.polls.at(poll - 1);
            m_clock.Set(kStart + p.at);
            m_spooler.printers[kPrinter].reasons = p.reasons;
            jobs() = {{17, "2_Order", p.state}};
        };
        wait();
        EXPECT_EQ(m_progress.infos, c.infos);
        EXPECT_EQ(task().InfoText(), c.info);
        EXPECT_EQ(m_progress.conditions, c.conditions);
        EXPECT_EQ(m_spooler.jobPolls, static_cast<int>(c.polls.size()));
        EXPECT_EQ(m_spooler.canceledJobs, c.cancelled ? std::vector<int>{17} : std::vector<int>{});
    }
}

// Time as the waits pass it: each wait takes the time it asks for, at once, and the clock shows the
// whole seconds waited so far.
class WaitingClock : public Clock {
public:
    int64_t Now() const override { return kStart + m_waitedMs / 1000; }
    int SleepOrStop(int ms, StopSignal& stop) const override
    {
        if (stop.Stopped())
            return 0;
        m_waitedMs += ms;
        return 1;
    }
    int64_t WaitedMs() const { return m_waitedMs; }

private:
    mutable std::atomic<int64_t> m_waitedMs{0};
};

// The job is looked at soon and then ever less often, down to four looks a second (pauses of 40,
// 60, 90, 135 and 202 ms, then a quarter second), so a short job's outcome shows within hundredths
// of a second and a long one's within a quarter second; the row still counts whole seconds, each
// drawn once, up to the 180-second limit.
TEST(JobWaitPollTest, LooksSoonThenFourTimesASecondAndCountsWholeSeconds)
{
    struct Case {
        const char* name;
        int64_t completedAtMs;  // when the spooler completes the job; -1 never
        int looks;
        int64_t waitedMs;  // when the wait ended
        size_t rows;       // waiting rows drawn, 0 seconds on
        const char* info;
    } cases[] = {
        {"completed at once", 0, 1, 40, 1, "打印完成"},
        {"completed after 0.3 seconds", 300, 4, 325, 1, "打印完成"},
        // Five looks to 0.527 seconds, then one every 0.25 seconds.
        {"completed after 2.6 seconds", 2600, 14, 2777, 3, "打印完成"},
        // 727 looks to 181.027 seconds, and one more before giving up.
        {"never completed", -1, 728, 181027, 181, "结束,获取打印结果超时"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WaitingClock clock;
        RecordingProgress progress(clock);
        progress.task.daySeq = 2;
        progress.task.title = "Order";
        FakeSpooler spooler;
        spooler.onJobs = [&](int) {
            const bool done = c.completedAtMs >= 0 && clock.WaitedMs() >= c.completedAtMs;
            spooler.printers[kPrinter].jobs = {
                {17, "2_Order", done ? State::Completed : State::Pending}};
        };
        WaitJobResult(kPrinter, 17, "2_Order", spooler, clock, progress);
        EXPECT_EQ(progress.task.InfoText(), c.info);
        EXPECT_EQ(spooler.jobPolls, c.looks);
        EXPECT_EQ(clock.WaitedMs(), c.waitedMs);
        std::vector<std::string> rows;
        for (size_t second = 0; second < c.rows; ++second)
            rows.push_back("等待打印结果," + std::to_string(second) + "秒");
        std::vector<std::string> waiting = progress.infos;
        if (waiting.back() == "打印完成")
            waiting.pop_back();
        EXPECT_EQ(waiting, rows);
    }
}

TEST_F(JobWaitTest, UnreadableQueueIsNoOutcome)
{
    // A passing failure to read the queue is polled through...
    m_spooler.onJobs = [this](int poll) { m_spooler.failJobs = poll == 1; };
    EXPECT_EQ(wait(), 1);
    EXPECT_EQ(task().InfoText(), "打印完成");
    EXPECT_EQ(m_spooler.jobPolls, 2);

    // ...and one that lasts ends with the time-out, never as printed.
    task().stage.clear();
    m_spooler.onJobs = [this](int) {
        m_spooler.failJobs = true;
        m_clock.Advance(60);
    };
    EXPECT_EQ(wait(), 0);
    EXPECT_EQ(task().InfoText(), "结束,获取打印结果超时");
}

// A stop reaches a worker between polls, and it ends the wait without an outcome and cancels the
// job; before the wait, a failed print leaves nothing to wait for.
TEST(JobWaitStopTest, AStoppedWorkerEndsTheWait)
{
    class WaitingSteps : public FakeTaskSteps {
    public:
        explicit WaitingSteps(const Clock& clock) : m_clock(clock) {}
        PrintOutcome PrintPdf(const CPrintTask& task, const std::string& printer,
                              PrintProgress& progress) override
        {
            if (failPrint)
                return FakeTaskSteps::PrintPdf(task, printer, progress);
            PrintOutcome outcome;
            outcome.success = 1;
            outcome.jobId = 17;
            return outcome;
        }
        PrintResult WaitJobResult(const CPrintTask& task, const std::string& printer, int jobId,
                                  PrintProgress& progress) override
        {
            ++waits;
            const PrintResult r =
                ::WaitJobResult(printer, jobId, task.DocName(), spooler, m_clock, progress);
            result = r.success;
            return r;
        }
        FakeSpooler spooler;
        std::atomic<int> result{-1};
        std::atomic<int> waits{0};
        bool failPrint = false;

    private:
        const Clock& m_clock;
    };
    // Its waits end only on a stop: the worker is found asleep between polls.
    class StopOnlyClock : public FakeClock {
    public:
        int SleepOrStop(int, StopSignal& stop) const override { return stop.WaitFor(600'000); }
    } clock;
    WaitingSteps steps(clock);
    steps.spooler.printers[kPrinter].jobs = {{17, "1_t", State::Processing}};
    RecordingTaskHost host;
    CTaskThread worker("key", kPrinter, host, steps, clock);
    CPrintTask task;
    task.contentType = "url/pdf";
    task.content = "http://127.0.0.1/doc.pdf";
    task.daySeq = 1;
    task.title = "t";
    worker.AddTask(task);
    worker.Start();

    auto shown = [&](const std::string& info) {
        for (int i = 0; i < 400; ++i) {
            const std::vector<std::string> infos = host.infos();
            if (std::count(infos.begin(), infos.end(), info) >= 1)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    ASSERT_TRUE(shown("等待打印结果,0秒"));
    worker.Stop();
    EXPECT_EQ(steps.result.load(), 0);
    EXPECT_EQ(steps.waits.load(), 1);
    // Nobody would watch or report the job any more: it goes with the stop.
    EXPECT_EQ(steps.spooler.canceledJobs, std::vector<int>{17});

    // A print that failed: the worker does not wait for a job.
    steps.failPrint = true;
    steps.printDetail = "文件解析失败";
    CTaskThread failing("key", kPrinter, host, steps, clock);
    failing.AddTask(task);
    failing.Start();
    EXPECT_TRUE(shown("失败,文件解析失败"));
    failing.Stop();
    EXPECT_EQ(steps.waits.load(), 1);
}

}  // namespace
