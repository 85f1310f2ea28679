// Time from the start of a connection attempt to the acknowledged subscription, on loopback
// against the cloud stand-in: AUTH bridge, SCRAM-SHA-256 with 4096 PBKDF2 iterations, CONNACK
// check, subscription. Two cases:
//   - the first connection of a process, as at start-up (each run in a new child process);
//   - a reconnection in a running process, as by the watchdog some time after the previous
//     session ended (its client is gone by then, so Paho starts its threads afresh).
// Both again through the broker's TLS listener ("Broker TLS"), where each attempt also loads the
// system's authorities and the stand-in's, and runs a TLS handshake before the CONNECT.
// Paho starts its receive thread with the connect call; when that thread looks for sockets before
// the connect's socket exists it sleeps 100 ms first. Which side wins is up to the scheduler, so
// each figure is either about 15 ms or about 115 ms; the share of slow starts is printed too.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "session/RegistrationCode.h"
#include "support/DevCloud.h"
#include "support/SessionAgent.h"
#include "util/Guid.h"
#include "util/RandomText.h"

namespace {

constexpr int kWarmUpRuns = 3;
constexpr int kRuns = 40;
// Above this a connection waited for Paho's receive thread to wake up.
constexpr double kSlowStartMs = 60;

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

// An agent with a bound identity; connect() returns the milliseconds to the subscription, or a
// negative value when it failed.
class Agent {
public:
    Agent(const ServiceSettings& service, const std::string& proxyId, const std::string& clientKey)
        : m_agent("orvo-bench-cloud")
    {
        m_agent.store.service = service;
        m_agent.makeAgent();
        m_agent.work->Identity().SetIdentity(proxyId, clientKey);
        m_agent.work->Connection().SetRegistrationState(RegistrationState::Registered);
    }

    double connect()
    {
        {
            std::lock_guard lock(m_agent.view.mutex);
            m_agent.view.statusTexts.clear();
        }
        const auto start = std::chrono::steady_clock::now();
        m_agent.session->MqttConnect();
        const bool subscribed = m_agent.view.WaitFor([&] {
            return !m_agent.view.statusTexts.empty() &&
                   m_agent.view.statusTexts.back() == "已连接，消息正常";
        });
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        if (!subscribed) {
            std::fprintf(stderr, "not subscribed; last status: %s\n",
                         m_agent.view.LastStatus().c_str());
            return -1;
        }
        return ms;
    }
    void disconnect()
    {
        m_agent.session->MqttDisconnect();
        for (int i = 0;
             i < 200 && m_agent.work->Connection().ConnectionState() != ConnectionState::Down; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

private:
    SessionAgent m_agent;
};

// Child mode: one first connection, its milliseconds on stdout. An eighth argument names the
// authority of a TLS listener at the port.
int firstConnection(int argc, char** argv)
{
    ServiceSettings service;
    service.brokerHost = argv[2];
    service.brokerPort = std::atoi(argv[3]);
    service.registrationKey = argv[4];
    if (argc == 8) {
        service.brokerTls = true;
        service.extraCaFile = argv[7];
    }
    Agent agent(service, argv[5], argv[6]);
    const double ms = agent.connect();
    agent.disconnect();
    std::printf("%.3f\n", ms);
    return ms < 0 ? 1 : 0;
}

struct Figures {
    std::vector<double> first;  // first connections of a process
    std::vector<double> again;  // reconnections in a running process
};

// kRuns of each case against service; false when one failed.
bool measure(const DevCloud& cloud, const ServiceSettings& service, const std::string& proxyId,
             const std::string& clientKey, const std::string& self, Figures& figures)
{
    std::vector<std::string> child = {self,
                                      "--first-connection",
                                      service.brokerHost,
                                      std::to_string(service.brokerPort),
                                      service.registrationKey,
                                      proxyId,
                                      clientKey};
    if (service.brokerTls)
        child.push_back(service.extraCaFile);
    std::string output;
    for (int run = 0; run < kWarmUpRuns + kRuns; ++run) {
        if (DevCloud::Run(child, &output) != 0) {
            std::fprintf(stderr, "first connection failed: %s\n%s\n", output.c_str(),
                         cloud.Logs().c_str());
            return false;
        }
        // The child's figure is its last line.
        const size_t start = output.find_last_of('\n', output.size() >= 2 ? output.size() - 2 : 0);
        if (run >= kWarmUpRuns)
            figures.first.push_back(
                std::atof(output.c_str() + (start == std::string::npos ? 0 : start + 1)));
    }

    Agent agent(service, proxyId, clientKey);
    for (int run = 0; run < kWarmUpRuns + kRuns; ++run) {
        const double ms = agent.connect();
        if (ms < 0) {
            std::fprintf(stderr, "%s\n", cloud.Logs().c_str());
            return false;
        }
        if (run >= kWarmUpRuns)
            figures.again.push_back(ms);
        agent.disconnect();
        // The watchdog comes a minute later at the earliest.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if ((argc == 7 || argc == 8) && std::string(argv[1]) == "--first-connection")
        return firstConnection(argc, argv);

    setenv("SCRAM_ITERATIONS", "4096", 1);
    DevCloud cloud;
    std::string output;
    if (!cloud.Up(output)) {
        std::fprintf(stderr, "devcloud did not come up:\n%s\n", output.c_str());
        return 1;
    }
    const ServiceSettings service = cloud.Service();
    const std::string proxyId = MakeGuidText("");
    const std::string clientKey = RandomText(16);
    if (cloud.Mini({"bind", RegistrationCode(service.registrationKey, proxyId, clientKey)},
                   &output) != 0) {
        std::fprintf(stderr, "bind failed: %s\n", output.c_str());
        return 1;
    }

    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    const std::string self = n > 0 ? std::string(path, size_t(n)) : argv[0];
    Figures plain;
    Figures tls;
    if (!measure(cloud, service, proxyId, clientKey, self, plain) ||
        !measure(cloud, cloud.Service(true), proxyId, clientKey, self, tls))
        return 1;
    const std::vector<double>& first = plain.first;
    const std::vector<double>& again = plain.again;

    std::vector<double> all = first;
    all.insert(all.end(), again.begin(), again.end());
    const auto slow =
        std::count_if(all.begin(), all.end(), [](double ms) { return ms > kSlowStartMs; });
    std::fflush(stdout);
    std::printf("runs: %d first connections, %d reconnections, each in the clear and through TLS\n",
                kRuns, kRuns);
    std::printf("first_connect_to_subscribed_ms_median: %.2f\n", percentile(first, 0.5));
    std::printf("reconnect_to_subscribed_ms_median: %.2f\n", percentile(again, 0.5));
    std::printf("connect_to_subscribed_ms_min: %.2f\n", percentile(all, 0.0));
    std::printf("connect_to_subscribed_ms_p90: %.2f\n", percentile(all, 0.9));
    std::printf("paho_slow_start_share: %.2f\n", double(slow) / double(all.size()));
    std::printf("connect_to_subscribed_ms_median: %.2f\n", percentile(all, 0.5));
    std::vector<double> allTls = tls.first;
    allTls.insert(allTls.end(), tls.again.begin(), tls.again.end());
    std::printf("tls_first_connect_to_subscribed_ms_median: %.2f\n", percentile(tls.first, 0.5));
    std::printf("tls_reconnect_to_subscribed_ms_median: %.2f\n", percentile(tls.again, 0.5));
    std::printf("tls_connect_to_subscribed_ms_min: %.2f\n", percentile(allTls, 0.0));
    std::printf("tls_connect_to_subscribed_ms_median: %.2f\n", percentile(allTls, 0.5));
    return 0;
}
