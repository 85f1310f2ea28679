// The session controller: the agent's identity towards the service, its connection and
// registration states, and what the user reads about them. It follows the MQTT session's events
// (SessionHost), tries a session that went down again after the back-off, checks the binding on a
// thread of its own after the broker refused a registered identity, and asks for registration
// while the agent has none.
//
// Threads: the SessionHost calls come from the session's threads (SessionHost.h); Begin,
// WatchdogStep and the registration calls from the user-interface thread (or the headless agent's
// event loop); the back-off's attempt from a thread of its own; OnBindingRemoved also from the
// binding check's thread and the thread that delivers messages. None of them waits for the
// network: an attempt is asked of the session, a binding check runs on a thread of its own. Stop
// waits for that thread, whose request ends at once.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "controller/AgentIdentity.h"
#include "controller/ReconnectTimer.h"
#include "controller/RegistrationPoll.h"
#include "controller/RemovalCheck.h"
#include "controller/SettingsStore.h"
#include "session/SessionHost.h"
#include "util/Clock.h"
#include "util/StopSignal.h"

class CloudSession;
class MainView;
class ReportOutbox;
class SharedPrinters;

enum class ConnectionState { NeverConnected, Connecting, Down, Connected };
// Bound: the service confirmed the binding of the identity in memory, which is stored once the
// broker accepts its first session; until then the watchdog retries the broker with it rather
// than making a new one, which the shop would have to scan again.
enum class RegistrationState { Unknown, Unregistered, Bound, Registered };

class SessionController final : public SessionHost {
public:
    // printers are forgotten with the binding; outbox's reports follow the session; appFolder is
    // the per-user data folder (the binding check's WEB log, the day's MQTT log).
    SessionController(MainView& view, SettingsStore& store, const ServiceSettings& service,
                      AgentIdentity& identity, SharedPrinters& printers, ReportOutbox& outbox,
                      std::string appFolder, const Clock& clock);
    // Stops the back-off and a running binding check.
    ~SessionController() override;
    SessionController(const SessionController&) = delete;
    SessionController& operator=(const SessionController&) = delete;

    // The session that connects; set once before Begin().
    void SetSession(CloudSession* session) { m_session = session; }

    // At the start, once the printers and orders are back: connects a registered agent (its
    // identity loaded), or asks the user to register one that has none.
    void Begin(bool registered);
    // No attempt after this: disconnects and ends a binding check under way.
    void Stop();
    // Every minute: reconnects a registered or bound agent whose session is down, or asks for
    // registration.
    void WatchdogStep();

    // Registration, as the registration dialog and the headless agent's registration go through
    // it: the identity is cleared (and, for a new binding, the printers forgotten), its
    // registration code shown and the service polled until the shop bound it.
    void ClearIdentity();
    // Forgets the stored and the listed printers, stopping their workers: a new identity is about
    // to be bound.
    void ForgetAllPrinters();
    // "proxyId|clientKey|signature" of the identity in memory; makes one when there is none.
    std::string MakeRegistrationCode();
    std::string ProxyId() const;
    // The service's binding check with this agent's settings, for the registration poll.
    RegistrationPoll::Check BindingCheck() const;
    // The binding check confirmed the identity in memory: the caller connects next.
    void OnBindingConfirmed();
    // OnBindingConfirmed, then an attempt with that identity.
    void ConnectBound();
    // An attempt with the identity in memory (the user says the shop bound it).
    void Connect();
    // The shop the service says the identity is bound to.
    BoundShop Shop() const;
    // The service removed this agent's binding: forget identity and printers, register again.
    void OnBindingRemoved();
    // The service deleted this agent ("proxy_del"): the session ends, then as OnBindingRemoved.
    void OnProxyDeleted();

    ::ConnectionState ConnectionState() const { return m_connectionState.load(); }
    void SetConnectionState(::ConnectionState state) { m_connectionState.store(state); }
    ::RegistrationState RegistrationState() const { return m_registrationState.load(); }
    void SetRegistrationState(::RegistrationState state) { m_registrationState.store(state); }
    int SessionCount() const { return m_sessionCount.load(); }
    // Consecutive failed attempts while registered; 0 again after a successful connection.
    int FailureCount() const { return m_failureCount.load(); }
    // Until the binding check that a refused connection started (if any) has ended.
    void WaitBindingCheck() { m_removalCheck.Wait(); }
    // After the broker refused a registered agent: 1 when the service says the binding was
    // removed, after identity and printers are forgotten and registration asked for again
    // (OnBindingRemoved); 0, changing nothing, otherwise. A set stop ends the request at once,
    // changing nothing. Waits for the service: not on a session's thread nor the user interface's.
    int CheckBindingRemoved(const StopSignal* stop = nullptr);

    // SessionHost: the status line, the connection state and the identity follow the session.
    SessionCredentials SessionIdentity() override;
    void OnSessionConnecting() override;
    void OnConnectSuccess(const SessionCredentials& identity, bool subscribing) override;
    void OnSubscribeResult(const ConnectFailure* refusal) override;
    // After a refusal with 135 while registered, the binding check runs on a thread of its own.
    // A failure with the TLS library's detail leaves a line in the day's MQTT log as well.
    void OnConnectFailure(const ConnectFailure* failure) override;
    // A failure with the TLS library's detail leaves a line in the day's MQTT log as well.
    void OnConnectionLost(const std::string& cause, const std::string& detail) override;
    void OnSessionClosed() override;
    void OnPublishAcknowledged(uint64_t receipt) override;

private:
    // Asks the session for an attempt while registered or bound and down. Under m_connectionMutex.
    void connectWhenDownLocked();
    // The session is gone: reports wait, and unless retrySoon is false (the broker refused the
    // identity: hammering it helps nobody, the watchdog tries again) the next attempt is due after
    // the back-off.
    void sessionDown(bool retrySoon = true);
    // The library's own words for a failure the status line shows in Chinese, in the day's MQTT
    // log: what failed (connect, subscribe, lost), the broker, the reason and its codes, and the
    // TLS library's detail where there is one.
    void logSessionFailure(const char* what, const std::string& reason, int code, int reasonCode,
                           const std::string& detail = {});

    MainView& m_view;
    SettingsStore& m_store;
    const ServiceSettings& m_service;
    AgentIdentity& m_identity;
    SharedPrinters& m_printers;
    ReportOutbox& m_outbox;
    const std::string m_appFolder;
    const Clock& m_clock;
    CloudSession* m_session = nullptr;
    std::atomic<bool> m_begun{false};

    std::mutex m_connectionMutex;
    std::atomic<int> m_sessionCount{0};
    std::atomic<int> m_failureCount{0};
    std::atomic<::ConnectionState> m_connectionState{ConnectionState::NeverConnected};
    std::atomic<::RegistrationState> m_registrationState{RegistrationState::Unknown};

    RemovalCheck m_removalCheck{*this};
    // Last: its thread calls the connection path above.
    ReconnectTimer m_reconnect;
};
