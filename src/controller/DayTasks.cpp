/*
 * Keeps copies of the day's tasks in a vector behind one mutex. Every lookup is a linear scan, by
 * order ID when adding an order and by task ID otherwise. List returns a snapshot copy, so callers
 * read the tasks without holding the lock.
 */
#include "controller/DayTasks.h"

#include <algorithm>

bool DayTasks::AddOrder(const CPrintTask& task)
{
    std::lock_guard lock(m_mutex);
    for (const CPrintTask& known : m_tasks) {
        // Only AddOrder checks for duplicates; a reprint may share an order ID with a listed task.
        if (known.orderId == task.orderId)
            return false;
    }
    m_tasks.push_back(task);
    return true;
}

void DayTasks::AddReprint(const CPrintTask& task)
{
    std::lock_guard lock(m_mutex);
    m_tasks.push_back(task);
}

std::vector<CPrintTask> DayTasks::List() const
{
    std::lock_guard lock(m_mutex);
    return m_tasks;
}

void DayTasks::UpdateTexts(const CPrintTask& task)
{
    std::lock_guard lock(m_mutex);
    for (CPrintTask& known : m_tasks) {
        // When no listed task has this ID, nothing changes.
        if (known.id == task.id) {
            known.stage = task.stage;
            known.detail = task.detail;
            known.jobId = task.jobId;
            known.filePath = task.filePath;  // the kept document, which a reprint prints
            known.timeline = task.timeline;
            return;
        }
    }
}

void DayTasks::MarkTaskFinished(int taskId)
{
    std::lock_guard lock(m_mutex);
    for (CPrintTask& task : m_tasks) {
        if (task.id == taskId) {
            task.finished = 1;
            return;
        }
    }
}

void DayTasks::PurgeFinishedTasks()
{
    std::lock_guard lock(m_mutex);
    // Every finished task is removed in one pass; unfinished ones stay in their order.
    std::erase_if(m_tasks, [](const CPrintTask& task) { return task.finished != 0; });
}

int DayTasks::RemoveFinishedTask(int taskId)
{
    std::lock_guard lock(m_mutex);
    const auto it = std::find_if(m_tasks.begin(), m_tasks.end(),
                                 [&](const CPrintTask& task) { return task.id == taskId; });
    // An unknown task or an unfinished one gives 0 and leaves the list unchanged.
    if (it == m_tasks.end() || !it->finished)
        return 0;
    m_tasks.erase(it);
    return 1;
}
