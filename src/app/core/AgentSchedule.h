// The two timers of every agent, window or headless: the connection watchdog (every minute unless
// the "Watchdog Interval" setting says otherwise), and the daily purge of finished tasks and old
// records (TaskBoard::DailyPurge), which runs on the first tick of the purge hour (04:00 local)
// after a tick outside it, so once a day however often its timer ticks. They run on the event loop
// of the thread that made them (the user-interface thread, or the headless agent's loop), which is
// where the controller's WatchdogStep and the purge expect to be called.
#pragma once

#include <QTimer>
#include <cstdint>
#include <functional>

class Clock;
class SessionController;
class TaskBoard;

class AgentSchedule {
public:
    static constexpr int kPurgeTickMilliseconds = 1800000;
    static constexpr int kPurgeHour = 4;

    // The watchdog of connection every watchdogSeconds and the purge of board, the purge hour read
    // on clock.
    AgentSchedule(SessionController& connection, TaskBoard& board, int watchdogSeconds,
                  const Clock& clock);
    AgentSchedule(const AgentSchedule&) = delete;
    AgentSchedule& operator=(const AgentSchedule&) = delete;

    // Runs after every purge, on the timers' thread (the window lists the tasks anew).
    void SetOnPurged(std::function<void()> onPurged) { m_onPurged = std::move(onPurged); }

    // Both timers; Stop at exit, before the controller stops.
    void Start();
    void Stop();
    // The window keeps the watchdog quiet while its registration dialog is open.
    void PauseWatchdog() { m_watchdog.stop(); }
    void ResumeWatchdog();

    // One tick of the purge timer: the purge, when it is due.
    void PurgeTick();

    bool WatchdogRunning() const { return m_watchdog.isActive(); }
    bool PurgeTimerRunning() const { return m_purge.isActive(); }
    bool PurgeArmed() const { return m_purgeArmed; }

private:
    // true when the purge is due at local time now (seconds since the epoch).
    bool purgeDue(int64_t now);

    SessionController& m_connection;
    TaskBoard& m_board;
    const int m_watchdogSeconds;
    const Clock& m_clock;
    std::function<void()> m_onPurged;
    QTimer m_watchdog;
    QTimer m_purge;
    bool m_purgeArmed = true;
};
