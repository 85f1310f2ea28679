// The next connection attempt after a session was lost or an attempt failed: due after a
// back-off of a quarter of the time the agent has been away, at least 1 s and at most the
// watchdog's minute, less up to a fifth at random so that the agents of many shops do not all
// come back in the same second after a broker restart. A broker back from a restart of a few
// seconds is thus found within a second or two, and one away for an hour is tried once a minute.
// A session that comes up resets the back-off. The watchdog stays the backstop. The time away is
// read on the Clock and the back-off waited on it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "util/Clock.h"
#include "util/StopSignal.h"

class ReconnectTimer {
public:
    // due runs on the timer's own thread; it must not wait for a thread that calls Stop().
    explicit ReconnectTimer(std::function<void()> due, const Clock& clock = Clock::System());
    // Stops the timer and waits for a due call under way.
    ~ReconnectTimer();
    ReconnectTimer(const ReconnectTimer&) = delete;
    ReconnectTimer& operator=(const ReconnectTimer&) = delete;

    // Arms the timer with the next back-off, unless it is armed already.
    void Schedule();
    // The session is up: disarms, and the next back-off starts again at the first step.
    void Reset();
    // Disarms for good; later calls do nothing.
    void Stop();

    // The back-off after awayMs away from the broker, with random in [0, 1): a quarter of awayMs
    // within 1000..60000 ms, the jitter taking off up to a fifth.
    static int DelayMs(int64_t awayMs, double random);

private:
    void run();
    // Arming, disarming or the end: wakes the wait under way. Under m_mutex.
    void changedLocked();

    const std::function<void()> m_due;
    const Clock& m_clock;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopped = false;
    bool m_armed = false;
    bool m_away = false;
    int64_t m_awaySince = 0;  // on m_clock: the first Schedule since the last Reset
    int m_delayMs = 0;
    uint64_t m_generation = 0;  // changes with every arming, disarming and the stop
    StopSignal m_wake;          // ends the back-off under way
    std::mt19937 m_random{std::random_device{}()};
    std::thread m_thread;  // last: started when everything it uses exists
};
