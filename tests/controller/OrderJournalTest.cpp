// The journal of orders and reports, the outbox that delivers reports from it, the back-off of
// reconnection, and a controller that starts again from what a killed one left in its journal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "controller/CWork.h"
#include "controller/OrderJournal.h"
#include "controller/ReconnectTimer.h"
#include "controller/ReportOutbox.h"
#include "support/FakeClock.h"
#include "support/FakeTaskSteps.h"
#include "support/MemorySettingsStore.h"
#include "support/RecordingSession.h"
#include "support/RecordingView.h"
#include "support/TempDir.h"

namespace {

CPrintTask order(const std::string& orderId, int daySeq, int64_t createTime,
                 const std::string& title = "维修单")
{
    CPrintTask task;
    task.orderId = orderId;
    task.daySeq = daySeq;
    task.createTime = createTime;
    task.title = title;
    task.contentType = "url/pdf";
    task.content = "http://docs/" + orderId + ".pdf";
    task.printerName = "前台";
    return task;
}

class OrderJournalTest : public testing::Test {
protected:
    std::string folder() const { return m_folder.path(); }

    TempDir m_folder{"orvo-journal"};
    FakeClock clock{LocalEpoch(2026, 12, 14, 10, 0, 0)};
};

TEST_F(OrderJournalTest, FieldsSurviveTheirEscaping)
{
    const std::string fields[] = {"",
                                  "plain",
                                  "a\tb",
                                  "line\nbreak\r",
                                  "back\\slash\\t",
                                  "打印完成",
                                  std::string("nul\0inside", 10)};
    for (const std::string& field : fields) {
        std::string back;
        ASSERT_TRUE(OrderJournal::Unescape(OrderJournal::Escape(field), back)) << field;
        EXPECT_EQ(back, field);
        EXPECT_EQ(OrderJournal::Escape(field).find_first_of("\t\n\r"), std::string::npos);
    }
    std::string ignored;
    for (const char* broken : {"ends in \\", "\\x unknown"})
        EXPECT_FALSE(OrderJournal::Unescape(broken, ignored)) << broken;
}

// What a killed agent wrote is what the next one reads, a line torn by the kill excepted.
TEST_F(OrderJournalTest, AnotherProcessReadsWhatWasWritten)
{
    {
        OrderJournal journal(folder(), clock);
        EXPECT_TRUE(journal.Load().orders.empty());
        const CPrintTask a = order("A", 1, clock.Now(), "title\twith\ntabs\\");
        CPrintTask b = order("B", 2, clock.Now());
        EXPECT_TRUE(journal.AppendOrder("k1", a));
        EXPECT_TRUE(journal.AppendJob(a, 17));
        EXPECT_TRUE(journal.AppendOrder("k2", b));
        b.stage = "失败";
        b.detail = "文件下载失败";
        const std::string key = "k2";
        const uint64_t first = journal.AppendResult(b, "print_result", &key, {{"code", "-1"}});
        CPrintTask e = order("E", 3, clock.Now());
        EXPECT_TRUE(journal.AppendOrder("k1", e));
        e.stage = "打印完成";
        const uint64_t second = journal.AppendResult(e, "print_result", nullptr, {});
        EXPECT_EQ(second, first + 1);
        journal.AppendAcknowledged(first);
        EXPECT_TRUE(journal.Knows("A"));
        std::ofstream(journal.TodayPath(), std::ios::app) << "O\tC\tk1\t3";  // torn by a kill
    }
    struct stat info {};
    OrderJournal journal(folder(), clock);
    ASSERT_EQ(stat(journal.TodayPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const OrderJournal::Contents contents = journal.Load();
    ASSERT_EQ(contents.orders.size(), 3u);
    const JournalOrder& a = contents.orders[0];
    EXPECT_EQ(a.printerKey, "k1");
    EXPECT_EQ(a.task.orderId, "A");
    EXPECT_EQ(a.task.title, "title\twith\ntabs\\");
    EXPECT_EQ(a.task.daySeq, 1);
    EXPECT_EQ(a.task.createTime, clock.Now());
    EXPECT_EQ(a.task.content, "http://docs/A.pdf");
    EXPECT_EQ(a.task.jobId, 17);
    EXPECT_EQ(a.task.finished, 0);
    const JournalOrder& b = contents.orders[1];
    EXPECT_EQ(b.task.finished, 1);
    EXPECT_EQ(b.task.InfoText(), "失败,文件下载失败");
    EXPECT_EQ(contents.orders[2].task.finished, 1);
    ASSERT_EQ(contents.reports.size(), 1u);
    EXPECT_EQ(contents.reports[0].name, "print_result");
    EXPECT_FALSE(contents.reports[0].argument.has_value());
    EXPECT_TRUE(journal.Knows("B"));
    EXPECT_FALSE(journal.Knows("C"));
    // Numbers go on from the highest one read.
    EXPECT_EQ(journal.NextSeq(), contents.reports[0].seq + 1);
    // The torn line was cut off: what is written next is read next time.
    EXPECT_TRUE(journal.AppendOrder("k1", order("D", 4, clock.Now())));
    OrderJournal again(folder(), clock);
    EXPECT_EQ(again.Load().orders.size(), 4u);
}

// A journal written before results and their reports shared a line is read as well: the result
// line of four fields, and the report on a line of its own.
TEST_F(OrderJournalTest, ResultAndReportOnSeparateLinesAreReadAsOneResult)
{
    const std::string key = "k1";
    {
        OrderJournal journal(folder(), clock);
        journal.Load();
        std::ofstream(journal.TodayPath(), std::ios::binary | std::ios::app)
            << "O\torder-b\t" << key << "\t4\t" << clock.Now()
            << "\tb\turl/pdf\thttp://docs/b.pdf\t前台\n"
            << "R\torder-b\t失败\t文件下载失败\n"
            << "P\t7\tprint_result\t=" << key << "\tcode\t-1\tmsg\t失败,文件下载失败\n";
    }
    OrderJournal journal(folder(), clock);
    const OrderJournal::Contents contents = journal.Load();
    ASSERT_EQ(contents.orders.size(), 1u);
    EXPECT_EQ(contents.orders[0].task.finished, 1);
    EXPECT_EQ(contents.orders[0].task.detail, "文件下载失败");
    ASSERT_EQ(contents.reports.size(), 1u);
    EXPECT_EQ(contents.reports[0].seq, 7u);
    EXPECT_EQ(contents.reports[0].argument, key);
    EXPECT_EQ(contents.reports[0].properties.at("msg"), "失败,文件下载失败");
    EXPECT_GT(journal.NextSeq(), 7u);
}

TEST_F(OrderJournalTest, JournalsOfEarlierDaysAreReadUntilTheyAreAMonthOld)
{
    const int64_t today = clock.Now();
    FakeClock earlier(today - 2 * 24 * 3600);
    FakeClock tooOld(today - (OrderJournal::kKeepDays + 2) * 24 * 3600);
    std::string oldPath;
    for (FakeClock* day : {&earlier, &tooOld}) {
        OrderJournal journal(folder(), *day);
        journal.Load();
        journal.AppendOrder("k", order(day == &earlier ? "EARLIER" : "OLD", 1, day->Now()));
        if (day == &tooOld)
            oldPath = journal.TodayPath();
    }
    OrderJournal journal(folder(), clock);
    const OrderJournal::Contents contents = journal.Load();
    ASSERT_EQ(contents.orders.size(), 1u);
    EXPECT_EQ(contents.orders[0].task.orderId, "EARLIER");
    EXPECT_FALSE(std::filesystem::exists(oldPath));
}

// Reports go out only through a session that is up, each until its acknowledgement; a new session
// sends again what the last one left unacknowledged; a restart, what was durable.
TEST_F(OrderJournalTest, TheOutboxDeliversEachReportUntilItIsAcknowledged)
{
    RecordingSession session;
    {
        OrderJournal journal(folder(), clock);
        journal.Load();
        ReportOutbox outbox(journal);
        outbox.SetSession(&session);
        const std::string key = "k1";
        const PropertyMap done{{"code", "0"}, {"msg", "打印完成"}};
        CPrintTask task = order("A", 1, clock.Now());
        journal.AppendOrder(key, task);
        task.stage = "打印完成";
        outbox.PostJournalled(
            {journal.AppendResult(task, "print_result", &key, done), "print_result", key, done});
        outbox.Post("printer_del", &key, {});
        EXPECT_TRUE(session.Reports().empty());  // no session yet

        outbox.Flush();
        auto sent = session.Reports();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].name, "print_result");
        EXPECT_EQ(sent[1].name, "printer_del");
        outbox.Flush();  // the next session: nothing was acknowledged
        ASSERT_EQ(session.Reports().size(), 4u);

        outbox.Acknowledged(sent[1].receipt);
        outbox.SetOffline();
        const std::string other = "k2";
        CPrintTask failed = order("B", 2, clock.Now());
        journal.AppendOrder(other, failed);
        failed.stage = "失败";
        failed.detail = "文件下载失败";
        const PropertyMap failure{{"code", "-1"}};
        outbox.PostJournalled({journal.AppendResult(failed, "print_result", &other, failure),
                               "print_result", other, failure});
        EXPECT_EQ(session.Reports().size(), 4u);
        outbox.Flush();
        sent = session.Reports();
        ASSERT_EQ(sent.size(), 6u);
        EXPECT_EQ(sent[4].argument, "k1");
        EXPECT_EQ(sent[5].argument, "k2");
        outbox.Acknowledged(sent[5].receipt);
        outbox.Acknowledged(sent[5].receipt);  // twice: sent twice, acknowledged twice
        ASSERT_EQ(outbox.Pending().size(), 1u);
    }
    // Only the durable report that was never acknowledged is left for the next process.
    OrderJournal journal(folder(), clock);
    const OrderJournal::Contents contents = journal.Load();
    ASSERT_EQ(contents.reports.size(), 1u);
    EXPECT_EQ(contents.reports[0].argument, "k1");
    EXPECT_EQ(contents.reports[0].properties, (PropertyMap{{"code", "0"}, {"msg", "打印完成"}}));
}

// A broker away for seconds is found again within a second or two; one away for hours is not
// asked more than once a minute.
TEST(ReconnectTimerTest, TheBackOffIsAQuarterOfTheTimeAwayLessItsJitter)
{
    const struct {
        int64_t awayMs;
        double random;
        int delay;
    } cases[] = {
        {0, 0.0, 1000},     {0, 0.5, 900},        {3999, 0.0, 1000},      {8000, 0.0, 2000},
        {20000, 0.0, 5000}, {240000, 0.0, 60000}, {240000, 0.999, 48012}, {86400000, 0.0, 60000},
        {-5, 0.0, 1000},    {16000, 2.0, 3200},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReconnectTimer::DelayMs(c.awayMs, c.random), c.delay)
            << c.awayMs << " " << c.random;
}

// The back-off is waited on the clock, from the time away the clock tells; a due attempt comes
// once until scheduled again, and a session that comes up starts the back-off over.
TEST(ReconnectTimerTest, ADueAttemptComesOnceUntilScheduledAgain)
{
    // A clock whose waits are written down and pass when the test lets one pass.
    class PacedClock : public FakeClock {
    public:
        using FakeClock::FakeClock;
        int SleepOrStop(int ms, StopSignal& stop) const override
        {
            std::unique_lock lock(m_mutex);
            m_waits.push_back(ms);
            // A stop is only looked at now and then: none comes while this test's waits last.
            m_changed.wait_for(lock, std::chrono::seconds(10),
                               [&] { return m_passes > 0 || stop.Stopped(); });
            if (m_passes == 0)
                return 0;
            --m_passes;
            return 1;
        }
        void Pass()
        {
            std::lock_guard lock(m_mutex);
            ++m_passes;
            m_changed.notify_all();
        }
        std::vector<int> Waits() const
        {
            std::lock_guard lock(m_mutex);
            return m_waits;
        }

    private:
        mutable std::mutex m_mutex;
        mutable std::condition_variable m_changed;
        mutable std::vector<int> m_waits;
        mutable int m_passes = 0;
    } clock(1715086800);
    std::mutex mutex;
    std::condition_variable changed;
    int due = 0;
    auto waitForDue = [&](int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return due >= count; });
    };
    {
        ReconnectTimer timer(
            [&] {
                std::lock_guard lock(mutex);
                ++due;
                changed.notify_all();
            },
            clock);
        timer.Schedule();
        timer.Schedule();  // armed already: its wait has not passed
        clock.Pass();
        ASSERT_TRUE(waitForDue(1));
        clock.Advance(40);  // 40 s away: a quarter of that, less up to a fifth
        timer.Schedule();
        clock.Pass();
        ASSERT_TRUE(waitForDue(2));
        timer.Reset();  // a session came up
        clock.Advance(40);
        timer.Schedule();  // the first step again
        clock.Pass();
        ASSERT_TRUE(waitForDue(3));
    }
    // Its thread has ended: one wait per attempt, and nothing came unasked.
    EXPECT_EQ(due, 3);
    const std::vector<int> waits = clock.Waits();
    ASSERT_EQ(waits.size(), 3u);
    EXPECT_TRUE(waits[0] > 800 && waits[0] <= 1000) << waits[0];
    EXPECT_TRUE(waits[1] > 8000 && waits[1] <= 10000) << waits[1];
    EXPECT_TRUE(waits[2] > 800 && waits[2] <= 1000) << waits[2];
}

// A controller killed with orders under way left them in its journal: the next one shows the
// day's rows again, carries on the unfinished orders (from their job where one exists), fails
// those whose printer is gone, sends the reports still owed, and numbers the day on.
TEST(RestartTest, TheNextStartTakesUpWhatTheJournalHolds)
{
    TempDir folder("orvo-restart");
    const std::string appFolder = folder.path() + "/data";
    std::filesystem::create_directories(appFolder + "/record");
    const int64_t now = Clock::System().Now();
    {
        OrderJournal journal(appFolder + "/record", Clock::System());
        journal.Load();
        journal.AppendOrder("k1", order("FRESH", 1, now - 60));
        const CPrintTask withJob = order("JOB", 2, now - 50);
        journal.AppendOrder("k1", withJob);
        journal.AppendJob(withJob, 17);
        CPrintTask done = order("DONE", 3, now - 40);
        journal.AppendOrder("k1", done);
        done.stage = "打印完成";
        const std::string key = "k1";
        journal.AppendResult(done, "print_result", &key, {{"code", "0"}, {"msg", "打印完成"}});
        journal.AppendOrder("gone-key", order("ORPHAN", 4, now - 30));
    }

    RecordingView view;
    MemorySettingsStore store;
    store.SaveIdentity("0f8fad5b-d9cb-469f-a165-70867728950e", "abcdefgh12345678");
    PrinterConfig printer;
    printer.key = "k1";
    printer.localName = "Office";
    printer.remoteName = "前台";
    store.SavePrinter(printer);
    FakeTaskSteps steps;
    RecordingSession session;
    CWork work(view, store, steps, appFolder);
    work.SetSession(&session);
    work.Start();

    const std::vector<CPrintTask> rows = work.Board().TaskList();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[2].InfoText(), "打印完成");
    EXPECT_EQ(rows[2].finished, 1);
    EXPECT_EQ(rows[3].InfoText(), "失败,任务线程未在运行，请重启程序看看");
    // The worker tells the printer's row once a task is finished.
    EXPECT_TRUE(view.WaitFor([&] {
        const auto list = work.Board().TaskList();
        return list[0].finished && list[1].finished;
    }));
    EXPECT_EQ(steps.downloads, std::vector<std::string>{"1_维修单_FRESH"});
    EXPECT_EQ(steps.resumedJobs, std::vector<int>{17});

    // Nothing was sent before the session; then the owed report and the three new results.
    EXPECT_TRUE(session.Reports().empty());
    work.Connection().SetConnectionState(ConnectionState::Connected);
    work.Connection().OnSubscribeResult(nullptr);
    const auto reports = session.Reports();
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[0].argument, "k1");
    EXPECT_EQ(reports[0].properties[1].second, "打印完成");
    // The new results in the order they were made, which the workers' pace decides.
    EXPECT_EQ(std::count_if(reports.begin() + 1, reports.end(),
                            [](const auto& r) { return r.argument == "gone-key"; }),
              1);

    // The day's numbering goes on after the highest number of today.
    work.Commands().OnMessageArrived(
        "velkarin/pc_proxy/0f8fad5b-d9cb-469f-a165-70867728950e/print/k1", "http://docs/new.pdf",
        {{"order_id", "NEW"}, {"content_type", "url/pdf"}, {"title", "t"}});
    EXPECT_EQ(work.Board().TaskList().back().daySeq, 5);
    // An order the journal knows is not taken twice.
    work.Commands().OnMessageArrived(
        "velkarin/pc_proxy/0f8fad5b-d9cb-469f-a165-70867728950e/print/k1", "http://docs/x.pdf",
        {{"order_id", "DONE"}, {"content_type", "url/pdf"}, {"title", "t"}});
    EXPECT_EQ(work.Board().TaskList().size(), 5u);
    work.Stop();
}

}  // namespace
