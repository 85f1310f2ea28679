// The MQTT session end to end: the real broker of devcloud/ (mosquitto with the SCRAM plugin, the
// service, the check endpoint and the mini-program), and a scripted peer for what mosquitto cannot
// be made to send. The controller is real; only the print steps and the window are fakes.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "cloud/AuthBridge.h"
#include "cloud/CWork.h"
#include "cloud/DevCloud.h"
#include "cloud/MqttSession.h"
#include "cloud/MqttWire.h"
#include "cloud/RegistrationCode.h"
#include "cloud/Scram.h"
#include "cloud/ScriptedBroker.h"
#include "support/FakeTaskSteps.h"
#include "support/MemorySettingsStore.h"
#include "support/RecordingView.h"
#include "support/TempDir.h"
#include "util/Guid.h"
#include "util/RandomText.h"

namespace {

// proxyId is the MQTT client id, the user name and the SCRAM user name, as the wire test checks;
// clientKey feeds the salted password.
struct Identity {
    std::string proxyId;
    std::string clientKey;
};

// A fresh GUID text and 16 random characters, so each case works with an identity the service has
// not bound.
Identity NewIdentity()
{
    return {MakeGuidText(""), RandomText(16)};
}

// Splits on newlines and drops empty lines, so a trailing newline in the tool's output never
// counts as a report or a check; the tests count entries by size.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// The service's side of the exchange on OpenSSL, independent of the agent's own primitives.
namespace reference {

// Lower-case, high nibble first: byte 0x3A becomes "3a"; the text is twice as long as the input.
std::string hex(const unsigned char* bytes, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 15]);
    }
    return text;
}

// EVP_Digest puts the digest length in length (16 for MD5), so the result is 32 hex characters.
std::string md5Hex(const std::string& text)
{
    unsigned char digest[MD5_DIGEST_LENGTH];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    return hex(digest, length);
}

// Returns the raw 32-byte HMAC-SHA-256, not hex, because callers chain it into further HMACs and
// into the XOR of the proof.
std::string hmac(const std::string& key, const std::string& message)
{
    unsigned char mac[SHA256_DIGEST_LENGTH];
    unsigned int length = sizeof mac;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &length);
    return std::string(reinterpret_cast<char*>(mac), length);
}

std::string base64(const std::string& bytes)
{
    // EVP_EncodeBlock writes 4 characters for each started 3-byte group and then a NUL, so the
    // buffer has one spare byte and is cut to the returned count: 32 bytes need (32 + 2) / 3 = 11
    // groups, 44 characters.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    text.resize(static_cast<size_t>(n));
    return text;
}

// The salted-password key: PBKDF2 output as 64 lower-case hex characters.
std::string saltedKey(const std::string& registrationKey, const Identity& id,
                      const std::string& salt, int iterations)
{
    // Both digests are hex texts, so PBKDF2 gets a 32-character ASCII password, not raw digest
    // bytes; the order registration key, proxy id, client key changes the result.
    const std::string signature = md5Hex(registrationKey + id.proxyId + id.clientKey);
    const std::string password = md5Hex(id.clientKey + signature);
    unsigned char salted[32];
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char*>(salt.data()),
                      static_cast<int>(salt.size()), iterations, EVP_sha256(), sizeof salted,
                      salted);
    // The hex text, not the raw 32 bytes, is the HMAC key that clientProof and serverVerifier use.
    return hex(salted, sizeof salted);
}

// ClientKey = HMAC(key, "Client Key"), StoredKey = SHA-256(ClientKey), proof = ClientKey XOR
// HMAC(StoredKey, authMessage); 32 bytes base64-encoded give 43 characters and one "=".
std::string clientProof(const std::string& key, const std::string& authMessage)
{
    const std::string clientKey = hmac(key, "Client Key");
    unsigned char stored[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(clientKey.data()), clientKey.size(), stored);
    const std::string signature =
        hmac(std::string(reinterpret_cast<char*>(stored), sizeof stored), authMessage);
    std::string proof(32, '\0');
    for (size_t i = 0; i < 32; ++i)
        proof[i] = static_cast<char>(clientKey[i] ^ signature[i]);
    return base64(proof);
}

// The value the peer puts after "v="; the agent must compute the same one, or it reports an
// incorrect server proof.
std::string serverVerifier(const std::string& key, const std::string& authMessage)
{
    return base64(hmac(hmac(key, "Server Key"), authMessage));
}

}  // namespace reference

// A property list made by a test.
class Properties {
public:
    Properties(std::initializer_list<std::pair<enum MQTTPropertyCodes, std::string>> list)
    {
        for (const auto& [code, value] : list)
            m_list.Add(code, value);
    }
    // A reference into m_list, valid only while this object lives; the tests pass temporaries that
    // last to the end of the enclosing expression.
    const MQTTProperties& get() { return *m_list.get(); }

private:
    PropertyList m_list;
};

// Fixed-header byte, body length as an MQTT variable-length integer, then the body: a 3-byte body
// gives the type byte, one byte 3, and the body.
std::string packet(uint8_t type, const std::string& body)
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
        // The session reads the broker host and port from store.service now, so store.service must
        // hold its final values before this runs.
        work = std::make_unique<CWork>(view, store, steps, folder.path());
        session = std::make_unique<MqttSession>(*work, store.service.brokerHost,
                                                store.service.brokerPort);
        // The session is built on *work and then handed back to it, so each refers to the other.
        work->SetSession(session.get());
    }
    void dropAgent()
    {
        // Stop first, then the session goes before the controller it holds a reference to.
        if (work)
            work->Stop();
        session.reset();
        work.reset();
    }

    // Starts the controller with a stored identity, as after a restart of a bound agent.
    void startRegistered(const Identity& id)
    {
        store.SaveIdentity(id.proxyId, id.clientKey);
        // Cleared after the test's own save, so a case can check that connecting did not store the
        // identity again.
        store.identitySaves = 0;
        work->Start();
    }

    bool waitStatus(const std::string& text)
    {
        // Matches anywhere in the history; waitStatusMatching looks only at the latest text.
        return view.WaitFor([&] {
            return std::find(view.statusTexts.begin(), view.statusTexts.end(), text) !=
                   view.statusTexts.end();
        });
    }
    bool waitStatusMatching(const std::string& pattern)
    {
        const std::regex re(pattern);
        return view.WaitFor([&] {
            // regex_match needs the whole latest text to match, not a part of it.
            return !view.statusTexts.empty() && std::regex_match(view.statusTexts.back(), re);
        });
    }
    bool waitConnected() { return waitStatus("已连接，消息正常"); }
    void clearStatus()
    {
        // The view is filled from the library's thread, so every read or clear takes view.mutex.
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

// Against the cloud stand-in, brought up once for all cases.
class MqttSessionTest : public AgentTest {
protected:
    static void SetUpTestSuite()
    {
        s_cloud = new DevCloud;
        std::string output;
        s_up = s_cloud->Up(output);
        if (!s_up)
            s_upError = "devcloud did not come up:\n" + output;
    }
    static void TearDownTestSuite()
    {
        delete s_cloud;
        s_cloud = nullptr;
    }

    void SetUp() override
    {
        // An ASSERT in SetUp ends the case before its body runs.
        ASSERT_TRUE(s_up) << s_upError;
        store.service = s_cloud->Service();
        // The constructor built the agent from the old store.service; it must be rebuilt after the
        // service is set.
        dropAgent();
        makeAgent();  // with the stand-in's addresses
    }

    void TearDown() override
    {
        if (HasFailure() && s_cloud)
            std::cout << "status texts:\n" << statusTexts() << s_cloud->Logs() << std::endl;
        dropAgent();
    }

    // Binds a new identity through the mini-program with the code built from the service's
    // registration key; EXPECT lets the case go on and fail at its own checks.
    Identity boundIdentity()
    {
        const Identity id = NewIdentity();
        std::string output;
        EXPECT_EQ(s_cloud->Mini({"bind", RegistrationCode(store.service.registrationKey, id.proxyId,
                                                          id.clientKey)},
                                &output),
                  0)
            << output;
        return id;
    }

    // Each non-empty output line is one report the agent published under that name; with wait, the
    // tool gets "--wait" and that value.
    std::vector<std::string> reports(const std::string& proxyId, const std::string& report,
                                     const std::string& wait = "")
    {
        std::vector<std::string> args = {"reports", "--proxy", proxyId, "--report", report};
        if (!wait.empty()) {
            args.push_back("--wait");
            args.push_back(wait);
        }
        std::string output;
        s_cloud->Mini(args, &output);
        return Lines(output);
    }
    // Each line is one check the service recorded for the proxy; the tests count them.
    std::vector<std::string> checks(const std::string& proxyId)
    {
        std::string output;
        s_cloud->Mini({"checks", "--proxy", proxyId}, &output);
        return Lines(output);
    }

    static DevCloud* s_cloud;
    static bool s_up;
    static std::string s_upError;
};

DevCloud* MqttSessionTest::s_cloud = nullptr;
bool MqttSessionTest::s_up = false;
std::string MqttSessionTest::s_upError;

TEST_F(MqttSessionTest, ConnectsSubscribesAndAsksForTheEnterpriseOnce)
{
    // The enterprise the service answers with; the agent's login_info request must bring these
    // values back.
    ASSERT_EQ(s_cloud->Mini({"set-login-info", "10086", "演示汽修厂", "1", "总店"}), 0);
    const Identity id = boundIdentity();
    startRegistered(id);

    ASSERT_TRUE(waitConnected());
    // The enterprise reaches the view after the connected text, so wait for it separately.
    ASSERT_TRUE(view.WaitFor([&] { return !view.loginInfoPosts.empty(); }));
    {
        std::lock_guard lock(view.mutex);
        // Exactly these three texts, in order: no failure or retry text came in between.
        EXPECT_EQ(view.statusTexts,
                  (std::vector<std::string>{"正在连接中...", "已连接成功。", "已连接，消息正常"}));
        EXPECT_EQ(view.buttonText, "打印机管理");
        EXPECT_TRUE(view.buttonEnabled);
    }
    EXPECT_EQ(work->ConnectionState(), ConnectionState::Connected);
    EXPECT_EQ(work->SessionCount(), 1);
    EXPECT_EQ(work->EnterpriseName(), "演示汽修厂");
    EXPECT_EQ(work->BranchName(), "总店");
    EXPECT_EQ(work->EnterpriseId(), 10086);

    // One login_info report: the agent asked for the enterprise once in the session.
    const auto sent = reports(id.proxyId, "login_info");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("\"velkarin/server_agent/" + id.proxyId + "/login_info\""),
              std::string::npos)
        << sent[0];
    // The request carries no properties.
    EXPECT_NE(sent[0].find("\"props\": []"), std::string::npos) << sent[0];
    EXPECT_EQ(store.identitySaves, 0);  // registered already
}

TEST_F(MqttSessionTest, TheFirstAcceptedSessionOfANewIdentityStoresIt)
{
    work->Start();
    // No stored identity yet, so the start leaves the agent unregistered.
    ASSERT_EQ(work->RegistrationState(), RegistrationState::Unregistered);
    // What the registration dialog does: a new identity, bound by scanning, then the connection.
    const std::string code = work->MakeRegistrationCode();
    ASSERT_EQ(s_cloud->Mini({"bind", code}), 0);
    EXPECT_EQ(store.identitySaves, 0);
    // Returns 1 when the attempt is started; the result comes later through the view.
    ASSERT_EQ(session->MqttConnect(), 1);

    ASSERT_TRUE(waitConnected());
    ProxyIdentity stored;
    // The identity is stored only once the service has accepted a session with it.
    EXPECT_EQ(store.LoadIdentity(stored), 1);
    EXPECT_EQ(stored.proxyId, work->ProxyId());
    EXPECT_EQ(stored.clientKey, work->ClientKey());
    EXPECT_EQ(work->RegistrationState(), RegistrationState::Registered);
}

TEST_F(MqttSessionTest, RefusalOfARemovedBindingWhileRegisteredForgetsTheAgent)
{
    const Identity id = boundIdentity();
    // A saved printer, to show that forgetting the agent also clears its printers.
    PrinterConfig printer;
    printer.key = MakeGuidText("");
    printer.localName = "Office";
    printer.remoteName = "前台";
    store.SavePrinter(printer);
    // Removed in the mini-program while the agent was away: refused at the next connection.
    ASSERT_EQ(s_cloud->Mini({"forget", id.proxyId}), 0);
    startRegistered(id);

    // A removed binding leads to one request for registration, with the after-removal kind.
    ASSERT_TRUE(view.WaitFor([&] { return !view.registerRequests.empty(); }));
    EXPECT_EQ(registerRequests(), std::vector<int>{kRegisterAfterRemoval});
    EXPECT_TRUE(std::regex_match(view.LastStatus(),
                                 std::regex("连接服务器失败，.*\\(code:135, reasonCode:\\d+\\), "
                                            "1次。稍后自动尝试")))
        << view.LastStatus();
    ProxyIdentity stored;
    // Identity and printers are gone, and the service recorded one check for the refused proxy.
    EXPECT_EQ(store.LoadIdentity(stored), 0);
    EXPECT_TRUE(store.LoadPrinters().empty());
    EXPECT_EQ(work->ConnectionState(), ConnectionState::Down);
    EXPECT_EQ(checks(id.proxyId).size(), 1u);
}

TEST_F(MqttSessionTest, WrongClientKeyIsRefusedAndTheCheckChangesNothingWhileBound)
{
    const Identity id = boundIdentity();
    // A bound proxy id with a wrong client key of the same 16-character length.
    startRegistered({id.proxyId, "WRONGwrongWRONG0"});

    ASSERT_TRUE(
        waitStatusMatching("连接服务器失败，.*\\(code:135, reasonCode:\\d+\\), 1次。稍后自动尝试"));
    // The check ran on the library's thread after the status text; it proves the wrong key, so
    // the service cannot say the binding is gone.
    for (int i = 0; i < 100 && checks(id.proxyId).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto seen = checks(id.proxyId);
    ASSERT_EQ(seen.size(), 1u);
    // The service answered the check with 403, so the agent keeps its identity and asks for no
    // registration.
    EXPECT_NE(seen[0].find("403"), std::string::npos) << seen[0];
    ProxyIdentity stored;
    EXPECT_EQ(store.LoadIdentity(stored), 1);
    EXPECT_TRUE(registerRequests().empty());
    // A wrong key counts as one failed attempt, unlike the unregistered case below.
    EXPECT_EQ(work->FailureCount(), 1);
}

TEST_F(MqttSessionTest, RefusalWhileUnregisteredAsksForRegistrationAtOnce)
{
    work->Start();
    work->MakeRegistrationCode();  // a new identity the service has not bound yet
    ASSERT_EQ(session->MqttConnect(), 1);

    // An unregistered agent gets its own text instead of the failure text with a count.
    ASSERT_TRUE(waitStatus("客户端未注册，请在小程序中扫二维码绑定注册"));
    // The button is enabled after the request for registration.
    ASSERT_TRUE(
        view.WaitFor([&] { return view.registerRequests.size() == 2 && view.buttonEnabled; }));
    // One request for registration from the start and one from the refusal; no failure is counted
    // and no check is made.
    EXPECT_EQ(registerRequests(), (std::vector<int>{kRegisterOnStart, kRegisterAfterRemoval}));
    EXPECT_EQ(work->ConnectionState(), ConnectionState::Down);
    EXPECT_EQ(work->FailureCount(), 0);
    EXPECT_TRUE(checks(work->ProxyId()).empty());
}

TEST_F(MqttSessionTest, AuthenticationFailuresEndTheAttemptWithCodeZeroAndReason135)
{
    struct Case {
        const char* fault;
        const char* text;
    };
    // The service breaks the SCRAM exchange in one of two ways; the text is the agent's own
    // message for each fault.
    for (const Case c : {Case{"bad-nonce", "server_nonce NOT START WITH client_nonce"},
                         Case{"bad-verifier", "server proof is incorrect"}}) {
        SCOPED_TRACE(c.fault);
        const Identity id = boundIdentity();
        ASSERT_EQ(s_cloud->Mini({"fault", id.proxyId, c.fault}), 0);
        startRegistered(id);

        // These faults end the attempt with code 0 and reason code 135, counted as the first
        // failure.
        const std::string expected = std::string("连接服务器失败，") + c.text +
                                     "(code:0, reasonCode:135), 1次。稍后自动尝试";
        ASSERT_TRUE(waitStatus(expected));
        // Nothing the library says about the ended attempt replaces the text.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(view.LastStatus(), expected);
        EXPECT_EQ(work->ConnectionState(), ConnectionState::Down);
        EXPECT_EQ(work->SessionCount(), 0);
        EXPECT_TRUE(checks(id.proxyId).empty());  // the service refused nothing
        ProxyIdentity stored;
        EXPECT_EQ(store.LoadIdentity(stored), 1);

        // A fresh agent and an empty history for the next fault, since both cases share one
        // fixture.
        dropAgent();
        clearStatus();
        makeAgent();
    }
}

TEST_F(MqttSessionTest, BrokerLossIsShownAndTheWatchdogReconnects)
{
    const Identity id = boundIdentity();
    startRegistered(id);
    ASSERT_TRUE(waitConnected());

    // The broker is killed, so no DISCONNECT arrives; the loss is seen from the connection itself.
    ASSERT_EQ(s_cloud->Broker("stop-broker", {"--kill"}), 0);
    ASSERT_TRUE(waitStatusMatching("服务器断开，.+。稍后自动尝试"));
    EXPECT_EQ(work->ConnectionState(), ConnectionState::Down);
    // A report made while the session is down is refused, not queued.
    EXPECT_EQ(work->RequestPrinterDelete(MakeGuidText("")), 0);

    // Each watchdog step makes one attempt; with the broker down, each adds one to the failure
    // count shown in the text.
    work->WatchdogStep();
    ASSERT_TRUE(waitStatusMatching("连接服务器失败，.*, 1次。稍后自动尝试"));
    work->WatchdogStep();
    ASSERT_TRUE(waitStatusMatching("连接服务器失败，.*, 2次。稍后自动尝试"));
    EXPECT_EQ(work->FailureCount(), 2);

    ASSERT_EQ(s_cloud->Broker("start-broker"), 0);
    // Cleared so waitConnected cannot match the text from the first session.
    clearStatus();
    work->WatchdogStep();
    ASSERT_TRUE(waitConnected());
    // A successful connection resets the failure count and makes the second session.
    EXPECT_EQ(work->FailureCount(), 0);
    EXPECT_EQ(work->SessionCount(), 2);
    EXPECT_EQ(work->ConnectionState(), ConnectionState::Connected);
    // One login_info report per session, two in all.
    EXPECT_EQ(reports(id.proxyId, "login_info", "5").size(), 2u);

    // A broker that shuts down in order says so with a DISCONNECT first: the same loss.
    clearStatus();
    ASSERT_EQ(s_cloud->Broker("restart-broker"), 0);
    ASSERT_TRUE(waitStatusMatching("服务器断开，.+。稍后自动尝试"));
    work->WatchdogStep();
    ASSERT_TRUE(waitConnected());
    // The reconnect after the orderly shutdown is the third session.
    EXPECT_EQ(work->SessionCount(), 3);
}

TEST_F(MqttSessionTest, APrintCommandBecomesATaskAndItsResultIsReported)
{
    const Identity id = boundIdentity();
    PrinterConfig printer;
    printer.key = MakeGuidText("");
    printer.localName = "Office";
    printer.remoteName = "前台";
    printer.printerType = 101;
    printer.paperType = 1;
    store.SavePrinter(printer);
    startRegistered(id);
    ASSERT_TRUE(waitConnected());

    std::string output;
    ASSERT_EQ(s_cloud->Mini({"print", id.proxyId, printer.key,
                             "http://127.0.0.1:" + s_cloud->Env("DOC_PORT") + "/order.pdf",
                             "--title", "维修单", "--order-id", "42"},
                            &output),
              0)
        << output;

    // One result report, waited for with the value 20.
    const auto results = reports(id.proxyId, "print_result", "20");
    ASSERT_EQ(results.size(), 1u);
    // The result names the printer by its key and carries code "0" and the completion message.
    EXPECT_NE(results[0].find("\"arg\": \"" + printer.key + "\""), std::string::npos) << results[0];
    EXPECT_NE(results[0].find("[\"code\", \"0\"]"), std::string::npos) << results[0];
    EXPECT_NE(results[0].find("[\"msg\", \"打印完成\"]"), std::string::npos) << results[0];
    const auto tasks = work->Tasks();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].orderId, "42");
    EXPECT_EQ(tasks[0].title, "维修单");
    // The task shows the printer's remote name, not its local one.
    EXPECT_EQ(tasks[0].printerName, "前台");
}

TEST_F(MqttSessionTest, ProxyDelWithTheRightHashRemovesTheBindingAndAWrongOneNothing)
{
    const Identity id = boundIdentity();
    startRegistered(id);
    ASSERT_TRUE(waitConnected());

    // A proxy_del whose hash the agent must not accept.
    ASSERT_EQ(s_cloud->Mini({"send", id.proxyId, "proxy_del", "--prop",
                             "hash=00000000000000000000000000000000", "nonce=1"}),
              0);
    // Commands are handled one at a time in order: once this one shows, the first was handled.
    ASSERT_EQ(s_cloud->Mini({"send", id.proxyId, "login_info", "--prop", "ent_id=7",
                             "ent_name=标记", "branch_id=1", "branch_name=b"}),
              0);
    // The marker command is handled only after proxy_del, so once enterprise id 7 shows, proxy_del
    // has been handled.
    ASSERT_TRUE(
        view.WaitFor([&] { return !view.loginInfoPosts.empty() && work->EnterpriseId() == 7; }));
    ProxyIdentity stored;
    // That proxy_del changed nothing: identity kept, no registration request, still connected.
    EXPECT_EQ(store.LoadIdentity(stored), 1);
    EXPECT_TRUE(registerRequests().empty());
    EXPECT_EQ(work->ConnectionState(), ConnectionState::Connected);

    // Unbinding in the mini-program makes the agent forget its identity and ask to register after
    // removal.
    ASSERT_EQ(s_cloud->Mini({"unbind", id.proxyId}), 0);
    ASSERT_TRUE(view.WaitFor([&] { return !view.registerRequests.empty(); }));
    EXPECT_EQ(registerRequests(), std::vector<int>{kRegisterAfterRemoval});
    EXPECT_EQ(store.LoadIdentity(stored), 0);
    // Polls up to 100 × 20 ms, 2 seconds, because the session goes down after the request for
    // registration.
    for (int i = 0; i < 100 && work->ConnectionState() != ConnectionState::Down; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(work->ConnectionState(), ConnectionState::Down);
}

// Against a scripted peer that plays the broker packet by packet.
class ScriptedPeerTest : public AgentTest {
protected:
    void SetUp() override
    {
        // Drops the agent the constructor made and points a new one at the local scripted peer.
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

    ScriptedBroker broker;
    // A new identity for each case, used by both the peer's script and startRegistered.
    const Identity id = NewIdentity();
};

TEST_F(ScriptedPeerTest, ExchangeOnTheWireAndADisconnectFromTheBrokerIsALoss)
{
    // Filled on the peer's thread and read only after done is set, so the handler has finished
    // writing.
    struct Seen {
        std::string clientFirst;
        std::string serverFirst;
        std::string clientFinal;
        std::string expectedFinal;
        std::string clientId, userName;
        int protocolLevel = 0, flags = 0, keepAlive = 0, authReason = -1;
        std::vector<int> authPropertyOrder;
        std::string subscribe, publish;
    } seen;
    std::promise<void> done;
    // The script in order: CONNECT, AUTH continue with server-first, the client's AUTH, CONNACK
    // with the verifier, SUBSCRIBE and SUBACK, PUBLISH, DISCONNECT, then one more read.
    broker.Serve([&](ScriptedBroker::Connection& c) {
        ConnectPacket connect;
        connect.Parse(c.ReadPacket());
        seen.clientFirst = connect.Property(MQTTPROPERTY_CODE_AUTHENTICATION_DATA);
        seen.clientId = connect.clientId;
        seen.userName = connect.userName;
        seen.protocolLevel = connect.protocolLevel;
        seen.flags = connect.flags;
        seen.keepAlive = connect.keepAlive;
        // Drops the 3-character header ahead of "n=", leaving the bare client-first; min keeps
        // substr in range on a short string.
        const std::string bare =
            seen.clientFirst.substr(std::min<size_t>(3, seen.clientFirst.size()));
        // The client nonce follows ",r=": "n=ID,r=abc" gives "abc".
        const std::string nonce = bare.substr(bare.find(",r=") + 3);
        const std::string salt = "0123456789abcdef";
        // The server nonce extends the client's, followed by the base64 salt and 4096 iterations.
        seen.serverFirst = "r=" + nonce + "Srv0123456789,s=" + reference::base64(salt) + ",i=4096";
        // Reason 24 is the MQTT v5 code to continue authentication.
        c.Write(mqttwire::EncodeAuth(
            24, Properties({{MQTTPROPERTY_CODE_AUTHENTICATION_METHOD, "SCRAM-SHA-256"},
                            {MQTTPROPERTY_CODE_AUTHENTICATION_DATA, seen.serverFirst}})
                    .get()));
        PropertyList answer;
        // The reason code and the property order of the client's AUTH are recorded as sent.
        mqttwire::DecodeAuth(c.ReadPacket(), seen.authReason, answer);
        for (int i = 0; i < answer.count(); ++i)
            seen.authPropertyOrder.push_back(answer.get()->array[i].identifier);
        const MQTTProperty* data =
            MQTTProperties_getProperty(answer.get(), MQTTPROPERTY_CODE_AUTHENTICATION_DATA);
        if (data)
            seen.clientFinal.assign(data->value.data.data, data->value.data.len);

        const std::string withoutProof = "c=biws,r=" + nonce + "Srv0123456789";
        // The three parts are joined with nothing between them, so the expected proof matches only
        // if the agent joins them the same way.
        const std::string authMessage = bare + seen.serverFirst + withoutProof;
        // The key the agent should derive for id from the same salt and iteration count.
        const std::string key = reference::saltedKey("rK4v9PzQ2mLx7Tw1", id, salt, 4096);
        seen.expectedFinal = withoutProof + ",p=" + reference::clientProof(key, authMessage);
        const std::string verifier = "v=" + reference::serverVerifier(key, authMessage);
        // CONNACK (0x20): acknowledge flags 0 and reason 0, then the properties carrying the
        // verifier.
        c.Write(packet(
            0x20, std::string("\0\0", 2) +
                      mqttwire::EncodeProperties(
                          Properties({{MQTTPROPERTY_CODE_AUTHENTICATION_METHOD, "SCRAM-SHA-256"},
                                      {MQTTPROPERTY_CODE_AUTHENTICATION_DATA, verifier}})
                              .get())));
        seen.subscribe = c.ReadPacket();
        if (seen.subscribe.size() > 4)  // SUBACK: its packet id, no properties, granted QoS 1
            c.Write(packet(0x90, seen.subscribe.substr(2, 2) + std::string("\0\1", 2)));
        // After the subscription, the agent's first publish is the login_info request.
        seen.publish = c.ReadPacket();
        // A v5 DISCONNECT with reason 0x8B, server shutting down.
        c.Write(packet(0xE0, std::string("\x8B", 1)));
        // Waits for the agent's reply or its close before done is set.
        c.ReadPacket();
        done.set_value();
    });
    startRegistered(id);

    ASSERT_TRUE(waitStatusMatching("服务器断开，.+。稍后自动尝试"));
    // The script must reach its end within 10 seconds.
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // A 16-character client nonce after the proxy id.
    EXPECT_TRUE(
        std::regex_match(seen.clientFirst, std::regex("n,,n=" + id.proxyId + ",r=[^,]{16}")))
        << seen.clientFirst;
    EXPECT_EQ(seen.clientId, id.proxyId);
    EXPECT_EQ(seen.userName, id.proxyId);
    EXPECT_EQ(seen.protocolLevel, 5);
    EXPECT_EQ(seen.flags, 0x82);  // user name, clean start; no password, no will
    EXPECT_EQ(seen.keepAlive, 60);
    EXPECT_EQ(seen.authReason, 24);
    // In the client's AUTH the data property comes before the method.
    EXPECT_EQ(seen.authPropertyOrder, (std::vector<int>{MQTTPROPERTY_CODE_AUTHENTICATION_DATA,
                                                        MQTTPROPERTY_CODE_AUTHENTICATION_METHOD}));
    EXPECT_EQ(seen.clientFinal, seen.expectedFinal);
    // 43 base64 characters and one "=" are the 32 bytes of the proof.
    EXPECT_TRUE(
        std::regex_match(seen.clientFinal, std::regex("c=biws,r=[^,]+,p=[A-Za-z0-9+/]{43}=")));
    // The subscription to the agent's own commands at QoS 1, then the "login_info" report.
    const std::string filter = "velkarin/pc_proxy/" + id.proxyId + "/#";
    // The filter is followed by the subscription options byte 1, asking for QoS 1.
    EXPECT_NE(seen.subscribe.find(filter + '\x01'), std::string::npos);
    EXPECT_NE(seen.publish.find("velkarin/server_agent/" + id.proxyId + "/login_info"),
              std::string::npos);
    EXPECT_EQ(static_cast<uint8_t>(seen.publish[0]), 0x32);  // QoS 1, no retain
    // The text shows the reason of the DISCONNECT.
    EXPECT_EQ(view.LastStatus(), "服务器断开，Server shutting down。稍后自动尝试");
    EXPECT_EQ(work->ConnectionState(), ConnectionState::Down);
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
        // Reason 25 asks for re-authentication, not continue as in the normal exchange.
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
        "连接服务器失败，server_nonce NOT START WITH client_nonce(code:0, reasonCode:135), "
        "1次。稍后自动尝试";
    ASSERT_TRUE(waitStatus(expected));
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Any packet the agent sent afterwards is not an AUTH (0xF0).
    EXPECT_TRUE(afterChallenge == "none" || static_cast<uint8_t>(afterChallenge[0]) != 0xF0);
    EXPECT_EQ(view.LastStatus(), expected);
    EXPECT_EQ(work->ConnectionState(), ConnectionState::Down);
    EXPECT_EQ(work->FailureCount(), 1);
}

}  // namespace
