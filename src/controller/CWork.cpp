/*
 * Builds the parts in the order their members are declared, not the order of the initializer list.
 * The board is therefore handed a reference to m_printers before the printers are constructed, and
 * it only stores that reference. Start runs once and prepares folders, the journal, identity and
 * printers before it lets the connection begin. Stop and the destructor both stop the workers.
 */
#include "controller/CWork.h"

#include <sys/stat.h>

#include <filesystem>

#include "print/Records.h"

CWork::CWork(MainView& view, SettingsStore& store, TaskSteps& steps, std::string appFolder,
             const Clock& clock)
    : m_store(store),
      m_service(store.LoadServiceSettings()),
      m_appFolder(std::move(appFolder)),
      m_journal(RecordFolder(m_appFolder), clock),
      m_identity(m_service.registrationKey),
      m_board(view, m_printers, m_journal, m_outbox, m_appFolder, m_service.keepRecordDays, clock),
      m_printers(m_board, steps),
      m_connection(view, store, m_service, m_identity, m_printers, m_outbox, m_appFolder, clock),
      m_dispatcher(view, store, m_service, m_identity, m_board, m_printers, m_connection, clock)
{
}

CWork::~CWork()
{
    m_printers.StopWorkers();
}

void CWork::SetSession(CloudSession* session)
{
    m_outbox.SetSession(session);
    m_connection.SetSession(session);
}

void CWork::Start()
{
    // exchange makes every later call return at once, even when calls race.
    if (m_started.exchange(true))
        return;
    // Folder creation ignores errors: a download into a missing folder fails on its own.
    std::error_code ignored;
    std::filesystem::create_directories(m_appFolder, ignored);
    // The mkdir results are ignored. Mode 0700 gives only the owning user access to these folders.
    mkdir(LogFolder(m_appFolder).c_str(), 0700);
    mkdir(RecordFolder(m_appFolder).c_str(), 0700);

    OrderJournal::Contents journal = m_journal.Load();
    // The journal is loaded before anything else, so the outbox is restored before the connection
    // can send reports.
    m_outbox.Restore(std::move(journal.reports));

    ProxyIdentity identity;
    const bool registered = m_store.LoadIdentity(identity);
    // Without a stored identity, no printers are loaded, and the board and the connection are told
    // the agent is unregistered.
    if (registered) {
        m_identity.SetIdentity(identity.proxyId, identity.clientKey);
        m_printers.Load(m_store.LoadPrinters());
    }
    m_board.RestoreOrders(std::move(journal.orders), registered);
    m_connection.Begin(registered);
}

void CWork::Stop()
{
    m_connection.Stop();
    // The destructor calls StopWorkers again, so the workers may be stopped twice.
    m_printers.StopWorkers();
}
