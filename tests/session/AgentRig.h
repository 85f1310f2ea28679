// The rig of the session tests: the agent of SessionAgent, and the small helpers that build the
// packets a scripted peer sends and wait for what the window is told.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <string>

#include "session/MqttWire.h"
#include "support/SessionAgent.h"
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

class AgentTest : public testing::Test, protected SessionAgent {
protected:
    AgentTest() { makeAgent(); }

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
};
