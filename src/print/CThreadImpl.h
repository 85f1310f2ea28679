// A small worker-thread base: the thread, its running flag and a stop that wakes sleepers.
#pragma once

#include <atomic>
#include <thread>

#include "util/Clock.h"
#include "util/StopSignal.h"

class CThreadImpl {
public:
    // clock: what SleepOrStop waits on.
    explicit CThreadImpl(const Clock& clock = Clock::System()) : m_clock(clock) {}
    CThreadImpl(const CThreadImpl&) = delete;
    CThreadImpl& operator=(const CThreadImpl&) = delete;
    // Derived classes must stop the thread in their own destructor, before their members go.
    virtual ~CThreadImpl();

    // Starts the thread unless one exists. The running flag is set before the thread begins, so a
    // stop that follows at once is never missed. Returns 1.
    int Start();
    // Clears the running flag and wakes the thread; does not wait for it to end. Any thread.
    virtual void RequestStop();
    // RequestStop, then waits for the thread to end. Safe to call repeatedly.
    void Stop();
    // Sleeps for ms milliseconds unless stopped: 1 when the time passed, 0 on a stop.
    int SleepOrStop(int ms);
    bool IsRunning() const { return m_running.load(); }
    // The thread was started and its Run has returned: a Stop would not wait.
    bool HasEnded() const { return m_ended.load(); }
    // Set by a stop, for steps that wait on something else (a download, a child process).
    const StopSignal& StopFlag() const { return m_stop; }

protected:
    virtual void Run() {}
    const Clock& clock() const { return m_clock; }

private:
    const Clock& m_clock;
    std::thread m_thread;
    std::atomic<int> m_running{0};
    std::atomic<bool> m_ended{false};
    StopSignal m_stop;
};
