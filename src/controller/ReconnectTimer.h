// The next connection attempt after a session was lost or an attempt failed: due after a
// back-off of a quarter of the time the agent has been away, at least 1 s and at most the
// watchdog's minute, less up to a fifth at random so that the agents of many shops do not all
// come back in the same second after a broker restart. A broker back from a restart of a few
// seconds is thus found within a second or two, and one away for an hour is tried once a minute.
// A session that comes up resets the back-off. The watchdog stays the backstop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

class ReconnectTimer {
public:
    // due runs on the timer's own thread; it must not wait for a thread that calls Stop().
    explicit ReconnectTimer(std::function<void()> due);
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

    const std::function<void()> m_due;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopped = false;
    bool m_armed = false;
    bool m_away = false;
    std::chrono::steady_clock::time_point m_awaySince;  // the first Schedule since the last Reset
    std::chrono::steady_clock::time_point m_at;
    std::mt19937 m_random{std::random_device{}()};
    std::thread m_thread;  // last: started when everything it uses exists
};
