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

    // Takes the worker of key out (null when there is none), or every worker. The caller stops
    // them (CTaskThread::Stop) after releasing the printer-list lock: a busy worker needs that
    // lock to finish its task.
    std::unique_ptr<CTaskThread> TakeThread(const std::string& key);
    std::vector<std::unique_ptr<CTaskThread>> TakeAll();

private:
    CTaskThread& workerOf(const PrinterConfig& printer);

    TaskHost& m_host;
    TaskSteps& m_steps;
    std::map<std::string, std::unique_ptr<CTaskThread>> m_workers;
};
