/*
 * Runs the subclass's Run on one thread. Start launches it once, RequestStop clears the running
 * flag and signals the stop, and Stop adds a join, or a detach when the worker stops itself.
 */
#include "print/CThreadImpl.h"

CThreadImpl::~CThreadImpl()
{
    Stop();
}

int CThreadImpl::Start()
{
    if (m_thread.joinable())
        return 1;
    // Cleared so that a thread started again after an earlier stop does not see the old signal and
    // end at once.
    m_stop.Reset();
    m_running.store(1);
    m_ended.store(false);
    m_thread = std::thread([this] {
        Run();
        m_ended.store(true);
    });
    return 1;
}

void CThreadImpl::RequestStop()
{
    m_running.store(0);
    m_stop.Stop();
}

void CThreadImpl::Stop()
{
    RequestStop();
    if (!m_thread.joinable())
        return;
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();  // a worker stopping itself ends when Run returns
    else
        m_thread.join();
}

int CThreadImpl::SleepOrStop(int ms)
{
    return m_clock.SleepOrStop(ms, m_stop);
}
