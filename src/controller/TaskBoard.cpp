#include "controller/TaskBoard.h"

#include <algorithm>
#include <filesystem>

#include "controller/MainView.h"
#include "controller/ReportOutbox.h"
#include "controller/SharedPrinters.h"
#include "print/Records.h"

TaskBoard::TaskBoard(MainView& view, SharedPrinters& printers, OrderJournal& journal,
                     ReportOutbox& outbox, std::string appFolder, int keepRecordDays,
                     const Clock& clock)
    : m_view(view),
      m_printers(printers),
      m_journal(journal),
      m_outbox(outbox),
      m_appFolder(std::move(appFolder)),
      m_keepRecordDays(keepRecordDays),
      m_clock(clock)
{
}

void TaskBoard::RestoreOrders(std::vector<JournalOrder> orders, bool resume)
{
    const int64_t now = m_clock.Now();
    const std::tm today = LocalTime(now);
    int lastDaySeq = 0;
    for (JournalOrder& order : orders) {
        CPrintTask& task = order.task;
        const std::tm created = LocalTime(task.createTime);
        const bool ofToday = created.tm_year == today.tm_year && created.tm_yday == today.tm_yday;
        if (ofToday)
            lastDaySeq = std::max(lastDaySeq, task.daySeq);
        if (task.finished && !ofToday)
            continue;
        task.TakeNextId();
        if (!task.finished)
            task.stage = kWaitingStage;
        m_tasks.AddOrder(task);
        m_view.AddTaskRow(task);
        if (task.finished)
            continue;
        // Without an identity the printers are gone: the order can only fail.
        if (!resume || !m_printers.AddTask(order.printerKey, task))
            failUnrunnable(order.printerKey, task);
    }
    CPrintTask::ContinueDaySequence(lastDaySeq, now);
}

bool TaskBoard::KnowsOrder(const std::string& orderId) const
{
    return m_journal.Knows(orderId);
}

void TaskBoard::AcceptOrder(const std::string& printerKey, CPrintTask task)
{
    const std::optional<std::string> printerName = m_printers.RemoteNameOf(printerKey);
    if (printerName)
        task.printerName = *printerName;
    if (!m_tasks.AddOrder(task))
        return;  // an order already listed is dropped without a trace
    m_journal.AppendOrder(printerKey, task);
    // The row comes before the worker has the task: the worker's updates of the row must find it.
    m_view.AddTaskRow(task);
    if (!printerName || !m_printers.AddTask(printerKey, task))
        failUnrunnable(printerKey, task);  // an unknown printer, or one withdrawn meanwhile
}

void TaskBoard::failUnrunnable(const std::string& printerKey, CPrintTask& task)
{
    task.stage = "失败";
    task.detail = "任务线程未在运行，请重启程序看看";
    UpdateTaskInfo(task);
    PublishPrintResult(printerKey, task);
    MarkTaskFinished(task.id);
}

std::string TaskBoard::ReprintTask(int taskId, const std::string& printerName)
{
    CPrintTask original{CPrintTask::Unnumbered{}};
    bool listed = false;
    for (const CPrintTask& task : m_tasks.List()) {
        if (task.id == taskId) {
            original = task;
            listed = true;
        }
    }
    if (!listed)
        return "任务不在列表中";
    if (!original.finished)
        return "任务还没有结束，不能重新打印";
    // The record folders may have been cleared since, by the shop or by the daily purge.
    std::error_code error;
    if (original.filePath.empty() || !std::filesystem::is_regular_file(original.filePath, error))
        return "任务没有保存的文档，不能重新打印";
    const std::string onPrinter = printerName.empty() ? original.printerName : printerName;
    std::string key;
    for (const PrinterConfig& printer : m_printers.AcceptedList()) {
        if (printer.remoteName == onPrinter)
            key = printer.key;
    }
    if (key.empty())
        return "打印机不在列表中";

    // A new row of today's sequence: the reprint has a job, a document name and a timeline of its
    // own, and the original keeps its outcome.
    CPrintTask task = CPrintTask::NewOrderTask(m_clock);
    task.reprintOf = original.id;
    task.orderId = original.orderId;
    task.title = original.title;
    task.contentType = original.contentType;
    task.printerName = onPrinter;
    task.filePath = original.filePath;
    task.stage = kWaitingStage;
    m_tasks.AddReprint(task);
    m_view.AddTaskRow(task);
    if (!m_printers.AddTask(key, task))
        failUnrunnable(key, task);  // its result goes nowhere, as for any reprint
    return {};
}

std::vector<PrinterConfig> TaskBoard::ReprintPrinters() const
{
    return m_printers.AcceptedList();
}

std::vector<CPrintTask> TaskBoard::TaskList() const
{
    return m_tasks.List();
}

bool TaskBoard::RemoveFinishedTask(int taskId)
{
    return m_tasks.RemoveFinishedTask(taskId) != 0;
}

void TaskBoard::DailyPurge()
{
    m_tasks.PurgeFinishedTasks();
    if (m_keepRecordDays <= 0)
        return;
    // A task not finished yet may still write beside its document: its download, its WEB and
    // PRINT log lines, a reprint reading the document of an older day.
    std::vector<std::string> busy;
    for (const CPrintTask& task : m_tasks.List()) {
        if (task.finished)
            continue;
        busy.push_back(RecordDayPath(m_appFolder, task.createTime));
        if (!task.filePath.empty())
            busy.push_back(std::filesystem::path(task.filePath).parent_path().string());
    }
    const std::vector<PurgedRecord> purged =
        PurgeRecords(m_appFolder, m_keepRecordDays, m_clock.Now(), busy);
    // The shop can say later where a customer's document went.
    for (const PurgedRecord& record : purged) {
        AppendLogLine(
            RecordDayFolder(m_clock.Now()), "PRINT",
            "purge|" + record.path + "|" +
                (record.error.empty()
                     ? "removed, older than " + std::to_string(m_keepRecordDays) + " days kept"
                     : "could not be removed: " + record.error),
            m_clock);
    }
}

RecordSpace TaskBoard::MeasureRecordSpace() const
{
    return MeasureRecords(m_appFolder);
}

std::string TaskBoard::LogFolder() const
{
    return ::LogFolder(m_appFolder);
}

std::string TaskBoard::RecordFolder() const
{
    return ::RecordFolder(m_appFolder);
}

std::string TaskBoard::RecordDayFolder(int64_t createTime)
{
    return ::RecordDayFolder(m_appFolder, createTime);
}

void TaskBoard::UpdateTaskInfo(const CPrintTask& task)
{
    // The list keeps each task's latest texts for whoever reads it later (the command line).
    m_tasks.UpdateTexts(task);
    m_view.UpdateTaskInfo(task);
}

void TaskBoard::SetPrinterStatus(const std::string& printerKey, const std::string& text)
{
    const int id = m_printers.SetStatusByKey(printerKey, text);
    if (id > 0)
        m_view.NotifyPrinterDialog(id);
}

void TaskBoard::MarkTaskFinished(int taskId)
{
    m_tasks.MarkTaskFinished(taskId);
}

void TaskBoard::RecordJob(const CPrintTask& task, int jobId)
{
    // The journal follows orders, which a restart takes up again; a reprint the shop asks for
    // again if it wants it.
    if (!task.reprintOf)
        m_journal.AppendJob(task, jobId);
}

int TaskBoard::PublishPrintResult(const std::string& key, const CPrintTask& task)
{
    // The order of a reprint has its result already; the shop sees the reprint's in its row.
    if (task.reprintOf)
        return 1;
    const PropertyMap properties{{"code", task.detail.empty() ? "0" : "-1"},
                                 {"msg", task.InfoText()}};
    // The result is kept before it goes out, in one line with its report: a restart neither
    // prints the order again nor forgets to report it, wherever a crash cut the writing short.
    const uint64_t seq = m_journal.AppendResult(task, "print_result", &key, properties);
    m_outbox.PostJournalled({seq, "print_result", key, properties});
    return 1;
}
