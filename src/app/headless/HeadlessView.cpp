/*
 * Turns view calls from any thread into events on one queue. A single writer thread, started by
 * the constructor, turns them into timestamped lines on the output stream. Posting only appends
 * under the mutex and counts m_posted; the writer takes the whole queue, writes it unlocked, then
 * adds to m_written, which Flush compares against. Printer and login events call the sources from
 * the writer thread, and only changes are written.
 */
#include "app/headless/HeadlessView.h"

#include <cstdio>
#include <set>

#include "print/CPrintTask.h"
#include "util/TerminalText.h"

HeadlessView::HeadlessView(std::ostream& out, Sources sources, const Clock& clock, bool toTerminal)
    : m_out(out),
      m_toTerminal(toTerminal),
      m_sources(std::move(sources)),
      m_clock(clock),
      m_thread([this] { run(); })
{
}

HeadlessView::~HeadlessView()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock so the writer cannot miss it between checking and waiting. The writer
        // still writes whatever is queued before it returns.
        m_quit = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void HeadlessView::WriteLine(const std::string& label, const std::string& text)
{
    // The time is taken when the line is posted, not when it is written, so a delayed line keeps
    // its moment.
    post({Event::Kind::Line, m_clock.Now(), label, text});
}

void HeadlessView::WriteBlock(const std::string& text)
{
    post({Event::Kind::Block, 0, {}, text});
}

void HeadlessView::Flush()
{
    if (std::this_thread::get_id() == m_thread.get_id())
        return;  // a source asking from the writer thread: it would wait for itself
    std::unique_lock lock(m_mutex);
    // Waits only for what has been posted up to now. With 5 posted and 3 written, it returns once
    // the writer has counted at least 5, however much is posted meanwhile.
    const uint64_t target = m_posted;
    m_changed.wait(lock, [&] { return m_written >= target; });
}

void HeadlessView::SetStatusText(const std::string& text)
{
    {
        std::lock_guard lock(m_mutex);
        m_statusText = text;
    }
    WriteLine("状态", text);
}

std::string HeadlessView::StatusText() const
{
    std::lock_guard lock(m_mutex);
    return m_statusText;
}

void HeadlessView::AddTaskRow(const CPrintTask& task)
{
    post({Event::Kind::TaskAdded, m_clock.Now(), "任务 " + std::to_string(task.id),
          "新增 " + task.RowTitle() + " 打印机：" + task.printerName + " 信息：" + task.InfoText(),
          task.id, task.InfoText()});
}

void HeadlessView::UpdateTaskInfo(const CPrintTask& task)
{
    post({Event::Kind::TaskInfo, m_clock.Now(), "任务 " + std::to_string(task.id),
          "信息：" + task.InfoText(), task.id, task.InfoText()});
}

void HeadlessView::NotifyPrinterDialog(int printerId)
{
    post({Event::Kind::Printers, m_clock.Now(), {}, {}, printerId});
}

void HeadlessView::PostProxyRegister(int wParam)
{
    post({Event::Kind::ProxyRegister, m_clock.Now(), {}, {}, wParam});
}

void HeadlessView::PostLoginInfo(int wParam)
{
    post({Event::Kind::LoginInfo, m_clock.Now(), {}, {}, wParam});
}

void HeadlessView::post(Event event)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(event));
        ++m_posted;
    }
    m_changed.notify_all();
}

void HeadlessView::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_quit || !m_queue.empty(); });
        if (m_queue.empty())
            return;  // quitting with nothing left to write
        std::deque<Event> batch;
        // Swapping takes the whole queue, so posters can add to a fresh one while the batch is
        // written unlocked.
        batch.swap(m_queue);
        lock.unlock();
        for (const Event& event : batch)
            write(event);
        m_out.flush();
        lock.lock();
        // Counted only after the stream is flushed, so Flush returns with the lines already out.
        m_written += batch.size();
        m_changed.notify_all();
    }
}

void HeadlessView::write(const Event& event)
{
    switch (event.kind) {
        case Event::Kind::Line:
            writeLine(event.time, event.label, event.text);
            break;
        case Event::Kind::TaskAdded:
        case Event::Kind::TaskInfo:
            writeTask(event);
            break;
        case Event::Kind::Block:
            // A block gets a final newline unless it is empty or already ends with one.
            put(event.text.empty() || event.text.back() == '\n' ? event.text : event.text + '\n');
            break;
        case Event::Kind::Printers:
            writePrinters(event.time, event.number);
            break;
        case Event::Kind::LoginInfo:
            if (m_sources.loginInfo) {
                const auto [enterprise, branch] = m_sources.loginInfo();
                const std::string text = enterprise + "/" + branch;
                // Only a change of enterprise or branch is written.
                if (text != m_loginInfo) {
                    m_loginInfo = text;
                    writeLine(event.time, "企业", text);
                }
            }
            break;
        case Event::Kind::ProxyRegister:
            if (m_sources.proxyRegister)
                m_sources.proxyRegister(event.number);
            break;
    }
}

void HeadlessView::writeLine(int64_t time, const std::string& label, const std::string& text)
{
    // Each line is the local time, the label in brackets, then the text.
    put(FormatLocalTime(time, "%Y-%m-%d %H:%M:%S") + " [" + label + "] " + text + '\n');
}

void HeadlessView::put(const std::string& text)
{
    m_out << (m_toTerminal ? Utf8ToTerminal(text) : text);
}

void HeadlessView::writeTask(const Event& event)
{
    // A task's info repeated (a refresh without a change) is not written again; its row being
    // added always is, even after an earlier info. Only the latest tasks are remembered, so that
    // an agent running for months keeps a bounded list.
    constexpr size_t kTasksRemembered = 1000;
    const auto [it, added] = m_taskInfo.try_emplace(event.number, event.info);
    if (!added) {
        if (event.kind == Event::Kind::TaskInfo && it->second == event.info)
            return;
        it->second = event.info;
    }
    // An insertion adds at most one entry, so dropping the entry at begin() once past 1000 keeps
    // the size at 1000.
    if (m_taskInfo.size() > kTasksRemembered)
        m_taskInfo.erase(m_taskInfo.begin());
    writeLine(event.time, event.label, event.text);
}

void HeadlessView::writePrinters(int64_t time, int printerId)
{
    if (!m_sources.printers)
        return;
    const std::vector<Printer> printers = m_sources.printers(printerId);
    std::set<std::string> present;
    for (const Printer& printer : printers) {
        present.insert(printer.key);
        const auto [it, added] = m_printersShown.try_emplace(printer.key, printer);
        if (!added) {
            // A printer already shown is written again only when its status changed; a new one
            // always is.
            if (it->second.status == printer.status)
                continue;
            it->second = printer;
        }
        writeLine(time, "打印机",
                  printer.displayName + "（" + printer.localName + "）：" + printer.status);
    }
    // A whole list without a printer shown before: it was deleted.
    if (printerId != 0)
        return;
    for (auto it = m_printersShown.begin(); it != m_printersShown.end();) {
        if (present.count(it->first)) {
            ++it;
            continue;
        }
        writeLine(time, "打印机",
                  it->second.displayName + "（" + it->second.localName + "）：已删除");
        it = m_printersShown.erase(it);
    }
}
