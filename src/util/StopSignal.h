// A stop that a sleeping thread hears at once: set by one thread, waited on by another.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class StopSignal {
public:
    void Stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopped = true;
        }
        m_changed.notify_all();
    }
    void Reset()
    {
        std::lock_guard lock(m_mutex);
        m_stopped = false;
    }
    bool Stopped() const
    {
        std::lock_guard lock(m_mutex);
        return m_stopped;
    }
    // Waits for ms milliseconds unless stopped: 1 when the time passed, 0 on a stop.
    int WaitFor(int ms) const
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopped; })
                   ? 0
                   : 1;
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_stopped = false;
};
