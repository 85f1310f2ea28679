// The binding poll of a registration in progress: a period (3 s) after it starts, and a period
// after each answer, it asks the check endpoint whether the registration code was bound, on a
// thread of its own and one request at a time; on the confirmation it starts the connection once
// and stops. The registration dialog and the headless agent each run one; what they show is
// theirs. Its waits go through the Clock, so that tests run it without sleeping.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "controller/BindingCheck.h"
#include "util/Clock.h"
#include "util/StopSignal.h"

enum class RegistrationOutcome {
    Waiting,  // not bound yet, or no conclusion (no answer, another status, another body)
    Bound,    // status 200 and exactly the Proxy ID: the connection has been started
};

class RegistrationPoll {
public:
    static constexpr int kPeriodMs = 3000;

    // One binding check of proxyId with the registration code; blocking until it has an answer
    // or stop is set.
    using Check = std::function<BindingAnswer(
        const std::string& proxyId, const std::string& registrationCode, const StopSignal& stop)>;

    // check runs on the poll's thread; connect (start the MQTT connection) and onOutcome run
    // there too, after each completed check, connect before onOutcome(Bound). Neither may wait
    // for a thread that calls stop().
    RegistrationPoll(Check check, std::function<void()> connect,
                     std::function<void(RegistrationOutcome)> onOutcome,
                     const Clock& clock = Clock::System());
    // Ends a check in progress and waits for the poll's thread.
    ~RegistrationPoll();
    RegistrationPoll(const RegistrationPoll&) = delete;
    RegistrationPoll& operator=(const RegistrationPoll&) = delete;

    // The real check against the service, its failures in the WEB log of logFolder.
    static Check ServiceCheck(ServiceSettings service, std::string logFolder,
                              const Clock& clock = Clock::System());

    // Polls for this identity from one period from now, replacing any earlier one. A check of an
    // earlier identity still under way is ended and its answer dropped.
    void start(const std::string& proxyId, const std::string& registrationCode);
    // Ends the polling and the check under way, without waiting for the check; no callback starts
    // afterwards and none is running when it returns (unless called from a callback).
    void stop();
    bool running() const;

private:
    void run();
    // A start, a stop or the end: ends the wait and the check under way. Under m_mutex.
    void changedLocked();

    const Check m_check;
    const std::function<void()> m_connect;
    const std::function<void(RegistrationOutcome)> m_onOutcome;
    const Clock& m_clock;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_quit = false;
    bool m_active = false;
    bool m_inCallback = false;
    uint64_t m_generation = 0;  // changes with every start and stop
    std::string m_proxyId;
    std::string m_code;
    // Ends the wait for the next check and the check under way: set with every change of
    // generation, cleared (under m_mutex) before the next wait starts.
    StopSignal m_wake;
    std::thread m_thread;  // last member: started when everything it uses exists
};
