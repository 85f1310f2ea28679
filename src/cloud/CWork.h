// The controller: owns the shared printers, the day's tasks, the connection and registration
// states and the identity copies, dispatches the service's commands and builds the reports.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloud/SessionHost.h"
#include "cloud/SettingsStore.h"
#include "cloud/Topics.h"
#include "print/CPrintTask.h"
#include "print/PrinterConfig.h"
#include "print/PrinterWorkers.h"
#include "print/TaskHost.h"
#include "util/Clock.h"

class CloudSession;
class MainView;
class TaskSteps;

enum class ConnectionState { NeverConnected, Connecting, Down, Connected };
enum class RegistrationState { Unknown, Unregistered, Registered };

class CWork final : public TaskHost, public SessionHost {
public:
    // appFolder is the per-user data folder holding the log and record folders.
    CWork(MainView& view, SettingsStore& store, TaskSteps& steps, std::string appFolder,
          const Clock& clock = Clock::System());
    ~CWork() override;
    CWork(const CWork&) = delete;
    CWork& operator=(const CWork&) = delete;

    // The session that carries reports and connects; set once before Start().
    void SetSession(CloudSession* session) { m_session = session; }

    // SessionHost: the status line, the connection state and the identity follow the session.
    SessionCredentials SessionIdentity() override;
    void OnSessionConnecting() override;
    void OnConnectSuccess(const SessionCredentials& identity, bool subscribing) override;
    void OnSubscribeResult(const ConnectFailure* refusal) override;
    // After a refusal with 135 while registered, the binding check runs on a thread of its own.
    void OnConnectFailure(const ConnectFailure* failure) override;
    void OnConnectionLost(const std::string& cause) override;
    void OnSessionClosed() override;
    // The dispatcher: every message is handled (ignored ones included).
    void OnMessageArrived(const std::string& topic, const std::string& payload,
                          const PropertyMap& properties) override;

    int OnPrint(const std::string& argument, const std::string& payload,
                const PropertyMap& properties);
    int OnPrinterAddResult(const std::string& argument, const PropertyMap& properties);
    int OnPrinterDelResult(const std::string& argument, const PropertyMap& properties);
    int OnProxyDel(const PropertyMap& properties);
    int OnLoginInfo(const PropertyMap& properties);

    // Once per process: folders, identity, printers, then the connection or the registration.
    void Start();
    // Disconnects and stops every worker.
    void Stop();
    // Every minute: reconnects a registered agent whose session is down, or asks for registration.
    void WatchdogStep();
    void PurgeFinishedTasks();
    // Drops one finished task from the day's list; 1 when it was there and finished.
    int RemoveFinishedTask(int taskId);
    void ForgetAllPrinters();
    void ClearIdentity();
    // "proxyId|clientKey|signature"; makes a new Proxy ID and Client Key when they are empty.
    std::string MakeRegistrationCode();
    // The service removed this agent's binding: forget identity and printers, register again.
    void OnBindingRemoved();

    int SessionCount() const { return m_sessionCount.load(); }
    // Consecutive failed attempts while registered; 0 again after a successful connection.
    int FailureCount() const { return m_failureCount.load(); }
    // Until the binding check that a refused connection started (if any) has ended.
    void WaitBindingCheck();
    int PrinterIdByKey(const std::string& key);
    int SetStatusById(int id, const std::string& text);
    // Puts a printer offered to the service into the list (it is stored once the service accepts).
    void AddPendingPrinter(const PrinterConfig& printer);
    // The same, unless a listed printer clashes with it (PrinterSharing.cpp): then that clash's
    // message, with the list unchanged; empty when the printer was added.
    std::string OfferPrinter(const PrinterConfig& printer);
    // Sets the printer's "being deleted" text and sends its delete request; 1 when it was listed.
    int MarkPrinterDeleting(int printerId);
    std::vector<PrinterConfig> Printers() const;
    std::vector<CPrintTask> Tasks() const;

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

    // Identity copies, read by the session's threads.
    std::string ProxyId() const;
    std::string ClientKey() const;
    void SetIdentity(const std::string& proxyId, const std::string& clientKey);

    ::ConnectionState ConnectionState() const { return m_connectionState.load(); }
    void SetConnectionState(::ConnectionState state) { m_connectionState.store(state); }
    ::RegistrationState RegistrationState() const { return m_registrationState.load(); }
    void SetRegistrationState(::RegistrationState state) { m_registrationState.store(state); }

    std::string EnterpriseName() const;
    std::string BranchName() const;
    int EnterpriseId() const { return m_enterpriseId.load(); }
    int BranchId() const { return m_branchId.load(); }

    MainView& View() { return m_view; }
    SettingsStore& Store() { return m_store; }
    const ServiceSettings& Service() const { return m_service; }
    const Clock& GetClock() const { return m_clock; }

private:
    // Takes every printer's worker, to be stopped once the lock is released.
    std::vector<std::unique_ptr<CTaskThread>> takeWorkers(bool forgetPrinters);

    MainView& m_view;
    SettingsStore& m_store;
    TaskSteps& m_steps;
    const Clock& m_clock;
    CloudSession* m_session = nullptr;
    ServiceSettings m_service;

    std::atomic<int> m_started{0};
    const std::string m_appFolder;

    mutable std::mutex m_printerMutex;  // taken after m_taskMutex when both are needed
    std::list<PrinterConfig> m_printers;
    PrinterWorkers m_workers;  // beside the list, under its lock
    mutable std::mutex m_taskMutex;
    std::list<CPrintTask> m_tasks;
    std::mutex m_connectionMutex;

    mutable std::mutex m_identityMutex;
    std::string m_proxyId;
    std::string m_clientKey;

    std::atomic<int> m_sessionCount{0};
    std::atomic<int> m_failureCount{0};
    std::atomic<::ConnectionState> m_connectionState{ConnectionState::NeverConnected};
    std::atomic<::RegistrationState> m_registrationState{RegistrationState::Unknown};

    // The binding check after a refused connection: an HTTP request that may take a minute, so
    // neither a session thread nor the user interface waits for it.
    std::mutex m_checkMutex;
    std::thread m_bindingCheck;
    std::atomic<bool> m_checkRunning{false};

    mutable std::mutex m_enterpriseMutex;
    std::atomic<int> m_enterpriseId{0};
    std::atomic<int> m_branchId{0};
    std::string m_enterpriseName;
    std::string m_branchName;
};
