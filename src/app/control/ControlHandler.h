// What the command line can ask of a running agent. The control server calls a handler on the
// thread it lives on (the event loop's); the agent's start-up implements it over the controller
// and the printer checks that the printer dialogs use.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

#include "print/CPrintTask.h"
#include "print/RecordKeeping.h"

struct ControlStatus {
    QString statusText;  // the status line
    bool registered = false;
    bool connected = false;
    QString enterprise;  // empty until the service named them
    QString branch;
    QString face;  // "window" or "headless": how this agent runs
    qint64 pid = 0;
};

// One row of the task list.
struct ControlTask {
    int id = 0;
    QString title;        // "<daySeq>_<title>"
    QString printerName;  // the printer's display name
    qint64 createTime = 0;
    QString info;  // stage, or "stage,detail"
    bool finished = false;
    int jobId = 0;  // the spooler job, 0 before there is one
    TaskTimeline timeline{};
    int reprintOf = 0;  // the id of the task it prints again; 0 for an order
};

// One shared printer.
struct ControlPrinter {
    int id = 0;
    QString key;
    QString displayName;
    QString localQueue;
    QString status;       // what the agent is doing with it
    QString condition{};  // what the printer reports of itself, in words ("打印机缺纸")
};

// The records kept and the space they take.
struct ControlRecords {
    QString folder;    // the record folder
    int keepDays = 0;  // the "Keep Record Days" setting; 0 keeps all
    RecordSpace space;
};

// code 0: done; 1: refused, text says why (the dialogs' texts).
struct ControlResult {
    int code = 0;
    QString text;
};

class ControlHandler {
public:
    // Answers a request that may take time. Call it once, on the control server's thread; it may
    // be called before the handler returns or later (after the service replied, for instance).
    using Done = std::function<void(const ControlResult&)>;

    virtual ~ControlHandler() = default;

    virtual ControlStatus status() = 0;
    virtual QList<ControlTask> tasks() = 0;
    virtual QList<ControlPrinter> printers() = 0;
    // Prints a finished task again (TaskBoard::ReprintTask): the newest listed task whose row
    // starts with number ("3" for 3_维修单), as the window shows it, on the shared printer of that
    // display name, or without one on its own. 1 with why when refused.
    virtual ControlResult reprintTask(int number, const QString& printer) = 0;
    virtual ControlRecords records() = 0;
    // The local print queues a printer can be shared from, into queues: code 0, or 1 with the
    // reason when the print system cannot be asked.
    virtual ControlResult availablePrinters(QStringList& queues) = 0;
    virtual void addPrinter(const QString& localQueue, const QString& displayName, Done done) = 0;
    virtual void removePrinter(const QString& displayNameOrKey, Done done) = 0;
    // code 0 with the registration code as text while the agent waits to be bound; 1 with the
    // reason otherwise (an agent already registered has none to show).
    virtual ControlResult registrationCode() = 0;
    // Ends the agent as the tray's exit does, without asking. Called after the answer is sent.
    virtual void quit() = 0;
};
