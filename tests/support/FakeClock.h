// A clock that tests set by hand, and local times to set it to. Its waits return at once (time
// moves only when the test moves it), so a wait loop runs through in no time. HeldClock is the
// other way round: its waits last until their stop, so a test sees that a wait hears its stop.
#pragma once

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>

#include "util/Clock.h"
#include "util/StopSignal.h"

class FakeClock : public Clock {
public:
    explicit FakeClock(int64_t now = 0) : m_now(now) {}
    int64_t Now() const override { return m_now.load(); }
    void Set(int64_t now) { m_now = now; }
    void Advance(int64_t seconds) { m_now += seconds; }
    int SleepOrStop(int /*ms*/, StopSignal& stop) const override
    {
        ++m_sleeps;
        return stop.Stopped() ? 0 : 1;
    }
    int Sleeps() const { return m_sleeps.load(); }

private:
    std::atomic<int64_t> m_now;
    mutable std::atomic<int> m_sleeps{0};
};

// A clock on which no wait ends but by its stop: a stop that is not heard hangs the test.
class HeldClock : public FakeClock {
public:
    using FakeClock::FakeClock;
    int SleepOrStop(int /*ms*/, StopSignal& stop) const override
    {
        {
            std::lock_guard lock(m_mutex);
            ++m_waiting;
        }
        m_changed.notify_all();
        stop.WaitFor(INT_MAX);
        std::lock_guard lock(m_mutex);
        --m_waiting;
        return 0;
    }
    // Until a thread waits on this clock; false after a minute, a hang guard.
    bool WaitForWaiter() const
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::minutes(1), [&] { return m_waiting > 0; });
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    mutable int m_waiting = 0;
};

// Seconds since the epoch of a local time in the process's time zone.
inline int64_t LocalEpoch(int year, int month, int day, int hour, int minute, int second)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm));
}
