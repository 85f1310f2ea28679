// SIGTERM ends the real headless agent within 2 s whatever it is waiting on, with exit status 0,
// and leaves neither a job of its own in the spooler nor a process of its own running. One row
// per state of tests/support/AgentStopStates.h, each a fresh agent in a fresh profile against
// one cloud stand-in, one private CUPS and one HTTP test server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <ostream>

#include "support/AgentStopStates.h"
#include "support/HeadlessAgentProcess.h"
#include "support/StopRigSuite.h"

// The row's name in the messages gtest writes about a parameter.
inline void PrintTo(const StopState& state, std::ostream* out)
{
    *out << state.name;
}

namespace {

// The agent's whole allowance from the signal to its exit.
constexpr std::chrono::milliseconds kStopLimit{2000};
// How long a stop is watched before the agent is killed: long enough to see how late it is.
constexpr std::chrono::milliseconds kWatchLimit{30000};
// A job the agent cancelled on its way out may take the scheduler a moment to show as such.
constexpr int kSpoolerSettleSeconds = 3;

using AgentStopTest = StopRigSuite<testing::TestWithParam<StopState>>;

TEST_P(AgentStopTest, SigtermEndsTheAgentWithinTwoSeconds)
{
    const StopState& state = GetParam();
    std::string error;
    ASSERT_TRUE(state.reach(*s_rig, *m_agent, error)) << state.description << ": " << error;
    const std::vector<HeadlessAgentProcess::Child> children = m_agent->children();

    const HeadlessAgentProcess::Exit exit = m_agent->stop(SIGTERM, kWatchLimit);
    std::cout << "[   STOP   ] " << state.name << ": " << static_cast<long>(exit.milliseconds)
              << " ms" << (exit.exited ? "" : " (still running, killed)") << std::endl;
    RecordProperty("stop_ms", static_cast<int>(exit.milliseconds));

    EXPECT_TRUE(exit.exited) << "still running " << kWatchLimit.count() << " ms after SIGTERM";
    EXPECT_LE(exit.milliseconds, static_cast<double>(kStopLimit.count()));
    EXPECT_TRUE(exit.exitedWith(0)) << "wait status " << exit.status;
    // A job the agent started and did not see to the end goes with it.
    std::vector<std::string> jobs;
    Eventually(
        [&] {
            jobs = s_rig->activeJobs();
            return jobs.empty();
        },
        kSpoolerSettleSeconds);
    EXPECT_THAT(jobs, testing::IsEmpty());
    for (const HeadlessAgentProcess::Child& child : children) {
        EXPECT_FALSE(HeadlessAgentProcess::StillRuns(child))
            << child.name << " (" << child.pid << ") outlived the agent";
    }
}

INSTANTIATE_TEST_SUITE_P(States, AgentStopTest, testing::ValuesIn(StopStates()),
                         [](const testing::TestParamInfo<StopState>& info) {
                             return info.param.name;
                         });

}  // namespace
