// The AUTH bridge: its wire forms (MQTT version 5, sections 1.5.5, 2.1.4, 2.2.2 and 3.15) and its
// relay between a client socket of this process and a scripted broker, in the clear and through
// TLS.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "session/AuthBridge.h"
#include "session/MqttWire.h"
#include "support/DevCloud.h"
#include "support/ScriptedBroker.h"
#include "support/TempDir.h"
#include "support/TestCertificates.h"

namespace {

using namespace std::string_literals;

std::string packet(uint8_t type, const std::string& body)
{
    return std::string(1, static_cast<char>(type)) +
           mqttwire::EncodeVarInt(static_cast<uint32_t>(body.size())) + body;
}

TEST(MqttWireTest, VariableByteIntegersAtTheirBoundaries)
{
    const std::vector<std::pair<uint32_t, std::string>> cases = {
        {0, "\x00"s},        {127, "\x7F"},           {128, "\x80\x01"},
        {16383, "\xFF\x7F"}, {16384, "\x80\x80\x01"}, {268435455, "\xFF\xFF\xFF\x7F"},
    };
    for (const auto& [value, bytes] : cases) {
        EXPECT_EQ(mqttwire::EncodeVarInt(value), bytes) << value;
        // As a remaining length the same bytes frame a packet of that body size.
        if (value < 1000) {
            EXPECT_EQ(mqttwire::PacketLength("\x30" + bytes + std::string(value, 'x')),
                      long(1 + bytes.size() + value));
        }
    }
}

TEST(MqttWireTest, PacketLengthWaitsForWholePacketsAndRejectsFiveLengthBytes)
{
    EXPECT_EQ(mqttwire::PacketLength(""), 0);
    EXPECT_EQ(mqttwire::PacketLength("\x30"), 0);
    EXPECT_EQ(mqttwire::PacketLength("\x30\x80"), 0);
    EXPECT_EQ(mqttwire::PacketLength("\x30\x02"
                                     "a"),
              0);
    EXPECT_EQ(mqttwire::PacketLength("\x30\x02"
                                     "ab"
                                     "\xE0"),
              4);
    EXPECT_EQ(mqttwire::PacketLength("\x30\xFF\xFF\xFF\xFF\x01"), -1);
}

TEST(MqttWireTest, PropertiesOfEveryTypeSurviveARoundTrip)
{
    PropertyList properties;
    properties.Add(MQTTPROPERTY_CODE_AUTHENTICATION_METHOD, "SCRAM-SHA-256");
    properties.Add(MQTTPROPERTY_CODE_AUTHENTICATION_DATA, "r=abc\0def"s);
    properties.AddPair(MQTTPROPERTY_CODE_USER_PROPERTY, "名称", "值");
    properties.AddInteger(MQTTPROPERTY_CODE_SESSION_EXPIRY_INTERVAL, 0x01020304);  // four bytes
    properties.AddInteger(MQTTPROPERTY_CODE_RECEIVE_MAXIMUM, 0xABCD);              // two bytes
    properties.AddInteger(MQTTPROPERTY_CODE_SUBSCRIPTION_IDENTIFIER, 300);         // variable
    properties.AddInteger(MQTTPROPERTY_CODE_PAYLOAD_FORMAT_INDICATOR, 1);          // one byte

    const std::string encoded = mqttwire::EncodeProperties(*properties.get());
    // The view's length is what Paho would compute: the encoded list without its own length.
    EXPECT_EQ(long(encoded.size()) - properties.get()->length,
              long(mqttwire::EncodeVarInt(properties.get()->length).size()));
    const std::string auth = mqttwire::EncodeAuth(24, *properties.get());
    EXPECT_EQ(static_cast<uint8_t>(auth[0]), 0xF0);
    EXPECT_EQ(mqttwire::PacketLength(auth), long(auth.size()));
    int reason = -1;
    PropertyList decoded;
    ASSERT_TRUE(mqttwire::DecodeAuth(auth, reason, decoded));
    EXPECT_EQ(reason, 24);
    ASSERT_EQ(decoded.count(), properties.count());
    EXPECT_EQ(mqttwire::EncodeProperties(*decoded.get()), encoded);
    MQTTProperties* view = decoded.get();
    const MQTTProperty* data =
        MQTTProperties_getProperty(view, MQTTPROPERTY_CODE_AUTHENTICATION_DATA);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data->value.data.data, data->value.data.len), "r=abc\0def"s);
    EXPECT_EQ(std::string(view->array[2].value.value.data, view->array[2].value.value.len), "值");
    EXPECT_EQ(view->array[3].value.integer4, 0x01020304u);
    EXPECT_EQ(view->array[4].value.integer2, 0xABCD);
    EXPECT_EQ(view->array[5].value.integer4, 300u);
    EXPECT_EQ(view->array[6].value.byte, 1);
}

TEST(MqttWireTest, AuthPacketForms)
{
    struct Case {
        const char* name;
        std::string packet;
        bool valid;
        int reason;
        int count;
    };
    const std::vector<Case> cases = {
        {"empty body means success", "\xF0\x00"s, true, 0, 0},
        {"lone reason code", "\xF0\x01\x18"s, true, 24, 0},
        {"reason and empty properties", "\xF0\x02\x19\x00"s, true, 25, 0},
        {"method property",
         "\xF0\x08\x18\x06\x15\x00\x03"
         "abc"s,
         true, 24, 1},
        {"string longer than the packet",
         "\xF0\x08\x18\x06\x15\x00\x09"
         "abc"s,
         false, 0, 0},
        {"unknown property identifier", "\xF0\x04\x18\x02\x7F\x00"s, false, 0, 0},
        // Identifiers outside the library's codes are refused before they become its enum.
        {"identifier 43", "\xF0\x04\x18\x02\x2B\x00"s, false, 0, 0},
        {"identifier 64", "\xF0\x04\x18\x02\x40\x00"s, false, 0, 0},
        {"identifier 200", "\xF0\x05\x18\x03\xC8\x01\x00"s, false, 0, 0},
        {"identifier 268435455", "\xF0\x07\x18\x05\xFF\xFF\xFF\x7F\x00"s, false, 0, 0},
        {"not an AUTH packet", "\xE0\x01\x18"s, false, 0, 0},
        {"remaining length disagrees", "\xF0\x05\x18"s, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int reason = -1;
        PropertyList properties;
        EXPECT_EQ(mqttwire::DecodeAuth(c.packet, reason, properties), c.valid);
        if (c.valid) {
            EXPECT_EQ(reason, c.reason);
            EXPECT_EQ(properties.count(), c.count);
        }
    }
}

// A TCP client of this process, as Paho is.
class Client {
public:
    explicit Client(int port)
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        m_connected = connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        m_reader = std::make_unique<ScriptedBroker::Connection>(m_fd);
    }
    ~Client() { close(m_fd); }
    bool Connected() const { return m_connected; }
    void Write(const std::string& bytes) { m_reader->Write(bytes); }
    std::string ReadPacket(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        return m_reader->ReadPacket(timeout);
    }
    ScriptedBroker::Connection& Peer() { return *m_reader; }

private:
    int m_fd = -1;
    bool m_connected = false;
    std::unique_ptr<ScriptedBroker::Connection> m_reader;
};

struct AuthSeen {
    std::mutex mutex;
    std::vector<int> reasons;
    std::vector<std::string> data;
    AuthBridge* bridge = nullptr;
};

int recordAuth(void* context, MQTTProperties* properties, enum MQTTReasonCodes reason)
{
    auto* seen = static_cast<AuthSeen*>(context);
    const MQTTProperty* data =
        MQTTProperties_getProperty(properties, MQTTPROPERTY_CODE_AUTHENTICATION_DATA);
    {
        std::lock_guard lock(seen->mutex);
        seen->reasons.push_back(reason);
        seen->data.push_back(data ? std::string(data->value.data.data, data->value.data.len) : "");
    }
    // Answer from inside the callback, as the authentication exchange does.
    PropertyList answer;
    answer.Add(MQTTPROPERTY_CODE_AUTHENTICATION_DATA, "client-final");
    seen->bridge->Auth(*answer.get());
    return 1;
}

// An authority of the test's own, trusted through the extra CA file, and the broker certificate it
// issued for this machine's names.
class TestPki {
public:
    TestPki() : m_authority("Orvo Test CA"), m_folder("orvo-pki")
    {
        testpki::writeFile(CaFile(), m_authority.Pem());
    }
    std::string CaFile() const { return m_folder.path() + "/ca.pem"; }
    std::string CaPem() const { return m_authority.Pem(); }
    const testpki::Authority& Authority() const { return m_authority; }
    testpki::Identity Broker() const
    {
        return m_authority.Issue("broker", "DNS:localhost,IP:127.0.0.1");
    }

private:
    testpki::Authority m_authority;
    TempDir m_folder;
};

// The relay's packets are the same in the clear and inside TLS, where the bridge connects by
// name (sent as SNI) with TLS 1.2 or later.
TEST(AuthBridgeTest, RelaysPacketsAndTakesAuthPacketsOutOfTheClientsStream)
{
    const TestPki pki;
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "through TLS" : "in the clear");
        ScriptedBroker broker;
        if (tls)
            broker.UseTls(pki.Broker());
        AuthBridge bridge(tls ? "localhost" : "127.0.0.1", broker.Port());
        if (tls)
            bridge.UseTls(pki.CaFile());
        AuthSeen seen;
        seen.bridge = &bridge;
        ASSERT_EQ(bridge.SetAuthCallback(&seen, &recordAuth), 0);
        ASSERT_EQ(bridge.Start(), 1);
        EXPECT_EQ(bridge.ServerUri(), "tcp://127.0.0.1:" + std::to_string(bridge.Port()));

        const std::string connect = packet(0x10, "connect-body");
        const std::string connack = packet(0x20, "\x00\x00\x00"s);
        const std::string publish = packet(0x30,
                                           "\x00\x01t"
                                           "payload"s);
        std::promise<std::vector<std::string>> brokerSaw;
        broker.Serve([&](ScriptedBroker::Connection& c) {
            std::vector<std::string> packets;
            packets.push_back(c.ReadPacket());
            // The challenge and the CONNACK arrive in one segment; the answer must come between.
            c.Write(mqttwire::EncodeAuth(24, MQTTProperties{}) + connack);
            packets.push_back(c.ReadPacket());
            // After CONNACK an AUTH packet is not part of the protocol here: dropped.
            c.Write(mqttwire::EncodeAuth(25, MQTTProperties{}) + publish);
            packets.push_back(c.ReadPacket());
            brokerSaw.set_value(packets);
        });

        Client client(bridge.Port());
        ASSERT_TRUE(client.Connected());
        client.Write(connect.substr(0, 5));  // a packet in two pieces reaches the broker whole
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        client.Write(connect.substr(5));
        EXPECT_EQ(client.ReadPacket(), connack);
        EXPECT_EQ(client.ReadPacket(), publish);
        client.Write(packet(0xE0, ""));

        auto future = brokerSaw.get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const auto packets = future.get();
        EXPECT_EQ(packets[0], connect);
        int reason = -1;
        PropertyList answer;
        ASSERT_TRUE(mqttwire::DecodeAuth(packets[1], reason, answer));
        EXPECT_EQ(reason, 24);
        ASSERT_EQ(answer.count(), 1);
        const MQTTProperty& first = answer.get()->array[0];
        EXPECT_EQ(std::string(first.value.data.data, first.value.data.len), "client-final");
        EXPECT_EQ(packets[2], packet(0xE0, ""));  // the client's last packet is passed on
        {
            std::lock_guard lock(seen.mutex);
            EXPECT_EQ(seen.reasons, std::vector<int>{24});
        }
        if (tls) {
            const std::vector<std::string> opened = broker.FirstBytes();
            ASSERT_EQ(opened.size(), 1u);
            EXPECT_EQ(opened[0].substr(0, 2), "\x16\x03"s);  // a TLS handshake record
            EXPECT_EQ(broker.ServerName(), "localhost");
            EXPECT_GE(broker.TlsVersion(), TLS1_2_VERSION);
            EXPECT_EQ(bridge.EndReason(), "");
        }
    }
}

TEST(AuthBridgeTest, TurnsAwayConnectionsFromOtherProcesses)
{
    ScriptedBroker broker;
    AuthBridge bridge("127.0.0.1", broker.Port());
    ASSERT_EQ(bridge.Start(), 1);
    std::promise<std::string> brokerSaw;
    broker.Serve([&](ScriptedBroker::Connection& c) { brokerSaw.set_value(c.ReadPacket()); });

    // Another program on this machine: it must not talk to the broker in the agent's name.
    std::string output;
    const int status = DevCloud::Run({"/usr/bin/python3", "-c",
                                      "import socket\n"
                                      "s = socket.create_connection(('127.0.0.1', " +
                                          std::to_string(bridge.Port()) +
                                          "))\n"
                                          "s.sendall(b'\\x10\\x01x')\n"
                                          "s.settimeout(5)\n"
                                          "try:\n"
                                          "    print('closed' if s.recv(16) == b'' else 'open')\n"
                                          "except ConnectionResetError:\n"
                                          "    print('closed')\n"},
                                     &output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output, "closed\n");
    EXPECT_EQ(bridge.RefusedPeers(), 1);

    // The bridge still waits for the agent's own connection.
    Client client(bridge.Port());
    client.Write(packet(0x10, "mine"));
    auto future = brokerSaw.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(future.get(), packet(0x10, "mine"));
}

TEST(AuthBridgeTest, CloseEndsBothConnectionsAndRefusesFurtherAuth)
{
    ScriptedBroker broker;
    AuthBridge bridge("127.0.0.1", broker.Port());
    ASSERT_EQ(bridge.Start(), 1);
    std::promise<bool> brokerClosed;
    std::promise<void> connected;
    broker.Serve([&](ScriptedBroker::Connection& c) {
        c.ReadPacket();
        connected.set_value();
        brokerClosed.set_value(c.ReadPacket().empty());
    });
    Client client(bridge.Port());
    client.Write(packet(0x10, "x"));
    ASSERT_EQ(connected.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

    bridge.Close();
    auto closed = brokerClosed.get_future();
    ASSERT_EQ(closed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(closed.get());
    EXPECT_EQ(client.ReadPacket(), "");
    for (int i = 0; i < 100 && bridge.Auth(MQTTProperties{}) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(bridge.Auth(MQTTProperties{}), -1);
}

TEST(AuthBridgeTest, APacketDeclaredLargerThanOneMebibyteEndsTheConnection)
{
    struct Case {
        const char* name;
        std::string header;  // first bytes of the broker's packet
    } cases[] = {
        {"256 MB declared", "\x30\xFF\xFF\xFF\x7F"s},
        {"one byte over", "\x30\x81\x80\x40"s},  // 1 MiB + 1 of remaining length
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedBroker broker;
        AuthBridge bridge("127.0.0.1", broker.Port());
        ASSERT_EQ(bridge.Start(), 1);
        std::promise<bool> brokerClosed;
        broker.Serve([&](ScriptedBroker::Connection& conn) {
            conn.ReadPacket();
            conn.Write(c.header + std::string(4096, 'x'));
            brokerClosed.set_value(conn.ReadPacket().empty());
        });
        Client client(bridge.Port());
        client.Write(packet(0x10, "x"));
        EXPECT_EQ(client.ReadPacket(), "");
        auto closed = brokerClosed.get_future();
        ASSERT_EQ(closed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_TRUE(closed.get());
        EXPECT_EQ(bridge.EndReason(), "packet from the broker larger than 1 MiB");
    }
}

// A broker that stops answering (stopped, or a path that dropped the connection silently) must
// not look connected for as long as the socket stays open: past the silence limit the bridge ends
// the session. Answers to pings keep it up however long it lasts.
TEST(AuthBridgeTest, ABrokerSilentPastTheLimitEndsTheSession)
{
    const std::string connack = "\x20\x03\x00\x00\x00"s;
    const std::string pingreq = "\xC0\x00"s;
    const std::string pingresp = "\xD0\x00"s;
    ScriptedBroker broker;
    AuthBridge bridge("127.0.0.1", broker.Port());
    bridge.SetSilenceLimit(std::chrono::milliseconds(300));
    ASSERT_EQ(bridge.Start(), 1);
    std::promise<bool> brokerClosed;
    broker.Serve([&](ScriptedBroker::Connection& conn) {
        conn.ReadPacket();
        conn.Write(connack);
        for (int i = 0; i < 6; ++i) {
            if (conn.ReadPacket() != pingreq)
                return;
            conn.Write(pingresp);
        }
        // Silent from here on; the bridge's close ends the read.
        brokerClosed.set_value(conn.ReadPacket(std::chrono::seconds(10)).empty());
    });
    Client client(bridge.Port());
    client.Write(packet(0x10, "x"));
    EXPECT_EQ(client.ReadPacket(), connack);
    // 6 pings 100 ms apart: twice the limit, answered.
    for (int i = 0; i < 6; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        client.Write(pingreq);
        ASSERT_EQ(client.ReadPacket(), pingresp) << i;
    }
    EXPECT_EQ(bridge.EndReason(), "");
    EXPECT_EQ(client.ReadPacket(std::chrono::seconds(10)), "");
    auto closed = brokerClosed.get_future();
    ASSERT_EQ(closed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(closed.get());
    EXPECT_EQ(bridge.EndReason(), "no word from the broker for 300 ms");
}

TEST(AuthBridgeTest, ABrokerThatCannotBeReachedClosesTheClientsConnection)
{
    int closedPort = 0;
    {
        ScriptedBroker closedAgain;  // a port that was free a moment ago
        closedPort = closedAgain.Port();
    }
    const ScriptedBroker listening;
    struct Case {
        const char* name;
        int port;
        Resolver resolver;
    };
    const Case cases[] = {
        {"nothing listens at the port", closedPort, ::getaddrinfo},
        {"the name is unknown", listening.Port(),
         [](const char*, const char*, const addrinfo*, addrinfo**) { return EAI_NONAME; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AuthBridge bridge("127.0.0.1", c.port, c.resolver);
        ASSERT_EQ(bridge.Start(), 1);
        Client client(bridge.Port());
        client.Write(packet(0x10, "x"));
        EXPECT_EQ(client.ReadPacket(), "");
    }
}

// Through TLS, a broker whose certificate does not prove it is the broker asked for, or that
// cannot speak TLS as required, ends the attempt with the reason for the window and the library's
// detail for the log, and nothing of the client's reaches it: the bridge never tries in the clear.
TEST(AuthBridgeTest, ABrokerTlsRefusesEndsTheAttemptWithItsReason)
{
    const TestPki pki;
    const testpki::Authority stranger("Unknown CA");
    struct Case {
        const char* name;
        testpki::Identity identity;
        int maxVersion;
        const char* reason;
        const char* detail;  // part of the library's words
    };
    const Case cases[] = {
        {"a certificate for another host",
         pki.Authority().Issue("elsewhere", "DNS:elsewhere.example"), 0, "服务器证书不属于该主机",
         "mismatch"},
        {"an expired certificate",
         pki.Authority().Issue("broker", "IP:127.0.0.1", -30 * testpki::kDay, -testpki::kDay), 0,
         "服务器证书已过期", "certificate has expired"},
        {"a certificate not valid yet",
         pki.Authority().Issue("broker", "IP:127.0.0.1", testpki::kDay, 30 * testpki::kDay), 0,
         "服务器证书尚未生效", "certificate is not yet valid"},
        {"a certificate of an unknown authority", stranger.Issue("broker", "IP:127.0.0.1"), 0,
         "服务器证书无法验证", "unable to get local issuer certificate"},
        {"a broker that speaks TLS 1.1 at most", pki.Broker(), TLS1_1_VERSION, "TLS握手失败",
         "protocol version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool scriptRan = false;
        std::vector<std::string> first;
        {
            ScriptedBroker broker;
            broker.UseTls(c.identity, c.maxVersion);
            broker.Serve([&](ScriptedBroker::Connection&) { scriptRan = true; });
            AuthBridge bridge("127.0.0.1", broker.Port());
            bridge.UseTls(pki.CaFile());
            ASSERT_EQ(bridge.Start(), 1);
            Client client(bridge.Port());
            client.Write(packet(0x10, "x"));
            EXPECT_EQ(client.ReadPacket(), "");
            EXPECT_EQ(bridge.EndReason(), c.reason);
            EXPECT_NE(bridge.EndDetail().find(c.detail), std::string::npos) << bridge.EndDetail();
            first = broker.FirstBytes();
        }  // the broker's thread is joined
        EXPECT_FALSE(scriptRan);
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(first[0].substr(0, 2), "\x16\x03"s);
    }
}

// Inside the tunnel nobody on the way can add a packet: a record that was not sealed with the
// session's keys, here a PUBLISH in a record header of its own, ends the session and never
// reaches the client.
TEST(AuthBridgeTest, ARecordInjectedIntoTheTunnelEndsTheSession)
{
    const TestPki pki;
    const std::string connack = packet(0x20, "\x00\x00\x00"s);
    const std::string publish = packet(0x30,
                                       "\x00\x01t"
                                       "print this"s);
    ScriptedBroker broker;
    broker.UseTls(pki.Broker());
    std::promise<bool> brokerClosed;
    broker.Serve([&](ScriptedBroker::Connection& c) {
        c.ReadPacket();
        c.Write(connack);
        c.ReadPacket();  // the client's PINGREQ: the CONNACK went through
        const std::string forged = "\x17\x03\x03"s + char(0) + char(publish.size()) + publish;
        [[maybe_unused]] ssize_t n = send(c.Fd(), forged.data(), forged.size(), MSG_NOSIGNAL);
        brokerClosed.set_value(c.ReadPacket().empty());
    });
    AuthBridge bridge("127.0.0.1", broker.Port());
    bridge.UseTls(pki.CaFile());
    ASSERT_EQ(bridge.Start(), 1);
    Client client(bridge.Port());
    client.Write(packet(0x10, "x"));
    EXPECT_EQ(client.ReadPacket(), connack);
    client.Write("\xC0\x00"s);
    EXPECT_EQ(client.ReadPacket(), "");
    auto closed = brokerClosed.get_future();
    ASSERT_EQ(closed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(closed.get());
    EXPECT_EQ(bridge.EndReason(), "TLS连接出错");
    EXPECT_NE(bridge.EndDetail().find("TLS read: "), std::string::npos) << bridge.EndDetail();
}

// Without an extra CA file the system's authorities alone vouch for the broker: here a folder of
// them in the form /etc/ssl/certs has (named by subject hash), given as SSL_CERT_DIR.
TEST(AuthBridgeTest, TheSystemsAuthoritiesVouchForTheBroker)
{
    const TestPki pki;
    TempDir system("orvo-certs");
    const std::string caPem = pki.CaPem();
    std::unique_ptr<BIO, int (*)(BIO*)> pem(BIO_new_mem_buf(caPem.data(), -1), BIO_free);
    testpki::Certificate ca(PEM_read_bio_X509(pem.get(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(ca);
    char name[16];
    std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(ca.get()));
    testpki::writeFile(system.path() + "/" + name, caPem);
    const char* saved = std::getenv("SSL_CERT_DIR");
    const std::string before = saved ? saved : "";
    for (const bool listed : {true, false}) {
        SCOPED_TRACE(listed ? "the authority is the system's" : "it is not");
        setenv("SSL_CERT_DIR", listed ? system.path().c_str() : "/nonexistent", 1);
        ScriptedBroker broker;
        broker.UseTls(pki.Broker());
        std::promise<std::string> brokerSaw;
        broker.Serve([&](ScriptedBroker::Connection& c) { brokerSaw.set_value(c.ReadPacket()); });
        AuthBridge bridge("localhost", broker.Port());
        bridge.UseTls("");
        ASSERT_EQ(bridge.Start(), 1);
        Client client(bridge.Port());
        client.Write(packet(0x10, "mine"));
        if (listed) {
            auto future = brokerSaw.get_future();
            ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
            EXPECT_EQ(future.get(), packet(0x10, "mine"));
        } else {
            EXPECT_EQ(client.ReadPacket(), "");
            EXPECT_EQ(bridge.EndReason(), "服务器证书无法验证");
        }
    }
    if (saved)
        setenv("SSL_CERT_DIR", before.c_str(), 1);
    else
        unsetenv("SSL_CERT_DIR");
}

// Authorities that cannot be loaded end the attempt before the broker is called.
TEST(AuthBridgeTest, AnUnreadableExtraCaFileEndsTheAttemptBeforeTheBrokerIsCalled)
{
    ScriptedBroker broker;
    TempDir folder("orvo-pki");
    testpki::writeFile(folder.path() + "/not-a-certificate.pem", "hello\n");
    for (const std::string& file :
         {folder.path() + "/missing.pem", folder.path() + "/not-a-certificate.pem"}) {
        SCOPED_TRACE(file);
        AuthBridge bridge("127.0.0.1", broker.Port());
        bridge.UseTls(file);
        ASSERT_EQ(bridge.Start(), 1);
        Client client(bridge.Port());
        client.Write(packet(0x10, "x"));
        EXPECT_EQ(client.ReadPacket(), "");
        EXPECT_EQ(bridge.EndReason(), "额外CA证书文件无法读取");
        EXPECT_NE(bridge.EndDetail().find(file), std::string::npos) << bridge.EndDetail();
    }
    EXPECT_TRUE(broker.FirstBytes().empty());
}

// A broker that accepts the connection and never answers the handshake is heard as a silent
// broker is, and a close ends the wait at once.
TEST(AuthBridgeTest, AHandshakeKeepsTheSilenceLimitAndHearsAClose)
{
    const TestPki pki;
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "closed" : "silent past the limit");
        ScriptedBroker broker;  // in the clear: it takes the ClientHello and says nothing
        std::promise<void> finished;
        broker.Serve([&](ScriptedBroker::Connection& c) {
            char bytes[4096];
            pollfd readable{c.Fd(), POLLIN, 0};
            while (poll(&readable, 1, 20000) > 0 && recv(c.Fd(), bytes, sizeof bytes, 0) > 0) {
            }
            finished.set_value();
        });
        auto bridge = std::make_unique<AuthBridge>("127.0.0.1", broker.Port());
        bridge->UseTls(pki.CaFile());
        if (!closed)
            bridge->SetSilenceLimit(std::chrono::milliseconds(300));
        ASSERT_EQ(bridge->Start(), 1);
        Client client(bridge->Port());
        client.Write(packet(0x10, "x"));
        if (closed) {
            for (int i = 0; i < 1000 && broker.FirstBytes().empty(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            auto stopped = std::async(std::launch::async, [&bridge] {
                bridge->Close();
                bridge.reset();
            });
            ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        } else {
            EXPECT_EQ(client.ReadPacket(), "");
            EXPECT_EQ(bridge->EndReason(), "TLS握手超时");
            EXPECT_EQ(bridge->EndDetail(), "TLS handshake: no word from the broker for 300 ms");
        }
        EXPECT_EQ(client.ReadPacket(), "");
        // The broker's read ends with the bridge's close, long before its own limit.
        EXPECT_EQ(finished.get_future().wait_for(std::chrono::seconds(10)),
                  std::future_status::ready);
    }
}

// A name lookup that hangs, as one whose name server does not answer, until the test releases it.
struct HangingLookup {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool released = false;

    void Release()
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

TEST(AuthBridgeTest, AStopDoesNotWaitForTheBrokersAddress)
{
    ScriptedBroker broker;
    auto lookup = std::make_shared<HangingLookup>();
    auto bridge = std::make_unique<AuthBridge>(
        "127.0.0.1", broker.Port(),
        [lookup](const char* host, const char* service, const addrinfo* hints, addrinfo** found) {
            std::unique_lock lock(lookup->mutex);
            lookup->started = true;
            lookup->changed.notify_all();
            lookup->changed.wait(lock, [&] { return lookup->released; });
            // A real answer, so that it is freed after the bridge is gone.
            return ::getaddrinfo(host, service, hints, found);
        });
    ASSERT_EQ(bridge->Start(), 1);
    Client client(bridge->Port());
    {
        std::unique_lock lock(lookup->mutex);
        ASSERT_TRUE(lookup->changed.wait_for(lock, std::chrono::seconds(10),
                                             [&] { return lookup->started; }));
    }

    // On a thread of its own, so that a stop that waits shows as a failure and not a stuck test.
    auto stopped = std::async(std::launch::async, [&bridge] {
        bridge->Close();
        bridge.reset();
    });
    const bool returned = stopped.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    lookup->Release();
    EXPECT_TRUE(returned) << "the stop waited for the lookup";
    stopped.wait();
    EXPECT_EQ(client.ReadPacket(), "");

    // The lookup ends after its bridge: the sanitizers watch what it touches then. It is over
    // once its thread let go of the resolver.
    for (int i = 0; i < 3000 && lookup.use_count() > 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(lookup.use_count(), 1);
}

// Numbered PUBLISH packets (topic "t", no properties) of sizes that vary up to 64 KiB, together at
// least `bytes` long.
std::string publishStream(size_t bytes)
{
    std::string stream;
    for (uint32_t i = 0; stream.size() < bytes; ++i) {
        std::string body = "\x00\x01t\x00"s + std::to_string(i) + ":";
        body.resize(body.size() + (i * 7919) % 65536, static_cast<char>('a' + i % 26));
        stream += packet(0x30, body);
    }
    return stream;
}

// Sends stream from `from` on and returns where it stopped: at its end, or where the socket took
// nothing for `patience`.
size_t sendFrom(int fd, const std::string& stream, size_t from, std::chrono::milliseconds patience)
{
    while (from < stream.size()) {
        pollfd writable{fd, POLLOUT, 0};
        if (poll(&writable, 1, int(patience.count())) == 0)
            break;
        const ssize_t n =
            send(fd, stream.data() + from, stream.size() - from, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            break;
        from += n > 0 ? static_cast<size_t>(n) : 0;
    }
    return from;
}

std::string readBytes(ScriptedBroker::Connection& peer, size_t bytes)
{
    std::string received;
    while (received.size() < bytes) {
        const std::string next = peer.ReadPacket(std::chrono::seconds(60));
        if (next.empty())
            break;
        received += next;
    }
    return received;
}

TEST(AuthBridgeTest, ASideWhoseBytesWaitIsNotReadUntilTheOtherSideTookThem)
{
    // Far beyond the 2 MiB the bridge holds, and beyond what the sockets on the way hold.
    const std::string stream = publishStream(size_t(64) << 20);
    const TestPki pki;
    const struct {
        const char* name;
        bool brokerSends;
        bool tls;
    } cases[] = {
        {"broker to client", true, false},
        {"client to broker", false, false},
        // What waits for the broker then is TLS records, beside the packets not yet encrypted.
        {"client to broker through TLS", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool brokerSends = c.brokerSends;
        ScriptedBroker broker;
        AuthBridge bridge("127.0.0.1", broker.Port());
        if (c.tls) {
            broker.UseTls(pki.Broker());
            bridge.UseTls(pki.CaFile());
        }
        ASSERT_EQ(bridge.Start(), 1);
        std::promise<ScriptedBroker::Connection*> accepted;
        // Declared after the broker: gone first, it ends the script that the broker joins.
        std::promise<void> finished;
        broker.Serve([&](ScriptedBroker::Connection& c) {
            accepted.set_value(&c);
            finished.get_future().wait();
        });
        Client client(bridge.Port());
        ASSERT_TRUE(client.Connected());
        auto brokerSide = accepted.get_future();
        ASSERT_EQ(brokerSide.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        ScriptedBroker::Connection* const brokerPeer = brokerSide.get();
        ScriptedBroker::Connection& sender = brokerSends ? *brokerPeer : client.Peer();
        ScriptedBroker::Connection& receiver = brokerSends ? client.Peer() : *brokerPeer;

        // Nobody reads at the far end: the sender is held back long before its stream is out.
        const size_t taken = sendFrom(sender.Fd(), stream, 0, std::chrono::seconds(2));
        EXPECT_LT(taken, stream.size());

        auto received =
            std::async(std::launch::async, readBytes, std::ref(receiver), stream.size());
        EXPECT_EQ(sendFrom(sender.Fd(), stream, taken, std::chrono::seconds(60)), stream.size());
        ASSERT_EQ(received.wait_for(std::chrono::seconds(120)), std::future_status::ready);
        const std::string got = received.get();
        ASSERT_EQ(got.size(), stream.size());
        const auto [at, unused] = std::mismatch(got.begin(), got.end(), stream.begin());
        EXPECT_TRUE(at == got.end()) << "first difference at byte " << at - got.begin();
    }
}

}  // namespace
