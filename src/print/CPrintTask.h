// One print order on its way from the cloud to paper. A plain value: copies carry every field,
// the id included; the worker's copy alone passes through the stages.
#pragma once

#include <cstdint>
#include <string>

#include "util/Clock.h"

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
    // The spooler job of the order once one exists; an order taken up again after a restart with
    // a job is watched rather than printed again.
    int jobId = 0;

    // Continues the day sequence after a restart: the next order of the day of time gets
    // lastDaySeq + 1.
    static void ContinueDaySequence(int lastDaySeq, int64_t time);
};
