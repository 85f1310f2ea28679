/*
 * Runs one background thread that waits out a jittered back-off and then calls the due callback.
 * Schedule, Reset and Stop change the shared state under m_mutex and go through changedLocked.
 * That call moves the generation and wakes the sleep under way. The thread compares the generation
 * it saw before sleeping with the current one to know whether the wait it finished still counts.
 */
#include "controller/ReconnectTimer.h"

#include <algorithm>

namespace {

constexpr int kFirstMs = 1000;
constexpr int kLastMs = 60000;

}  // namespace

ReconnectTimer::ReconnectTimer(std::function<void()> due, const Clock& clock)
    : m_due(std::move(due)), m_clock(clock), m_thread([this] { run(); })
{
}

ReconnectTimer::~ReconnectTimer()
{
    Stop();
    m_thread.join();
}

int ReconnectTimer::DelayMs(int64_t awayMs, double random)
{
    // Example: 10 s away gives 10000 / 4 = 2500 ms, 2 s gives 500 raised to 1000, and an hour
    // gives 900000 capped at 60000.
    const int delay = static_cast<int>(std::clamp<int64_t>(awayMs / 4, kFirstMs, kLastMs));
    // With 2500 ms and random 0.5, 250 ms come off, giving 2250. random is clamped, so at most a
    // fifth is taken off.
    return delay - static_cast<int>(delay * 0.2 * std::clamp(random, 0.0, 1.0));
}

void ReconnectTimer::changedLocked()
{
    ++m_generation;
    m_wake.Stop();
    m_changed.notify_all();
}

void ReconnectTimer::Schedule()
{
    std::lock_guard lock(m_mutex);
    if (m_stopped || m_armed)
        return;
    const int64_t now = m_clock.Now();
    if (!m_away) {
        m_away = true;
        m_awaySince = now;
    }
    const double random = std::uniform_real_distribution<double>(0.0, 1.0)(m_random);
    // The difference on the clock is scaled by 1000 into the awayMs that DelayMs takes. The first
    // Schedule after a Reset gives 0 and so the 1000 ms floor.
    m_delayMs = DelayMs((now - m_awaySince) * 1000, random);
    m_armed = true;
    changedLocked();
}

void ReconnectTimer::Reset()
{
    std::lock_guard lock(m_mutex);
    m_armed = false;
    m_away = false;
    changedLocked();
}

void ReconnectTimer::Stop()
{
    std::lock_guard lock(m_mutex);
    m_stopped = true;
    m_armed = false;
    changedLocked();
}

void ReconnectTimer::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopped) {
        if (!m_armed) {
            m_changed.wait(lock);
            continue;
        }
        const uint64_t generation = m_generation;
        const int delayMs = m_delayMs;
        m_wake.Reset();
        lock.unlock();
        const bool waited = m_clock.SleepOrStop(delayMs, m_wake) == 1;
        lock.lock();
        // Re-armed, reset or stopped meanwhile: look again.
        if (!waited || generation != m_generation || !m_armed)
            continue;
        // Disarmed before the call, so a Schedule made from due or after it arms the next back-off
        // instead of returning at the m_armed test.
        m_armed = false;
        lock.unlock();
        m_due();
        lock.lock();
    }
}
