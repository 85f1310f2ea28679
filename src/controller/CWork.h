// The controller: ties the shared printers, the day's tasks and the identity to the session and
// the main window. It dispatches the service's commands, keeps the connection and registration
// states, and decides what the user reads about the session.
//
// Threads: the SessionHost calls come from the session's threads (see SessionHost.h) and the
// TaskHost calls from the printers' workers (TaskHost.h); Start, Stop, WatchdogStep and the
// sharing and registration calls from the user-interface thread (or the headless agent's event
// loop); the reconnection back-off from a thread of its own. None of them waits for a worker, a
// download, a render or the network: a worker is handed its task or asked to stop, a report is
// handed to the outbox, a binding check runs on a thread of its own. Only Stop waits, for workers
// that each end within a fraction of a second; it runs off the user-interface thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "controller/AgentIdentity.h"
#include "controller/DayTasks.h"
#include "controller/OrderJournal.h"
#include "controller/ReconnectTimer.h"
#include "controller/RemovalCheck.h"
#include "controller/ReportOutbox.h"
#include "controller/SettingsStore.h"
#include "controller/SharedPrinters.h"
#include "print/RecordKeeping.h"
#include "print/TaskHost.h"
#include "session/SessionHost.h"
#include "session/Topics.h"
#include "util/Clock.h"
#include "util/StopSignal.h"

class CloudSession;
class MainView;
class TaskSteps;

enum class ConnectionState { NeverConnected, Connecting, Down, Connected };
// Bound: the service confirmed the binding of the identity in memory, which is stored once the
// broker accepts its first session; until then the watchdog retries the broker with it rather
// than making a new one, which the shop would have to scan again.
enum class RegistrationState { Unknown, Unregistered, Bound, Registered };

class CWork final : public TaskHost, public SessionHost {
public:
    // appFolder is the per-user data folder holding the log and record folders.
    CWork(MainView& view, SettingsStore& store, TaskSteps& steps, std::string appFolder,
          const Clock& clock = Clock::System());
    // Stops a running binding check and every worker.
    ~CWork() override;
    CWork(const CWork&) = delete;
    CWork& operator=(const CWork&) = delete;

    // Prints the finished task taskId again from its kept document, on the shared printer named
    // printerName (its display name) or, without one, on the task's own (a printer the service
    // accepted and that is not being removed), as a new row marked as a
    // reprint that goes through a worker like any order and is not reported to the cloud. Empty
    // when queued; otherwise why not, as the window and the command line show it.
    std::string ReprintTask(int taskId, const std::string& printerName = {});

    // The session that carries reports and connects; set once before Start().
    void SetSession(CloudSession* session);

    SharedPrinters& Printers() { return m_printers; }
    const SharedPrinters& Printers() const { return m_printers; }
    DayTasks& Tasks() { return m_tasks; }
    const DayTasks& Tasks() const { return m_tasks; }
    AgentIdentity& Identity() { return m_identity; }
    const AgentIdentity& Identity() const { return m_identity; }
    const ReportOutbox& Outbox() const { return m_outbox; }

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
    // The dispatcher: every message is handled (ignored ones included).
    void OnMessageArrived(const std::string& topic, const std::string& payload,
                          const PropertyMap& properties) override;

    int OnPrint(const std::string& argument, const std::string& payload,
                const PropertyMap& properties);
    int OnPrinterAddResult(const std::string& argument, const PropertyMap& properties);
    int OnPrinterDelResult(const std::string& argument, const PropertyMap& properties);
    int OnProxyDel(const PropertyMap& properties);
    int OnLoginInfo(const PropertyMap& properties);

    // Once per process: folders, the journal's orders and reports, identity, printers and the
    // orders left unfinished, then the connection or the registration.
    void Start();
    // Disconnects, ends the binding checks under way and stops every worker; each of them ends
    // promptly, so the caller's wait is short.
    void Stop();
    // Set by Stop: a request made for the agent (a binding check) ends with it.
    const StopSignal& Closing() const { return m_closing; }
    // Every minute: reconnects a registered or bound agent whose session is down, or asks for
    // registration.
    void WatchdogStep();
    // The daily purge, in the 04:00 hour: drops the finished tasks' rows and the record folders
    // older than the shop keeps them ("Keep Record Days"), never one a task not finished yet may
    // still write to. What it removes goes to the day's PRINT log.
    void DailyPurge();
    // The space the record folders and logs take.
    RecordSpace MeasureRecordSpace() const;
    // The binding check confirmed the identity in memory: the caller connects next.
    void OnBindingConfirmed();
    // Forgets the stored and the listed printers, stopping their workers.
    void ForgetAllPrinters();
    // The service removed this agent's binding: forget identity and printers, register again.
    void OnBindingRemoved();

    int SessionCount() const { return m_sessionCount.load(); }
    // Consecutive failed attempts while registered; 0 again after a successful connection.
    int FailureCount() const { return m_failureCount.load(); }
    // Until the binding check that a refused connection started (if any) has ended.
    void WaitBindingCheck() { m_removalCheck.Wait(); }

    int PublishPrintResult(const std::string& key, const CPrintTask& task) override;
    int RequestPrinterAdd(const std::string& key, const std::string& remoteName,
                          const std::string& localName, uint32_t printerType, uint32_t paperType);
    int RequestPrinterDelete(const std::string& key);

    std::string LogFolder() const;
    std::string RecordFolder() const;
    std::string RecordDayFolder(int64_t createTime) override;

    // TaskHost
    void UpdateTaskInfo(const CPrintTask& task) override;
    void SetPrinterStatus(const std::string& printerKey, const std::string& text) override;
    void MarkTaskFinished(int taskId) override;
    void RecordJob(const CPrintTask& task, int jobId) override;

    ::ConnectionState ConnectionState() const { return m_connectionState.load(); }
    void SetConnectionState(::ConnectionState state) { m_connectionState.store(state); }
    ::RegistrationState RegistrationState() const { return m_registrationState.load(); }
    void SetRegistrationState(::RegistrationState state) { m_registrationState.store(state); }

    const ServiceSettings& Service() const { return m_service; }
    const Clock& GetClock() const { return m_clock; }

private:
    // The orders the journal holds: today's and unfinished ones get their rows; unfinished ones
    // go to their printers' workers again when resume is set (a registered agent).
    void restoreOrders(std::vector<JournalOrder> orders, bool resume);
    // An order that no worker will carry out: shown failed, kept and reported.
    void failUnrunnable(const std::string& printerKey, CPrintTask& task);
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
    const Clock& m_clock;
    CloudSession* m_session = nullptr;
    const ServiceSettings m_service;
    const std::string m_appFolder;
    std::atomic<int> m_started{0};

    AgentIdentity m_identity;
    OrderJournal m_journal;
    ReportOutbox m_outbox{m_journal};
    DayTasks m_tasks;
    SharedPrinters m_printers;  // its workers report through this controller's task list

    std::mutex m_connectionMutex;
    std::atomic<int> m_sessionCount{0};
    std::atomic<int> m_failureCount{0};
    std::atomic<::ConnectionState> m_connectionState{ConnectionState::NeverConnected};
    std::atomic<::RegistrationState> m_registrationState{RegistrationState::Unknown};

    StopSignal m_closing;
    RemovalCheck m_removalCheck{*this};
    // Last: its thread calls the connection path above.
    ReconnectTimer m_reconnect;
};
