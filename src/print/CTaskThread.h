// The worker of one shared printer: carries out the printer's tasks one at a time, in order.
#pragma once

#include <string>

#include "print/CPrintTask.h"
#include "print/CThreadImpl.h"
#include "print/PrintProgress.h"
#include "print/TaskQueue.h"

class TaskHost;
class TaskSteps;

class CTaskThread : public CThreadImpl, private PrintProgress {
public:
    CTaskThread(std::string printerKey, std::string localName, TaskHost& host, TaskSteps& steps,
                const Clock& clock = Clock::System());
    ~CTaskThread() override;

    // Queues a copy of the task; runs on the caller's thread. Returns 1.
    int AddTask(const CPrintTask& task);
    virtual int Start();
    // Signals the queue's stop and the current step's; queued tasks are dropped. Stop() also
    // waits for the thread, which the steps' stops keep short.
    void RequestStop() override;
    // 0 when the worker already runs, else the result of Start().
    int StartIfIdle();

    // The stages of the current task; run by the worker thread.
    void ProcessTask();
    // Fetches the order's document into the day's record folder; 0 on failure, the task failed.
    int DownloadDocument();
    int PrintByFormat();
    int PrintPdf();
    int WaitJobResult();

    // The current task's row's refresh.
    void Refresh() override;
    const std::string& PrinterKey() const { return m_printerKey; }
    const std::string& LocalName() const { return m_localName; }

protected:
    void Run() override;

private:
    // PrintProgress, for the steps: the current task's texts, its job and the worker's stop.
    void SetStage(const std::string& stage, const std::string& detail) override;
    int SleepOrStop(int ms) override { return CThreadImpl::SleepOrStop(ms); }
    void JobCreated(int jobId) override;
    void PrinterConditions(const std::string& words) override;
    void PrinterTookJob() override;

    CPrintTask m_current{CPrintTask::Unnumbered{}};
    TaskQueue m_queue;
    std::string m_printerKey;
    std::string m_localName;
    TaskHost& m_host;
    TaskSteps& m_steps;
    int m_jobId = 0;
};
