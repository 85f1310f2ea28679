// The binding check after the broker refused a registered agent, on a thread of its own: an HTTP
// request that may take a minute, so neither a session thread nor the user interface waits for
// it, and closing the agent stops it rather than waiting.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "util/StopSignal.h"

class SessionController;

class RemovalCheck {
public:
    explicit RemovalCheck(SessionController& controller) : m_controller(controller) {}
    ~RemovalCheck() { Stop(); }
    RemovalCheck(const RemovalCheck&) = delete;
    RemovalCheck& operator=(const RemovalCheck&) = delete;

    // Starts a check unless one is running: that one answers this refusal too.
    void Start();
    // Until the check started last, if any, has ended.
    void Wait();
    // Ends a running check's request at once and waits for its thread; no check starts after.
    void Stop();

private:
    SessionController& m_controller;
    std::mutex m_mutex;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    StopSignal m_stop;
};
