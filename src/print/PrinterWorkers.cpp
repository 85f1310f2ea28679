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

std::unique_ptr<CTaskThread> PrinterWorkers::TakeThread(const std::string& key)
{
    const auto it = m_workers.find(key);
    if (it == m_workers.end())
        return nullptr;
    std::unique_ptr<CTaskThread> worker = std::move(it->second);
    m_workers.erase(it);
    return worker;
}

std::vector<std::unique_ptr<CTaskThread>> PrinterWorkers::TakeAll()
{
    std::vector<std::unique_ptr<CTaskThread>> workers;
    for (auto& [key, worker] : m_workers)
        workers.push_back(std::move(worker));
    m_workers.clear();
    return workers;
}
