// The controller: owns the shared printers, the day's tasks, the connection and registration
// states and the identity copies, dispatches the service's commands and builds the reports.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <MQTTAsync.h>
}

#include "cloud/SettingsStore.h"
#include "cloud/Topics.h"
#include "print/CPrintTask.h"
#include "print/PrinterConfig.h"
#include "print/TaskHost.h"
#include "util/Clock.h"

class CloudSession;
class MainView;
class TaskSteps;

class CWork final : public TaskHost {
public:
    enum ConnectionState { kNeverConnected = 0, kConnecting = 1, kDown = 2, kConnected = 3 };
    enum RegistrationState { kRegistrationUnknown = 0, kUnregistered = 1, kRegistered = 2 };

    // appFolder is the per-user data folder holding the log and record folders.
    CWork(MainView& view, SettingsStore& store, TaskSteps& steps, std::string appFolder,
          const Clock& clock = Clock::System());
    ~CWork() override;
    CWork(const CWork&) = delete;
    CWork& operator=(const CWork&) = delete;

    // The session that carries reports and connects; set once before Start().
    void SetSession(CloudSession* session) { m_session = session; }

    // Message-arrived handler of the session. topic is split in place. Returns 1 for every message.
    int OnMessageArrived(char* topic, const MQTTAsync_message& message);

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

    int ConnectionState() const { return m_connectionState.load(); }
    void SetConnectionState(int state) { m_connectionState.store(state); }
    int RegistrationState() const { return m_registrationState.load(); }
    void SetRegistrationState(int state) { m_registrationState.store(state); }
    // The subscription of a new session was accepted.
    void CountSession() { ++m_sessionCount; }

    std::string EnterpriseName() const;
    std::string BranchName() const;
    int EnterpriseId() const { return m_enterpriseId.load(); }
    int BranchId() const { return m_branchId.load(); }

    MainView& View() { return m_view; }
    SettingsStore& Store() { return m_store; }
    const ServiceSettings& Service() const { return m_service; }
    const Clock& GetClock() const { return m_clock; }

private:
    WorkerEnv workerEnv() { return WorkerEnv{this, &m_steps}; }
    // Takes every printer's worker out of its record, to be stopped once the lock is released.
    std::vector<std::shared_ptr<CTaskThread>> takeWorkers(bool forgetPrinters);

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
    mutable std::mutex m_taskMutex;
    std::list<CPrintTask> m_tasks;
    std::mutex m_connectionMutex;

    mutable std::mutex m_identityMutex;
    std::string m_proxyId;
    std::string m_clientKey;

    std::atomic<int> m_sessionCount{0};
    std::atomic<int> m_connectionState{kNeverConnected};
    std::atomic<int> m_registrationState{kRegistrationUnknown};

    mutable std::mutex m_enterpriseMutex;
    std::atomic<int> m_enterpriseId{0};
    std::atomic<int> m_branchId{0};
    std::string m_enterpriseName;
    std::string m_branchName;
};
