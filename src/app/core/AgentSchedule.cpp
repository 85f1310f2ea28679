#include "app/core/AgentSchedule.h"

#include "util/Clock.h"

bool AgentSchedule::PurgeDue(int64_t now)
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
