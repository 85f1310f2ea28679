// The MQTT session against a scripted peer that plays the broker packet by packet: for what
// mosquitto cannot be made to send, and to read the agent's packets byte by byte, in the clear and
// inside TLS.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <regex>
#include <sstream>

#include "session/AgentRig.h"
#include "support/ReferenceScram.h"
#include "support/ScriptedBroker.h"
#include "support/TestCertificates.h"

namespace {

// Plays the broker's side of a successful exchange for id, up to the CONNACK; returns the packet
// the agent sends next (its SUBSCRIBE).
std::string acceptExchange(ScriptedBroker::Connection& c, const Identity& id)
{
    ConnectPacket connect;
    connect.Parse(c.ReadPacket());
    const std::string first = connect.Property(MQTTPROPERTY_CODE_AUTHENTICATION_DATA);
    const std::string bare = first.substr(std::min<size_t>(3, first.size()));
    const std::string nonce = bare.substr(bare.find(",r=") + 3);
    const std::string salt = "0123456789abcdef";
    const std::string serverFirst =
        "r=" + nonce + "Srv0123456789,s=" + reference::base64(salt) + ",i=4096";
    c.Write(mqttwire::EncodeAuth(
        24, Properties({{MQTTPROPERTY_CODE_AUTHENTICATION_METHOD, "SCRAM-SHA-256"},
                        {MQTTPROPERTY_CODE_AUTHENTICATION_DATA, serverFirst}})
                .get()));
    c.ReadPacket();  // the answer
    const std::string authMessage = bare + serverFirst + "c=biws,r=" + nonce + "Srv0123456789";
    const std::string key =
        reference::saltedKey("rK4v9PzQ2mLx7Tw1", id.proxyId, id.clientKey, salt, 4096);
    const std::string verifier = "v=" + reference::serverVerifier(key, authMessage);
    c.Write(
        packet(0x20, std::string("\0\0", 2) +
                         mqttwire::EncodeProperties(
                             Properties({{MQTTPROPERTY_CODE_AUTHENTICATION_METHOD, "SCRAM-SHA-256"},
                                         {MQTTPROPERTY_CODE_AUTHENTICATION_DATA, verifier}})
                                 .get())));
    return c.ReadPacket();
}

// Against a scripted peer that plays the broker packet by packet.
class ScriptedPeerTest : public AgentTest {
protected:
    void SetUp() override
    {
        dropAgent();
        store.service.brokerHost = "127.0.0.1";
        store.service.brokerPort = broker.Port();
        makeAgent();
    }
    void TearDown() override
    {
        if (HasFailure())
            std::cout << "status texts:\n" << statusTexts() << std::endl;
        dropAgent();
    }

    // The agent of a fresh start that reaches the broker at host through TLS, trusting the
    // test's own authority.
    void remakeAgentWithTls(const std::string& host, int port)
    {
        dropAgent();
        testpki::writeFile(caFile(), authority.Pem());
        store.service.brokerHost = host;
        store.service.brokerPort = port;
        store.service.brokerTls = true;
        store.service.extraCaFile = caFile();
        makeAgent();
    }
    std::string caFile() const { return folder.path() + "/ca.pem"; }
    // Today's MQTT log of the agent.
    std::string mqttLog()
    {
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(folder.path() + "/record")) {
            if (entry.path().filename().string().rfind("MQTT_", 0) == 0) {
                std::ifstream file(entry.path());
                std::stringstream text;
                text << file.rdbuf();
                return text.str();
            }
        }
        return {};
    }

    ScriptedBroker broker;
    const Identity id = NewIdentity();
    const testpki::Authority authority{"Orvo Test CA"};
};

// The same exchange in the clear and inside TLS, where not a byte of it may change.
class ScriptedExchangeTest : public ScriptedPeerTest, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        ScriptedPeerTest::SetUp();
        if (GetParam()) {
            broker.UseTls(authority.Issue("broker", "DNS:localhost,IP:127.0.0.1"));
            remakeAgentWithTls("localhost", broker.Port());
        }
    }
};

TEST_P(ScriptedExchangeTest, ExchangeOnTheWireAndADisconnectFromTheBrokerIsALoss)
{
    struct Seen {
        std::string clientFirst;
        std::string serverFirst;
        std::string clientFinal;
        std::string expectedFinal;
        std::string clientId, userName;
        int protocolLevel = 0, flags = 0, keepAlive = 0, authReason = -1;
        long long sessionExpiry = -1, maximumPacketSize = -1;
        std::vector<int> authPropertyOrder;
        std::string subscribe, publish;
    } seen;
    std::promise<void> done;
    broker.Serve([&](ScriptedBroker::Connection& c) {
        ConnectPacket connect;
        connect.Parse(c.ReadPacket());
        seen.clientFirst = connect.Property(MQTTPROPERTY_CODE_AUTHENTICATION_DATA);
        seen.clientId = connect.clientId;
        seen.userName = connect.userName;
        seen.protocolLevel = connect.protocolLevel;
        seen.flags = connect.flags;
        seen.keepAlive = connect.keepAlive;
        seen.sessionExpiry = connect.IntegerProperty(MQTTPROPERTY_CODE_SESSION_EXPIRY_INTERVAL);
        seen.maximumPacketSize = connect.IntegerProperty(MQTTPROPERTY_CODE_MAXIMUM_PACKET_SIZE);
        const std::string bare =
            seen.clientFirst.substr(std::min<size_t>(3, seen.clientFirst.size()));
        const std::string nonce = bare.substr(bare.find(",r=") + 3);
        const std::string salt = "0123456789abcdef";
        seen.serverFirst = "r=" + nonce + "Srv0123456789,s=" + reference::base64(salt) + ",i=4096";
        c.Write(mqttwire::EncodeAuth(
            24, Properties({{MQTTPROPERTY_CODE_AUTHENTICATION_METHOD, "SCRAM-SHA-256"},
                            {MQTTPROPERTY_CODE_AUTHENTICATION_DATA, seen.serverFirst}})
                    .get()));
        PropertyList answer;
        mqttwire::DecodeAuth(c.ReadPacket(), seen.authReason, answer);
        for (int i = 0; i < answer.count(); ++i)
            seen.authPropertyOrder.push_back(answer.get()->array[i].identifier);
        const MQTTProperty* data =
            MQTTProperties_getProperty(answer.get(), MQTTPROPERTY_CODE_AUTHENTICATION_DATA);
        if (data)
            seen.clientFinal.assign(data->value.data.data, data->value.data.len);

        const std::string withoutProof = "c=biws,r=" + nonce + "Srv0123456789";
        const std::string authMessage = bare + seen.serverFirst + withoutProof;
        const std::string key =
            reference::saltedKey("rK4v9PzQ2mLx7Tw1", id.proxyId, id.clientKey, salt, 4096);
        seen.expectedFinal = withoutProof + ",p=" + reference::clientProof(key, authMessage);
        const std::string verifier = "v=" + reference::serverVerifier(key, authMessage);
        c.Write(packet(
            0x20, std::string("\0\0", 2) +
                      mqttwire::EncodeProperties(
                          Properties({{MQTTPROPERTY_CODE_AUTHENTICATION_METHOD, "SCRAM-SHA-256"},
                                      {MQTTPROPERTY_CODE_AUTHENTICATION_DATA, verifier}})
                              .get())));
        seen.subscribe = c.ReadPacket();
        if (seen.subscribe.size() > 4)  // SUBACK: its packet id, no properties, granted QoS 1
            c.Write(packet(0x90, seen.subscribe.substr(2, 2) + std::string("\0\1", 2)));
        seen.publish = c.ReadPacket();
        // A v5 DISCONNECT with reason 0x8B, server shutting down.
        c.Write(packet(0xE0, std::string("\x8B", 1)));
        c.ReadPacket();
        done.set_value();
    });
    startRegistered(id);

    ASSERT_TRUE(waitStatusMatching("服务器断开，.+。稍后自动尝试"));
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(
        std::regex_match(seen.clientFirst, std::regex("n,,n=" + id.proxyId + ",r=[^,]{16}")))
        << seen.clientFirst;
    EXPECT_EQ(seen.clientId, id.proxyId);
    EXPECT_EQ(seen.userName, id.proxyId);
    EXPECT_EQ(seen.protocolLevel, 5);
    // User name; a registered identity takes up the session the broker kept (no clean start),
    // and the broker keeps it a day, sending nothing larger than the bridge relays.
    EXPECT_EQ(seen.flags, 0x80);
    EXPECT_EQ(seen.sessionExpiry, 86400);
    EXPECT_EQ(seen.maximumPacketSize, 1 << 20);
    EXPECT_EQ(seen.keepAlive, 60);
    EXPECT_EQ(seen.authReason, 24);
    EXPECT_EQ(seen.authPropertyOrder, (std::vector<int>{MQTTPROPERTY_CODE_AUTHENTICATION_DATA,
                                                        MQTTPROPERTY_CODE_AUTHENTICATION_METHOD}));
    EXPECT_EQ(seen.clientFinal, seen.expectedFinal);
    EXPECT_TRUE(
        std::regex_match(seen.clientFinal, std::regex("c=biws,r=[^,]+,p=[A-Za-z0-9+/]{43}=")));
    // The subscription to the agent's own commands at QoS 1, then the "login_info" report.
    const std::string filter = "velkarin/pc_proxy/" + id.proxyId + "/#";
    EXPECT_NE(seen.subscribe.find(filter + '\x01'), std::string::npos);
    EXPECT_NE(seen.publish.find("velkarin/server_agent/" + id.proxyId + "/login_info"),
              std::string::npos);
    EXPECT_EQ(static_cast<uint8_t>(seen.publish[0]), 0x32);  // QoS 1, no retain
    EXPECT_EQ(view.LastStatus(), "服务器断开，服务器正在关闭。稍后自动尝试");
    EXPECT_EQ(work->Connection().ConnectionState(), ConnectionState::Down);
    if (GetParam()) {
        EXPECT_EQ(broker.ServerName(), "localhost");
        EXPECT_GE(broker.TlsVersion(), TLS1_2_VERSION);
        const std::vector<std::string> first = broker.FirstBytes();
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(first[0].substr(0, 2), "\x16\x03");  // a TLS handshake record
    }
}

INSTANTIATE_TEST_SUITE_P(InTheClearAndThroughTls, ScriptedExchangeTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Tls" : "Plain";
                         });

// A broker whose certificate does not prove it is the one asked for is a failed connection like
// any other: its reason in the status line, counted, tried again after the back-off, the library's
// words in the MQTT log, and never a word in the clear.
TEST_F(ScriptedPeerTest, ABrokerCertificateThatDoesNotVerifyFailsTheConnection)
{
    const testpki::Authority stranger("Unknown CA");
    const struct {
        const char* name;
        testpki::Identity identity;
        const char* text;
        const char* detail;
    } cases[] = {
        {"another host", authority.Issue("elsewhere", "DNS:elsewhere.example"),
         "服务器证书不属于该主机", "IP address mismatch"},
        {"expired", authority.Issue("broker", "IP:127.0.0.1", -30 * testpki::kDay, -testpki::kDay),
         "服务器证书已过期", "certificate has expired"},
        {"unknown authority", stranger.Issue("broker", "IP:127.0.0.1"), "服务器证书无法验证",
         "unable to get local issuer certificate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedBroker refusing;
        refusing.UseTls(c.identity);
        refusing.Serve([](ScriptedBroker::Connection&) {}, 2);
        remakeAgentWithTls("127.0.0.1", refusing.Port());
        clearStatus();
        startRegistered(id);

        // Paho reports the connection the bridge closed with code -1.
        const std::string failed =
            std::string("连接服务器失败，") + c.text + "(code:-1, reasonCode:0), ";
        ASSERT_TRUE(waitStatus(failed + "1次。稍后自动尝试")) << statusTexts();
        // The back-off's next attempt.
        ASSERT_TRUE(waitStatus(failed + "2次。稍后自动尝试")) << statusTexts();
        dropAgent();  // no third attempt while the broker's record is read
        const std::vector<std::string> first = refusing.FirstBytes();
        ASSERT_EQ(first.size(), 2u);
        for (const std::string& bytes : first)
            EXPECT_EQ(bytes.substr(0, 2), "\x16\x03");  // TLS, never a CONNECT in the clear
        const std::string log = mqttLog();
        const std::string line = "|connect|127.0.0.1:" + std::to_string(refusing.Port()) + "|" +
                                 c.text + "|code -1|reasonCode 0|TLS handshake: ";
        EXPECT_NE(log.find(line), std::string::npos) << log;
        EXPECT_NE(log.find(c.detail), std::string::npos) << log;
    }
}

TEST_F(ScriptedPeerTest, AnAuthPacketAskingForReauthenticationEndsTheAttempt)
{
    std::string afterChallenge = "none";
    std::promise<void> done;
    broker.Serve([&](ScriptedBroker::Connection& c) {
        ConnectPacket connect;
        connect.Parse(c.ReadPacket());
        const std::string first = connect.Property(MQTTPROPERTY_CODE_AUTHENTICATION_DATA);
        const std::string nonce = first.substr(first.find(",r=") + 3);
        c.Write(mqttwire::EncodeAuth(
            25, Properties({{MQTTPROPERTY_CODE_AUTHENTICATION_METHOD, "SCRAM-SHA-256"},
                            {MQTTPROPERTY_CODE_AUTHENTICATION_DATA,
                             "r=" + nonce + "x,s=MDEyMzQ1Njc4OWFiY2RlZg==,i=4096"}})
                    .get()));
        // Whatever the agent still sends, it is no AUTH packet.
        for (std::string p; !(p = c.ReadPacket(std::chrono::seconds(3))).empty();)
            afterChallenge = p;
        done.set_value();
    });
    startRegistered(id);

    const std::string expected =
        "连接服务器失败，服务器的认证数据不符(code:0, reasonCode:135), "
        "1次。稍后自动尝试";
    ASSERT_TRUE(waitStatus(expected));
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(afterChallenge == "none" || static_cast<uint8_t>(afterChallenge[0]) != 0xF0);
    EXPECT_EQ(view.LastStatus(), expected);
    EXPECT_EQ(work->Connection().ConnectionState(), ConnectionState::Down);
    EXPECT_EQ(work->Connection().FailureCount(), 1);
}

// A session without its subscription would hear no order: it is ended, so that the watchdog's
// next attempt subscribes again, and the status line keeps the reason.
TEST_F(ScriptedPeerTest, ARefusedSubscriptionNamesItsReasonCodeAndEndsTheSession)
{
    std::promise<std::string> next;
    broker.Serve([&](ScriptedBroker::Connection& c) {
        const std::string subscribe = acceptExchange(c, id);
        // SUBACK: its packet id, no properties, reason code 0x87 (not authorised).
        if (subscribe.size() > 4)
            c.Write(packet(0x90, subscribe.substr(2, 2) + std::string("\0\x87", 2)));
        // The "login_info" report may come first.
        std::string packet = c.ReadPacket(std::chrono::seconds(5));
        if (!packet.empty() && (static_cast<uint8_t>(packet[0]) & 0xF0) == 0x30)
            packet = c.ReadPacket(std::chrono::seconds(5));
        next.set_value(packet);
    });
    startRegistered(id);

    const std::string expected = "消息订阅失败，未授权(code:0, reasonCode:135)。请与管理员联系";
    ASSERT_TRUE(waitStatus(expected));
    auto sent = next.get_future();
    ASSERT_EQ(sent.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const std::string disconnect = sent.get();
    ASSERT_FALSE(disconnect.empty());
    EXPECT_EQ(static_cast<uint8_t>(disconnect[0]), 0xE0);  // DISCONNECT
    EXPECT_EQ(work->Connection().ConnectionState(), ConnectionState::Down);
    EXPECT_EQ(view.LastStatus(), expected);
}

// A host whose failure handler keeps the library's thread until the test lets it go, as a slow
// handler would.
class HeldHost : public SessionHost, public CommandHandler {
public:
    explicit HeldHost(const Identity& id) : m_id(id) {}
    SessionCredentials SessionIdentity() override
    {
        return {m_id.proxyId, m_id.clientKey, "rK4v9PzQ2mLx7Tw1"};
    }
    void OnSessionConnecting() override {}
    void OnConnectSuccess(const SessionCredentials&, bool) override {}
    void OnSubscribeResult(const ConnectFailure*) override {}
    void OnPublishAcknowledged(uint64_t) override {}
    void OnConnectFailure(const ConnectFailure* failure) override
    {
        if (failure && !m_held.exchange(true)) {
            entered.set_value();
            release.get_future().wait();
        }
    }
    void OnConnectionLost(const std::string&, const std::string&) override {}
    void OnSessionClosed() override {}
    void OnMessageArrived(const std::string&, const std::string&, const PropertyMap&) override {}

    std::promise<void> entered;
    std::promise<void> release;

private:
    const Identity m_id;
    std::atomic<bool> m_held{false};
};

TEST_F(ScriptedPeerTest, AConnectNeverWaitsForTheAttemptBefore)
{
    broker.Serve([&](ScriptedBroker::Connection& c) {
        c.ReadPacket();
        c.Write(packet(0x20, std::string("\0\x87\0", 3)));  // CONNACK: not authorised
        c.ReadPacket(std::chrono::seconds(3));
    });
    HeldHost host(id);
    MqttSession held(host, host, "127.0.0.1", broker.Port());
    held.MqttConnect();
    auto entered = host.entered.get_future();
    ASSERT_EQ(entered.wait_for(std::chrono::seconds(20)), std::future_status::ready);

    // The refusal's handler still runs on the library's thread; the next attempt is only asked
    // for, so the caller (the window's watchdog) is back at once.
    auto reconnect = std::async(std::launch::async, [&] { return held.MqttConnect(); });
    const bool returned = reconnect.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    host.release.set_value();
    EXPECT_TRUE(returned);
    EXPECT_EQ(reconnect.get(), 1);
}

}  // namespace
