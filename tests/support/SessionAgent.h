// A real controller and MQTT session on fakes of the window, the store and the print steps: the
// agent of the session tests and of the connection benchmark.
#pragma once

#include <memory>
#include <string>

#include "controller/CWork.h"
#include "session/MqttSession.h"
#include "support/FakeTaskSteps.h"
#include "support/MemorySettingsStore.h"
#include "support/RecordingView.h"
#include "support/TempDir.h"

struct SessionAgent {
    explicit SessionAgent(const std::string& folderPrefix = "orvo") : folder(folderPrefix) {}
    ~SessionAgent() { dropAgent(); }
    SessionAgent(const SessionAgent&) = delete;
    SessionAgent& operator=(const SessionAgent&) = delete;

    // A controller and its session for the service in the store, as at a start of the program.
    void makeAgent()
    {
        work = std::make_unique<CWork>(view, store, steps, folder.path());
        SessionOptions options;
        options.tls = store.service.brokerTls;
        options.extraCaFile = store.service.extraCaFile;
        session = std::make_unique<MqttSession>(work->Connection(), work->Commands(),
                                                store.service.brokerHost, store.service.brokerPort,
                                                options);
        work->SetSession(session.get());
    }
    // The session goes before the controller it reports to.
    void dropAgent()
    {
        if (work)
            work->Stop();
        session.reset();
        work.reset();
    }

    TempDir folder;
    RecordingView view;
    MemorySettingsStore store;
    FakeTaskSteps steps;
    std::unique_ptr<CWork> work;
    std::unique_ptr<MqttSession> session;
};
