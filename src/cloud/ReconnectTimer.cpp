/*
 * Runs one background thread that sleeps until an armed deadline passes and then calls the due
 * callback. Schedule arms the timer with a jittered back-off, and Reset and Stop disarm it. Every
 * field is guarded by m_mutex, and each change is signalled on m_changed so that run reads the
 * deadline again. Each arming raises the failure count, so later attempts wait longer until Reset.
 */
#include "cloud/ReconnectTimer.h"

#include <algorithm>

namespace {

constexpr int kFirstMs = 1000;
constexpr int kLastMs = 60000;

}  // namespace

ReconnectTimer::ReconnectTimer(std::function<void()> due)
    : m_due(std::move(due)), m_thread([this] { run(); })
{
}

ReconnectTimer::~ReconnectTimer()
{
    // Stop must come first: it ends run's loop, and without it the join would wait for ever.
    Stop();
    m_thread.join();
}

int ReconnectTimer::DelayMs(int failures, double random)
{
    // For example, failures 3 gives 1000 << 3 = 8000 ms, and failures 6 gives 64000, which is
    // capped to 60000. The clamp keeps large counts from overflowing the shift.
    const int steps = std::clamp(failures, 0, 6);  // 1000 << 6 passes the last step
    const int delay = std::min(kFirstMs << steps, kLastMs);
    // For example, 8000 ms with random 0.5 gives 8000 - 800 = 7200 ms.
    return delay - static_cast<int>(delay * 0.2 * std::clamp(random, 0.0, 1.0));
}

void ReconnectTimer::Schedule()
{
    std::lock_guard lock(m_mutex);
    // An armed timer keeps its deadline, so failures reported before it fires count only once.
    if (m_stopped || m_armed)
        return;
    const double random = std::uniform_real_distribution<double>(0.0, 1.0)(m_random);
    m_at =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(DelayMs(m_failures, random));
    ++m_failures;
    m_armed = true;
    m_changed.notify_all();
}

void ReconnectTimer::Reset()
{
    std::lock_guard lock(m_mutex);
    m_armed = false;
    m_failures = 0;
    m_changed.notify_all();
}

void ReconnectTimer::Stop()
{
    std::lock_guard lock(m_mutex);
    m_stopped = true;
    m_armed = false;
    m_changed.notify_all();
}

void ReconnectTimer::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopped) {
        if (!m_armed) {
            m_changed.wait(lock);
            continue;
        }
        // A notification or a spurious wake-up returns no_timeout, and the loop then reads the
        // state again.
        if (m_changed.wait_until(lock, m_at) != std::cv_status::timeout)
            continue;  // re-armed, reset or stopped meanwhile: look again
        // The mutex is taken again only after the timeout, so Reset, Stop or a new Schedule may
        // have come first.
        if (!m_armed || m_stopped || std::chrono::steady_clock::now() < m_at)
            continue;
        m_armed = false;
        // The lock is released during the callback so that due can call Schedule or Reset without
        // deadlocking.
        lock.unlock();
        m_due();
        lock.lock();
    }
}
