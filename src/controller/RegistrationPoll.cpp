/*
 * Drives the binding poll on one thread. start and stop set the identity and the active flag under
 * m_mutex and move the generation through changedLocked, which also sets m_wake to cut short the
 * sleep or the check. The loop sleeps a period and runs the check unlocked with m_wake as its stop
 * signal. It drops the answer if the generation moved meanwhile. Callbacks run unlocked with
 * m_inCallback set, so stop can wait until they have returned.
 */
#include "controller/RegistrationPoll.h"

RegistrationPoll::RegistrationPoll(Check check, std::function<void()> connect,
                                   std::function<void(RegistrationOutcome)> onOutcome,
                                   const Clock& clock)
    : m_check(std::move(check)),
      m_connect(std::move(connect)),
      m_onOutcome(std::move(onOutcome)),
      m_clock(clock),
      m_thread([this] { run(); })
{
}

RegistrationPoll::~RegistrationPoll()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
        m_active = false;
        changedLocked();
    }
    m_thread.join();
}

RegistrationPoll::Check RegistrationPoll::ServiceCheck(ServiceSettings service,
                                                       std::string logFolder, const Clock& clock)
{
    // The clock is captured by reference, so it must outlive the returned check. The settings and
    // the folder are moved into the closure.
    return [service = std::move(service), logFolder = std::move(logFolder), &clock](
               const std::string& proxyId, const std::string& registrationCode,
               const StopSignal& stop) {
        return CheckBinding(service, proxyId, registrationCode, logFolder, clock, &stop);
    };
}

void RegistrationPoll::changedLocked()
{
    ++m_generation;
    m_wake.Stop();
    m_changed.notify_all();
}

void RegistrationPoll::start(const std::string& proxyId, const std::string& registrationCode)
{
    std::lock_guard lock(m_mutex);
    m_proxyId = proxyId;
    m_code = registrationCode;
    m_active = true;
    changedLocked();
}

void RegistrationPoll::stop()
{
    std::unique_lock lock(m_mutex);
    m_active = false;
    changedLocked();
    // A stop called from connect or onOutcome runs on the poll's thread, which cannot clear
    // m_inCallback while it waits here, so that case returns at once.
    if (std::this_thread::get_id() != m_thread.get_id())
        m_changed.wait(lock, [this] { return !m_inCallback; });
}

bool RegistrationPoll::running() const
{
    std::lock_guard lock(m_mutex);
    return m_active;
}

void RegistrationPoll::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_quit) {
        if (!m_active) {
            m_changed.wait(lock);
            continue;
        }
        // A period before each check; a start or a stop meanwhile ends the wait, and the loop
        // looks again at what is to be done.
        const uint64_t generation = m_generation;
        m_wake.Reset();
        lock.unlock();
        const bool waited = m_clock.SleepOrStop(kPeriodMs, m_wake) == 1;
        lock.lock();
        if (!waited || generation != m_generation)
            continue;
        const std::string proxyId = m_proxyId;
        const std::string code = m_code;
        lock.unlock();
        // m_wake is the check's stop signal, so a start or stop during the request ends it instead
        // of waiting for its answer.
        const BindingAnswer answer = m_check(proxyId, code, m_wake);
        lock.lock();
        if (generation != m_generation)
            continue;  // stopped or restarted meanwhile: the answer is for nobody
        const bool bound = AnswerSaysBound(answer, proxyId);
        // Deactivated before the callbacks run, so connect is called once for a binding and the
        // loop then waits for a new start.
        if (bound) {
            m_active = false;
            ++m_generation;
        }
        m_inCallback = true;
        lock.unlock();
        if (bound && m_connect)
            m_connect();
        if (m_onOutcome)
            m_onOutcome(bound ? RegistrationOutcome::Bound : RegistrationOutcome::Waiting);
        lock.lock();
        m_inCallback = false;
        // Wakes a stop that waits for the callbacks to return.
        m_changed.notify_all();
    }
}
