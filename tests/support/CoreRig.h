// A controller on fakes of our own interfaces (store, print steps, session, spooler) for tests of
// what sits on top of it: the sharing operations and the desktop shell's windows.
#pragma once

#include <memory>
#include <string>

#include "controller/CWork.h"
#include "controller/PrinterConditionWatch.h"
#include "support/FakeSpooler.h"
#include "support/FakeTaskSteps.h"
#include "support/MemorySettingsStore.h"
#include "support/RecordingSession.h"
#include "support/TempDir.h"

// Service addresses on loopback where nothing answers (the discard port), so that nothing a test
// starts by accident leaves the machine.
inline ServiceSettings LoopbackService()
{
    ServiceSettings service;
    service.brokerHost = "127.0.0.1";
    service.brokerPort = 9;
    service.checkHost = "127.0.0.1";
    service.checkPort = 9;
    return service;
}

struct CoreRig {
    explicit CoreRig(MainView& view, const Clock& clock = Clock::System(),
                     const ServiceSettings& service = LoopbackService())
        : work(view, withService(store, service), steps, folder.path() + "/data", clock),
          conditions(spooler, work.Sharing(), view, clock)
    {
        work.SetSession(&session);
        // As in a session: connected and subscribed.
        work.Connection().SetConnectionState(ConnectionState::Connected);
        work.Connection().OnSubscribeResult(nullptr);
    }

    // A printer already in the controller's list.
    PrinterConfig List(const std::string& key, const std::string& localName,
                       const std::string& remoteName, const std::string& status = "添加成功")
    {
        PrinterConfig printer;
        printer.key = key;
        printer.localName = localName;
        printer.remoteName = remoteName;
        printer.statusText = status;
        work.Printers().AddPendingPrinter(printer);
        return printer;
    }

    static SettingsStore& withService(MemorySettingsStore& store, const ServiceSettings& service)
    {
        store.service = service;
        return store;
    }

    TempDir folder{"orvo-rig"};
    MemorySettingsStore store;
    FakeTaskSteps steps;
    RecordingSession session;
    FakeSpooler spooler;
    CWork work;
    // Not started: a test reads a round with ReadRound() once it has set the printers' reasons.
    PrinterConditionWatch conditions;
};
