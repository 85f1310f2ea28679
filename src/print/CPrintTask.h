// One print order on its way from the cloud to paper. A plain value: copies carry every field,
// the id included; the worker's copy alone passes through the stages.
#pragma once

#include <cstdint>
#include <string>

#include "util/Clock.h"

// When an order went through each step, in seconds since the epoch (0: the step was not reached),
// for the shop that has to say later what happened to it. It arrived at the task's createTime.
struct TaskTimeline {
    int64_t downloadStart = 0;
    int64_t downloadEnd = 0;
    int64_t downloadBytes = 0;  // of the document kept
    int64_t printStart = 0;     // rendering and sending the document to the spooler
    int64_t printEnd = 0;
    int pages = 0;            // of the document, once the renderer has counted them
    std::string format;       // what the pages went to the spooler as ("image/pwg-raster")
    int64_t printerTook = 0;  // the spooler first showed the job printing, or printed
    int64_t ended = 0;        // the task's outcome was settled
};

// The stage of an order its printer's worker has not taken up yet (one before it is printing):
// its row says so rather than nothing.
inline constexpr char kWaitingStage[] = "等待打印";

template <typename T>
class CBase {
public:
    T id{};
};

class CPrintTask : public CBase<int> {
public:
    // A fresh task: takes the next process-wide id, createTime = now, everything else empty.
    CPrintTask();
    // A holder that is filled by copying a task in (the worker's current task, an order read
    // back from the journal until it is taken up again): it takes no id, so that the orders'
    // ids go 1, 2, 3 as the shop sees them in the headless agent's lines.
    struct Unnumbered {};
    explicit CPrintTask(Unnumbered);
    CPrintTask(const CPrintTask&) = default;
    CPrintTask& operator=(const CPrintTask&) = default;
    virtual ~CPrintTask() = default;

    // A task for an order arriving now: a fresh task numbered with the day sequence, which starts
    // again at 1 with the first order of every new (local) day of the month.
    static CPrintTask NewOrderTask(const Clock& clock = Clock::System());

    // Gives the task the next process-wide id: an order read back from the journal takes one
    // when it becomes a row again.
    void TakeNextId();

    // "<daySeq>_<title>": the spooler job's name, the task row's title, the download's file name.
    std::string DocName() const;
    // The task's title in the lists: DocName, marked "（重新打印）" for a reprint.
    std::string RowTitle() const;
    // stage, or "stage,detail" when a failure reason is set; shown in the row and published.
    std::string InfoText() const;

    std::string orderId;
    std::string contentType;
    std::string content;
    std::string format;
    std::string title;
    std::string filePath;
    std::string printerName;
    std::string detail;  // empty while everything goes well
    std::string stage;
    int64_t createTime = 0;
    int finished = 0;
    int daySeq = 0;
    // The id of the task this one prints again from its kept document; 0 for an order. A reprint
    // is not reported to the cloud, whose order already has its result.
    int reprintOf = 0;
    // The spooler job of the order once one exists; an order taken up again after a restart with
    // a job is watched rather than printed again.
    int jobId = 0;

    TaskTimeline timeline;

    // The timeline in words, one step a line, for the window's row and the command line.
    std::string TimelineText() const;
    // The PRINT log line of a finished task: its outcome and how long each step took.
    std::string TimelineLogLine() const;

    // Continues the day sequence after a restart: the next order of the day of time gets
    // lastDaySeq + 1.
    static void ContinueDaySequence(int lastDaySeq, int64_t time);
};
