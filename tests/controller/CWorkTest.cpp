#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "controller/CWork.h"
#include "controller/PrinterSharing.h"
#include "crypto/Md5.h"
#include "print/CTaskThread.h"
#include "session/RegistrationCode.h"
#include "support/FakeClock.h"
#include "support/FakeTaskSteps.h"
#include "support/MemorySettingsStore.h"
#include "support/RecordingSession.h"
#include "support/RecordingView.h"
#include "support/ScriptedBroker.h"
#include "support/TempDir.h"

namespace {

const std::string kProxyId = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kClientKey = "abcdefgh12345678";
const std::string kPrinterKey = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

class CWorkTest : public testing::Test {
protected:
    CWorkTest()
    {
        work = std::make_unique<CWork>(view, store, steps, m_folder.path() + "/data");
        work->SetSession(&session);
    }

    void registerAgent()
    {
        store.SaveIdentity(kProxyId, kClientKey);
        PrinterConfig printer;
        printer.key = kPrinterKey;
        printer.localName = "Office";
        printer.remoteName = "前台";
        printer.printerType = 101;
        printer.paperType = 1;
        store.SavePrinter(printer);
        work->Start();
        goOnline();
    }
    // The session is up and subscribed: reports go out.
    void goOnline()
    {
        work->Connection().SetConnectionState(ConnectionState::Connected);
        work->Connection().OnSubscribeResult(nullptr);
    }

    // Delivers a command on a topic; returns the dispatcher's result.
    void deliver(const std::string& topic,
                 const std::vector<std::pair<std::string, std::string>>& properties = {},
                 const std::string& payload = {})
    {
        work->Commands().OnMessageArrived(topic, payload,
                                          PropertyMap(properties.begin(), properties.end()));
    }
    std::string commandTopic(const std::string& command) const
    {
        return "velkarin/pc_proxy/" + kProxyId + "/" + command;
    }
    void printOrder(const std::string& orderId, const std::string& key = kPrinterKey,
                    const std::string& title = "Invoice")
    {
        deliver(commandTopic("print/" + key),
                {{"order_id", orderId}, {"content_type", "url/pdf"}, {"title", title}},
                "http://docs/" + orderId + ".pdf");
    }
    // The day's log of that name ("PRINT", "MQTT"), empty when none was written.
    std::string readLog(const std::string& name = "PRINT") const
    {
        std::string text;
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(m_folder.path() + "/data/record")) {
            if (entry.path().filename().string().rfind(name + "_", 0) == 0) {
                std::ifstream file(entry.path());
                text.append(std::istreambuf_iterator<char>(file), {});
            }
        }
        return text;
    }
    // The id of the listed printer with that key; 0 when none is listed.
    int printerId(const std::string& key) const
    {
        for (const PrinterConfig& printer : work->Printers().List()) {
            if (printer.key == key)
                return printer.id;
        }
        return 0;
    }
    // Until every listed task is finished: a worker tells its printer's row after it marked its
    // task finished.
    bool waitAllFinished()
    {
        return view.WaitFor([&] {
            const std::vector<CPrintTask> tasks = work->Board().TaskList();
            return std::all_of(tasks.begin(), tasks.end(),
                               [](const CPrintTask& t) { return t.finished; });
        });
    }
    size_t loginInfoPosts()
    {
        std::lock_guard lock(view.mutex);
        return view.loginInfoPosts.size();
    }

    TempDir m_folder{"orvo-cwork"};
    RecordingView view;
    MemorySettingsStore store;
    FakeTaskSteps steps;
    RecordingSession session;
    std::unique_ptr<CWork> work;
};

}  // namespace

TEST_F(CWorkTest, DispatcherAcceptsOnlyOurOwnCommandTopics)
{
    registerAgent();
    const std::vector<std::pair<std::string, std::string>> info{
        {"ent_id", "1"}, {"ent_name", "n"}, {"branch_id", "2"}, {"branch_name", "b"}};
    struct Case {
        std::string topic;
        bool handled;
    } cases[] = {
        {"velkarin/pc_proxy/" + kProxyId + "/login_info", true},
        {"velkarin/pc_proxy/" + kProxyId + "/login_info/extra/more", true},
        {"velkarin/pc_proxy/1b4e28ba-2fa1-11d2-883f-0016d3cca427/login_info", false},
        {"velkarin/pc_proxy/" + kProxyId, false},
        {"velkarin/pc_proxy/" + kProxyId + "/LOGIN_INFO", false},
        {"velkarin/server_agent/" + kProxyId + "/login_info", false},
        {"Velkarin/pc_proxy/" + kProxyId + "/login_info", false},
        {"velkarin/pc_proxy/" + std::string("0F8FAD5B-D9CB-469F-A165-70867728950E") + "/login_info",
         false},
    };
    for (const Case& c : cases) {
        const size_t before = loginInfoPosts();
        deliver(c.topic, info);
        EXPECT_EQ(loginInfoPosts() - before, c.handled ? 1u : 0u) << c.topic;
    }
}

TEST_F(CWorkTest, LoginInfoReadsNumbersAndTheFirstOfRepeatedProperties)
{
    registerAgent();
    struct Case {
        const char* entId;
        int enterpriseId;
    } cases[] = {{"12a", 12}, {"abc", 0}, {" 7", 7}, {"-3", -3}};
    for (const Case& c : cases) {
        deliver(commandTopic("login_info"), {{"ent_id", c.entId},
                                             {"ent_name", "某某汽修"},
                                             {"ent_name", "second"},
                                             {"branch_id", "5"},
                                             {"branch_name", "总店"}});
        EXPECT_EQ(work->Connection().Shop().enterpriseId, c.enterpriseId) << c.entId;
    }
    EXPECT_EQ(work->Connection().Shop().branchId, 5);
    EXPECT_EQ(work->Connection().Shop().enterpriseName, "某某汽修");
    EXPECT_EQ(work->Connection().Shop().branchName, "总店");

    // Incomplete: dropped without a change.
    deliver(commandTopic("login_info"), {{"ent_id", "99"}, {"ent_name", "x"}});
    EXPECT_EQ(work->Connection().Shop().enterpriseName, "某某汽修");
}

TEST_F(CWorkTest, PrintOrderBecomesATaskOnItsPrinter)
{
    registerAgent();
    // A sixth segment after the key is not used.
    deliver(commandTopic("print/" + kPrinterKey + "/ignored"),
            {{"order_id", "A17"}, {"content_type", "url/pdf"}, {"title", "Invoice"}},
            "http://docs/a.pdf");
    ASSERT_TRUE(view.WaitFor([&] { return !view.rows.empty(); }));
    const auto tasks = work->Board().TaskList();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].orderId, "A17");
    EXPECT_EQ(tasks[0].content, "http://docs/a.pdf");
    EXPECT_EQ(tasks[0].printerName, "前台");
    EXPECT_EQ(tasks[0].detail, "");

    // The worker prints it, reports it and the controller's copy is marked finished.
    ASSERT_TRUE(
        view.WaitFor([&] { return !view.rows.empty() && view.rows[0].info == "打印完成"; }));
    ASSERT_TRUE(waitAllFinished());
    // The controller's copy keeps the latest text, for a list read later (the command line).
    EXPECT_EQ(work->Board().TaskList()[0].InfoText(), "打印完成");
    const auto reports = session.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].name, "print_result");
    EXPECT_EQ(reports[0].argument, kPrinterKey);
    EXPECT_EQ(reports[0].properties, (std::vector<std::pair<std::string, std::string>>{
                                         {"code", "0"}, {"msg", "打印完成"}}));
    // The printer shows what its worker did.
    EXPECT_EQ(work->Printers().List()[0].statusText, tasks[0].DocName() + ",处理完成");
}

// An order queued behind another says that it waits, rather than nothing; the orders' ids follow
// one another (a worker's own holder takes none).
TEST_F(CWorkTest, AnOrderQueuedBehindAnotherSaysItWaits)
{
    registerAgent();
    steps.holdDownloads = true;
    printOrder("A1");
    ASSERT_TRUE(steps.WaitStarted(1));
    printOrder("A2");
    ASSERT_TRUE(view.WaitFor([&] { return view.rows.size() == 2; }));
    {
        std::lock_guard lock(view.mutex);
        EXPECT_EQ(view.rows[0].info, "等待打印");
        EXPECT_EQ(view.rows[1].info, "文件下载中...");
        EXPECT_EQ(view.rows[0].id, view.rows[1].id + 1);
    }
    EXPECT_EQ(work->Board().TaskList()[1].InfoText(), "等待打印");
    steps.Release();
    ASSERT_TRUE(view.WaitFor([&] {
        return view.rows.size() == 2 && view.rows[0].info == "打印完成" &&
               view.rows[1].info == "打印完成";
    }));
}

// The broker delivers again what it did not see acknowledged, and so may the service: an order is
// printed and reported once, also after its row was purged.
TEST_F(CWorkTest, DuplicateOrdersAreDroppedEvenAfterThePurge)
{
    registerAgent();
    printOrder("A1");
    printOrder("A1");
    ASSERT_TRUE(view.WaitFor([&] { return !view.rows.empty(); }));
    EXPECT_EQ(work->Board().TaskList().size(), 1u);

    ASSERT_TRUE(waitAllFinished());
    work->Board().DailyPurge();
    EXPECT_TRUE(work->Board().TaskList().empty());
    printOrder("A1");
    EXPECT_TRUE(work->Board().TaskList().empty());
    EXPECT_EQ(session.Reports().size(), 1u);
}

// The agent may die between any two bytes it writes for an order's result. The next start finds
// the order either unfinished, and carries it out again from its job, or finished with its report
// still to send: either way the order is reported once.
TEST_F(CWorkTest, AResultCutShortByACrashIsReportedOnceAfterTheRestart)
{
    const auto allFinished = [](CWork& w) {
        const std::vector<CPrintTask> tasks = w.Board().TaskList();
        return !tasks.empty() && std::all_of(tasks.begin(), tasks.end(),
                                             [](const CPrintTask& t) { return t.finished; });
    };
    const auto printResults = [](RecordingSession& s) {
        size_t count = 0;
        for (const RecordingSession::Report& report : s.Reports())
            count += report.name == "print_result" ? 1 : 0;
        return count;
    };
    registerAgent();
    printOrder("A1");
    ASSERT_TRUE(view.WaitFor([&] { return allFinished(*work); }));
    ASSERT_EQ(printResults(session), 1u);
    work->Stop();
    work.reset();

    std::filesystem::path journal;
    for (const auto& entry :
         std::filesystem::directory_iterator(m_folder.path() + "/data/record")) {
        if (entry.path().filename().string().rfind("journal_", 0) == 0)
            journal = entry.path();
    }
    std::ifstream in(journal, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    const size_t result = text.find("\nR\t");
    ASSERT_NE(result, std::string::npos) << text;

    for (size_t cut = result + 1; cut <= text.size(); ++cut) {
        SCOPED_TRACE("the journal cut after " + std::to_string(cut) + " of its " +
                     std::to_string(text.size()) + " bytes");
        TempDir folder{"orvo-cwork"};
        std::filesystem::create_directories(folder.path() + "/data/record");
        std::ofstream(folder.path() + "/data/record/" + journal.filename().string(),
                      std::ios::binary)
            << text.substr(0, cut);
        RecordingView restartedView;
        FakeTaskSteps restartedSteps;
        RecordingSession restartedSession;
        CWork restarted(restartedView, store, restartedSteps, folder.path() + "/data");
        restarted.SetSession(&restartedSession);
        restarted.Start();
        restarted.Connection().SetConnectionState(ConnectionState::Connected);
        restarted.Connection().OnSubscribeResult(nullptr);
        EXPECT_TRUE(restartedView.WaitFor([&] { return allFinished(restarted); }));
        EXPECT_EQ(printResults(restartedSession), 1u);
        restarted.Stop();
    }
}

// An order that cannot be carried out still gets its result, or the phone shows it pending for
// good; one without an order id cannot be answered and is only logged.
TEST_F(CWorkTest, OrderForAnUnknownPrinterFailsAndIsReported)
{
    registerAgent();
    printOrder("B1", "no-such-key");
    ASSERT_EQ(view.rows.size(), 1u);
    EXPECT_EQ(view.rows[0].info, "失败,任务线程未在运行，请重启程序看看");
    const auto reports = session.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].argument, "no-such-key");
    EXPECT_EQ(reports[0].properties,
              (std::vector<std::pair<std::string, std::string>>{
                  {"code", "-1"}, {"msg", "失败,任务线程未在运行，请重启程序看看"}}));
    EXPECT_EQ(work->Board().TaskList()[0].finished, 1);

    // Without a content type: the worker refuses the format, and says so.
    deliver(commandTopic("print/" + kPrinterKey), {{"order_id", "C1"}, {"title", "t"}});
    ASSERT_TRUE(view.WaitFor([&] { return session.Reports().size() == 2; }));
    EXPECT_EQ(session.Reports()[1].properties[1].second, "失败,文档格式不支持");

    // Without an order id: nothing to answer, a line in the PRINT log.
    for (const char* id : {static_cast<const char*>(""), static_cast<const char*>(nullptr)}) {
        std::vector<std::pair<std::string, std::string>> properties = {{"content_type", "url/pdf"},
                                                                       {"title", "t"}};
        if (id)
            properties.emplace_back("order_id", id);
        deliver(commandTopic("print/" + kPrinterKey), properties);
    }
    EXPECT_EQ(work->Board().TaskList().size(), 2u);
    const std::string log = readLog();
    EXPECT_NE(log.find("order|" + kPrinterKey + "|no order id|dropped"), std::string::npos) << log;
}

// The replies walk one offered printer through its states. A code that is no decimal number is
// no answer (read as 0 it would confirm what the service never did), and a removal is answered
// only while one is asked: both change nothing and leave a line in the PRINT log.
TEST_F(CWorkTest, PrinterAddAndDeleteReplies)
{
    registerAgent();
    PrinterConfig pending;
    pending.key = "new-key";
    pending.localName = "Back";
    pending.remoteName = "后台";
    pending.statusText = "等待服务器确认";
    work->Printers().AddPendingPrinter(pending);

    struct Case {
        std::string command;
        std::string code;
        std::string msg;
        std::string status;  // of the printer afterwards; empty when it is gone
        bool stored;
        bool saveFails = false;
        bool askRemoval = false;   // the user deletes the printer before the reply arrives
        std::string ignored = {};  // why the reply is left out (its PRINT log line); empty if not
    };
    const char* const notNumbers[] = {"", "abc", "1x", " 0"};
    std::vector<Case> cases;
    for (const char* code : notNumbers)
        cases.push_back({"printer_add_result", code, "", "等待服务器确认", false, false, false,
                         "not a number"});
    cases.insert(
        cases.end(),
        {
            {"printer_add_result", "5", "名称重复", "添加失败, 名称重复", false},
            {"printer_add_result", "0", "", "添加失败, 保存打印机设置失败", false, true},
            {"printer_add_result", "0", "", "添加成功", true},
            // Confirmed once more: stored again as it is.
            {"printer_add_result", "0", "", "添加成功", true},
            // Removals nobody asked for.
            {"printer_del_result", "0", "", "添加成功", true, false, false, "no removal asked"},
            {"printer_del_result", "100001", "", "添加成功", true, false, false,
             "no removal asked"},
            {"printer_del_result", "7", "打印机不存在", "添加成功", true, false, false,
             "no removal asked"},
        });
    for (const char* code : notNumbers)
        cases.push_back(
            {"printer_del_result", code, "", "正在删除...", true, false, true, "not a number"});
    cases.insert(cases.end(),
                 {
                     {"printer_del_result", "7", "打印机不存在", "删除失败, 打印机不存在", true},
                     // The refusal answered the question: a later confirmation is not believed.
                     {"printer_del_result", "0", "", "删除失败, 打印机不存在", true, false, false,
                      "no removal asked"},
                     {"printer_del_result", "100001", "", "", false, false, true},
                 });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " \"" + c.code + "\"");
        if (c.askRemoval) {
            ASSERT_TRUE(work->Sharing().UnsharePrinter(pending.id).submitted);
        }
        const size_t notices = view.printerNotices.size();
        const std::string logBefore = readLog();
        store.failPrinterSaves = c.saveFails;
        deliver(commandTopic(c.command + "/" + pending.key), {{"code", c.code}, {"msg", c.msg}});
        const int id = printerId(pending.key);
        if (c.status.empty()) {
            EXPECT_EQ(id, 0);
        } else {
            ASSERT_EQ(id, pending.id);
            for (const PrinterConfig& p : work->Printers().List()) {
                if (p.id == id) {
                    EXPECT_EQ(p.statusText, c.status);
                }
            }
        }
        EXPECT_EQ(store.printers.count(pending.key), c.stored ? 1u : 0u);
        ASSERT_EQ(view.printerNotices.size(), notices + 1);
        EXPECT_EQ(view.printerNotices.back(), 0);

        const std::string logged = readLog().substr(logBefore.size());
        if (c.ignored.empty()) {
            EXPECT_EQ(logged, "");
        } else {
            EXPECT_NE(logged.find(c.command + "|new-key|code \"" + c.code + "\"|" + c.ignored +
                                  "|ignored\n"),
                      std::string::npos)
                << logged;
        }
    }
    EXPECT_EQ(work->Printers().List().size(), 1u);

    // A reply for an unknown printer only tells the dialog to reload.
    deliver(commandTopic("printer_del_result/unknown"), {{"code", "0"}, {"msg", ""}});
    EXPECT_EQ(work->Printers().List().size(), 1u);
    EXPECT_EQ(view.printerNotices.back(), 0);
}

// The confirmation arrives on the thread that delivers every message: it must not wait for the
// printer's worker, which may be in a download that takes minutes.
TEST_F(CWorkTest, DeletingABusyPrinterDoesNotWaitForItsWorker)
{
    registerAgent();
    steps.holdDownloads = true;
    steps.holdThroughStop = true;  // only Release() ends this download
    printOrder("D1");
    ASSERT_TRUE(steps.WaitStarted(1));
    ASSERT_TRUE(work->Sharing().UnsharePrinter(printerId(kPrinterKey)).submitted);
    auto handled = std::async(std::launch::async, [&] {
        deliver(commandTopic("printer_del_result/" + kPrinterKey), {{"code", "0"}, {"msg", ""}});
        deliver(commandTopic("login_info"), {{"ent_id", "1"},
                                             {"ent_name", "某某汽修"},
                                             {"branch_id", "2"},
                                             {"branch_name", "总店"}});
    });
    const bool returned = handled.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    steps.Release();
    ASSERT_TRUE(returned) << "the handler waited for the worker";
    EXPECT_TRUE(work->Printers().List().empty());
    EXPECT_TRUE(store.printers.empty());
    EXPECT_EQ(work->Connection().Shop().branchName, "总店");
}

TEST_F(CWorkTest, ProxyDelNeedsTheRightHash)
{
    registerAgent();
    const std::string code = RegistrationCode(store.service.registrationKey, kProxyId, kClientKey);
    EXPECT_EQ(work->Identity().MakeRegistrationCode(), code);

    deliver(commandTopic("proxy_del"), {{"hash", std::string(32, '0')}, {"nonce", "n1"}});
    EXPECT_FALSE(store.stored.proxyId.empty());
    EXPECT_EQ(work->Connection().RegistrationState(), RegistrationState::Registered);
    EXPECT_EQ(session.disconnects, 0);

    crypto::Md5 md5(store.service.deletionKey);
    md5.update(code);
    md5.update("n1");
    deliver(commandTopic("proxy_del"), {{"hash", md5.hexDigest()}, {"nonce", "n1"}});
    EXPECT_TRUE(store.stored.proxyId.empty());
    EXPECT_TRUE(store.printers.empty());
    EXPECT_EQ(work->Connection().RegistrationState(), RegistrationState::Unregistered);
    EXPECT_EQ(session.disconnects, 1);
    EXPECT_EQ(view.registerRequests, std::vector<int>{kRegisterAfterRemoval});
}

TEST_F(CWorkTest, TheFirstAcceptedSessionStoresTheIdentityItProved)
{
    work->Identity().SetIdentity(kProxyId, kClientKey);
    work->Connection().SetRegistrationState(RegistrationState::Unregistered);
    // The registration dialog may make another identity meanwhile; the proven one is stored.
    work->Identity().SetIdentity("00000000-0000-0000-0000-000000000000", "zzzzzzzzzzzzzzzz");
    work->Connection().OnConnectSuccess({kProxyId, kClientKey, store.service.registrationKey},
                                        true);
    ProxyIdentity stored;
    EXPECT_EQ(store.LoadIdentity(stored), 1);
    EXPECT_EQ(stored.proxyId, kProxyId);
    EXPECT_EQ(stored.clientKey, kClientKey);
    EXPECT_EQ(work->Connection().RegistrationState(), RegistrationState::Registered);
    EXPECT_EQ(work->Connection().ConnectionState(), ConnectionState::Connected);
    EXPECT_EQ(view.LastStatus(), "已连接成功。");
    ASSERT_EQ(session.Reports().size(), 1u);
    EXPECT_EQ(session.Reports()[0].name, "login_info");

    // Registered: a later session stores nothing; one whose subscription was not even sent is
    // no connection.
    const int saves = store.identitySaves;
    work->Connection().SetConnectionState(ConnectionState::Connecting);
    work->Connection().OnConnectSuccess({kProxyId, kClientKey, store.service.registrationKey},
                                        false);
    EXPECT_EQ(store.identitySaves, saves);
    EXPECT_EQ(work->Connection().ConnectionState(), ConnectionState::Connecting);
    EXPECT_EQ(view.LastStatus(), "已连接，订阅消息失败。稍后自动重试，如一直失败请与管理员联系");
    EXPECT_EQ(session.Reports().size(), 1u);
}

TEST_F(CWorkTest, TheBindingCheckAfterARefusalRunsWhileTheSessionGoesOn)
{
    // A check endpoint that answers only when the test lets it.
    ScriptedBroker endpoint;
    std::promise<void> answer;
    endpoint.Serve([&](ScriptedBroker::Connection& c) {
        answer.get_future().wait();
        const std::string body = kProxyId + "\t\r\n";
        c.Write("HTTP/1.1 401 Unauthorized\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nConnection: close\r\n\r\n" + body);
    });
    store.service.checkHost = "127.0.0.1";
    store.service.checkPort = endpoint.Port();
    CWork agent(view, store, steps, m_folder.path() + "/agent");
    agent.SetSession(&session);
    store.SaveIdentity(kProxyId, kClientKey);
    agent.Start();

    // The session's thread is back before the check has even been answered: were the check made
    // on it, the call would wait here for the HTTP time-out and the answer below would be late.
    const ConnectFailure refused{"Not authorized", 135, 0, {}};
    agent.Connection().OnConnectFailure(&refused);
    agent.Connection().OnConnectFailure(&refused);  // answered by the check already running
    EXPECT_EQ(agent.Connection().ConnectionState(), ConnectionState::Down);
    EXPECT_EQ(agent.Connection().FailureCount(), 2);
    answer.set_value();
    agent.Connection().WaitBindingCheck();
    EXPECT_EQ(agent.Connection().RegistrationState(), RegistrationState::Unregistered);
    ProxyIdentity stored;
    EXPECT_EQ(store.LoadIdentity(stored), 0);
    EXPECT_EQ(view.registerRequests, std::vector<int>{kRegisterAfterRemoval});
}

TEST_F(CWorkTest, ClosingTheAgentEndsABindingCheckThatHangs)
{
    // A check endpoint that takes the request and never answers: the client would wait a minute.
    ScriptedBroker endpoint;
    std::promise<void> asked;
    std::promise<void> release;
    endpoint.Serve([&](ScriptedBroker::Connection&) {
        asked.set_value();
        release.get_future().wait();
    });
    store.service.checkHost = "127.0.0.1";
    store.service.checkPort = endpoint.Port();
    auto agent = std::make_unique<CWork>(view, store, steps, m_folder.path() + "/agent");
    agent->SetSession(&session);
    store.SaveIdentity(kProxyId, kClientKey);
    agent->Start();
    const ConnectFailure refused{"Not authorized", 135, 0, {}};
    agent->Connection().OnConnectFailure(&refused);
    ASSERT_EQ(asked.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

    auto closed = std::async(std::launch::async, [&] { agent.reset(); });
    const bool quick = closed.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    release.set_value();
    closed.wait();
    EXPECT_TRUE(quick) << "the agent waited for the check's time-out";
    // The stopped check decided nothing.
    ProxyIdentity stored;
    EXPECT_EQ(store.LoadIdentity(stored), 1);
    EXPECT_TRUE(view.registerRequests.empty());
}

TEST_F(CWorkTest, StartWithoutAValidIdentityAsksForRegistration)
{
    struct Case {
        std::string proxyId;
        std::string clientKey;
        std::string verification;
    } cases[] = {
        {"", "", ""},
        {kProxyId, kClientKey, std::string(32, 'a')},                      // edited by hand
        {kProxyId, kClientKey, VerificationDigest(kClientKey, kProxyId)},  // values swapped
        {kProxyId, "", VerificationDigest(kProxyId, "")},
    };
    for (const Case& c : cases) {
        RecordingView caseView;
        MemorySettingsStore caseStore;
        caseStore.stored = {c.proxyId, c.clientKey, c.verification};
        caseStore.SavePrinter(PrinterConfig{});
        RecordingSession caseSession;
        CWork caseWork(caseView, caseStore, steps, m_folder.path());
        caseWork.SetSession(&caseSession);
        caseWork.Start();
        EXPECT_EQ(caseWork.Connection().RegistrationState(), RegistrationState::Unregistered);
        EXPECT_EQ(caseView.statusTexts, std::vector<std::string>{"打印代理未注册绑定，请扫码绑定"});
        EXPECT_EQ(caseView.buttonText, "扫码注册");
        EXPECT_TRUE(caseView.buttonEnabled);
        EXPECT_EQ(caseView.registerRequests, std::vector<int>{kRegisterOnStart});
        EXPECT_TRUE(caseWork.Printers().List().empty());
        EXPECT_EQ(caseSession.connects, 0);
    }
}

TEST_F(CWorkTest, StartWithAnIdentityConnectsAndMakesTheFolders)
{
    registerAgent();
    EXPECT_EQ(work->Connection().RegistrationState(), RegistrationState::Registered);
    EXPECT_EQ(work->Identity().ProxyId(), kProxyId);
    EXPECT_EQ(session.connects, 1);
    EXPECT_EQ(work->Printers().List().size(), 1u);
    EXPECT_TRUE(std::filesystem::is_directory(work->Board().LogFolder()));
    EXPECT_TRUE(std::filesystem::is_directory(work->Board().RecordFolder()));
    work->Start();  // once per process
    EXPECT_EQ(session.connects, 1);
}

TEST_F(CWorkTest, WatchdogReconnectsOnlyADownSession)
{
    registerAgent();
    struct Case {
        ConnectionState connection;
        RegistrationState registration;
        int connects;
        size_t registerRequests;
    } cases[] = {
        {ConnectionState::Down, RegistrationState::Registered, 1, 0},
        {ConnectionState::Down, RegistrationState::Unregistered, 0, 1},
        {ConnectionState::Connecting, RegistrationState::Registered, 0, 0},
        {ConnectionState::Connected, RegistrationState::Registered, 0, 0},
        {ConnectionState::NeverConnected, RegistrationState::Unregistered, 0, 0},
        // Bound by the mini-program while the broker was away: the same identity is retried.
        {ConnectionState::Down, RegistrationState::Bound, 1, 0},
    };
    for (const Case& c : cases) {
        const int connects = session.connects;
        const size_t requests = view.registerRequests.size();
        work->Connection().SetConnectionState(c.connection);
        work->Connection().SetRegistrationState(c.registration);
        work->Connection().WatchdogStep();
        EXPECT_EQ(session.connects - connects, c.connects)
            << int(c.connection) << "/" << int(c.registration);
        EXPECT_EQ(view.registerRequests.size() - requests, c.registerRequests);
    }
}

// A binding the shop made while the broker was unreachable stays: the agent keeps retrying with
// that identity instead of showing a new code, until the broker says it does not know it.
TEST_F(CWorkTest, ABoundIdentityIsKeptUntilTheBrokerRefusesIt)
{
    work->Start();  // no identity: registration
    const std::string proxyId = work->Identity().ProxyId();
    const size_t requests = view.registerRequests.size();
    work->Connection().OnBindingConfirmed();
    EXPECT_EQ(work->Connection().RegistrationState(), RegistrationState::Bound);

    const ConnectFailure unreachable{"TCP/TLS connect failure", -1, 0, {}};
    for (int step = 0; step < 3; ++step) {
        const int connects = session.connects;
        work->Connection().OnConnectFailure(&unreachable);
        work->Connection().WatchdogStep();
        EXPECT_GE(session.connects, connects + 1) << step;  // the back-off may add one
    }
    EXPECT_EQ(view.registerRequests.size(), requests);
    EXPECT_EQ(work->Identity().ProxyId(), proxyId);
    EXPECT_EQ(work->Connection().RegistrationState(), RegistrationState::Bound);
    EXPECT_EQ(store.identitySaves, 0);  // stored with the first accepted session

    const ConnectFailure refused{"Not authorized", 135, 0, {}};
    work->Connection().OnConnectFailure(&refused);
    EXPECT_EQ(work->Connection().RegistrationState(), RegistrationState::Unregistered);
    EXPECT_EQ(view.registerRequests.size(), requests + 1);
}

// The shop reads the library's reasons in Chinese, with their codes; the day's MQTT log keeps the
// library's own words.
TEST_F(CWorkTest, SessionFailuresAreChineseOnTheStatusLineAndEnglishInTheLog)
{
    registerAgent();
    const ConnectFailure unreachable{"TCP/TLS connect failure", -1, 0, {}};
    work->Connection().OnConnectFailure(&unreachable);
    EXPECT_EQ(view.LastStatus(),
              "连接服务器失败，无法连接到服务器(code:-1, reasonCode:0), 1次。稍后自动尝试");
    work->Connection().OnConnectionLost("Server shutting down", "");
    EXPECT_EQ(view.LastStatus(), "服务器断开，服务器正在关闭。稍后自动尝试");
    const ConnectFailure refused{"Not authorized", 0, 135, {}};
    work->Connection().OnSubscribeResult(&refused);
    EXPECT_EQ(view.LastStatus(), "消息订阅失败，未授权(code:0, reasonCode:135)。请与管理员联系");

    const std::string log = readLog("MQTT");
    const std::string broker =
        "|" + work->Service().brokerHost + ":" + std::to_string(work->Service().brokerPort) + "|";
    for (const std::string& line :
         {"connect" + broker + "TCP/TLS connect failure|code -1|reasonCode 0",
          "lost" + broker + "Server shutting down|code 0|reasonCode 0",
          "subscribe" + broker + "Not authorized|code 0|reasonCode 135"})
        EXPECT_NE(log.find(line + "\n"), std::string::npos) << line << " in\n" << log;
}

// A TLS failure shows its short reason, and the library's detail goes to the MQTT log line too.
TEST_F(CWorkTest, TheTlsLibrarysDetailOfAFailureGoesToTheMqttLog)
{
    registerAgent();
    const ConnectFailure expired{
        "服务器证书已过期", -1, 0,
        "TLS handshake: certificate has expired (server certificate CN=b)"};
    work->Connection().OnConnectFailure(&expired);
    EXPECT_EQ(view.LastStatus(),
              "连接服务器失败，服务器证书已过期(code:-1, reasonCode:0), 1次。稍后自动尝试");
    work->Connection().OnConnectionLost(
        "TLS连接出错",
        "TLS read: error:0A000119:SSL routines::decryption failed or bad record mac");
    EXPECT_EQ(view.LastStatus(), "服务器断开，TLS连接出错。稍后自动尝试");

    const std::string log = readLog("MQTT");
    const std::string broker =
        "|" + work->Service().brokerHost + ":" + std::to_string(work->Service().brokerPort) + "|";
    for (const std::string& line :
         {"connect" + broker +
              "服务器证书已过期|code -1|reasonCode 0|TLS handshake: certificate has expired "
              "(server certificate CN=b)",
          "lost" + broker +
              "TLS连接出错|code 0|reasonCode 0|TLS read: error:0A000119:SSL routines::decryption "
              "failed or bad record mac"})
        EXPECT_NE(log.find(line + "\n"), std::string::npos) << line << " in\n" << log;
}

TEST_F(CWorkTest, ReportBuildersSendTheirPropertiesInNameOrder)
{
    registerAgent();
    EXPECT_EQ(work->Sharing().RequestPrinterAdd("k1", "前台", "Office", 101, 1), 1);
    EXPECT_EQ(work->Sharing().RequestPrinterDelete("k1"), 1);
    CPrintTask failed;
    failed.stage = "失败";
    failed.detail = "文件解析失败";
    EXPECT_EQ(work->Board().PublishPrintResult("k1", failed), 1);

    const auto reports = session.Reports();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].name, "printer_add");
    EXPECT_EQ(reports[0].argument, "k1");
    EXPECT_EQ(reports[0].properties, (std::vector<std::pair<std::string, std::string>>{
                                         {"name", "前台"}, {"paper_type", "1"}, {"type", "101"}}));
    EXPECT_EQ(reports[1].name, "printer_del");
    EXPECT_TRUE(reports[1].properties.empty());
    EXPECT_EQ(reports[2].properties, (std::vector<std::pair<std::string, std::string>>{
                                         {"code", "-1"}, {"msg", "失败,文件解析失败"}}));
}

TEST_F(CWorkTest, RegistrationCodeFillsAnEmptyIdentity)
{
    work->Identity().ClearIdentity();
    const std::string code = work->Identity().MakeRegistrationCode();
    ASSERT_EQ(code.size(), 86u);
    EXPECT_EQ(work->Identity().ProxyId().size(), 36u);
    EXPECT_EQ(work->Identity().ClientKey().size(), 16u);
    EXPECT_EQ(code, RegistrationCode(store.service.registrationKey, work->Identity().ProxyId(),
                                     work->Identity().ClientKey()));
    EXPECT_EQ(work->Identity().MakeRegistrationCode(), code);  // kept while set
}

TEST_F(CWorkTest, StopEndsEveryWorker)
{
    registerAgent();
    steps.waitForStop = true;
    printOrder("S1");
    ASSERT_TRUE(steps.WaitStarted(1));
    work->Stop();  // the step ends only on its worker's stop
    EXPECT_EQ(session.disconnects, 1);
    EXPECT_TRUE(session.Reports().empty());
}

TEST_F(CWorkTest, PrinterStatusByKeyAndForgettingEveryPrinter)
{
    registerAgent();
    const int id = printerId(kPrinterKey);
    ASSERT_GT(id, 0);
    work->Board().SetPrinterStatus(kPrinterKey, "等待服务器确认");
    EXPECT_EQ(work->Printers().List()[0].statusText, "等待服务器确认");
    EXPECT_EQ(view.printerNotices, std::vector<int>{id});
    work->Board().SetPrinterStatus("no-such-key", "x");  // nothing listed, nothing told
    EXPECT_EQ(work->Printers().List()[0].statusText, "等待服务器确认");
    EXPECT_EQ(view.printerNotices, std::vector<int>{id});

    // A printer with a busy worker is forgotten too, without waiting for it: the download ends
    // only when released, after the printers are gone.
    steps.holdDownloads = true;
    steps.holdThroughStop = true;
    printOrder("F1");
    ASSERT_TRUE(steps.WaitStarted(1));
    work->Connection().ForgetAllPrinters();
    steps.Release();
    EXPECT_TRUE(work->Printers().List().empty());
    EXPECT_TRUE(store.printers.empty());
    EXPECT_EQ(printerId(kPrinterKey), 0);
}

// A finished task is printed again from the document it kept, on its printer or on another shared
// one: a row of its own marked as a reprint, neither reported to the cloud nor journalled, whose
// order already has its result. What cannot be printed again says why.
TEST_F(CWorkTest, AReprintPrintsTheKeptDocumentAgainWithoutAReport)
{
    PrinterConfig back;
    back.key = "9b2d6c2e-1a43-4f7e-8d0a-52c7c1c9e001";
    back.localName = "Back";
    back.remoteName = "后台";
    store.SavePrinter(back);
    registerAgent();
    printOrder("R1");
    ASSERT_TRUE(view.WaitFor([&] { return !view.rows.empty(); }));
    ASSERT_TRUE(waitAllFinished());
    const CPrintTask order = work->Board().TaskList().at(0);
    steps.holdDownloads = true;
    printOrder("R2");
    ASSERT_TRUE(steps.WaitStarted(2));
    const CPrintTask held = work->Board().TaskList().at(1);
    PrinterConfig offered;
    offered.key = "3f5e1a7c-2b9d-4c8e-a1f0-6d2e9b4c7a13";
    offered.localName = "Store";
    offered.remoteName = "库房";
    work->Printers().AddPendingPrinter(offered);  // not accepted by the service yet

    const struct {
        const char* name;
        int taskId;
        std::string printer;
        bool document;  // the order's document is on disk
        std::string why;
    } refused[] = {
        {"no such task", 999, {}, true, "任务不在列表中"},
        {"not finished", held.id, {}, true, "任务还没有结束，不能重新打印"},
        {"its document is gone", order.id, {}, false, "任务没有保存的文档，不能重新打印"},
        {"a printer that is not shared", order.id, "财务室", true, "打印机不在列表中"},
        {"a printer still offered to the service", order.id, "库房", true, "打印机不在列表中"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        if (c.document)
            std::ofstream(order.filePath) << "%PDF-1.4";
        else
            std::filesystem::remove(order.filePath);
        EXPECT_EQ(work->Board().ReprintTask(c.taskId, c.printer), c.why);
        EXPECT_EQ(work->Board().TaskList().size(), 2u);
    }

    EXPECT_EQ(work->Board().ReprintTask(order.id), "");
    EXPECT_EQ(work->Board().ReprintTask(order.id, "后台"), "");
    steps.Release();
    ASSERT_TRUE(waitAllFinished());
    const std::vector<CPrintTask> tasks = work->Board().TaskList();
    ASSERT_EQ(tasks.size(), 4u);  // the two orders and their reprints
    for (size_t i : {2u, 3u}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tasks[i].reprintOf, order.id);
        EXPECT_EQ(tasks[i].RowTitle(), std::to_string(tasks[i].daySeq) + "_Invoice（重新打印）");
        EXPECT_EQ(tasks[i].InfoText(), "打印完成");
        EXPECT_EQ(tasks[i].filePath, order.filePath);
        EXPECT_EQ(tasks[i].timeline.downloadStart, 0);  // nothing fetched again
    }
    EXPECT_EQ(tasks[2].printerName, "前台");
    EXPECT_EQ(tasks[3].printerName, "后台");
    EXPECT_EQ(steps.downloads.size(), 2u);
    // The orders' results only, and the orders' jobs only in the journal.
    std::vector<std::string> results;
    for (const RecordingSession::Report& report : session.Reports())
        results.push_back(report.name);
    EXPECT_EQ(results, (std::vector<std::string>{"print_result", "print_result"}));
    std::istringstream journal(readLog("journal"));
    size_t jobLines = 0;
    for (std::string line; std::getline(journal, line);)
        jobLines += line.rfind("J\t", 0) == 0 ? 1 : 0;
    EXPECT_EQ(jobLines, 2u);
}

// The daily purge on a clock of the test's: the record folders older than the shop keeps them go,
// with the logs of the log folder, each named in the day's PRINT log; today's, the folder of a
// task still under way, and the journals, which keep their own days, stay.
TEST_F(CWorkTest, TheDailyPurgeKeepsTheRecordsAsLongAsTheShopWants)
{
    FakeClock clock(LocalEpoch(2026, 5, 3, 9, 0, 0));
    store.service.keepRecordDays = 3;
    work = std::make_unique<CWork>(view, store, steps, m_folder.path() + "/data", clock);
    work->SetSession(&session);
    registerAgent();
    steps.holdDownloads = true;
    printOrder("P1");  // arrives on the 3rd and is still downloading at the purge
    ASSERT_TRUE(steps.WaitStarted(1));

    const std::string data = m_folder.path() + "/data";
    auto write = [&](const std::string& relative) {
        std::filesystem::create_directories(std::filesystem::path(data + relative).parent_path());
        std::ofstream(data + relative) << "x";
    };
    for (const char* day : {"2026-04/30", "2026-05/04", "2026-05/05", "2026-05/07"})
        write("/record/" + std::string(day) + "/1_Invoice_A.pdf");
    write("/record/journal_2026-04-20.log");
    write("/log/WEB_2026-05-01.log");
    write("/log/WEB_2026-05-06.log");
    auto exists = [&](const std::string& relative) {
        return std::filesystem::exists(data + relative);
    };

    clock.Set(LocalEpoch(2026, 5, 7, 4, 10, 0));
    work->Board().DailyPurge();
    EXPECT_FALSE(exists("/record/2026-04"));
    EXPECT_FALSE(exists("/record/2026-05/04"));
    EXPECT_TRUE(exists("/record/2026-05/03"));  // P1's, still being written
    EXPECT_TRUE(exists("/record/2026-05/05"));
    EXPECT_TRUE(exists("/record/2026-05/07"));
    EXPECT_TRUE(exists("/record/journal_2026-04-20.log"));
    EXPECT_FALSE(exists("/log/WEB_2026-05-01.log"));
    EXPECT_TRUE(exists("/log/WEB_2026-05-06.log"));
    const std::string log = readLog();
    EXPECT_NE(log.find("purge|" + data + "/record/2026-05/04|removed, older than 3 days kept"),
              std::string::npos)
        << log;

    // Once P1 is done its day goes at the next purge, with the days that have aged since.
    steps.Release();
    ASSERT_TRUE(waitAllFinished());
    clock.Set(LocalEpoch(2026, 5, 8, 4, 10, 0));
    work->Board().DailyPurge();
    EXPECT_TRUE(work->Board().TaskList().empty());
    EXPECT_FALSE(exists("/record/2026-05/03"));
    EXPECT_FALSE(exists("/record/2026-05/05"));
    EXPECT_TRUE(exists("/record/2026-05/07"));
    work->Stop();
    work.reset();  // before the clock it reads
}
