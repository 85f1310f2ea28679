// The two timers every front end keeps: the connection watchdog (every minute unless the
// "Watchdog Interval" setting says otherwise), and the daily purge of finished tasks and old
// records (CWork::DailyPurge), which runs on the first tick of the purge hour (04:00 local) after
// a tick outside it, so once a day however often its timer ticks.
#pragma once

#include <cstdint>

class AgentSchedule {
public:
    static constexpr int kPurgeTickMilliseconds = 1800000;
    static constexpr int kPurgeHour = 4;

    // true when the purge is due at local time now (seconds since the epoch).
    bool PurgeDue(int64_t now);
    bool PurgeArmed() const { return m_purgeArmed; }

private:
    bool m_purgeArmed = true;
};
