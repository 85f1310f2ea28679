// The worker of one shared printer: carries out the printer's tasks one at a time, in order.
#pragma once

#include <string>

#include "print/CPrintTask.h"
#include "print/CThreadImpl.h"
#include "print/TaskQueue.h"

class TaskHost;
class TaskSteps;

class CTaskThread : public CThreadImpl {
public:
    CTaskThread(std::string printerKey, std::string localName, TaskHost& host, TaskSteps& steps);
    ~CTaskThread() override;

    // Queues a copy of the task; runs on the caller's thread. Returns 1.
    int AddTask(const CPrintTask& task);
    virtual int Start();
    // Signals the queue's stop, then stops the thread. Queued tasks are dropped.
    virtual void Stop();
    // 0 when the worker already runs, else the result of Start().
    int StartIfIdle();

    // The stages of the current task; run by the worker thread.
    void ProcessTask();
    int PrintByFormat();
    int PrintPdf();
    int WaitJobResult();
    int PublishResult();

    // For the steps: the task being carried out, its row refresh and the printer.
    CPrintTask& CurrentTask() { return m_current; }
    void Refresh();
    const std::string& PrinterKey() const { return m_printerKey; }
    const std::string& LocalName() const { return m_localName; }
    int JobId() const { return m_jobId; }
    void SetJobId(int jobId) { m_jobId = jobId; }

protected:
    void Run() override;

private:
    CPrintTask m_current;
    TaskQueue m_queue;
    std::string m_printerKey;
    std::string m_localName;
    TaskHost& m_host;
    TaskSteps& m_steps;
    int m_jobId = 0;
};
