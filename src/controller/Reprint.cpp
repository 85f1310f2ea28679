// CWork: a finished task printed again from the document it kept, at the shop's request.
#include <filesystem>

#include "controller/CWork.h"
#include "controller/MainView.h"

std::string CWork::ReprintTask(int taskId, const std::string& printerName)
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
