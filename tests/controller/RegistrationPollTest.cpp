// The registration poll: its pace, one check at a time, the single connection on the confirmed
// binding, and stop and restart while a check is under way; then the real check against a check
// endpoint on loopback that verifies the request's hash itself. The poll waits on a fake clock,
// which never holds it: the tests wait for what the poll did, never for time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "controller/RegistrationPoll.h"
#include "session/RegistrationCode.h"
#include "support/FakeClock.h"
#include "support/HttpTestServer.h"

namespace {

using namespace std::chrono_literals;

const std::string kProxyId = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kOtherId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const std::string kCode = kProxyId + "|abcdefgh12345678|sig";

BindingAnswer Answer(int completed, int status, const std::string& body)
{
    return BindingAnswer{completed, status, body};
}

// What the poll did, recorded from its thread; tests wait for a count instead of sleeping.
class Recorder {
public:
    void check(const std::string& proxyId)
    {
        std::lock_guard lock(m_mutex);
        checkedIds.push_back(proxyId);
        m_changed.notify_all();
    }
    void connect()
    {
        std::lock_guard lock(m_mutex);
        ++connects;
        outcomesAtConnect = outcomes.size();
        m_changed.notify_all();
    }
    void outcome(RegistrationOutcome outcome)
    {
        std::lock_guard lock(m_mutex);
        outcomes.push_back(outcome);
        m_changed.notify_all();
    }
    bool waitForOutcomes(size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return outcomes.size() >= count; });
    }
    bool waitForConnects(int count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return connects >= count; });
    }
    template <typename F>
    auto read(F f)
    {
        std::lock_guard lock(m_mutex);
        return f();
    }

    std::vector<std::string> checkedIds;
    std::vector<RegistrationOutcome> outcomes;
    int connects = 0;
    size_t outcomesAtConnect = 0;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

TEST(RegistrationPoll, ConnectsOnceOnTheConfirmedBindingAndStops)
{
    using O = RegistrationOutcome;
    const struct {
        const char* name;
        std::vector<BindingAnswer> answers;  // the last one repeats
        std::vector<O> outcomes;             // up to and including the first Bound
    } cases[] = {
        {"bound at the first check", {Answer(1, 200, kProxyId)}, {O::Bound}},
        {"no answer, unknown, then bound",
         {Answer(0, 0, ""), Answer(1, 404, kProxyId), Answer(1, 200, kProxyId)},
         {O::Waiting, O::Waiting, O::Bound}},
        {"the Proxy ID in other letter case is not a binding",
         {Answer(1, 200, "0F8FAD5B-D9CB-469F-A165-70867728950E"), Answer(1, 200, kProxyId)},
         {O::Waiting, O::Bound}},
        {"a removal answer is no binding either",
         {Answer(1, 401, kProxyId), Answer(1, 200, ""), Answer(1, 200, kProxyId)},
         {O::Waiting, O::Waiting, O::Bound}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder rec;
        FakeClock clock;
        std::atomic<size_t> calls{0};
        RegistrationPoll poll(
            [&](const std::string& proxyId, const std::string& code, const StopSignal&) {
                EXPECT_EQ(code, kCode);
                rec.check(proxyId);
                const size_t i = calls++;
                return c.answers[std::min(i, c.answers.size() - 1)];
            },
            [&] { rec.connect(); }, [&](O o) { rec.outcome(o); }, clock);
        poll.start(kProxyId, kCode);
        ASSERT_TRUE(rec.waitForOutcomes(c.outcomes.size()));
        EXPECT_FALSE(poll.running());
        // The binding stopped the poll before its outcome was told: no check follows it, however
        // fast the clock lets the poll run.
        EXPECT_EQ(calls.load(), c.outcomes.size());
        rec.read([&] {
            EXPECT_EQ(rec.outcomes, c.outcomes);
            EXPECT_EQ(rec.connects, 1);
            EXPECT_EQ(rec.outcomesAtConnect, c.outcomes.size() - 1);  // connected, then told
            EXPECT_EQ(rec.checkedIds, std::vector<std::string>(c.outcomes.size(), kProxyId));
            return 0;
        });
    }
}

// Every check waits a period on the clock first, counted from the end of the check before: one
// check at a time, never two back to back.
TEST(RegistrationPoll, OneCheckAtATimeAPeriodAfterTheLast)
{
    class PeriodClock : public FakeClock {
    public:
        int SleepOrStop(int ms, StopSignal& stop) const override
        {
            EXPECT_EQ(ms, RegistrationPoll::kPeriodMs);
            return FakeClock::SleepOrStop(ms, stop);
        }
    } clock;
    Recorder rec;
    std::atomic<int> inside{0}, most{0};
    std::vector<int> sleepsBefore;  // the clock's waits before each check
    auto poll = std::make_unique<RegistrationPoll>(
        [&](const std::string&, const std::string&, const StopSignal&) {
            most = std::max(most.load(), ++inside);
            sleepsBefore.push_back(clock.Sleeps());
            --inside;
            return Answer(1, 404, "");
        },
        nullptr, [&](RegistrationOutcome o) { rec.outcome(o); }, clock);
    poll->start(kProxyId, kCode);
    ASSERT_TRUE(rec.waitForOutcomes(4));
    poll.reset();  // its thread has ended: what it recorded is complete
    EXPECT_EQ(most.load(), 1);
    ASSERT_GE(sleepsBefore.size(), 4u);
    for (size_t i = 0; i < sleepsBefore.size(); ++i)
        EXPECT_EQ(sleepsBefore[i], static_cast<int>(i) + 1) << i;
}

// A check that holds until the test lets it answer.
class HeldCheck {
public:
    // A check has begun.
    void begin(const std::string& proxyId)
    {
        std::lock_guard lock(m_mutex);
        m_checking.push_back(proxyId);
        m_changed.notify_all();
    }
    BindingAnswer operator()(const std::string& proxyId)
    {
        begin(proxyId);
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_released; });
        m_released = false;
        return Answer(1, 200, proxyId);
    }
    bool waitForChecks(size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 5s, [&] { return m_checking.size() >= count; });
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    std::vector<std::string> checked()
    {
        std::lock_guard lock(m_mutex);
        return m_checking;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_checking;
    bool m_released = false;
};

TEST(RegistrationPoll, AnAnswerForAStoppedOrReplacedIdentityIsDropped)
{
    Recorder rec;
    FakeClock clock;
    HeldCheck held;
    RegistrationPoll poll([&](const std::string& proxyId, const std::string&,
                              const StopSignal&) { return held(proxyId); },
                          [&] { rec.connect(); }, [&](RegistrationOutcome o) { rec.outcome(o); },
                          clock);

    // Stopped while the check is under way: stop() returns while the check still holds (waiting
    // for it would never return), and its binding is ignored.
    poll.start(kProxyId, kCode);
    ASSERT_TRUE(held.waitForChecks(1));
    poll.stop();
    held.release();

    // Started again: the poll's thread dropped the old answer before it made this check.
    poll.start(kProxyId, kCode);
    ASSERT_TRUE(held.waitForChecks(2));
    rec.read([&] {
        EXPECT_TRUE(rec.outcomes.empty());
        EXPECT_EQ(rec.connects, 0);
        return 0;
    });

    // Replaced by a new identity while the old check is under way: only the new one connects.
    poll.start(kOtherId, kOtherId + "|key|sig");
    held.release();
    ASSERT_TRUE(held.waitForChecks(3));
    held.release();
    ASSERT_TRUE(rec.waitForOutcomes(1));
    EXPECT_EQ(held.checked(), (std::vector<std::string>{kProxyId, kProxyId, kOtherId}));
    EXPECT_EQ(rec.read([&] { return rec.outcomes; }),
              std::vector<RegistrationOutcome>{RegistrationOutcome::Bound});
    rec.read([&] {
        EXPECT_EQ(rec.connects, 1);
        return 0;
    });
}

// Closing the dialog or the agent while the check endpoint hangs must not wait out the HTTP
// time-outs: the check under way gets the poll's stop. A check that heeded no stop would hold
// the poll's end for good.
TEST(RegistrationPoll, ClosingEndsACheckThatHangs)
{
    FakeClock clock;
    HeldCheck started;  // only to see the check begin; it is never released
    auto poll = std::make_unique<RegistrationPoll>(
        [&](const std::string& proxyId, const std::string&, const StopSignal& stop) {
            started.begin(proxyId);
            stop.WaitFor(INT_MAX);
            return BindingAnswer{};
        },
        nullptr, nullptr, clock);
    poll->start(kProxyId, kCode);
    ASSERT_TRUE(started.waitForChecks(1));
    poll.reset();
}

TEST(RegistrationPoll, StopFromTheOutcomeCallback)
{
    Recorder rec;
    FakeClock clock;
    RegistrationPoll* self = nullptr;
    RegistrationPoll poll([&](const std::string&, const std::string&,
                              const StopSignal&) { return Answer(1, 500, ""); },
                          nullptr,
                          [&](RegistrationOutcome o) {
                              self->stop();  // must not wait for itself
                              rec.outcome(o);
                          },
                          clock);
    self = &poll;
    poll.start(kProxyId, kCode);
    ASSERT_TRUE(rec.waitForOutcomes(1));
    EXPECT_FALSE(poll.running());
}

TEST(RegistrationPoll, ChecksTheRealEndpoint)
{
    unsetenv("http_proxy");
    unsetenv("no_proxy");
    const std::string registrationKey = "rK4v9PzQ2mLx7Tw1";
    const std::string code = RegistrationCode(registrationKey, kProxyId, "abcdefgh12345678");
    httptest::Folder tableFolder;
    const std::string table = tableFolder / "table.json";
    auto answer = [&](int status, const std::string& body) {
        httptest::WriteText(table, "{\"" + kProxyId + "\": {\"code\": \"" + code +
                                       "\", \"status\": " + std::to_string(status) +
                                       ", \"body\": \"" + body + "\"}}");
    };
    answer(200, "not yet");
    httptest::Server server({"--check-table", table});
    ASSERT_TRUE(server.Start()) << server.Log();

    ServiceSettings service;
    service.checkHost = "127.0.0.1";
    service.checkPort = server.Port();
    httptest::Folder logFolder;
    Recorder rec;
    FakeClock clock;
    RegistrationPoll poll(
        RegistrationPoll::ServiceCheck(service, logFolder.Path()), [&] { rec.connect(); },
        [&](RegistrationOutcome o) { rec.outcome(o); }, clock);
    poll.start(kProxyId, code);
    ASSERT_TRUE(rec.waitForOutcomes(2)) << server.Log();
    answer(200, "\\r\\n" + kProxyId + "\\r\\n");
    // Bound within a few more ticks; a wrong hash (403) would never get there.
    ASSERT_TRUE(rec.waitForConnects(1)) << server.Log();
    const size_t atConnect = rec.read([&] { return rec.outcomesAtConnect; });
    ASSERT_TRUE(rec.waitForOutcomes(atConnect + 1));
    rec.read([&] {
        EXPECT_EQ(rec.outcomes[atConnect], RegistrationOutcome::Bound);
        EXPECT_EQ(rec.connects, 1);
        return 0;
    });
}

}  // namespace
