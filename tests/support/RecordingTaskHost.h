// A controller stand-in for one worker: records every row refresh as the task's info text, and
// keeps the last published task.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "print/CPrintTask.h"
#include "print/TaskHost.h"
#include "support/TempDir.h"

class RecordingTaskHost : public TaskHost {
public:
    void UpdateTaskInfo(const CPrintTask& task) override
    {
        std::lock_guard lock(m_mutex);
        m_infos.push_back(task.InfoText());
    }
    void SetPrinterStatus(const std::string&, const std::string&) override {}
    void MarkTaskFinished(int) override {}
    void RecordJob(const CPrintTask&, int) override {}
    int PublishPrintResult(const std::string&, const CPrintTask& task) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_published.push_back(task);
        }
        m_changed.notify_all();
        return 1;
    }
    // A folder of its own, so that the PRINT log a finished task leaves goes with the test.
    std::string RecordDayFolder(int64_t) override { return records.path(); }

    TempDir records{"orvo-records"};

    std::vector<std::string> infos() const
    {
        std::lock_guard lock(m_mutex);
        return m_infos;
    }
    std::vector<CPrintTask> published() const
    {
        std::lock_guard lock(m_mutex);
        return m_published;
    }
    // Until count tasks were published; false after two minutes, a hang guard.
    bool waitPublished(size_t count) const
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::minutes(2),
                                  [&] { return m_published.size() >= count; });
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_infos.clear();
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_infos;
    std::vector<CPrintTask> m_published;
};
