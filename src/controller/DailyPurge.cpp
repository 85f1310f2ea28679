// CWork: the daily purge of the finished tasks' rows and of the records older than the shop keeps
// them, and the space those records take.
#include <filesystem>

#include "controller/CWork.h"
#include "print/Records.h"

void CWork::DailyPurge()
{
    m_tasks.PurgeFinishedTasks();
    if (m_service.keepRecordDays <= 0)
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
        PurgeRecords(m_appFolder, m_service.keepRecordDays, m_clock.Now(), busy);
    // The shop can say later where a customer's document went.
    for (const PurgedRecord& record : purged) {
        AppendLogLine(
            RecordDayFolder(m_clock.Now()), "PRINT",
            "purge|" + record.path + "|" +
                (record.error.empty() ? "removed, older than " +
                                            std::to_string(m_service.keepRecordDays) + " days kept"
                                      : "could not be removed: " + record.error),
            m_clock);
    }
}

RecordSpace CWork::MeasureRecordSpace() const
{
    return MeasureRecords(m_appFolder);
}
