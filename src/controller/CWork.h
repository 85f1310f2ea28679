// The controller: the task board, the session controller and the dispatcher, with what they share
// (the order journal, the report outbox, the identity, the shared printers), made in the order
// they depend on each other. It starts and stops them together; each front end is handed the
// parts it works with and nothing else.
//
//   MQTT session ── SessionHost ──────> SessionController   identity, connection, registration
//                └─ CommandHandler ──> Dispatcher ─────────> TaskBoard ──> printers' workers
//   workers ───────── TaskHost ─────────────────────────────> TaskBoard   tasks, results, records
//   dialogs, command line ────────────> PrinterSharing                   offer and withdraw
//
// Threads: Start and Stop from the user-interface thread (or the headless agent's event loop);
// Stop waits for the workers, each of which ends within a fraction of a second, and so runs off
// the user-interface thread. Each part says which threads call it.
#pragma once

#include <atomic>
#include <string>

#include "controller/AgentIdentity.h"
#include "controller/Dispatcher.h"
#include "controller/OrderJournal.h"
#include "controller/PrinterSharing.h"
#include "controller/ReportOutbox.h"
#include "controller/SessionController.h"
#include "controller/SettingsStore.h"
#include "controller/SharedPrinters.h"
#include "controller/TaskBoard.h"
#include "util/Clock.h"

class CloudSession;
class MainView;
class TaskSteps;

class CWork {
public:
    // appFolder is the per-user data folder holding the log and record folders.
    CWork(MainView& view, SettingsStore& store, TaskSteps& steps, std::string appFolder,
          const Clock& clock = Clock::System());
    // Stops every worker first: a busy one reports through the board and the window.
    ~CWork();
    CWork(const CWork&) = delete;
    CWork& operator=(const CWork&) = delete;

    // The session that carries reports and connects; set once before Start().
    void SetSession(CloudSession* session);

    // Once per process: folders, the journal's orders and reports, identity, printers and the
    // orders left unfinished, then the connection or the registration.
    void Start();
    // Disconnects, ends the binding checks under way and stops every worker; each of them ends
    // promptly, so the caller's wait is short.
    void Stop();

    // The parts, for whoever wires the front ends and the session.
    TaskBoard& Board() { return m_board; }
    SessionController& Connection() { return m_connection; }
    Dispatcher& Commands() { return m_dispatcher; }
    PrinterSharing& Sharing() { return m_sharing; }
    const ServiceSettings& Service() const { return m_service; }
    // What the parts share, for tests that set up or look at the state behind them; no front end
    // reaches them.
    AgentIdentity& Identity() { return m_identity; }
    SharedPrinters& Printers() { return m_printers; }
    const ReportOutbox& Outbox() const { return m_outbox; }

private:
    SettingsStore& m_store;
    const ServiceSettings m_service;
    const std::string m_appFolder;
    std::atomic<bool> m_started{false};

    OrderJournal m_journal;
    ReportOutbox m_outbox{m_journal};
    AgentIdentity m_identity;
    // The board and the printers refer to each other: the printers' workers report to the board,
    // which hands them their tasks. Neither uses the other before both exist.
    TaskBoard m_board;
    SharedPrinters m_printers;
    SessionController m_connection;
    PrinterSharing m_sharing{m_printers, m_connection, m_outbox};
    Dispatcher m_dispatcher;
};
