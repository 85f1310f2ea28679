// Nothing stalls the real headless agent: a download that never ends, a broker that stops
// answering, a broker that is away while the shop shares a printer or binds the agent. Each case
// is a fresh agent in a fresh profile against one cloud stand-in, one private CUPS and one HTTP
// test server (the rig of the stop states).
#include <gtest/gtest.h>
#include <signal.h>

#include <QJsonArray>
#include <QJsonObject>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "support/AgentStopStates.h"
#include "support/HeadlessAgentProcess.h"
#include "support/StopRigSuite.h"

namespace {

// Short enough that a session whose pings go unanswered is noticed within seconds.
constexpr int kKeepAliveSeconds = 2;

class AgentStallTest : public StopRigSuite<> {
protected:
    void SetUp() override
    {
        StopRigSuite::SetUp();
        m_agent->setService("Keep Alive", kKeepAliveSeconds);
        m_agent->setService("Watchdog Interval", 1);
    }
    void TearDown() override
    {
        if (m_brokerPaused > 0)
            kill(m_brokerPaused, SIGCONT);
        StopRigSuite::TearDown();
        s_rig->cloud().Broker("start-broker");
    }

    DevCloud& cloud() { return s_rig->cloud(); }
    std::string statusText() const
    {
        return m_agent->status().value("statusText").toString().toStdString();
    }
    // The broker stops reading and answering, its connections left open: SIGSTOP.
    void pauseBroker()
    {
        std::ifstream pidFile(cloud().StateDir() + "/mosquitto.pid");
        pidFile >> m_brokerPaused;
        ASSERT_GT(m_brokerPaused, 0);
        ASSERT_EQ(kill(m_brokerPaused, SIGSTOP), 0);
    }
    void resumeBroker()
    {
        kill(m_brokerPaused, SIGCONT);
        m_brokerPaused = 0;
    }

    pid_t m_brokerPaused = 0;
};

// The service's confirmation that a printer was removed arrives while that printer's worker is in
// a download that never ends. The thread that delivers messages must not wait for that worker:
// other orders are still taken and printed, and the keep-alive still gets its answers.
TEST_F(AgentStallTest, AStalledDownloadOfARemovedPrinterHoldsUpNothing)
{
    std::string proxyId, key, error;
    ASSERT_TRUE(stopstates::StartShared(*s_rig, *m_agent, proxyId, key, error)) << error;
    const std::string other = m_agent->sharePrinter(s_rig->cups().failQueue(), "后台", error);
    ASSERT_FALSE(other.empty()) << error;
    std::string output;
    ASSERT_EQ(cloud().Mini({"print", proxyId, key, s_rig->http().Base() + "/stall?headers=1",
                            "--title", "stalled", "--order-id", "STALL-1"},
                           &output),
              0)
        << output;
    ASSERT_TRUE(stopstates::WaitForTask(
        *m_agent, [](const QString& info) { return info == "文件下载中..."; }, {}, "downloading",
        error))
        << error;

    ASSERT_EQ(m_agent->ctl({"printers", "remove", "前台"}).exitCode, 0);
    ASSERT_TRUE(Eventually([&] { return m_agent->printerNamed("前台").isEmpty(); }, 30));
    // Several keep-alive intervals: a deaf session would be dropped as silent meanwhile.
    std::this_thread::sleep_for(std::chrono::seconds(4 * kKeepAliveSeconds));
    EXPECT_TRUE(m_agent->connected()) << statusText();

    ASSERT_EQ(cloud().Mini({"print", proxyId, other, s_rig->documentUrl("one-page.pdf"), "--title",
                            "next", "--order-id", "NEXT-1"},
                           &output),
              0)
        << output;
    EXPECT_TRUE(Eventually(
        [&] {
            for (const QJsonValue& task : m_agent->tasks()) {
                if (task.toObject().value("title").toString().endsWith("_next"))
                    return task.toObject().value("info").toString() == "打印完成";
            }
            return false;
        },
        120));
}

// A broker that stops answering leaves its connection open: the agent notices the silence within
// one and a half keep-alives, says so, and is back on its own once the broker answers again.
TEST_F(AgentStallTest, ASilentBrokerIsNoticedAndTheSessionComesBack)
{
    std::string proxyId, error;
    ASSERT_TRUE(stopstates::StartBound(*s_rig, *m_agent, proxyId, error)) << error;
    pauseBroker();
    ASSERT_TRUE(Eventually([&] { return !m_agent->connected(); }, 30)) << statusText();
    // The status line has moved on to the next attempt by now; the agent's output keeps it.
    EXPECT_NE(m_agent->output().find("[状态] 服务器断开，服务器3秒没有回应"), std::string::npos);
    resumeBroker();
    EXPECT_TRUE(Eventually([&] { return m_agent->connected(); }, 90)) << statusText();
}

// Without a session a printer request would never reach the service, and the printer would wait
// for a reply for good: the command line refuses at once and nothing changes.
TEST_F(AgentStallTest, PrinterChangesWithoutASessionAreRefused)
{
    std::string proxyId, key, error;
    ASSERT_TRUE(stopstates::StartShared(*s_rig, *m_agent, proxyId, key, error)) << error;
    ASSERT_EQ(cloud().Broker("stop-broker"), 0);
    ASSERT_TRUE(Eventually([&] { return !m_agent->connected(); }, 30));

    const auto added = m_agent->ctl({"printers", "add", s_rig->cups().failQueue(), "后台"});
    EXPECT_EQ(added.exitCode, 1);
    EXPECT_NE(added.output.find("未连接到服务器，请稍后再试"), std::string::npos) << added.output;
    const auto removed = m_agent->ctl({"printers", "remove", "前台"});
    EXPECT_EQ(removed.exitCode, 1);
    EXPECT_NE(removed.output.find("未连接到服务器，请稍后再试"), std::string::npos)
        << removed.output;
    EXPECT_TRUE(m_agent->printerNamed("后台").isEmpty());
    EXPECT_EQ(m_agent->printerNamed("前台").value("status").toString(),
              "删除失败, 未连接到服务器，请稍后再试");

    ASSERT_EQ(cloud().Broker("start-broker"), 0);
    ASSERT_TRUE(Eventually([&] { return m_agent->connected(); }, 90)) << statusText();
    EXPECT_EQ(m_agent->ctl({"printers", "remove", "前台"}).exitCode, 0);
    EXPECT_TRUE(Eventually([&] { return m_agent->printerNamed("前台").isEmpty(); }, 30));
}

// The shop binds the agent while the broker is away: the agent keeps that identity and tries the
// broker again, instead of showing a new code that would leave the service with an orphan.
TEST_F(AgentStallTest, ABindingMadeWhileTheBrokerIsAwayIsKept)
{
    ASSERT_EQ(cloud().Broker("stop-broker"), 0);
    ASSERT_TRUE(m_agent->start());
    std::string error;
    const std::string proxyId = m_agent->bindShownCode(cloud(), error);
    ASSERT_FALSE(proxyId.empty()) << error;
    ASSERT_TRUE(Eventually(
        [&] { return m_agent->output().find("小程序已扫码绑定成功") != std::string::npos; }, 30));

    // Several watchdog steps with the broker away.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const std::string out = m_agent->output();
    const std::string picture = "[注册] 二维码图片：";
    EXPECT_EQ(out.find(picture, out.find(picture) + 1), std::string::npos) << out;
    EXPECT_FALSE(m_agent->connected());

    ASSERT_EQ(cloud().Broker("start-broker"), 0);
    ASSERT_TRUE(Eventually([&] { return m_agent->connected(); }, 90)) << statusText();
    const std::string settings = HeadlessAgentProcess::ReadFile(m_agent->settingsFile());
    EXPECT_NE(settings.find(proxyId), std::string::npos) << settings;
}

}  // namespace
