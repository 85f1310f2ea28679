// The rig of the session tests: a real controller and session with fakes of the window, the
// store and the print steps, and the small helpers that build the packets a scripted peer sends.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <string>

#include "cloud/CWork.h"
#include "cloud/MqttSession.h"
#include "cloud/MqttWire.h"
#include "support/FakeTaskSteps.h"
#include "support/MemorySettingsStore.h"
#include "support/RecordingView.h"
#include "support/TempDir.h"
#include "util/Guid.h"
#include "util/RandomText.h"

struct Identity {
    std::string proxyId;
    std::string clientKey;
};

inline Identity NewIdentity()
{
    return {MakeGuidText(""), RandomText(16)};
}

// A property list made by a test.
class Properties {
public:
    Properties(std::initializer_list<std::pair<enum MQTTPropertyCodes, std::string>> list)
    {
        for (const auto& [code, value] : list)
            m_list.Add(code, value);
    }
    const MQTTProperties& get() { return *m_list.get(); }

private:
    PropertyList m_list;
};

inline std::string packet(uint8_t type, const std::string& body)
{
    return std::string(1, static_cast<char>(type)) +
           mqttwire::EncodeVarInt(static_cast<uint32_t>(body.size())) + body;
}

// A controller and its session with fakes of the window, the store and the print steps.
class AgentTest : public testing::Test {
protected:
    AgentTest() { makeAgent(); }
    ~AgentTest() override { dropAgent(); }

    void makeAgent()
    {
        work = std::make_unique<CWork>(view, store, steps, folder.path());
        session = std::make_unique<MqttSession>(*work, store.service.brokerHost,
                                                store.service.brokerPort);
        work->SetSession(session.get());
    }
    void dropAgent()
    {
        if (work)
            work->Stop();
        session.reset();
        work.reset();
    }

    // Starts the controller with a stored identity, as after a restart of a bound agent.
    void startRegistered(const Identity& id)
    {
        store.SaveIdentity(id.proxyId, id.clientKey);
        store.identitySaves = 0;
        work->Start();
    }

    bool waitStatus(const std::string& text)
    {
        return view.WaitFor([&] {
            return std::find(view.statusTexts.begin(), view.statusTexts.end(), text) !=
                   view.statusTexts.end();
        });
    }
    bool waitStatusMatching(const std::string& pattern)
    {
        const std::regex re(pattern);
        return view.WaitFor([&] {
            return !view.statusTexts.empty() && std::regex_match(view.statusTexts.back(), re);
        });
    }
    bool waitConnected() { return waitStatus("已连接，消息正常"); }
    void clearStatus()
    {
        std::lock_guard lock(view.mutex);
        view.statusTexts.clear();
    }
    std::vector<int> registerRequests()
    {
        std::lock_guard lock(view.mutex);
        return view.registerRequests;
    }
    std::string statusTexts()
    {
        std::lock_guard lock(view.mutex);
        std::string texts;
        for (const std::string& text : view.statusTexts)
            texts += "  " + text + "\n";
        return texts;
    }

    TempDir folder;
    RecordingView view;
    MemorySettingsStore store;
    FakeTaskSteps steps;
    std::unique_ptr<CWork> work;
    std::unique_ptr<MqttSession> session;
};
