// The dispatcher of the service's commands: a message addressed to this agent goes to one of the
// five handlers, which take an order onto the task board, settle the printers' additions and
// removals, end the binding, or keep the shop's names. Anything else is ignored.
//
// Threads: the thread that delivers messages (CommandHandler). A handler queues what takes time
// and returns: an order is journalled before the broker hears that it arrived.
#pragma once

#include <string>

#include "controller/SettingsStore.h"
#include "session/SessionHost.h"
#include "util/Clock.h"

class AgentIdentity;
class MainView;
class SessionController;
class SharedPrinters;
class TaskBoard;

class Dispatcher final : public CommandHandler {
public:
    Dispatcher(MainView& view, SettingsStore& store, const ServiceSettings& service,
               AgentIdentity& identity, TaskBoard& board, SharedPrinters& printers,
               SessionController& connection, const Clock& clock);
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Every message is handled (ignored ones included).
    void OnMessageArrived(const std::string& topic, const std::string& payload,
                          const PropertyMap& properties) override;

    // The handlers; each returns 1.
    int OnPrint(const std::string& argument, const std::string& payload,
                const PropertyMap& properties);
    int OnPrinterAddResult(const std::string& argument, const PropertyMap& properties);
    int OnPrinterDelResult(const std::string& argument, const PropertyMap& properties);
    int OnProxyDel(const PropertyMap& properties);
    int OnLoginInfo(const PropertyMap& properties);

private:
    // A reply that would change a printer against the state it is in is left out, with a line in
    // the day's PRINT log: code is what the service sent, and why says what was wrong with it.
    void logIgnoredReply(const char* command, const std::string& key, const std::string& code,
                         const char* why);

    MainView& m_view;
    SettingsStore& m_store;
    const ServiceSettings& m_service;
    AgentIdentity& m_identity;
    TaskBoard& m_board;
    SharedPrinters& m_printers;
    SessionController& m_connection;
    const Clock& m_clock;
};
