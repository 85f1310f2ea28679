// The workers of the shared printers, one per printer key, owned here and nowhere else: the
// printer records themselves are plain values that the store and the window copy freely.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

class CPrintTask;
class CTaskThread;
class PrinterConfig;
class TaskHost;
class TaskSteps;

// Not locked: the controller's printer-list lock guards it together with the list.
class PrinterWorkers {
public:
    PrinterWorkers(TaskHost& host, TaskSteps& steps);
    // Stops the workers still held.
    ~PrinterWorkers();
    PrinterWorkers(const PrinterWorkers&) = delete;
    PrinterWorkers& operator=(const PrinterWorkers&) = delete;

    // Queues the task on the printer's worker, making and starting the worker first when there is
    // none. Returns 1.
    int AddTask(const PrinterConfig& printer, const CPrintTask& task);
    // Makes the printer's worker when there is none and starts it when idle.
    void CreateThread(const PrinterConfig& printer);
    bool HasThread(const std::string& key) const { return m_workers.count(key) != 0; }

    // Asks the worker of key to stop, without waiting for it: a command handler or the window
    // must not wait for a download or a render to notice. The worker is kept until it has ended
    // and is reaped by a later call here. false when key has no worker.
    bool RetireThread(const std::string& key);
    // The same for every worker.
    void RetireAll();

    // Takes every worker out, retired ones included, each asked to stop. The caller waits for
    // them (CTaskThread::Stop) after releasing the printer-list lock: a busy worker needs that
    // lock to finish its task.
    std::vector<std::unique_ptr<CTaskThread>> TakeAll();

private:
    CTaskThread& workerOf(const PrinterConfig& printer);
    // Drops the retired workers whose thread has ended; destroying them does not wait.
    void reapEnded();

    TaskHost& m_host;
    TaskSteps& m_steps;
    std::map<std::string, std::unique_ptr<CTaskThread>> m_workers;
    std::vector<std::unique_ptr<CTaskThread>> m_retired;
};
