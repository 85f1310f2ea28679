/*
 * Runs one binding-removal check at a time on its own thread. Start joins an ended earlier thread
 * first, and Stop signals before joining, so the join returns promptly.
 */
#include "controller/RemovalCheck.h"

#include "controller/SessionController.h"

void RemovalCheck::Start()
{
    std::lock_guard lock(m_mutex);
    if (m_running || m_stop.Stopped())
        return;
    if (m_thread.joinable())
        m_thread.join();  // it has ended
    m_running = true;
    m_thread = std::thread([this] {
        m_controller.CheckBindingRemoved(&m_stop);
        m_running = false;
    });
}

void RemovalCheck::Wait()
{
    std::lock_guard lock(m_mutex);
    if (m_thread.joinable())
        m_thread.join();
}

void RemovalCheck::Stop()
{
    m_stop.Stop();
    Wait();
}
