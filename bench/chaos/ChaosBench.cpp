// Orders through chaos: the real headless agent, sharing two printers of the private CUPS, is sent
// 200 one-page orders by the mini-program while the broker is killed 5 times and the agent 3 times
// (SIGKILL), each at a random moment and for a random while, from a seed that is printed (give
// it as the first argument, or in ORVO_CHAOS_SEED, to plan the same chaos again). Then it counts
// what a shop would complain about: orders never printed or never reported, and orders printed
// twice. One event at a time: one that comes due while another runs follows it at once, which
// is right as the session comes back and the agent sends what waited.
//
// Printed is what the printers received, per order (tests/support/OrderDelivery.h). A result
// names its printer but not its order, so results are counted per printer: an order is taken as
// unreported when its printer has fewer results than orders, and a lost order is one never
// printed or unreported, the larger of the two per printer. A result sent twice shows as more
// results than orders: chaos_results_reported_twice. Results go with QoS 1, so an agent killed
// after the broker took a result and before the agent heard so sends it again at its next start.
//
// broker_restart_to_subscribed_ms is the longest time, over the broker's restarts, from the
// restarted broker taking connections to the agent's subscription acknowledged again ("已连接，
// 消息正常" in `ctl --json status`); the agent's back-off makes most of it.
//
// Prints chaos_results_reported_twice, then, last: chaos_orders_lost, chaos_orders_printed_twice,
// broker_restart_to_subscribed_ms.
// Runs as root, for the private CUPS.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/AgentStopStates.h"
#include "support/HeadlessAgentProcess.h"
#include "support/OrderDelivery.h"
#include "support/TestPdf.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kOrders = 200;
constexpr int kPrinters = 2;
constexpr int kBrokerKills = 5;
constexpr int kAgentKills = 3;
// The chaos happens within this much time from the first order, while orders are in flight.
constexpr auto kChaosWindow = 120s;
// How long the broker and the agent stay down, at random between these, in milliseconds.
constexpr int kBrokerDownMs[] = {1000, 8000};
constexpr int kAgentDownMs[] = {300, 3000};
// Once every order is accounted for, a while longer for a print or a result sent twice.
constexpr auto kSettle = 3s;
// Against a hang: the whole run, and a stretch without any order printed or reported.
constexpr auto kLimit = 15min;
constexpr auto kStall = 150s;

constexpr char kSubscribedText[] = "已连接，消息正常";

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

std::string Title(int order)
{
    return "c-" + std::to_string(order);
}

struct Event {
    Clock::duration at;
    bool broker = false;  // else the agent
    int downMs = 0;
};

class Chaos {
public:
    Chaos(StopRig& rig, HeadlessAgentProcess& agent, unsigned seed)
        : m_rig(rig), m_agent(agent), m_random(seed)
    {
    }

    bool up(std::string& error)
    {
        if (!stopstates::StartBound(m_rig, m_agent, m_proxy, error))
            return false;
        const std::vector<delivery::KeptDocuments> printers = delivery::Printers(m_rig.cups());
        for (int p = 0; p < kPrinters; ++p) {
            const std::string key =
                m_agent.sharePrinter(printers[p].queue, "前台" + std::to_string(p + 1), error);
            if (key.empty())
                return false;
            m_keys.push_back(key);
        }
        return true;
    }

    // The events in the order they happen.
    std::vector<Event> plan()
    {
        std::vector<Event> events;
        std::uniform_int_distribution<int> at(2000, static_cast<int>(kChaosWindow / 1ms));
        std::uniform_int_distribution<int> brokerDown(kBrokerDownMs[0], kBrokerDownMs[1]);
        std::uniform_int_distribution<int> agentDown(kAgentDownMs[0], kAgentDownMs[1]);
        for (int i = 0; i < kBrokerKills; ++i)
            events.push_back({std::chrono::milliseconds(at(m_random)), true, brokerDown(m_random)});
        for (int i = 0; i < kAgentKills; ++i)
            events.push_back({std::chrono::milliseconds(at(m_random)), false, agentDown(m_random)});
        std::sort(events.begin(), events.end(),
                  [](const Event& a, const Event& b) { return a.at < b.at; });
        return events;
    }

    // Sends every order, each again until the broker took it (the same order id: the agent drops
    // a repetition), alternating the printers.
    void sendOrders()
    {
        const std::string url = m_rig.documentUrl("small.pdf");
        for (int n = 0; n < kOrders; ++n) {
            std::string error;
            while (!delivery::SendOrder(m_rig.cloud(), m_proxy, m_keys[n % kPrinters], url,
                                        Title(n), "chaos-" + std::to_string(n), error)) {
                ++m_sendRetries;
                std::this_thread::sleep_for(200ms);
            }
            m_sent = n + 1;
        }
    }

    void run(const Event& event, int index)
    {
        const double at = Ms(event.at);
        if (event.broker) {
            m_rig.cloud().Broker("stop-broker", {"--kill"});
            // The agent has seen the broker go before it comes back, so the wait below starts
            // from a session that is down.
            Eventually([&] { return !subscribed(); }, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(event.downMs));
            m_rig.cloud().Broker("start-broker", {"--no-wait"});
            const Clock::time_point back = Clock::now();
            bool up = true;
            while (!subscribed()) {
                if (Clock::now() - back > 120s) {
                    up = false;
                    break;
                }
                std::this_thread::sleep_for(20ms);
            }
            const double ms = Ms(Clock::now() - back);
            if (up)
                m_resubscribed.push_back(ms);
            std::printf(
                "event %d at %6.1f s: broker killed, down %4d ms, agent subscribed %s%.0f ms "
                "after its return\n",
                index, at / 1000, event.downMs, up ? "" : "NOT within ", ms);
        } else {
            const std::string kept =
                m_agent.outputFile() + "." + std::to_string(index);  // for a look afterwards
            m_agent.stop(SIGKILL, 10s);
            std::error_code ignored;
            std::filesystem::copy_file(m_agent.outputFile(), kept,
                                       std::filesystem::copy_options::overwrite_existing, ignored);
            std::this_thread::sleep_for(std::chrono::milliseconds(event.downMs));
            const bool started = m_agent.start();
            std::printf("event %d at %6.1f s: agent killed, down %4d ms%s\n", index, at / 1000,
                        event.downMs, started ? "" : ", NOT started again");
        }
        std::fflush(stdout);
    }

    // Every order printed and reported, or no progress for kStall; true when all arrived.
    bool waitForAll(Clock::time_point start)
    {
        size_t progress = 0;
        Clock::time_point lastProgress = Clock::now();
        for (;;) {
            const size_t now = printedOrders() + results();
            if (now != progress) {
                progress = now;
                lastProgress = Clock::now();
            }
            if (m_sent == kOrders && printedOrders() == kOrders && results() >= kOrders &&
                subscribed())
                return true;
            if (Clock::now() - lastProgress > kStall || Clock::now() - start > kLimit)
                return false;
            std::this_thread::sleep_for(500ms);
        }
    }

    // Orders the printers received at least once.
    size_t printedOrders() const
    {
        const std::map<std::string, int> printed = delivery::PrintedByTitle(m_rig.cups());
        size_t count = 0;
        for (int n = 0; n < kOrders; ++n)
            count += printed.count(Title(n));
        return count;
    }
    size_t results() const
    {
        return delivery::ServiceReports(m_rig.cloud(), m_proxy, "print_result").size();
    }
    bool subscribed() const
    {
        const QJsonObject status = m_agent.status();
        return status.value("connected").toBool() &&
               status.value("statusText").toString() == kSubscribedText;
    }

    struct Count {
        int lost = 0;
        int printedTwice = 0;
        int resultsTwice = 0;  // results beyond one per order
    };
    Count count() const
    {
        Count count;
        const std::map<std::string, int> printed = delivery::PrintedByTitle(m_rig.cups());
        for (int p = 0; p < kPrinters; ++p) {
            int orders = 0, neverPrinted = 0;
            std::string missing;
            for (int n = p; n < kOrders; n += kPrinters) {
                ++orders;
                const auto it = printed.find(Title(n));
                const int times = it == printed.end() ? 0 : it->second;
                if (times == 0) {
                    ++neverPrinted;
                    missing += " " + Title(n);
                }
                if (times >= 2) {
                    ++count.printedTwice;
                    std::printf("printer %d: %s printed %d times\n", p + 1, Title(n).c_str(),
                                times);
                }
            }
            int ok = 0, failed = 0;
            const auto results = delivery::PrintResults(m_rig.cloud(), m_proxy, m_keys[p]);
            for (const delivery::ServiceReport& result : results) {
                if (result.prop("code") == "0")
                    ++ok;
                else
                    ++failed;
            }
            const int unreported = std::max(0, orders - static_cast<int>(results.size()));
            std::printf(
                "printer %d: %d orders, %d never printed%s, %zu results (%d code 0, %d "
                "code -1), %d missing, %d extra\n",
                p + 1, orders, neverPrinted, missing.c_str(), results.size(), ok, failed,
                unreported, std::max(0, static_cast<int>(results.size()) - orders));
            count.lost += std::max(neverPrinted, unreported);
            count.resultsTwice += std::max(0, static_cast<int>(results.size()) - orders);
        }
        return count;
    }

    int sendRetries() const { return m_sendRetries; }
    const std::vector<double>& resubscribed() const { return m_resubscribed; }

private:
    StopRig& m_rig;
    HeadlessAgentProcess& m_agent;
    std::mt19937 m_random;
    std::string m_proxy;
    std::vector<std::string> m_keys;
    std::atomic<int> m_sent{0};
    std::atomic<int> m_sendRetries{0};
    std::vector<double> m_resubscribed;
};

}  // namespace

int main(int argc, char** argv)
{
    // The stand-ins' scripts are found through ORVO_SOURCE_DIR, as under CTest.
    setenv("ORVO_SOURCE_DIR", ORVO_SOURCE_DIR_DEFAULT, 0);
    const char* given = argc > 1 ? argv[1] : std::getenv("ORVO_CHAOS_SEED");
    const unsigned seed =
        given ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : std::random_device{}();
    std::printf("seed: %u\n", seed);
    std::fflush(stdout);

    StopRig rig;
    std::string error;
    if (!rig.up(error)) {
        std::fprintf(stderr, "bench_chaos: %s\n", error.c_str());
        return 1;
    }
    // A white page with a mark: quick to render, to send and to keep.
    TestPage page;
    page.draw = [](cairo_t* cr, double, double) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_rectangle(cr, 72, 72, 144, 36);
        cairo_fill(cr);
    };
    if (!WriteTestPdf(rig.cloud().StateDir() + "/docs/small.pdf", {page})) {
        std::fprintf(stderr, "bench_chaos: cannot write the document\n");
        return 1;
    }
    HeadlessAgentProcess agent(rig.cloud().Service());
    Chaos chaos(rig, agent, seed);
    if (!chaos.up(error)) {
        std::fprintf(stderr, "bench_chaos: %s\n---- agent\n%s\n", error.c_str(),
                     agent.output().c_str());
        return 1;
    }

    const std::vector<Event> events = chaos.plan();
    const Clock::time_point start = Clock::now();
    std::thread sender([&] { chaos.sendOrders(); });
    for (size_t i = 0; i < events.size(); ++i) {
        std::this_thread::sleep_until(start + events[i].at);
        chaos.run(events[i], static_cast<int>(i + 1));
    }
    sender.join();
    const bool all = chaos.waitForAll(start);
    std::this_thread::sleep_for(kSettle);
    std::printf("%s after %.0f s; %d orders sent again after a refusal\n",
                all ? "every order accounted for" : "gave up waiting",
                Ms(Clock::now() - start) / 1000, chaos.sendRetries());

    const Chaos::Count count = chaos.count();
    if (count.lost > 0 || count.printedTwice > 0 || count.resultsTwice > 0) {
        // What the agent, the broker and the service wrote, for a look at what went wrong.
        const std::string kept = std::filesystem::temp_directory_path().string() + "/bench-chaos-" +
                                 std::to_string(seed);
        std::error_code ignored;
        std::filesystem::create_directories(kept, ignored);
        for (const std::string& file :
             {rig.cloud().StateDir() + "/mosquitto.log", rig.cloud().StateDir() + "/service.log",
              rig.cloud().StateDir() + "/reports.jsonl"})
            std::filesystem::copy(file, kept, std::filesystem::copy_options::overwrite_existing,
                                  ignored);
        for (const auto& entry : std::filesystem::directory_iterator(agent.profile(), ignored)) {
            if (entry.path().filename().string().rfind("agent.out", 0) == 0)
                std::filesystem::copy(entry.path(), kept,
                                      std::filesystem::copy_options::overwrite_existing, ignored);
        }
        std::ofstream(kept + "/journal") << delivery::Journal(agent);
        std::printf("the logs of the agent, the broker and the service are kept in %s\n",
                    kept.c_str());
    }
    std::vector<double> times = chaos.resubscribed();
    std::sort(times.begin(), times.end());
    std::string each;
    for (double t : times)
        each += " " + std::to_string(static_cast<long>(t));
    std::printf("broker restart to subscribed (ms):%s\n", each.c_str());
    std::printf("chaos_results_reported_twice: %d\n", count.resultsTwice);
    std::printf("chaos_orders_lost: %d\n", count.lost);
    std::printf("chaos_orders_printed_twice: %d\n", count.printedTwice);
    std::printf("broker_restart_to_subscribed_ms: %.0f\n", times.empty() ? -1.0 : times.back());
    return 0;
}
