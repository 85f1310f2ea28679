// The main window of an agent without a display: what the window would show becomes one line
// per event on a stream (standard output), each starting with the local time:
//   2024-05-07 13:00:00 [状态] 已连接成功。
//   2024-05-07 13:00:05 [任务 12] 新增 3_维修单 打印机：前台 信息：等待打印
//   2024-05-07 13:00:09 [任务 12] 信息：打印完成
//   2024-05-07 13:00:09 [打印机] 前台（Office）：3_维修单,处理完成
//   2024-05-07 13:00:10 [企业] 鹭岑汽修/城东店
// The lines are UTF-8, as every text of the agent, for a journal or a file; on a terminal they are
// written in the locale's character set, which is what the terminal shows.
// The controller calls it from any thread, possibly holding its locks, so a call only queues the
// event; one writer thread of its own formats and writes the lines, asking the controller for
// printer states and names there, never on the caller's thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "controller/MainView.h"
#include "util/Clock.h"

class HeadlessView final : public MainView {
public:
    struct Printer {
        std::string key;
        std::string displayName;
        std::string localName;
        std::string status;
    };
    // What the view asks for on its writer thread; any of them may be empty.
    struct Sources {
        // The printer with that id, or every printer for 0.
        std::function<std::vector<Printer>(int printerId)> printers;
        // The enterprise and branch names.
        std::function<std::pair<std::string, std::string>()> loginInfo;
        // WM_PROXY_REGISTER: the start-up's registration (kRegisterOnStart or
        // kRegisterAfterRemoval). It should hand the work to its event loop and return.
        std::function<void(int wParam)> proxyRegister;
    };

    // toTerminal: out is a terminal, written in the locale's character set.
    HeadlessView(std::ostream& out, Sources sources, const Clock& clock = Clock::System(),
                 bool toTerminal = false);
    // Writes what is queued, then ends the writer thread.
    ~HeadlessView() override;
    HeadlessView(const HeadlessView&) = delete;
    HeadlessView& operator=(const HeadlessView&) = delete;

    // A line of the view's own, and a block of lines kept together (the QR picture); text
    // without a final "\n" gets one.
    void WriteLine(const std::string& label, const std::string& text);
    void WriteBlock(const std::string& text);
    // Returns when everything queued before the call is written (at once on the writer thread).
    void Flush();

    void SetStatusText(const std::string& text) override;
    // The last status-line text, as the window's status line would show it now.
    std::string StatusText() const;
    // There is no button without a window.
    void SetButtonText(const std::string&) override {}
    void EnableButton(bool) override {}
    void AddTaskRow(const CPrintTask& task) override;
    void UpdateTaskInfo(const CPrintTask& task) override;
    void NotifyPrinterDialog(int printerId) override;
    void PostProxyRegister(int wParam) override;
    void PostLoginInfo(int wParam) override;

private:
    struct Event {
        enum class Kind { Line, TaskAdded, TaskInfo, Block, Printers, LoginInfo, ProxyRegister };
        Kind kind = Kind::Line;
        int64_t time = 0;
        std::string label = {};
        std::string text = {};
        int number = 0;         // task id, printer id or wParam
        std::string info = {};  // a task's info text
    };

    void post(Event event);
    void run();
    void write(const Event& event);
    void writeLine(int64_t time, const std::string& label, const std::string& text);
    void writeTask(const Event& event);
    void writePrinters(int64_t time, int printerId);

    // Writes text to the output, in the terminal's character set when it is one.
    void put(const std::string& text);

    std::ostream& m_out;
    const bool m_toTerminal;
    const Sources m_sources;
    const Clock& m_clock;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Event> m_queue;
    uint64_t m_posted = 0;
    uint64_t m_written = 0;
    bool m_quit = false;
    std::string m_statusText;

    // Writer thread only: what was last shown, so that repeats are not written again.
    std::map<std::string, Printer> m_printersShown;  // by key
    std::map<int, std::string> m_taskInfo;           // task id -> info text, the latest tasks
    std::string m_loginInfo;

    std::thread m_thread;  // last member: started when everything it uses exists
};
