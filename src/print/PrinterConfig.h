// One local printer shared with the service, and the worker that prints its orders.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CPrintTask;
class CTaskThread;
class TaskHost;
class TaskSteps;

// What a new worker is made with.
struct WorkerEnv {
    TaskHost* host = nullptr;
    TaskSteps* steps = nullptr;
};

class PrinterConfig {
public:
    // Takes the next process-wide serial id (the first record made gets 1).
    PrinterConfig();
    PrinterConfig(const PrinterConfig&) = default;
    PrinterConfig& operator=(const PrinterConfig&) = default;

    // Queues the task on the printer's worker, making and starting the worker first when there is
    // none. 1 when queued, 0 when no worker could be made.
    int AddTask(const CPrintTask& task, const WorkerEnv& env);
    // Makes the worker when there is none and starts it when idle.
    void CreateThread(const WorkerEnv& env);
    // Takes the worker out of the record. The caller stops it (CTaskThread::Stop) after releasing
    // the printer-list lock: a busy worker needs that lock to finish its task.
    std::shared_ptr<CTaskThread> TakeThread();

    int id = 0;
    uint32_t printerType = 0;
    uint32_t paperType = 0;
    std::string key;
    std::string localName;
    std::string remoteName;
    std::string statusText;
    // Copies share the worker; the record in the controller's printer list is the one that stops
    // it.
    std::shared_ptr<CTaskThread> taskThread;
};
