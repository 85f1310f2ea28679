/*
 * Keeps one CTaskThread per printer key, made on first need by workerOf, and moves a retired
 * worker, already asked to stop, into a side list instead of waiting for it. Most calls first reap
 * the retired workers whose thread has ended, so that list shrinks over time without ever blocking
 * under the caller's lock. TakeAll retires everything and hands all workers out at once for the
 * caller to wait on.
 */
#include "print/PrinterWorkers.h"

#include "print/CTaskThread.h"
#include "print/PrinterConfig.h"

PrinterWorkers::PrinterWorkers(TaskHost& host, TaskSteps& steps) : m_host(host), m_steps(steps) {}

PrinterWorkers::~PrinterWorkers()
{
    for (auto& worker : TakeAll())
        worker->Stop();
}

CTaskThread& PrinterWorkers::workerOf(const PrinterConfig& printer)
{
    reapEnded();
    // operator[] inserts an empty slot for a new key, which the next line fills; an existing
    // worker is reused as it is, keeping the local name it was made with.
    std::unique_ptr<CTaskThread>& worker = m_workers[printer.key];
    if (!worker)
        worker = std::make_unique<CTaskThread>(printer.key, printer.localName, m_host, m_steps);
    return *worker;
}

int PrinterWorkers::AddTask(const PrinterConfig& printer, const CPrintTask& task)
{
    CTaskThread& worker = workerOf(printer);
    worker.StartIfIdle();
    return worker.AddTask(task);
}

void PrinterWorkers::CreateThread(const PrinterConfig& printer)
{
    workerOf(printer).StartIfIdle();
}

bool PrinterWorkers::RetireThread(const std::string& key)
{
    reapEnded();
    const auto it = m_workers.find(key);
    if (it == m_workers.end())
        return false;
    it->second->RequestStop();
    m_retired.push_back(std::move(it->second));
    m_workers.erase(it);
    return true;
}

void PrinterWorkers::RetireAll()
{
    reapEnded();
    for (auto& [key, worker] : m_workers) {
        worker->RequestStop();
        m_retired.push_back(std::move(worker));
    }
    m_workers.clear();
}

std::vector<std::unique_ptr<CTaskThread>> PrinterWorkers::TakeAll()
{
    RetireAll();
    std::vector<std::unique_ptr<CTaskThread>> workers;
    workers.swap(m_retired);
    return workers;
}

void PrinterWorkers::reapEnded()
{
    // Every worker here was started when it was made.
    std::erase_if(m_retired,
                  [](const std::unique_ptr<CTaskThread>& worker) { return worker->HasEnded(); });
}
