/*
 * Push appends under the mutex and wakes one waiting worker. Pop sleeps until a stop or a task
 * arrives and checks the stop first. SignalStop wakes every waiter, because the stop stays set for
 * all of them.
 */
#include "print/TaskQueue.h"

void TaskQueue::Push(const CPrintTask& task)
{
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(task);
    }
    m_wake.notify_one();
}

int TaskQueue::Pop(CPrintTask& out)
{
    std::unique_lock lock(m_mutex);
    m_wake.wait(lock, [this] { return m_stop || !m_tasks.empty(); });
    if (m_stop)
        return 0;
    out = std::move(m_tasks.front());
    m_tasks.pop_front();
    return 1;
}

void TaskQueue::SignalStop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
}

int TaskQueue::Count() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_tasks.size());
}
