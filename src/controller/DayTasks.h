// The day's print tasks, as the main window and the command line show them: each task's latest
// texts and whether its worker has finished it.
#pragma once

#include <mutex>
#include <vector>

#include "print/CPrintTask.h"

class DayTasks {
public:
    // Appends a copy of the task unless a task of the same order is listed: false then, and the
    // order is dropped.
    bool AddOrder(const CPrintTask& task);
    // Appends a copy of a task that prints a listed one again.
    void AddReprint(const CPrintTask& task);
    std::vector<CPrintTask> List() const;

    // Copies the task's stage, detail, job, document and timeline into the listed task with its id.
    void UpdateTexts(const CPrintTask& task);
    void MarkTaskFinished(int taskId);
    void PurgeFinishedTasks();
    // Drops one finished task; 1 when it was listed and finished.
    int RemoveFinishedTask(int taskId);

private:
    mutable std::mutex m_mutex;
    std::vector<CPrintTask> m_tasks;
};
