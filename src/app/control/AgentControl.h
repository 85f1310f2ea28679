// The command line's requests carried out on a running agent's controller. Sharing and
// withdrawing a printer go through the printer dialogs' own checks, texts and requests
// (PrinterSharing.h); the answer is the text the dialog would show.
#pragma once

#include <functional>

#include "app/control/ControlHandler.h"

class PrinterConditionWatch;
class PrinterSharing;
class SessionController;
class Spooler;
class TaskBoard;

// The answers of `register` when no code can be shown.
inline const char* const kNoCodeText = "没有等待绑定的注册码";
inline const char* const kCodeInDialogText = "注册码只显示在注册窗口的二维码中";

class AgentControl final : public ControlHandler {
public:
    // What the front end knows and the controller does not.
    struct Hooks {
        QString face;                                     // ControlStatus::face
        std::function<QString()> statusText;              // the status line now
        std::function<ControlResult()> registrationCode;  // the code waiting to be bound
        std::function<void()> quit;                       // ends the agent, not at once
    };

    // The tasks of board, the state and shop of connection, the printers of sharing with what
    // each reports (conditions); spooler lists the local queues, as in the add-printer dialog.
    // All must outlive this.
    AgentControl(TaskBoard& board, SessionController& connection, PrinterSharing& sharing,
                 const PrinterConditionWatch& conditions, Spooler& spooler, Hooks hooks);

    ControlStatus status() override;
    QList<ControlTask> tasks() override;
    QList<ControlPrinter> printers() override;
    ControlResult reprintTask(int number, const QString& printer) override;
    ControlRecords records() override;
    ControlResult availablePrinters(QStringList& queues) override;
    void addPrinter(const QString& localQueue, const QString& displayName, Done done) override;
    void removePrinter(const QString& displayNameOrKey, Done done) override;
    ControlResult registrationCode() override;
    void quit() override;

private:
    // The printer dialogs open only once a session was accepted; until then the answer is why.
    bool refusedWithoutSession(const Done& done) const;

    TaskBoard& m_board;
    SessionController& m_connection;
    PrinterSharing& m_sharing;
    const PrinterConditionWatch& m_conditions;
    Spooler& m_spooler;
    const Hooks m_hooks;
};
