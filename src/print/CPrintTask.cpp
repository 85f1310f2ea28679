#include "print/CPrintTask.h"

#include <atomic>
#include <mutex>

namespace {

std::atomic<int> g_lastTaskId{0};

// The day sequence restarts with the first order of every new day of the month; only the day of
// the month is compared, so an order exactly a month after the previous one continues the count.
std::mutex g_daySeqMutex;
int g_daySeq = 0;
bool g_haveRememberedTime = false;
int64_t g_rememberedTime = 0;

}  // namespace

CPrintTask::CPrintTask()
{
    TakeNextId();
    createTime = Clock::System().Now();
}

CPrintTask::CPrintTask(Unnumbered) {}

void CPrintTask::TakeNextId()
{
    id = ++g_lastTaskId;
}

CPrintTask CPrintTask::NewOrderTask(const Clock& clock)
{
    CPrintTask task;
    const int64_t now = clock.Now();
    task.createTime = now;

    std::lock_guard lock(g_daySeqMutex);
    if (!g_haveRememberedTime) {
        g_rememberedTime = now;
        g_haveRememberedTime = true;
    }
    if (LocalTime(now).tm_mday != LocalTime(g_rememberedTime).tm_mday)
        g_daySeq = 0;
    task.daySeq = ++g_daySeq;
    g_rememberedTime = now;
    return task;
}

void CPrintTask::ContinueDaySequence(int lastDaySeq, int64_t time)
{
    std::lock_guard lock(g_daySeqMutex);
    g_daySeq = lastDaySeq;
    g_rememberedTime = time;
    g_haveRememberedTime = true;
}

std::string CPrintTask::DocName() const
{
    return std::to_string(daySeq) + "_" + title;
}

std::string CPrintTask::InfoText() const
{
    return detail.empty() ? stage : stage + "," + detail;
}
