// The states in which the stop of the headless agent is measured, shared by AgentStopTest, which
// holds every state to the 2 s the agent is allowed, and bench_stop, which reports the times. Each
// state brings a fresh agent in a profile of its own to one place where it waits on something
// (the broker, the check endpoint, a download, the renderer, the spooler); all states share one
// cloud stand-in, one private CUPS and one HTTP test server, the StopRig.
#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/DevCloud.h"
#include "support/HeadlessAgentProcess.h"
#include "support/HttpTestServer.h"
#include "support/LoopbackPort.h"
#include "support/PrivateCups.h"
#include "support/TestPdf.h"

// What the states share: the cloud stand-in, a private CUPS, the HTTP test server, the documents
// the orders print, and the ports standing for a hanging and a closed server.
class StopRig {
public:
    // Starts everything; false with what did not start in error.
    bool up(std::string& error)
    {
        std::string output;
        if (!m_cloud.Up(output)) {
            error = "the cloud stand-in did not start:\n" + output;
            return false;
        }
        try {
            m_cups = std::make_unique<PrivateCups>();
        } catch (const std::exception& e) {
            error = e.what();
            return false;
        }
        if (!m_http.Start()) {
            error = "the HTTP test server did not start:\n" + m_http.Log();
            return false;
        }
        const std::string docs = m_cloud.StateDir() + "/docs";
        std::filesystem::create_directories(docs);
        // Forty pages of 100,000 strokes keep the renderer busy for many seconds on any machine
        // this runs on; the first page alone takes about a second.
        if (!WriteTestPdf(docs + "/one-page.pdf", {TestPage{}}) ||
            !WriteStrokesPdf(docs + "/heavy.pdf", 100000, 40)) {
            error = "cannot write the documents into " + docs;
            return false;
        }
        return true;
    }

    DevCloud& cloud() { return m_cloud; }
    const PrivateCups& cups() const { return *m_cups; }
    const httptest::Server& http() const { return m_http; }
    LoopbackPort& hangingServer() { return m_hanging; }
    const LoopbackPort& closedPort() const { return m_closed; }

    // A document of the cloud stand-in's document server.
    std::string documentUrl(const std::string& name) const
    {
        return "http://" + m_cloud.Env("DOC_HOST") + ":" + m_cloud.Env("DOC_PORT") + "/" + name;
    }

    // The spooler's jobs not yet completed, one `lpstat -o` line each.
    std::vector<std::string> activeJobs() const
    {
        std::vector<std::string> jobs;
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(
            popen(("CUPS_SERVER=" + PrivateCups::quoted(m_cups->server()) + " lpstat -o 2>&1")
                      .c_str(),
                  "r"),
            pclose);
        char line[1024];
        while (pipe && std::fgets(line, sizeof line, pipe.get()))
            jobs.emplace_back(line, strcspn(line, "\n"));
        return jobs;
    }
    // Back to the state every state starts from: no job, every queue accepting and printing, no
    // connection held.
    void reset()
    {
        if (m_cups) {
            m_cups->run("cancel -a");
            m_cups->run("cupsenable " + m_cups->ippQueue());
        }
        m_hanging.dropPeers();
    }
    // The servers' logs, for a state that failed.
    std::string logs() const
    {
        return m_cloud.Logs() + m_http.Log() + (m_cups ? m_cups->logs() : std::string());
    }

private:
    DevCloud m_cloud;
    std::unique_ptr<PrivateCups> m_cups;
    httptest::Server m_http;
    LoopbackPort m_hanging{true};
    LoopbackPort m_closed{false};
};

struct StopState {
    std::string name;  // as in stop_ms_<name>
    std::string description;
    // Brings agent, a fresh profile not yet started, into the state; false with the reason in
    // error.
    std::function<bool(StopRig&, HeadlessAgentProcess&, std::string& error)> reach;
};

namespace stopstates {

// Waits until the agent's first task shows an info text that ready accepts; false when it never
// does, or when it shows one of the texts in tooLate first.
inline bool WaitForTask(const HeadlessAgentProcess& agent,
                        const std::function<bool(const QString&)>& ready,
                        const std::vector<QString>& tooLate, const std::string& what,
                        std::string& error)
{
    QString info;
    bool missed = false;
    const bool seen = Eventually([&] {
        const QJsonArray tasks = agent.tasks();
        info = tasks.isEmpty() ? QString() : tasks.first().toObject().value("info").toString();
        for (const QString& text : tooLate)
            missed = missed || info.startsWith(text);
        return missed || ready(info);
    });
    if (seen && !missed)
        return true;
    error = "the task never was " + what + "; it showed \"" + info.toStdString() + "\"";
    return false;
}

// A bound agent, connected; its Proxy ID.
inline bool StartBound(StopRig& rig, HeadlessAgentProcess& agent, std::string& proxyId,
                       std::string& error)
{
    if (!agent.start()) {
        error = "cannot start " + HeadlessAgentProcess::Program();
        return false;
    }
    proxyId = agent.bind(rig.cloud(), error);
    return !proxyId.empty();
}

// A bound agent, connected, with the IPP queue shared; its Proxy ID and the printer's key.
inline bool StartShared(StopRig& rig, HeadlessAgentProcess& agent, std::string& proxyId,
                        std::string& key, std::string& error)
{
    if (!StartBound(rig, agent, proxyId, error))
        return false;
    key = agent.sharePrinter(rig.cups().ippQueue(), "前台", error);
    return !key.empty();
}

// StartShared, then one order from the mini-program for url.
inline bool StartWithOrder(StopRig& rig, HeadlessAgentProcess& agent, const std::string& url,
                           const std::string& orderId, std::string& error)
{
    std::string proxyId;
    std::string key;
    if (!StartShared(rig, agent, proxyId, key, error))
        return false;
    std::string output;
    if (rig.cloud().Mini({"print", proxyId, key, url, "--title", "工单", "--order-id", orderId},
                         &output) != 0) {
        error = "the mini-program did not send the order: " + output;
        return false;
    }
    return true;
}

inline bool IdleConnected(StopRig& rig, HeadlessAgentProcess& agent, std::string& error)
{
    std::string proxyId;
    std::string key;
    return StartShared(rig, agent, proxyId, key, error);
}

inline bool RegistrationOpen(StopRig&, HeadlessAgentProcess& agent, std::string& error)
{
    if (!agent.start() || agent.registrationPicture().empty()) {
        error = "no registration code was shown";
        return false;
    }
    return true;
}

// A bound agent that quit and starts again with the "Service" settings changed.
inline bool RestartRegistered(StopRig& rig, HeadlessAgentProcess& agent,
                              const std::vector<std::pair<QString, QVariant>>& settings,
                              std::string& error)
{
    std::string proxyId;
    if (!StartBound(rig, agent, proxyId, error))
        return false;
    if (agent.ctl({"quit"}).exitCode != 0 || !agent.waitForExit(60).exitedWith(0)) {
        error = "the registered agent did not quit";
        return false;
    }
    for (const auto& [name, value] : settings)
        agent.setService(name, value);
    if (!agent.start()) {
        error = "cannot start " + HeadlessAgentProcess::Program() + " again";
        return false;
    }
    return true;
}

// Registered, then started again with the broker's port closed: every connection attempt is
// refused at once and the watchdog keeps trying.
inline bool BrokerUnreachable(StopRig& rig, HeadlessAgentProcess& agent, std::string& error)
{
    if (!RestartRegistered(rig, agent, {{"Broker Port", rig.closedPort().port()}}, error))
        return false;
    QJsonObject status;
    const bool refused = Eventually([&] {
        status = agent.status();
        return status.value("registered").toBool() &&
               status.value("statusText").toString().startsWith("连接服务器失败");
    });
    if (!refused) {
        error = "the registered agent never said the connection failed; its status: " +
                QJsonDocument(status).toJson().toStdString();
        return false;
    }
    return true;
}

// Registered, then started again through TLS with the broker on a port that takes the connection
// and never answers the handshake; the state is reached once the connection has come in.
inline bool TlsHandshakeHanging(StopRig& rig, HeadlessAgentProcess& agent, std::string& error)
{
    if (!RestartRegistered(rig, agent,
                           {{"Broker Host", "127.0.0.1"},
                            {"Broker Port", rig.hangingServer().port()},
                            {"Broker TLS", true}},
                           error))
        return false;
    if (!rig.hangingServer().waitForPeer(30)) {
        error = "the agent never connected to the broker's port";
        return false;
    }
    return true;
}

// Registration open with the check endpoint on a port that takes the request and never answers;
// the state is reached once the poll's request has come in.
inline bool BindingCheckHanging(StopRig& rig, HeadlessAgentProcess& agent, std::string& error)
{
    agent.setService("Check Host", "127.0.0.1");
    agent.setService("Check Port", rig.hangingServer().port());
    if (!RegistrationOpen(rig, agent, error))
        return false;
    if (!rig.hangingServer().waitForPeer(30)) {
        error = "the binding check never connected to its endpoint";
        return false;
    }
    return true;
}

// A document that comes a byte every half second, so the download goes on for days.
inline bool Downloading(StopRig& rig, HeadlessAgentProcess& agent, std::string& error)
{
    const std::string url = rig.http().Base() + "/trickle?bytes=1000000&interval=0.5";
    if (!StartWithOrder(rig, agent, url, "stop-download", error) ||
        !WaitForTask(
            agent, [](const QString& info) { return info == "文件下载中..."; }, {"文件下载完成"},
            "downloading", error))
        return false;
    if (!Eventually([&] { return rig.http().Requests().find("/trickle") != std::string::npos; },
                    30)) {
        error = "the download never reached the server";
        return false;
    }
    return true;
}

// The renderer in the middle of forty heavy pages, its job open in the spooler.
inline bool Rendering(StopRig& rig, HeadlessAgentProcess& agent, std::string& error)
{
    if (!StartWithOrder(rig, agent, rig.documentUrl("heavy.pdf"), "stop-render", error) ||
        !WaitForTask(
            agent, [](const QString& info) { return info.startsWith("正在打印"); },
            {"打印数据已发送到设备", "等待打印结果", "打印完成", "失败"}, "rendering", error))
        return false;
    if (rig.activeJobs().empty()) {
        error = "the renderer has no job in the spooler";
        return false;
    }
    return true;
}

// The document handed over whole, its job pending in a paused queue, the worker polling it.
inline bool WaitingOnJob(StopRig& rig, HeadlessAgentProcess& agent, std::string& error)
{
    std::string proxyId;
    std::string key;
    if (!StartShared(rig, agent, proxyId, key, error))
        return false;
    if (rig.cups().run("cupsdisable " + rig.cups().ippQueue()) != 0) {
        error = "cupsdisable failed";
        return false;
    }
    std::string output;
    if (rig.cloud().Mini({"print", proxyId, key, rig.documentUrl("one-page.pdf"), "--title", "工单",
                          "--order-id", "stop-wait"},
                         &output) != 0) {
        error = "the mini-program did not send the order: " + output;
        return false;
    }
    if (!WaitForTask(
            agent, [](const QString& info) { return info.startsWith("等待打印结果"); },
            {"打印完成", "失败"}, "waiting on its job", error))
        return false;
    if (rig.activeJobs().empty()) {
        error = "no job is pending in the paused queue";
        return false;
    }
    return true;
}

}  // namespace stopstates

// Every state the stop is measured in, in the order they run.
inline std::vector<StopState> StopStates()
{
    using namespace stopstates;
    return {
        {"idle_connected", "registered, connected, a printer shared, nothing to do", IdleConnected},
        {"registration_open", "no identity: a code shown and its binding polled", RegistrationOpen},
        {"broker_unreachable", "registered, the broker's port closed", BrokerUnreachable},
        {"tls_handshake_hanging", "registered, the broker never answers the TLS handshake",
         TlsHandshakeHanging},
        {"binding_check_hanging",
         "registration open, the check endpoint takes the request and never answers",
         BindingCheckHanging},
        {"downloading", "a document coming a byte every half second", Downloading},
        {"rendering", "the renderer busy with a heavy document, its job open", Rendering},
        {"waiting_on_job", "the job pending in a paused queue", WaitingOnJob},
    };
}
