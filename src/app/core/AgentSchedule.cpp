#include "app/core/AgentSchedule.h"

#include "controller/CWork.h"
#include "util/Clock.h"

AgentSchedule::AgentSchedule(CWork& work) : m_work(work)
{
    QObject::connect(&m_watchdog, &QTimer::timeout, [this] { m_work.WatchdogStep(); });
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
    m_watchdog.start(m_work.Service().watchdogSeconds * 1000);
}

void AgentSchedule::PurgeTick()
{
    if (!purgeDue(m_work.GetClock().Now()))
        return;
    m_work.DailyPurge();
    if (m_onPurged)
        m_onPurged();
}

bool AgentSchedule::purgeDue(int64_t now)
{
    if (LocalTime(now).tm_hour != kPurgeHour) {
        m_purgeArmed = true;
        return false;
    }
    if (!m_purgeArmed)
        return false;
    m_purgeArmed = false;
    return true;
}
