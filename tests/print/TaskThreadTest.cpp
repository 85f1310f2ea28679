#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "print/CTaskThread.h"
#include "print/PrinterConfig.h"
#include "print/PrinterWorkers.h"
#include "print/TaskHost.h"
#include "support/FakeClock.h"
#include "support/FakeTaskSteps.h"

namespace {

using namespace std::chrono_literals;

// Records what the workers report, as the controller would see it.
class RecordingHost : public TaskHost {
public:
    void UpdateTaskInfo(const CPrintTask& task) override
    {
        std::lock_guard lock(mutex);
        infos[task.id].push_back(task.InfoText());
    }
    void SetPrinterStatus(const std::string& key, const std::string& text) override
    {
        std::lock_guard lock(mutex);
        statuses.push_back(key + ":" + text);
    }
    void MarkTaskFinished(int taskId) override
    {
        {
            std::lock_guard lock(mutex);
            finished.push_back(taskId);
        }
        changed.notify_all();
    }
    int PublishPrintResult(const std::string& key, const CPrintTask& task) override
    {
        std::lock_guard lock(mutex);
        results.push_back(key + ":" + (task.detail.empty() ? "0" : "-1") + ":" + task.InfoText());
        return 1;
    }
    void RecordJob(const CPrintTask& task, int jobId) override
    {
        std::lock_guard lock(mutex);
        jobs.push_back(task.orderId + ":" + std::to_string(jobId));
    }
    std::string RecordDayFolder(int64_t) override { return "/records/day"; }

    bool WaitFinished(size_t count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [&] { return finished.size() >= count; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::map<int, std::vector<std::string>> infos;
    std::vector<std::string> statuses;
    std::vector<int> finished;
    std::vector<std::string> results;
    std::vector<std::string> jobs;
};

CPrintTask pdfTask(const std::string& title, const std::string& url = "http://docs/a.pdf")
{
    CPrintTask task = CPrintTask::NewOrderTask();
    task.title = title;
    task.orderId = "order-" + title;
    task.contentType = "url/pdf";
    task.content = url;
    return task;
}

}  // namespace

TEST(CPrintTask, TextsAndIds)
{
    CPrintTask task;
    task.daySeq = 3;
    task.title = "Invoice";
    EXPECT_EQ(task.DocName(), "3_Invoice");
    task.stage = "打印完成";
    EXPECT_EQ(task.InfoText(), "打印完成");
    task.stage = "失败";
    task.detail = "文件解析失败";
    EXPECT_EQ(task.InfoText(), "失败,文件解析失败");

    const CPrintTask copy = task;
    EXPECT_EQ(copy.id, task.id);
    // A holder takes no id: the next task's follows at once.
    const CPrintTask holder{CPrintTask::Unnumbered{}};
    EXPECT_EQ(holder.id, 0);
    const CPrintTask next;
    EXPECT_EQ(next.id, task.id + 1);
}

TEST(CPrintTask, DaySequenceFollowsTheDayOfTheMonth)
{
    FakeClock clock(LocalEpoch(2024, 5, 7, 9, 0, 0));
    const int first = CPrintTask::NewOrderTask(clock).daySeq;
    clock.Advance(3600);
    EXPECT_EQ(CPrintTask::NewOrderTask(clock).daySeq, first + 1);
    clock.Set(LocalEpoch(2024, 5, 7, 23, 59, 59));
    EXPECT_EQ(CPrintTask::NewOrderTask(clock).daySeq, first + 2);
    clock.Set(LocalEpoch(2024, 5, 8, 0, 0, 1));  // the first order after midnight
    EXPECT_EQ(CPrintTask::NewOrderTask(clock).daySeq, 1);
    clock.Set(LocalEpoch(2024, 6, 8, 10, 0, 0));  // a month later, same day of the month
    EXPECT_EQ(CPrintTask::NewOrderTask(clock).daySeq, 2);
}

TEST(TaskQueue, StopWinsOverPendingTasks)
{
    TaskQueue queue;
    CPrintTask out;
    queue.Push(pdfTask("a"));
    queue.Push(pdfTask("b"));
    ASSERT_EQ(queue.Pop(out), 1);
    EXPECT_EQ(out.title, "a");
    queue.SignalStop();
    EXPECT_EQ(queue.Pop(out), 0);
    EXPECT_EQ(queue.Pop(out), 0);  // the stop stays signalled
    EXPECT_EQ(queue.Count(), 1);
}

class WorkerTest : public testing::Test {
protected:
    RecordingHost host;
    FakeTaskSteps steps;
};

TEST_F(WorkerTest, RunsTasksOfOnePrinterInArrivalOrder)
{
    CTaskThread worker("key-1", "Queue", host, steps);
    ASSERT_EQ(worker.StartIfIdle(), 1);
    EXPECT_EQ(worker.StartIfIdle(), 0);
    const CPrintTask a = pdfTask("a"), b = pdfTask("b"), c = pdfTask("c");
    for (const CPrintTask* task : {&a, &b, &c})
        worker.AddTask(*task);
    ASSERT_TRUE(host.WaitFinished(3));

    std::lock_guard lock(host.mutex);
    EXPECT_EQ(host.finished, (std::vector<int>{a.id, b.id, c.id}));
    EXPECT_EQ(steps.downloads,
              (std::vector<std::string>{a.DocName() + "_order-a", b.DocName() + "_order-b",
                                        c.DocName() + "_order-c"}));
    EXPECT_EQ(steps.folders[0], "/records/day");
    EXPECT_EQ(host.infos[a.id], (std::vector<std::string>{"处理中", "文件下载中...", "文件下载完成",
                                                          "打印数据已发送到设备",
                                                          "打印数据已发送到设备", "打印完成"}));
    EXPECT_EQ(host.statuses.front(), "key-1:" + a.DocName() + ",正在处理...");
    EXPECT_EQ(host.statuses[1], "key-1:" + a.DocName() + ",处理完成");
    EXPECT_EQ(host.results[0], "key-1:0:打印完成");
    EXPECT_EQ(host.results.size(), 3u);
}

// Whatever step fails, the phone hears of it: an order without a result stays pending there.
TEST_F(WorkerTest, FailuresSetTheirTextsAndAreReported)
{
    struct Case {
        std::string contentType;
        std::string url;
        std::string printDetail;
        std::string info;
        std::string result;
    } cases[] = {
        {"URL/PDF", "http://docs/a.pdf", "", "失败,文档格式不支持", "k:-1:失败,文档格式不支持"},
        {"url/pdf", "http://docs/fail.pdf", "", "失败,文件下载失败", "k:-1:失败,文件下载失败"},
        {"url/pdf", "http://docs/a.pdf", "文件解析失败", "失败,文件解析失败",
         "k:-1:失败,文件解析失败"},
    };
    for (const Case& c : cases) {
        RecordingHost caseHost;
        FakeTaskSteps caseSteps;
        caseSteps.printDetail = c.printDetail;
        CTaskThread worker("k", "Queue", caseHost, caseSteps);
        worker.StartIfIdle();
        CPrintTask task = pdfTask("t", c.url);
        task.contentType = c.contentType;
        worker.AddTask(task);
        ASSERT_TRUE(caseHost.WaitFinished(1));
        std::lock_guard lock(caseHost.mutex);
        EXPECT_EQ(caseHost.infos[task.id].back(), c.info) << c.contentType << " " << c.url;
        EXPECT_EQ(caseHost.results, std::vector<std::string>{c.result});
    }
}

TEST_F(WorkerTest, TasksOfTwoPrintersRunAtTheSameTime)
{
    steps.holdDownloads = true;
    CTaskThread first("k1", "Q1", host, steps);
    CTaskThread second("k2", "Q2", host, steps);
    first.StartIfIdle();
    second.StartIfIdle();
    first.AddTask(pdfTask("x"));
    second.AddTask(pdfTask("y"));
    // Both downloads are under way while neither has finished.
    EXPECT_TRUE(steps.WaitStarted(2));
    steps.Release();
    EXPECT_TRUE(host.WaitFinished(2));
}

// An idle worker waits on its queue, which the stop wakes: Stop() returns and the worker ends.
TEST_F(WorkerTest, StoppingAnIdleWorkerEndsIt)
{
    HeldClock clock;
    CTaskThread worker("k", "Q", host, steps, clock);
    worker.StartIfIdle();
    worker.Stop();
    EXPECT_FALSE(worker.IsRunning());
}

// A stop ends the download under way; the task is left without a result, so that the next start
// takes it up again, and the queued ones are dropped (the journal keeps them too).
TEST_F(WorkerTest, StoppingABusyWorkerLeavesItsTaskOpenAndDropsTheQueue)
{
    steps.holdDownloads = true;
    CTaskThread worker("k", "Q", host, steps);
    worker.StartIfIdle();
    worker.AddTask(pdfTask("busy"));
    worker.AddTask(pdfTask("queued-1"));
    worker.AddTask(pdfTask("queued-2"));
    ASSERT_TRUE(steps.WaitStarted(1));
    worker.Stop();

    std::lock_guard lock(host.mutex);
    EXPECT_TRUE(host.finished.empty());
    EXPECT_TRUE(host.results.empty());
    EXPECT_EQ(steps.downloads.size(), 1u);
}

// The job wait sleeps between its looks on the worker's clock: the stop ends the sleep, or the
// held clock would keep it for good.
TEST_F(WorkerTest, StopDuringTheJobWaitEndsItsSleep)
{
    steps.waitForStop = true;
    HeldClock clock;
    CTaskThread worker("k", "Q", host, steps, clock);
    worker.StartIfIdle();
    worker.AddTask(pdfTask("wait"));
    ASSERT_TRUE(clock.WaitForWaiter());
    worker.Stop();
    std::lock_guard lock(host.mutex);
    EXPECT_TRUE(host.results.empty());
}

TEST_F(WorkerTest, StopRightAfterStartIsNeverMissed)
{
    for (int i = 0; i < 200; ++i) {
        CTaskThread worker("k", "Q", host, steps);
        worker.StartIfIdle();
        worker.Stop();
        EXPECT_FALSE(worker.IsRunning());
    }
}

TEST_F(WorkerTest, NeverStartedWorkerIsDestroyedWithoutWaiting)
{
    auto worker = std::make_unique<CTaskThread>("k", "Q", host, steps);
    worker->AddTask(pdfTask("never"));
    worker.reset();
    std::lock_guard lock(host.mutex);
    EXPECT_TRUE(host.finished.empty());
}

TEST_F(WorkerTest, PrinterWorkersMakeOneWorkerPerKeyOnFirstTask)
{
    PrinterConfig printer;
    printer.key = "k";
    printer.localName = "Q";
    const PrinterConfig later;
    EXPECT_GT(later.id, printer.id);

    PrinterWorkers workers(host, steps);
    EXPECT_FALSE(workers.HasThread("k"));
    EXPECT_EQ(workers.AddTask(printer, pdfTask("first")), 1);
    // A copy of the record is the same printer: its tasks go to the same worker, in order.
    const PrinterConfig copy = printer;
    EXPECT_EQ(workers.AddTask(copy, pdfTask("second")), 1);
    EXPECT_TRUE(host.WaitFinished(2));
    EXPECT_EQ(workers.TakeAll().size(), 1u);
    EXPECT_FALSE(workers.HasThread("k"));
    EXPECT_FALSE(workers.RetireThread("k"));
}

// Whoever removes a printer (a command of the service, the window) must not wait for a download
// to notice the stop: the worker is asked to stop and reaped once it has ended.
TEST_F(WorkerTest, RetiringABusyWorkerReturnsAtOnceAndTheWorkerEndsOnItsOwn)
{
    PrinterConfig printer;
    printer.key = "k";
    PrinterWorkers workers(host, steps);
    steps.holdDownloads = true;
    steps.holdThroughStop = true;  // a download that only Release() ends
    workers.AddTask(printer, pdfTask("held"));
    ASSERT_TRUE(steps.WaitStarted(1));

    auto retired = std::async(std::launch::async, [&] { return workers.RetireThread("k"); });
    const bool returned = retired.wait_for(5s) == std::future_status::ready;
    steps.Release();
    ASSERT_TRUE(returned) << "retiring waited for the download";
    EXPECT_TRUE(retired.get());
    EXPECT_FALSE(workers.HasThread("k"));

    // The printer shared again gets a worker of its own.
    const CPrintTask next = pdfTask("next");
    workers.AddTask(printer, next);
    ASSERT_TRUE(host.WaitFinished(1));
    std::lock_guard lock(host.mutex);
    EXPECT_EQ(host.finished, std::vector<int>{next.id});  // the stopped task stays open
    EXPECT_EQ(host.results, std::vector<std::string>{"k:0:打印完成"});
}
