// The MQTT session end to end against the real broker of devcloud/ (mosquitto with the SCRAM
// plugin, the service, the check endpoint and the mini-program). The controller is real; only the
// print steps and the window are fakes.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <thread>

#include "session/AgentRig.h"
#include "session/RegistrationCode.h"
#include "session/Scram.h"
#include "support/DevCloud.h"

namespace {

// Splits mini-program output into lines and drops empty ones, so a blank line or a trailing
// newline is never counted as an entry; "a\n\nb\n" gives two entries. The cases compare the sizes
// of these vectors.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// Against the cloud stand-in, brought up once for all cases.
class MqttSessionTest : public AgentTest {
protected:
    // Brings the cloud up once for the whole suite. A failure is not asserted here; it is kept in
    // s_up and s_upError, so each case then fails in SetUp and shows the captured output.
    static void SetUpTestSuite()
    {
        s_cloud = new DevCloud;
        std::string output;
        s_up = s_cloud->Up(output);
        if (!s_up)
            s_upError = "devcloud did not come up:\n" + output;
    }
    // Runs after the last case's TearDown. The pointer is reset to null, so the s_cloud check in
    // TearDown cannot reach a deleted object.
    static void TearDownTestSuite()
    {
        delete s_cloud;
        s_cloud = nullptr;
    }

    // ASSERT_TRUE ends the case here when the cloud is down. The old agent is dropped before
    // makeAgent so that the new agent is built with the service settings just copied into the
    // store.
    void SetUp() override
    {
        ASSERT_TRUE(s_up) << s_upError;
        store.service = s_cloud->Service();
        dropAgent();
        makeAgent();  // with the stand-in's addresses
    }

    // On failure, prints the status texts and the cloud's logs. The agent is then dropped, so the
    // next case's SetUp starts from a fresh one.
    void TearDown() override
    {
        if (HasFailure() && s_cloud)
            std::cout << "status texts:\n" << statusTexts() << s_cloud->Logs() << std::endl;
        dropAgent();
    }

    // Makes a new identity and has the mini-program bind the registration code built from the
    // service's registration key, the proxy ID and the client key. A non-zero exit is only an
    // EXPECT, so the case goes on with an identity that may be unbound, and the output is printed.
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

    // Lists, one per line, the reports of one kind that the service received from the proxy. The
    // exit code is ignored and only the output is parsed. An empty wait leaves --wait off the
    // command line.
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
    // Lists, one per line, the calls to the check endpoint recorded for the proxy. The cases use
    // the count to tell whether the agent ran its check after a refusal, and how often.
    std::vector<std::string> checks(const std::string& proxyId)
    {
        std::string output;
        s_cloud->Mini({"checks", "--proxy", proxyId}, &output);
        return Lines(output);
    }

    // Shared by every case. It is owned by SetUpTestSuite and TearDownTestSuite and is null
    // outside them.
    static DevCloud* s_cloud;
    static bool s_up;
    static std::string s_upError;
};

DevCloud* MqttSessionTest::s_cloud = nullptr;
bool MqttSessionTest::s_up = false;
std::string MqttSessionTest::s_upError;

TEST_F(MqttSessionTest, ConnectsSubscribesAndAsksForTheEnterpriseOnce)
{
    // The enterprise ID, name, branch ID and branch name are set before the agent starts, so the
    // login info the agent receives carries them. They are checked through Shop() below.
    ASSERT_EQ(s_cloud->Mini({"set-login-info", "10086", "演示汽修厂", "1", "总店"}), 0);
    const Identity id = boundIdentity();
    startRegistered(id);

    ASSERT_TRUE(waitConnected());
    // The login info post comes last in a connection. Waiting for it means the status list is
    // complete before it is compared under the view's lock.
    ASSERT_TRUE(view.WaitFor([&] { return !view.loginInfoPosts.empty(); }));
    {
        std::lock_guard lock(view.mutex);
        EXPECT_EQ(view.statusTexts,
                  (std::vector<std::string>{"正在连接中...", "已连接成功。", "已连接，消息正常"}));
        EXPECT_EQ(view.buttonText, "打印机管理");
        EXPECT_TRUE(view.buttonEnabled);
    }
    EXPECT_EQ(work->Connection().ConnectionState(), ConnectionState::Connected);
    EXPECT_EQ(work->Connection().SessionCount(), 1);
    EXPECT_EQ(work->Connection().Shop().enterpriseName, "演示汽修厂");
    EXPECT_EQ(work->Connection().Shop().branchName, "总店");
    EXPECT_EQ(work->Connection().Shop().enterpriseId, 10086);

    // Exactly one login_info report means the agent asked only once. Its topic has to contain this
    // proxy's ID.
    const auto sent = reports(id.proxyId, "login_info");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("\"velkarin/server_agent/" + id.proxyId + "/login_info\""),
              std::string::npos)
        << sent[0];
    EXPECT_NE(sent[0].find("\"props\": []"), std::string::npos) << sent[0];
    EXPECT_EQ(store.identitySaves, 0);  // registered already
}

// No identity is in the store at start. The identity is saved only after the broker accepts the
// first session: it is not saved when the code is made, nor when it is bound, as identitySaves
// shows.
TEST_F(MqttSessionTest, TheFirstAcceptedSessionOfANewIdentityStoresIt)
{
    work->Start();
    ASSERT_EQ(work->Connection().RegistrationState(), RegistrationState::Unregistered);
    // What the registration dialog does: a new identity, bound by scanning, then the connection.
    const std::string code = work->Identity().MakeRegistrationCode();
    ASSERT_EQ(s_cloud->Mini({"bind", code}), 0);
    EXPECT_EQ(store.identitySaves, 0);
    ASSERT_EQ(session->MqttConnect(), 1);

    ASSERT_TRUE(waitConnected());
    ProxyIdentity stored;
    // A return of 1 means an identity was found in the store. It must equal the identity the agent
    // holds in memory.
    EXPECT_EQ(store.LoadIdentity(stored), 1);
    EXPECT_EQ(stored.proxyId, work->Identity().ProxyId());
    EXPECT_EQ(stored.clientKey, work->Identity().ClientKey());
    EXPECT_EQ(work->Connection().RegistrationState(), RegistrationState::Registered);
}

TEST_F(MqttSessionTest, RefusalOfARemovedBindingWhileRegisteredForgetsTheAgent)
{
    const Identity id = boundIdentity();
    // A printer is saved first, so the test can check that a removal clears the printers as well
    // as the identity.
    PrinterConfig printer;
    printer.key = MakeGuidText("");
    printer.localName = "Office";
    printer.remoteName = "前台";
    store.SavePrinter(printer);
    // Removed in the mini-program while the agent was away: refused at the next connection.
    ASSERT_EQ(s_cloud->Mini({"forget", id.proxyId}), 0);
    startRegistered(id);

    ASSERT_TRUE(view.WaitFor([&] { return !view.registerRequests.empty(); }));
    // After the refusal, only the request that follows a removal is made. No request is made on
    // start, because the identity was registered.
    EXPECT_EQ(registerRequests(), std::vector<int>{kRegisterAfterRemoval});
    // The reason code is matched loosely with \d+. The failure count shown in the text is 1.
    EXPECT_TRUE(std::regex_match(view.LastStatus(),
                                 std::regex("连接服务器失败，.*\\(code:135, reasonCode:\\d+\\), "
                                            "1次。稍后自动尝试")))
        << view.LastStatus();
    ProxyIdentity stored;
    EXPECT_EQ(store.LoadIdentity(stored), 0);
    EXPECT_TRUE(store.LoadPrinters().empty());
    EXPECT_EQ(work->Connection().ConnectionState(), ConnectionState::Down);
    // One check entry: the refusal made the agent ask the check endpoint once.
    EXPECT_EQ(checks(id.proxyId).size(), 1u);
}

TEST_F(MqttSessionTest, WrongClientKeyIsRefusedAndTheCheckChangesNothingWhileBound)
{
    const Identity id = boundIdentity();
    // The same proxy ID with a client key that does not match the bound one, so the broker refuses
    // the attempt with code 135.
    startRegistered({id.proxyId, "WRONGwrongWRONG0"});

    ASSERT_TRUE(
        waitStatusMatching("连接服务器失败，.*\\(code:135, reasonCode:\\d+\\), 1次。稍后自动尝试"));
    // The check ran on the library's thread after the status text; it proves the wrong key, so
    // the service cannot say the binding is gone.
    for (int i = 0; i < 100 && checks(id.proxyId).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The check returned 403, which tells the agent that its key is wrong, not that the binding is
    // gone. So the identity stays, no registration is asked for, and the refusal counts as one
    // ordinary failure.
    const auto seen = checks(id.proxyId);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].find("403"), std::string::npos) << seen[0];
    ProxyIdentity stored;
    EXPECT_EQ(store.LoadIdentity(stored), 1);
    EXPECT_TRUE(registerRequests().empty());
    EXPECT_EQ(work->Connection().FailureCount(), 1);
}

// The identity is new and unbound, so the refusal asks for registration at once. It is not counted
// as a failure and runs no check.
TEST_F(MqttSessionTest, RefusalWhileUnregisteredAsksForRegistrationAtOnce)
{
    work->Start();
    work->Identity().MakeRegistrationCode();  // a new identity the service has not bound yet
    ASSERT_EQ(session->MqttConnect(), 1);

    ASSERT_TRUE(waitStatus("客户端未注册，请在小程序中扫二维码绑定注册"));
    // The button is enabled after the request for registration.
    ASSERT_TRUE(
        view.WaitFor([&] { return view.registerRequests.size() == 2 && view.buttonEnabled; }));
    EXPECT_EQ(registerRequests(), (std::vector<int>{kRegisterOnStart, kRegisterAfterRemoval}));
    EXPECT_EQ(work->Connection().ConnectionState(), ConnectionState::Down);
    EXPECT_EQ(work->Connection().FailureCount(), 0);
    EXPECT_TRUE(checks(work->Identity().ProxyId()).empty());
}

// Each fault makes the broker's SCRAM messages wrong, so the agent itself ends the attempt. The
// status then shows code 0, reason 135 and the text for that fault.
TEST_F(MqttSessionTest, AuthenticationFailuresEndTheAttemptWithCodeZeroAndReason135)
{
    struct Case {
        const char* fault;
        const char* text;
    };
    for (const Case c :
         {Case{"bad-nonce", "服务器的认证数据不符"}, Case{"bad-verifier", "服务器身份验证失败"}}) {
        SCOPED_TRACE(c.fault);
        const Identity id = boundIdentity();
        ASSERT_EQ(s_cloud->Mini({"fault", id.proxyId, c.fault}), 0);
        startRegistered(id);

        const std::string expected = std::string("连接服务器失败，") + c.text +
                                     "(code:0, reasonCode:135), 1次。稍后自动尝试";
        ASSERT_TRUE(waitStatus(expected));
        EXPECT_NE(work->Connection().ConnectionState(), ConnectionState::Connected);
        // Nothing the library says about the ended attempt replaces the text: the next thing
        // shown is the next attempt, which the back-off starts a second later.
        ASSERT_TRUE(view.WaitFor([&] {
            // Waits until the expected text has a successor, so the dereference of shown + 1 below
            // stays inside the list.
            const auto shown =
                std::find(view.statusTexts.begin(), view.statusTexts.end(), expected);
            return shown != view.statusTexts.end() && shown + 1 != view.statusTexts.end();
        }));
        {
            std::lock_guard lock(view.mutex);
            const auto shown =
                std::find(view.statusTexts.begin(), view.statusTexts.end(), expected);
            EXPECT_EQ(*(shown + 1), "正在连接中...");
        }
        // No session was accepted, and because the broker never refused the key, the service was
        // never asked for a check.
        EXPECT_EQ(work->Connection().SessionCount(), 0);
        EXPECT_TRUE(checks(id.proxyId).empty());  // the service refused nothing
        ProxyIdentity stored;
        EXPECT_EQ(store.LoadIdentity(stored), 1);

        dropAgent();
        clearStatus();
        makeAgent();
    }
}

// A lost broker costs seconds, not the watchdog's minute: attempts follow on their own after a
// growing back-off, and a result made meanwhile reaches the service once the session is back.
TEST_F(MqttSessionTest, BrokerLossIsShownAndTheSessionComesBackWithWhatWasMissed)
{
    const Identity id = boundIdentity();
    startRegistered(id);
    ASSERT_TRUE(waitConnected());

    // --kill stops the broker without a DISCONNECT. The orderly shutdown at the end of the case
    // covers the other way a broker can go.
    ASSERT_EQ(s_cloud->Broker("stop-broker", {"--kill"}), 0);
    ASSERT_TRUE(waitStatusMatching("服务器断开，.+。稍后自动尝试"));
    EXPECT_EQ(work->Connection().ConnectionState(), ConnectionState::Down);
    // A result made while Down must still return 1. It waits in the outbox and is delivered after
    // the reconnect, as the print_result report and the empty pending list below show.
    CPrintTask offline;
    offline.orderId = "while-away";
    offline.stage = "失败";
    offline.detail = "文件下载失败";
    const std::string key = MakeGuidText("");
    EXPECT_EQ(work->Board().PublishPrintResult(key, offline), 1);

    // Two failed attempts with counts 1 and then 2 show that retries follow on their own, without
    // a connect call from the test.
    ASSERT_TRUE(waitStatusMatching("连接服务器失败，.*, 1次。稍后自动尝试"));
    ASSERT_TRUE(waitStatusMatching("连接服务器失败，.*, 2次。稍后自动尝试"));
    EXPECT_GE(work->Connection().FailureCount(), 2);

    clearStatus();  // the agent may be back before the broker's start has seen it listen
    ASSERT_EQ(s_cloud->Broker("start-broker"), 0);
    ASSERT_TRUE(waitConnected());
    // A connection resets the failure count. The session count is 2, the first session plus this
    // one, and there is one login_info report for each session.
    EXPECT_EQ(work->Connection().FailureCount(), 0);
    EXPECT_EQ(work->Connection().SessionCount(), 2);
    EXPECT_EQ(work->Connection().ConnectionState(), ConnectionState::Connected);
    EXPECT_EQ(reports(id.proxyId, "login_info", "5").size(), 2u);
    const auto results = reports(id.proxyId, "print_result", "5");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_NE(results[0].find(key), std::string::npos) << results[0];
    // Polls for up to 100 × 50 ms, that is 5 s, because the outbox may empty only some time after
    // the report has reached the service.
    for (int i = 0; i < 100 && !work->Outbox().Pending().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(work->Outbox().Pending().empty());

    // A broker that shuts down in order says so with a DISCONNECT first: the same loss.
    clearStatus();
    ASSERT_EQ(s_cloud->Broker("restart-broker"), 0);
    ASSERT_TRUE(waitStatusMatching("服务器断开，.+。稍后自动尝试"));
    ASSERT_TRUE(waitConnected());
    // The orderly restart ends in a third session.
    EXPECT_EQ(work->Connection().SessionCount(), 3);
}

TEST_F(MqttSessionTest, APrintCommandBecomesATaskAndItsResultIsReported)
{
    const Identity id = boundIdentity();
    // The print command names this printer by its key. The task built from the command has to
    // carry the remote name, not the local one.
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
    // The document URL uses the port the cloud reports as DOC_PORT, so the agent fetches the file
    // from the cloud.
    ASSERT_EQ(s_cloud->Mini({"print", id.proxyId, printer.key,
                             "http://127.0.0.1:" + s_cloud->Env("DOC_PORT") + "/order.pdf",
                             "--title", "维修单", "--order-id", "42"},
                            &output),
              0)
        << output;

    // The result report carries the printer key as arg, code "0" and the done message. The board
    // then holds exactly one task with the command's order ID and title.
    const auto results = reports(id.proxyId, "print_result", "20");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_NE(results[0].find("\"arg\": \"" + printer.key + "\""), std::string::npos) << results[0];
    EXPECT_NE(results[0].find("[\"code\", \"0\"]"), std::string::npos) << results[0];
    EXPECT_NE(results[0].find("[\"msg\", \"打印完成\"]"), std::string::npos) << results[0];
    const auto tasks = work->Board().TaskList();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].orderId, "42");
    EXPECT_EQ(tasks[0].title, "维修单");
    EXPECT_EQ(tasks[0].printerName, "前台");
}

TEST_F(MqttSessionTest, ProxyDelWithTheRightHashRemovesTheBindingAndAWrongOneNothing)
{
    const Identity id = boundIdentity();
    startRegistered(id);
    ASSERT_TRUE(waitConnected());

    // The first proxy_del carries the hash this test treats as wrong. Neither the identity, the
    // registration state nor the connection may change.
    ASSERT_EQ(s_cloud->Mini({"send", id.proxyId, "proxy_del", "--prop",
                             "hash=00000000000000000000000000000000", "nonce=1"}),
              0);
    // Commands are handled one at a time in order: once this one shows, the first was handled.
    ASSERT_EQ(s_cloud->Mini({"send", id.proxyId, "login_info", "--prop", "ent_id=7",
                             "ent_name=标记", "branch_id=1", "branch_name=b"}),
              0);
    ASSERT_TRUE(view.WaitFor([&] {
        return !view.loginInfoPosts.empty() && work->Connection().Shop().enterpriseId == 7;
    }));
    ProxyIdentity stored;
    EXPECT_EQ(store.LoadIdentity(stored), 1);
    EXPECT_TRUE(registerRequests().empty());
    EXPECT_EQ(work->Connection().ConnectionState(), ConnectionState::Connected);

    // Unbinding in the mini-program has to end in the request that follows a removal, with the
    // stored identity cleared.
    ASSERT_EQ(s_cloud->Mini({"unbind", id.proxyId}), 0);
    ASSERT_TRUE(view.WaitFor([&] { return !view.registerRequests.empty(); }));
    EXPECT_EQ(registerRequests(), std::vector<int>{kRegisterAfterRemoval});
    EXPECT_EQ(store.LoadIdentity(stored), 0);
    // The connection can go Down after the identity is cleared, so the state is polled for up to
    // 100 × 20 ms, that is 2 s.
    for (int i = 0; i < 100 && work->Connection().ConnectionState() != ConnectionState::Down; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(work->Connection().ConnectionState(), ConnectionState::Down);
}

}  // namespace
