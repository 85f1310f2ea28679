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
        {"held", State::Held, false, false, "失败,已暂停", true},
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
    EXPECT_EQ(m_progress.infos, (std::vector<std::string>{"等待打印结果,0秒", "处理中:正在打印",
                                                          "等待打印结果,0秒", "打印完成"}));
}

TEST_F(JobWaitTest, TimeLimitIs180Seconds)
{
    jobs() = {{17, "2_Order", State::Pending}};
    m_spooler.onJobs = [this](int poll) { m_clock.Set(kStart + (poll == 1 ? 180 : 181)); };
    EXPECT_EQ(wait(), 0);
    EXPECT_EQ(m_spooler.jobPolls, 2);
    // 180 seconds still polls; the time-out itself is left for the caller to show.
    const std::vector<std::string> infos = m_progress.infos;
    EXPECT_EQ(infos.back(), "等待打印结果,180秒");
    EXPECT_EQ(task().stage, "结束");
    EXPECT_EQ(task().detail, "获取打印结果超时");
    EXPECT_EQ(m_spooler.canceledJobs, std::vector<int>{17});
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
        PrintResult PrintPdf(const CPrintTask& task, const std::string& printer,
                             PrintProgress& progress) override
        {
            if (failPrint)
                return FakeTaskSteps::PrintPdf(task, printer, progress);
            return {1, {}, 17};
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
