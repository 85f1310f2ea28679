#include "print/CThreadImpl.h"

CThreadImpl::~CThreadImpl()
{
    Stop();
}

int CThreadImpl::Start()
{
    if (m_thread.joinable())
        return 1;
    {
        std::lock_guard lock(m_stopMutex);
        m_stopped = false;
    }
    m_running.store(1);
    m_thread = std::thread([this] { Run(); });
    return 1;
}

void CThreadImpl::Stop()
{
    {
        std::lock_guard lock(m_stopMutex);
        m_stopped = true;
    }
    m_running.store(0);
    m_stopSignal.notify_all();
    if (!m_thread.joinable())
        return;
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();  // a worker stopping itself ends when Run returns
    else
        m_thread.join();
}

int CThreadImpl::SleepOrStop(int ms)
{
    std::unique_lock lock(m_stopMutex);
    return m_stopSignal.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopped; })
               ? 0
               : 1;
}
