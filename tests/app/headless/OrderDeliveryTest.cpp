// An order the agent acknowledged is printed once and reported once, whatever fails meanwhile: the
// real headless agent against the cloud stand-in, a private CUPS and the HTTP test server, with
// the broker killed under orders in flight, orders sent while the agent is away, the agent killed
// with SIGKILL at each point of an order's life, and an order too large for the session. Every
// row starts a fresh agent in a fresh profile, so what the service records from its Proxy ID is
// the row's alone. "Printed" is what the printer received, "reported" what the service recorded
// (tests/support/OrderDelivery.h).
#include <gtest/gtest.h>
#include <signal.h>

#include <QJsonArray>
#include <QJsonObject>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/AgentStopStates.h"
#include "support/HeadlessAgentProcess.h"
#include "support/OrderDelivery.h"
#include "support/TestPdf.h"

namespace {

// Whether a row's info says its worker has taken the order up: a row shows 等待打印 until then.
bool TakenUp(const QString& info)
{
    return !info.isEmpty() && info != QStringLiteral("等待打印");
}

using namespace std::chrono_literals;
using delivery::PrintedCount;
using delivery::PrintResults;

// How long a restarted agent is watched after everything arrived, for a result sent twice.
constexpr auto kSettle = 2s;
// The limit on any one wait, against a hang; a healthy row takes seconds.
constexpr int kWaitSeconds = 90;

constexpr char kSubscribedText[] = "已连接，消息正常";
// The pages of the document whose rendering the agent's death cuts short.
constexpr int kRenderPages = 3;

// The stand-ins all rows share, up once for the whole program.
class Rig : public testing::Environment {
public:
    void SetUp() override
    {
        s_rig = new StopRig();
        if (!s_rig->up(s_error))
            return;
        const std::string docs = s_rig->cloud().StateDir() + "/docs";
        // A few heavy pages: the renderer is busy for seconds, and done again in seconds.
        if (!WriteStrokesPdf(docs + "/render.pdf", 15000, kRenderPages))
            s_error = "cannot write " + docs + "/render.pdf";
    }
    void TearDown() override
    {
        delete s_rig;
        s_rig = nullptr;
    }

    static StopRig& rig() { return *s_rig; }
    static const std::string& error() { return s_error; }

private:
    static inline StopRig* s_rig = nullptr;
    static inline std::string s_error;
};

[[maybe_unused]] testing::Environment* const kRig = testing::AddGlobalTestEnvironment(new Rig);

// The queues an agent shares, each on a printer of its own; the first is the PWG raster printer.
std::vector<std::string> Queues(size_t count)
{
    std::vector<std::string> queues;
    for (const delivery::KeptDocuments& printer : delivery::Printers(Rig::rig().cups()))
        queues.push_back(printer.queue);
    queues.resize(count);
    return queues;
}

// A title of the row's name: lower-case letters, digits and "-" only (OrderDelivery.h).
std::string Title(const std::string& prefix, std::string name, size_t n)
{
    for (char& c : name)
        c = c == '_' ? '-' : c;
    return prefix + "-" + name + "-" + std::to_string(n);
}

// A one-page document whose download takes seconds.
std::string SlowDocument(int seconds)
{
    return Rig::rig().http().Base() + "/trickle?file=" + Rig::rig().cloud().StateDir() +
           "/docs/one-page.pdf&seconds=" + std::to_string(seconds);
}

// One row's agent: a fresh profile, bound, sharing its printers.
class DeliveryAgent {
public:
    DeliveryAgent() : process(Rig::rig().cloud().Service()) {}

    // Starts, binds and shares count printers; false with the step that failed in error.
    bool up(size_t count, std::string& error)
    {
        if (!stopstates::StartBound(Rig::rig(), process, proxy, error))
            return false;
        int n = 0;
        for (const std::string& queue : Queues(count)) {
            const std::string key =
                process.sharePrinter(queue, "前台" + std::to_string(++n), error);
            if (key.empty())
                return false;
            keys.push_back(key);
        }
        return true;
    }

    bool order(size_t printer, const std::string& url, const std::string& title, std::string& error)
    {
        return delivery::SendOrder(Rig::rig().cloud(), proxy, keys.at(printer), url, title,
                                   "order-" + title, error);
    }

    // The task of title shows a text that ready accepts.
    bool waitTask(const std::string& title, const std::function<bool(const QString&)>& ready,
                  const std::string& what, std::string& error) const
    {
        QString info;
        if (Eventually(
                [&] {
                    info = delivery::TaskTitled(process, title).value("info").toString();
                    return ready(info);
                },
                kWaitSeconds))
            return true;
        error = "the task " + title + " never was " + what + "; it showed \"" + info.toStdString() +
                "\"";
        return false;
    }

    bool kill(std::string& error)
    {
        if (process.stop(SIGKILL, 10s).exited)
            return true;
        error = "the agent did not die of SIGKILL";
        return false;
    }
    bool restart(std::string& error)
    {
        if (process.start())
            return true;
        error = "cannot start " + HeadlessAgentProcess::Program() + " again";
        return false;
    }
    bool subscribed() const
    {
        const QJsonObject status = process.status();
        return status.value("connected").toBool() &&
               status.value("statusText").toString() == kSubscribedText;
    }
    // Every task finished and the session subscribed again.
    bool settled() const
    {
        for (const QJsonValue& task : process.tasks()) {
            if (!task.toObject().value("finished").toBool())
                return false;
        }
        return subscribed();
    }

    HeadlessAgentProcess process;
    std::string proxy;
    std::vector<std::string> keys;
};

// What one order must end as: printed that many times, and reported once with that code.
struct Expected {
    std::string title;
    size_t printer = 0;
    int printed = 1;
    std::string code = "0";
};

// Waits until every order printed and was reported as expected, then a while longer for a second
// print or report; checks the counts.
void ExpectDelivered(DeliveryAgent& agent, const std::vector<Expected>& orders)
{
    StopRig& rig = Rig::rig();
    const auto arrived = [&] {
        for (const Expected& order : orders) {
            if (PrintedCount(rig.cups(), order.title) < order.printed)
                return false;
        }
        for (size_t printer = 0; printer < agent.keys.size(); ++printer) {
            size_t wanted = 0;
            for (const Expected& order : orders)
                wanted += order.printer == printer ? 1 : 0;
            if (PrintResults(rig.cloud(), agent.proxy, agent.keys[printer]).size() < wanted)
                return false;
        }
        return agent.settled();
    };
    EXPECT_TRUE(Eventually(arrived, kWaitSeconds)) << "not everything arrived";
    std::this_thread::sleep_for(kSettle);

    for (const Expected& order : orders) {
        EXPECT_EQ(PrintedCount(rig.cups(), order.title), order.printed)
            << "documents the printer received for " << order.title;
    }
    for (size_t printer = 0; printer < agent.keys.size(); ++printer) {
        std::multiset<std::string> wanted;
        for (const Expected& order : orders) {
            if (order.printer == printer)
                wanted.insert(order.code);
        }
        std::multiset<std::string> codes;
        std::string messages;
        for (const delivery::ServiceReport& result :
             PrintResults(rig.cloud(), agent.proxy, agent.keys[printer])) {
            codes.insert(result.prop("code"));
            messages += " \"" + result.prop("msg") + "\"";
        }
        EXPECT_EQ(codes, wanted) << "print results of printer " << printer << ":" << messages;
    }
}

class DeliveryTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Rig::error().empty()) << Rig::error();
        m_agent = std::make_unique<DeliveryAgent>();
    }
    void TearDown() override
    {
        if (HasFailure() && m_agent) {
            std::cerr << "---- agent\n"
                      << m_agent->process.output() << "---- journal\n"
                      << delivery::Journal(m_agent->process) << Rig::rig().logs();
        }
        m_agent.reset();
        // A row that failed half-way may leave the broker down.
        Rig::rig().cloud().Broker("start-broker");
        Rig::rig().reset();
    }

    StopRig& rig() { return Rig::rig(); }
    DeliveryAgent& agent() { return *m_agent; }

    std::unique_ptr<DeliveryAgent> m_agent;
};

// ---- The broker killed with orders in flight

struct BrokerOutage {
    std::string name;
    bool kill = true;              // SIGKILL, or a shutdown in order
    bool untilPrinted = false;     // down until every order printed, or only for downSeconds
    std::chrono::seconds downFor;  // at least
};

void PrintTo(const BrokerOutage& row, std::ostream* out)
{
    *out << row.name;
}

class BrokerOutageTest : public DeliveryTest, public testing::WithParamInterface<BrokerOutage> {};

TEST_P(BrokerOutageTest, EveryOrderInFlightIsPrintedOnceAndReportedAfterTheRestart)
{
    const BrokerOutage& row = GetParam();
    std::string error;
    ASSERT_TRUE(agent().up(4, error)) << error;
    std::vector<Expected> orders;
    for (size_t printer = 0; printer < 4; ++printer) {
        const std::string title = Title("b", row.name, printer);
        // Still on its way once the broker has stopped, which a loaded machine may take seconds
        // to see through.
        ASSERT_TRUE(agent().order(printer, SlowDocument(8), title, error)) << error;
        orders.push_back({title, printer});
    }
    for (const Expected& order : orders) {
        ASSERT_TRUE(agent().waitTask(order.title, TakenUp, "taken up", error)) << error;
    }

    ASSERT_EQ(rig().cloud().Broker("stop-broker", row.kill ? std::vector<std::string>{"--kill"}
                                                           : std::vector<std::string>{}),
              0);
    std::this_thread::sleep_for(row.downFor);
    if (row.untilPrinted) {
        for (const Expected& order : orders) {
            ASSERT_TRUE(agent().waitTask(
                order.title, [](const QString& info) { return info == "打印完成"; }, "printed",
                error))
                << error;
        }
    }
    EXPECT_TRUE(delivery::ServiceReports(rig().cloud(), agent().proxy, "print_result").empty());
    const double restarted =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    ASSERT_EQ(rig().cloud().Broker("start-broker"), 0);

    ExpectDelivered(agent(), orders);
    for (const std::string& key : agent().keys) {
        for (const delivery::ServiceReport& result :
             PrintResults(rig().cloud(), agent().proxy, key))
            EXPECT_GE(result.time, restarted) << "a result arrived while the broker was down";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, BrokerOutageTest,
                         testing::Values(BrokerOutage{"killed_while_downloading", true, false, 2s},
                                         BrokerOutage{"stopped_until_printed", false, true, 1s}),
                         [](const testing::TestParamInfo<BrokerOutage>& info) {
                             return info.param.name;
                         });

// A broker keeps the agent's session through its own restart, from the agent's very first
// session on: orders sent after the broker's return, while the agent is still away, wait there.
TEST_F(DeliveryTest, OrdersSentBeforeTheAgentIsBackFromARestartedBrokerArePrinted)
{
    std::string error;
    ASSERT_TRUE(agent().up(2, error)) << error;
    ASSERT_EQ(rig().cloud().Broker("stop-broker", {"--kill"}), 0);
    // The agent, having noticed the loss, is held where it is until the orders wait at the broker:
    // it comes back within a second or two of a broker's return, too soon to send them first.
    ASSERT_TRUE(Eventually([&] {
        return agent().process.status().value("statusText").toString().endsWith("次。稍后自动尝试");
    }));
    agent().process.signal(SIGSTOP);
    ASSERT_EQ(rig().cloud().Broker("start-broker"), 0);
    std::vector<Expected> orders;
    for (size_t printer = 0; printer < 2; ++printer) {
        const std::string title = Title("r", "before-agent", printer);
        const bool sent = agent().order(printer, rig().documentUrl("one-page.pdf"), title, error);
        if (!sent)
            agent().process.signal(SIGCONT);
        ASSERT_TRUE(sent) << error;
        orders.push_back({title, printer});
    }
    agent().process.signal(SIGCONT);
    ExpectDelivered(agent(), orders);
}

// ---- Orders sent while the agent is away, kept by the broker for its session

struct AgentAbsence {
    std::string name;
    bool killed = false;  // SIGKILL, or `ctl quit`
};

void PrintTo(const AgentAbsence& row, std::ostream* out)
{
    *out << row.name;
}

class AgentAbsenceTest : public DeliveryTest, public testing::WithParamInterface<AgentAbsence> {};

TEST_P(AgentAbsenceTest, OrdersSentMeanwhileArePrintedOnceAfterItsReturn)
{
    const AgentAbsence& row = GetParam();
    std::string error;
    ASSERT_TRUE(agent().up(2, error)) << error;
    if (row.killed) {
        ASSERT_TRUE(agent().kill(error)) << error;
    } else {
        ASSERT_EQ(agent().process.ctl({"quit"}).exitCode, 0);
        ASSERT_TRUE(agent().process.waitForExit(30).exitedWith(0));
    }

    std::vector<Expected> orders;
    for (size_t printer = 0; printer < 2; ++printer) {
        const std::string title = Title("a", row.name, printer);
        ASSERT_TRUE(agent().order(printer, rig().documentUrl("one-page.pdf"), title, error))
            << error;
        orders.push_back({title, printer});
    }
    ASSERT_TRUE(agent().restart(error)) << error;
    ExpectDelivered(agent(), orders);
}

INSTANTIATE_TEST_SUITE_P(Rows, AgentAbsenceTest,
                         testing::Values(AgentAbsence{"quit", false}, AgentAbsence{"killed", true}),
                         [](const testing::TestParamInfo<AgentAbsence>& info) {
                             return info.param.name;
                         });

// ---- The agent killed at each point of an order's life

struct KillPoint {
    std::string name;
    std::string description;
    // Sends the row's orders and brings the first one to the point of the kill; what each order
    // must end as.
    std::function<bool(DeliveryAgent&, std::vector<Expected>&, std::string& error)> reach;
    // Between the kill and the restart, and after the restart.
    std::function<bool(std::string& error)> whileDown;
    std::function<bool(DeliveryAgent&, const std::vector<Expected>&, std::string& error)>
        afterRestart;
    // The pages the first order's print must have; 0 for any.
    int pages = 0;
    // The kill races the agent's own next look at the job: whether the result was journalled
    // first is told, as the row then took the path of one killed after its result.
    bool racesTheResult = false;
};

void PrintTo(const KillPoint& row, std::ostream* out)
{
    *out << row.name;
}

namespace points {

bool Queued(DeliveryAgent& agent, std::vector<Expected>& orders, std::string& error)
{
    // The first order holds the printer's worker for eight seconds, then fails: a document that
    // is none. The second waits in the queue, acknowledged and journalled, not yet downloaded;
    // the test looks for it there through ctl, which takes its second on a loaded machine.
    const std::string garbage =
        Rig::rig().http().Base() + "/trickle?bytes=20&interval=0.4&ct=application/pdf";
    orders = {{"k-queued-first", 0, 0, "-1"}, {"k-queued", 0, 1, "0"}};
    return agent.order(0, garbage, orders[0].title, error) &&
           agent.waitTask(
               orders[0].title, [](const QString& info) { return info == "文件下载中..."; },
               "downloading", error) &&
           agent.order(0, Rig::rig().documentUrl("one-page.pdf"), orders[1].title, error) &&
           Eventually([&] { return !delivery::TaskTitled(agent.process, "k-queued").isEmpty(); },
                      kWaitSeconds) &&
           delivery::TaskTitled(agent.process, "k-queued").value("info").toString() == "等待打印";
}

// How many slow documents the HTTP test server was asked for so far.
size_t SlowDocumentRequests()
{
    const std::string requests = Rig::rig().http().Requests();
    size_t count = 0;
    for (size_t at = requests.find("/trickle?file="); at != std::string::npos;
         at = requests.find("/trickle?file=", at + 1))
        ++count;
    return count;
}

bool Downloading(DeliveryAgent& agent, std::vector<Expected>& orders, std::string& error)
{
    orders = {{"k-download"}};
    const size_t before = SlowDocumentRequests();
    if (!agent.order(0, SlowDocument(3), orders[0].title, error) ||
        !agent.waitTask(
            orders[0].title, [](const QString& info) { return info == "文件下载中..."; },
            "downloading", error))
        return false;
    if (!Eventually([&] { return SlowDocumentRequests() > before; }, kWaitSeconds)) {
        error = "the download never reached the server";
        return false;
    }
    // Part of the document has come.
    std::this_thread::sleep_for(1s);
    return true;
}

bool Rendering(DeliveryAgent& agent, std::vector<Expected>& orders, std::string& error)
{
    orders = {{"k-render"}};
    if (!agent.order(0, Rig::rig().documentUrl("render.pdf"), orders[0].title, error) ||
        !agent.waitTask(
            orders[0].title, [](const QString& info) { return info.startsWith("正在打印"); },
            "rendering", error))
        return false;
    if (Rig::rig().activeJobs().empty()) {
        error = "the renderer has no job in the spooler";
        return false;
    }
    return true;
}

bool JobWaiting(DeliveryAgent& agent, std::vector<Expected>& orders, std::string& error)
{
    orders = {{"k-job"}};
    const PrivateCups& cups = Rig::rig().cups();
    if (cups.run("cupsdisable " + cups.ippQueue()) != 0) {
        error = "cupsdisable failed";
        return false;
    }
    return agent.order(0, Rig::rig().documentUrl("one-page.pdf"), orders[0].title, error) &&
           agent.waitTask(
               orders[0].title, [](const QString& info) { return info.startsWith("等待打印结果"); },
               "waiting on its job", error) &&
           delivery::Journal(agent.process).find("J\torder-k-job\t") != std::string::npos;
}

// The agent resumed its watch of the order in the paused queue; the queue goes on.
bool ResumeQueue(DeliveryAgent& agent, const std::vector<Expected>& orders, std::string& error)
{
    const PrivateCups& cups = Rig::rig().cups();
    return agent.waitTask(
               orders[0].title, [](const QString& info) { return info.startsWith("等待打印结果"); },
               "waiting on its job again", error) &&
           cups.run("cupsenable " + cups.ippQueue()) == 0;
}

bool Printing(DeliveryAgent& agent, std::vector<Expected>& orders, std::string& error)
{
    orders = {{"k-printed"}};
    if (!agent.order(0, Rig::rig().documentUrl("one-page.pdf"), orders[0].title, error))
        return false;
    // The printer has the document: the agent's next look at the job, a second at most away,
    // would see it printed.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
    while (PrintedCount(Rig::rig().cups(), "k-printed") == 0) {
        if (std::chrono::steady_clock::now() > end) {
            error = "the printer never received k-printed";
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

bool Reporting(DeliveryAgent& agent, std::vector<Expected>& orders, std::string& error)
{
    // The result is made while the broker is down, so it can only wait in the outbox.
    orders = {{"k-report"}};
    if (!agent.order(0, SlowDocument(2), orders[0].title, error) ||
        !agent.waitTask(orders[0].title, TakenUp, "taken up", error))
        return false;
    if (Rig::rig().cloud().Broker("stop-broker", {"--kill"}) != 0) {
        error = "the broker did not stop";
        return false;
    }
    return agent.waitTask(
               orders[0].title, [](const QString& info) { return info == "打印完成"; }, "printed",
               error) &&
           Eventually([&] {
               // The result is kept, to be sent once a session takes it.
               return delivery::Journal(agent.process).find("R\torder-k-report\t") !=
                      std::string::npos;
           });
}

bool StartBroker(std::string& error)
{
    if (Rig::rig().cloud().Broker("start-broker") == 0)
        return true;
    error = "the broker did not start again";
    return false;
}

}  // namespace points

class AgentKillTest : public DeliveryTest, public testing::WithParamInterface<KillPoint> {};

TEST_P(AgentKillTest, EachOrderIsPrintedOnceAndReportedOnce)
{
    const KillPoint& row = GetParam();
    std::string error;
    ASSERT_TRUE(agent().up(1, error)) << error;
    std::vector<Expected> orders;
    ASSERT_TRUE(row.reach(agent(), orders, error)) << row.description << ": " << error;
    ASSERT_TRUE(agent().kill(error)) << error;
    if (row.racesTheResult &&
        delivery::Journal(agent().process).find("R\torder-" + orders[0].title + "\t") !=
            std::string::npos)
        std::cout << "[   NOTE   ] " << row.name << ": the result was journalled before the kill"
                  << std::endl;
    if (row.whileDown) {
        ASSERT_TRUE(row.whileDown(error)) << error;
    }
    ASSERT_TRUE(agent().restart(error)) << error;
    if (row.afterRestart) {
        ASSERT_TRUE(row.afterRestart(agent(), orders, error)) << error;
    }
    ExpectDelivered(agent(), orders);
    if (row.pages > 0) {
        EXPECT_EQ(delivery::PrintedPages(rig().cups(), orders[0].title), row.pages)
            << "the print is not the whole document";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Points, AgentKillTest,
    testing::Values(KillPoint{"acknowledged", "acknowledged and queued, not yet downloaded",
                              points::Queued, nullptr, nullptr, 0, false},
                    KillPoint{"downloading", "its document half downloaded", points::Downloading,
                              nullptr, nullptr, 0, false},
                    KillPoint{"rendering", "the renderer in the middle of its pages",
                              points::Rendering, nullptr, nullptr, kRenderPages, false},
                    KillPoint{"job_waiting", "its job pending in a paused queue",
                              points::JobWaiting, nullptr, points::ResumeQueue, 0, false},
                    KillPoint{"printing", "the printer has the document, the agent has not seen it",
                              points::Printing, nullptr, nullptr, 0, true},
                    KillPoint{"reporting", "printed, its result waiting for the broker",
                              points::Reporting, points::StartBroker, nullptr, 0, false}),
    [](const testing::TestParamInfo<KillPoint>& info) { return info.param.name; });

// ---- An order larger than the agent takes

TEST_F(DeliveryTest, AnOrderTooLargeIsDroppedByTheBrokerAndTheSessionGoesOn)
{
    std::string error;
    ASSERT_TRUE(agent().up(1, error)) << error;
    ASSERT_TRUE(Eventually([&] { return agent().subscribed(); }));
    const size_t sessions =
        delivery::ServiceReports(rig().cloud(), agent().proxy, "login_info").size();

    // Twice the Maximum Packet Size the agent announces.
    const std::string payload = agent().process.profile() + "/large-order";
    std::ofstream(payload, std::ios::binary)
        << rig().documentUrl("one-page.pdf") << "?" << std::string(2 << 20, 'x');
    std::string output;
    ASSERT_EQ(rig().cloud().Mini({"send", agent().proxy, "print", "--arg", agent().keys[0],
                                  "--prop", "order_id=order-too-large", "content_type=url/pdf",
                                  "title=too-large", "--payload-file", payload},
                                 &output),
              0)
        << output;
    ASSERT_TRUE(agent().order(0, rig().documentUrl("one-page.pdf"), "after-large", error)) << error;

    ExpectDelivered(agent(), {{"after-large"}});
    EXPECT_EQ(PrintedCount(rig().cups(), "too-large"), 0);
    EXPECT_TRUE(delivery::TaskTitled(agent().process, "too-large").isEmpty());
    EXPECT_TRUE(agent().subscribed());
    EXPECT_EQ(delivery::ServiceReports(rig().cloud(), agent().proxy, "login_info").size(), sessions)
        << "the session was made again";
}

}  // namespace
