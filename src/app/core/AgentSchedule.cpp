/*
 * Wires the watchdog timer to the controller's WatchdogStep and the purge timer to PurgeTick,
 * where purgeDue keeps an armed flag so that a purge runs once each time the clock enters the
 * purge hour.
 */
#include "app/core/AgentSchedule.h"

#include "controller/SessionController.h"
#include "controller/TaskBoard.h"
#include "util/Clock.h"

AgentSchedule::AgentSchedule(SessionController& connection, TaskBoard& board, int watchdogSeconds,
                             const Clock& clock)
    : m_connection(connection), m_board(board), m_watchdogSeconds(watchdogSeconds), m_clock(clock)
{
    QObject::connect(&m_watchdog, &QTimer::timeout, [this] { m_connection.WatchdogStep(); });
    QObject::connect(&m_purge, &QTimer::timeout, [this] { PurgeTick(); });
}

void AgentSchedule::Start()
{
    m_purge.start(kPurgeTickMilliseconds);
    ResumeWatchdog();
}

void AgentSchedule::Stop()
{
    m_watchdog.stop();
    m_purge.stop();
}

void AgentSchedule::ResumeWatchdog()
{
    // Seconds become milliseconds, so 60 gives 60000; start also restarts a timer that is already
    // running.
    m_watchdog.start(m_watchdogSeconds * 1000);
}

void AgentSchedule::PurgeTick()
{
    if (!purgeDue(m_clock.Now()))
        return;
    m_board.DailyPurge();
    if (m_onPurged)
        m_onPurged();
}

bool AgentSchedule::purgeDue(int64_t now)
{
    // With 30-minute ticks: 03:40 arms, 04:10 purges and disarms, 04:40 is still hour 4 but
    // disarmed, and 05:10 arms again. The flag starts true, so an agent started during hour 4
    // purges at its first tick.
    if (LocalTime(now).tm_hour != kPurgeHour) {
        m_purgeArmed = true;
        return false;
    }
    if (!m_purgeArmed)
        return false;
    m_purgeArmed = false;
    return true;
}
