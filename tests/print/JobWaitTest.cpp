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
#include "support/RecordingTaskHost.h"

namespace {

using State = SpoolerJob::State;
constexpr char kPrinter[] = "Office";
constexpr int64_t kStart = 1700000000;

class JobWaitTest : public ::testing::Test {
protected:
    JobWaitTest() : m_worker("key", kPrinter, m_host, m_steps)
    {
        m_spooler.printers[kPrinter];
        task().daySeq = 2;
        task().title = "Order";
        m_worker.SetJobId(17);
    }

    CPrintTask& task() { return m_worker.CurrentTask(); }
    std::vector<SpoolerJob>& jobs() { return m_spooler.printers[kPrinter].jobs; }
    int wait() { return WaitJobResult(m_worker, m_spooler, m_clock); }

    RecordingTaskHost m_host;
    FakeTaskSteps m_steps;
    CTaskThread m_worker;
    FakeSpooler m_spooler;
    FakeClock m_clock{kStart};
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
    EXPECT_EQ(m_host.infos(),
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
    m_worker.SetJobId(0);
    // A finished job of the same name is history, not this task's job.
    m_spooler.onJobs = [this](int poll) {
        jobs() = {{5, "2_Order", State::Aborted}};
        if (poll == 1)
            jobs().push_back({9, "2_Order", State::Processing});
    };
    EXPECT_EQ(wait(), 1);
    EXPECT_EQ(m_host.infos(), (std::vector<std::string>{"等待打印结果,0秒", "处理中:正在打印",
                                                        "等待打印结果,0秒", "打印完成"}));
}

TEST_F(JobWaitTest, TimeLimitIs180Seconds)
{
    jobs() = {{17, "2_Order", State::Pending}};
    m_spooler.onJobs = [this](int poll) { m_clock.Set(kStart + (poll == 1 ? 180 : 181)); };
    EXPECT_EQ(wait(), 0);
    EXPECT_EQ(m_spooler.jobPolls, 2);
    // 180 seconds still polls; the time-out itself is left for the caller to show.
    const std::vector<std::string> infos = m_host.infos();
    EXPECT_EQ(infos.back(), "等待打印结果,180秒");
    EXPECT_EQ(task().stage, "结束");
    EXPECT_EQ(task().detail, "获取打印结果超时");
    EXPECT_EQ(m_spooler.canceledJobs, std::vector<int>{17});
}

TEST_F(JobWaitTest, EndsAtOnceOnAnEarlierFailure)
{
    task().stage = "失败";
    task().detail = "文件解析失败";
    EXPECT_EQ(wait(), 0);
    EXPECT_EQ(task().InfoText(), "失败,文件解析失败");
    EXPECT_EQ(m_spooler.jobPolls, 0);
    EXPECT_TRUE(m_host.infos().empty());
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

// A stop reaches a worker sleeping between polls within about a second.
TEST(JobWaitStopTest, StopEndsTheWaitPromptly)
{
    class WaitingSteps : public FakeTaskSteps {
    public:
        int PrintPdf(CTaskThread& worker) override
        {
            worker.SetJobId(17);
            return 1;
        }
        int WaitJobResult(CTaskThread& worker) override
        {
            result = ::WaitJobResult(worker, spooler, Clock::System());
            return result;
        }
        FakeSpooler spooler;
        std::atomic<int> result{-1};
    } steps;
    steps.spooler.printers[kPrinter].jobs = {{17, "1_t", State::Processing}};
    RecordingTaskHost host;
    CTaskThread worker("key", kPrinter, host, steps);
    CPrintTask task;
    task.contentType = "url/pdf";
    task.content = "http://127.0.0.1/doc.pdf";
    task.daySeq = 1;
    task.title = "t";
    worker.AddTask(task);
    worker.Start();

    auto polling = [&] {
        const std::vector<std::string> infos = host.infos();
        return std::count(infos.begin(), infos.end(), "处理中:正在打印") >= 1;
    };
    for (int i = 0; i < 200 && !polling(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(polling());

    const auto before = std::chrono::steady_clock::now();
    worker.Stop();
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_EQ(steps.result.load(), 0);
    EXPECT_LT(took,
              std::chrono::seconds(3));  // one pause of 1 s at most, with room for a slow machine
}

}  // namespace
