#include "controller/ReconnectTimer.h"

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
    Stop();
    m_thread.join();
}

int ReconnectTimer::DelayMs(int64_t awayMs, double random)
{
    const int delay = static_cast<int>(std::clamp<int64_t>(awayMs / 4, kFirstMs, kLastMs));
    return delay - static_cast<int>(delay * 0.2 * std::clamp(random, 0.0, 1.0));
}

void ReconnectTimer::Schedule()
{
    std::lock_guard lock(m_mutex);
    if (m_stopped || m_armed)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (!m_away) {
        m_away = true;
        m_awaySince = now;
    }
    const auto awayMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - m_awaySince).count();
    const double random = std::uniform_real_distribution<double>(0.0, 1.0)(m_random);
    m_at = now + std::chrono::milliseconds(DelayMs(awayMs, random));
    m_armed = true;
    m_changed.notify_all();
}

void ReconnectTimer::Reset()
{
    std::lock_guard lock(m_mutex);
    m_armed = false;
    m_away = false;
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
        if (m_changed.wait_until(lock, m_at) != std::cv_status::timeout)
            continue;  // re-armed, reset or stopped meanwhile: look again
        if (!m_armed || m_stopped || std::chrono::steady_clock::now() < m_at)
            continue;
        m_armed = false;
        lock.unlock();
        m_due();
        lock.lock();
    }
}
