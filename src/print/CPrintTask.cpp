/*
 * Numbers print tasks and turns them into text. Ids come from one atomic process-wide counter. The
 * day sequence lives in mutex-guarded globals that NewOrderTask advances and ContinueDaySequence
 * reseeds after a restart. DocName, RowTitle and InfoText build a task's visible names.
 * TimelineText lists the clock time of each step reached, and TimelineLogLine gives the durations
 * between steps.
 */
#include "print/CPrintTask.h"

#include <atomic>
#include <ctime>
#include <mutex>

namespace {

// Atomic so tasks made on different threads get distinct ids; the first is 1.
std::atomic<int> g_lastTaskId{0};

// The day sequence restarts with the first order of every new day of the month; only the day of
// the month is compared, so an order exactly a month after the previous one continues the count.
std::mutex g_daySeqMutex;
int g_daySeq = 0;
// Lets the first order compare against its own time rather than against 0.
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
    // The default constructor takes an id and a system-clock time; createTime is then replaced
    // with the given clock's time.
    CPrintTask task;
    const int64_t now = clock.Now();
    task.createTime = now;

    std::lock_guard lock(g_daySeqMutex);
    if (!g_haveRememberedTime) {
        g_rememberedTime = now;
        g_haveRememberedTime = true;
    }
    // Example: the last order was on the 14th with daySeq 7; an order on the 15th resets and gets
    // 1, while another on the 14th would get 8.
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

std::string CPrintTask::RowTitle() const
{
    return reprintOf ? DocName() + "（重新打印）" : DocName();
}

std::string CPrintTask::InfoText() const
{
    return detail.empty() ? stage : stage + "," + detail;
}

namespace {

std::string clockTime(int64_t time)
{
    const std::tm local = LocalTime(time);
    // HH:MM:SS is eight characters, which with the terminator fits in 16.
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

// Seconds from start to end, or "-" when either step was not reached.
std::string seconds(int64_t start, int64_t end)
{
    // Example: start 100 and end 103 give "3s"; end 0 gives "-".
    return start > 0 && end >= start ? std::to_string(end - start) + "s" : "-";
}

}  // namespace

std::string CPrintTask::TimelineText() const
{
    const TaskTimeline& t = timeline;
    std::string text = "到达 " + clockTime(createTime);
    if (t.downloadStart > 0) {
        text += "\n下载 " + clockTime(t.downloadStart);
        if (t.downloadEnd > 0)
            text +=
                " - " + clockTime(t.downloadEnd) + "，" + std::to_string(t.downloadBytes) + " 字节";
    }
    if (t.printStart > 0) {
        text += "\n送打印机 " + clockTime(t.printStart);
        if (t.printEnd > 0)
            text += " - " + clockTime(t.printEnd);
        if (t.pages > 0)
            text += "，" + std::to_string(t.pages) + " 页";
        if (!t.format.empty())
            text += "，" + t.format;
    }
    if (jobId > 0)
        text += "\n打印任务号 " + std::to_string(jobId);
    if (t.printerTook > 0)
        text += "\n打印机接收 " + clockTime(t.printerTook);
    if (t.ended > 0)
        text += "\n结束 " + clockTime(t.ended) + " " + InfoText();
    return text;
}

std::string CPrintTask::TimelineLogLine() const
{
    const TaskTimeline& t = timeline;
    // Both "to printer" and "wait" are measured from printEnd.
    return "timeline|" + printerName + "|" + DocName() + "|" + orderId + "|" + InfoText() +
           "|job " + std::to_string(jobId) + "|queued " + seconds(createTime, t.downloadStart) +
           "|download " + seconds(t.downloadStart, t.downloadEnd) + " " +
           std::to_string(t.downloadBytes) + " bytes|print " + seconds(t.printStart, t.printEnd) +
           " pages " + std::to_string(t.pages) + " " + (t.format.empty() ? "-" : t.format) +
           "|to printer " + seconds(t.printEnd, t.printerTook) + "|wait " +
           seconds(t.printEnd, t.ended) + "|total " + seconds(createTime, t.ended);
}
