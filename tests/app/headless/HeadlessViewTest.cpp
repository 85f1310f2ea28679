// The view of an agent without a display: its lines, what it leaves out, and that a caller that
// holds a lock the view's sources need is never held up by it.
#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "app/headless/HeadlessView.h"
#include "print/CPrintTask.h"
#include "support/FakeClock.h"
#include "support/ScopedLocale.h"

namespace {

CPrintTask Task(int id, const std::string& title, const std::string& stage,
                const std::string& detail = {})
{
    CPrintTask task;
    task.id = id;
    task.daySeq = 3;
    task.title = title;
    task.printerName = "前台";
    task.stage = stage;
    task.detail = detail;
    return task;
}

class HeadlessViewTest : public testing::Test {
protected:
    // The line's local time must not depend on the machine's zone.
    static void SetUpTestSuite()
    {
        setenv("TZ", "Asia/Shanghai", 1);
        tzset();
    }

    HeadlessView::Sources sources()
    {
        HeadlessView::Sources s;
        s.printers = [this](int id) {
            std::lock_guard lock(m_printerMutex);
            std::vector<HeadlessView::Printer> found;
            for (const auto& [printerId, printer] : m_printers)
                if (id == 0 || id == printerId)
                    found.push_back(printer);
            return found;
        };
        s.loginInfo = [this] {
            std::lock_guard lock(m_printerMutex);
            return m_login;
        };
        s.proxyRegister = [this](int wParam) {
            m_registerCalls.push_back(wParam);
            m_registerThread = std::this_thread::get_id();
        };
        return s;
    }

    std::mutex m_printerMutex;  // stands for the controller's printer-list lock
    std::map<int, HeadlessView::Printer> m_printers;
    std::pair<std::string, std::string> m_login;
    std::vector<int> m_registerCalls;
    std::thread::id m_registerThread;

    FakeClock m_clock{1715086800};  // 2024-05-07 21:00:00 in Shanghai
    std::ostringstream m_out;
};

// Lines for a terminal are in the locale's character set, which is what a GBK terminal shows;
// lines for a journal or a file stay UTF-8.
TEST_F(HeadlessViewTest, ATerminalGetsTheLocalesCharacterSet)
{
    ScopedLocale locale;
    if (!locale.Set("zh_CN.GBK"))
        GTEST_SKIP() << "no zh_CN.GBK locale (scripts/setup makes it)";
    std::ostringstream terminal;
    {
        HeadlessView toTerminal(terminal, {}, m_clock, true);
        HeadlessView toFile(m_out, {}, m_clock);
        for (HeadlessView* view : {&toTerminal, &toFile})
            view->SetStatusText("总店");
    }
    EXPECT_EQ(terminal.str(), "2024-05-07 21:00:00 [\xd7\xb4\xcc\xac] \xd7\xdc\xb5\xea\n");
    EXPECT_EQ(m_out.str(), "2024-05-07 21:00:00 [状态] 总店\n");
}

TEST_F(HeadlessViewTest, OneLinePerEventWithItsLocalTime)
{
    HeadlessView view(m_out, sources(), m_clock);
    m_printers[1] = {"k1", "前台", "Office", "添加成功"};
    m_printers[2] = {"k2", "后台", "Back", "添加成功"};
    m_login = {"鹭岑汽修", "城东店"};

    view.SetStatusText("正在连接中...");
    view.SetButtonText("打印机管理");  // no button: nothing
    view.EnableButton(true);
    m_clock.Advance(5);
    view.SetStatusText("已连接成功。");
    view.PostLoginInfo(0);
    view.PostLoginInfo(0);  // the same names again: nothing
    view.NotifyPrinterDialog(0);
    view.AddTaskRow(Task(12, "维修单", "处理中"));
    view.UpdateTaskInfo(Task(12, "维修单", "处理中"));  // no change: nothing
    m_clock.Advance(61);
    view.UpdateTaskInfo(Task(12, "维修单", "失败", "文件下载失败"));
    view.Flush();
    {
        std::lock_guard lock(m_printerMutex);
        m_printers[1].status = "3_维修单,处理完成";
    }
    view.NotifyPrinterDialog(1);
    view.NotifyPrinterDialog(1);  // unchanged
    {
        // The view's thread may be asking for printer 1 meanwhile.
        std::lock_guard lock(m_printerMutex);
        m_printers.erase(2);
    }
    view.NotifyPrinterDialog(0);
    view.WriteBlock("█▀█\n▀▀▀");
    view.PostProxyRegister(kRegisterAfterRemoval);
    view.Flush();

    EXPECT_EQ(m_out.str(),
              "2024-05-07 21:00:00 [状态] 正在连接中...\n"
              "2024-05-07 21:00:05 [状态] 已连接成功。\n"
              "2024-05-07 21:00:05 [企业] 鹭岑汽修/城东店\n"
              "2024-05-07 21:00:05 [打印机] 前台（Office）：添加成功\n"
              "2024-05-07 21:00:05 [打印机] 后台（Back）：添加成功\n"
              "2024-05-07 21:00:05 [任务 12] 新增 3_维修单 打印机：前台 信息：处理中\n"
              "2024-05-07 21:01:06 [任务 12] 信息：失败,文件下载失败\n"
              "2024-05-07 21:01:06 [打印机] 前台（Office）：3_维修单,处理完成\n"
              "2024-05-07 21:01:06 [打印机] 后台（Back）：已删除\n"
              "█▀█\n▀▀▀\n");
    EXPECT_EQ(m_registerCalls, std::vector<int>{kRegisterAfterRemoval});
    EXPECT_NE(m_registerThread, std::this_thread::get_id());
}

TEST_F(HeadlessViewTest, ARowAddedAfterItsFirstInfoIsStillWritten)
{
    HeadlessView view(m_out, sources(), m_clock);
    view.UpdateTaskInfo(Task(5, "结算单", "下载中"));
    view.AddTaskRow(Task(5, "结算单", "下载中"));
    view.UpdateTaskInfo(Task(5, "结算单", "下载中"));
    view.Flush();
    EXPECT_EQ(m_out.str(),
              "2024-05-07 21:00:00 [任务 5] 信息：下载中\n"
              "2024-05-07 21:00:00 [任务 5] 新增 3_结算单 打印机：前台 信息：下载中\n");
}

TEST_F(HeadlessViewTest, NeverWaitsForALockTheCallerHolds)
{
    HeadlessView view(m_out, sources(), m_clock);
    m_printers[1] = {"k1", "前台", "Office", "3_维修单,正在处理..."};
    {
        // The controller tells the view about a printer while it holds its printer-list lock,
        // which the view needs to read the printer's state.
        std::lock_guard lock(m_printerMutex);
        view.NotifyPrinterDialog(1);
        view.PostLoginInfo(0);
        view.SetStatusText("已连接，消息正常");
    }
    view.Flush();
    EXPECT_NE(m_out.str().find("[打印机] 前台（Office）：3_维修单,正在处理...\n"),
              std::string::npos)
        << m_out.str();
}

TEST_F(HeadlessViewTest, LinesFromManyThreadsNeverMix)
{
    constexpr int kThreads = 8;
    constexpr int kLines = 300;
    const std::string filler(200, 'x');
    {
        HeadlessView view(m_out, sources(), m_clock);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kLines; ++i)
                    view.SetStatusText(std::to_string(t) + ":" + std::to_string(i) + filler);
            });
        }
        for (std::thread& thread : threads)
            thread.join();
    }  // the view writes what is queued before it goes
    std::istringstream in(m_out.str());
    std::string line;
    std::set<std::string> seen;
    const std::string prefix = "2024-05-07 21:00:00 [状态] ";
    while (std::getline(in, line)) {
        ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
        ASSERT_EQ(line.compare(line.size() - filler.size(), filler.size(), filler), 0) << line;
        seen.insert(line.substr(prefix.size(), line.size() - prefix.size() - filler.size()));
    }
    EXPECT_EQ(seen.size(), size_t(kThreads * kLines));
}

}  // namespace
