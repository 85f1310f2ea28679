// The pending tasks of one printer: pushed by the thread that receives orders, popped by the
// printer's worker. A stop takes precedence over pending work and stays signalled.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "print/CPrintTask.h"

class TaskQueue {
public:
    void Push(const CPrintTask& task);
    // Waits for a task or the stop. 1 with the oldest task in out; 0 once the stop is signalled,
    // even when tasks are pending.
    int Pop(CPrintTask& out);
    void SignalStop();
    int Count() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<CPrintTask> m_tasks;
    bool m_stop = false;
};
