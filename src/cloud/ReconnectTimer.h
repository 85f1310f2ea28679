// The next connection attempt after a session was lost or an attempt failed: due after a back-off
// that doubles from 1 s up to the watchdog's minute, less up to a fifth at random so that the
// agents of many shops do not all come back in the same second after a broker restart. A session
// that comes up resets the back-off. The watchdog stays the backstop.
#pragma once

#include <chrono>
#include <condition_variable>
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

    // The back-off before attempt failures + 1 (failures from 0), with random in [0, 1): from
    // 1000 ms doubling to 60000 ms, the jitter taking off up to a fifth.
    static int DelayMs(int failures, double random);

private:
    void run();

    const std::function<void()> m_due;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopped = false;
    bool m_armed = false;
    int m_failures = 0;
    std::chrono::steady_clock::time_point m_at;
    std::mt19937 m_random{std::random_device{}()};
    std::thread m_thread;  // last: started when everything it uses exists
};
