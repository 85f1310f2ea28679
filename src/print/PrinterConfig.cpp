#include "print/PrinterConfig.h"

#include <atomic>
#include <utility>

#include "print/CTaskThread.h"

namespace {
std::atomic<int> g_lastPrinterId{0};
}

PrinterConfig::PrinterConfig() : id(++g_lastPrinterId) {}

int PrinterConfig::AddTask(const CPrintTask& task, const WorkerEnv& env)
{
    if (!taskThread)
        CreateThread(env);
    if (!taskThread)
        return 0;
    return taskThread->AddTask(task);
}

void PrinterConfig::CreateThread(const WorkerEnv& env)
{
    if (!taskThread && env.host && env.steps)
        taskThread = std::make_shared<CTaskThread>(key, localName, *env.host, *env.steps);
    if (taskThread)
        taskThread->StartIfIdle();
}

std::shared_ptr<CTaskThread> PrinterConfig::TakeThread()
{
    return std::exchange(taskThread, nullptr);
}
