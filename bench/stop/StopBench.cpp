// How long the headless agent takes from SIGTERM until it has exited, in each state of
// tests/support/AgentStopStates.h: one fresh agent per state, the program as built beside this
// benchmark. AgentStopTest holds each state to 2 s; this reports the figures, a state that never
// ends with the time it was watched for (then the agent is killed). Prints, last, one line per
// state as "stop_ms_<state>: <ms>" and the longest as "stop_ms_max: <ms>". Runs as root, for the
// private CUPS.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/AgentStopStates.h"
#include "support/HeadlessAgentProcess.h"

namespace {

// Long enough to see the time-out a stop is stuck behind (the HTTP client's is 60 s).
constexpr std::chrono::milliseconds kWatchLimit{120000};
// A job cancelled on the way out may take the scheduler a moment to show as such.
constexpr int kSpoolerSettleSeconds = 3;

struct Figure {
    std::string state;
    double milliseconds = 0;
};

}  // namespace

int main()
{
    // The stand-ins' scripts are found through ORVO_SOURCE_DIR, as under CTest.
    setenv("ORVO_SOURCE_DIR", ORVO_SOURCE_DIR_DEFAULT, 0);
    StopRig rig;
    std::string error;
    if (!rig.up(error)) {
        std::fprintf(stderr, "bench_stop: %s\n", error.c_str());
        return 1;
    }

    std::vector<Figure> figures;
    bool allReached = true;
    std::printf("%-24s %10s  %s\n", "state", "stop (ms)", "notes");
    for (const StopState& state : StopStates()) {
        HeadlessAgentProcess agent(rig.cloud().Service());
        if (!state.reach(rig, agent, error)) {
            std::fprintf(stderr, "bench_stop: %s not reached: %s\n---- agent\n%s\n",
                         state.name.c_str(), error.c_str(), agent.output().c_str());
            allReached = false;
            rig.reset();
            continue;
        }
        const HeadlessAgentProcess::Exit exit = agent.stop(SIGTERM, kWatchLimit);
        std::vector<std::string> jobs;
        Eventually(
            [&] {
                jobs = rig.activeJobs();
                return jobs.empty();
            },
            kSpoolerSettleSeconds);
        std::string notes;
        if (!exit.exited)
            notes += "still running, killed; ";
        else if (!exit.exitedWith(0))
            notes += "wait status " + std::to_string(exit.status) + "; ";
        if (!jobs.empty())
            notes += std::to_string(jobs.size()) + " job(s) left in the spooler; ";
        std::printf("%-24s %10.0f  %s\n", state.name.c_str(), exit.milliseconds, notes.c_str());
        std::fflush(stdout);
        figures.push_back({state.name, exit.milliseconds});
        rig.reset();
    }

    double longest = 0;
    for (const Figure& figure : figures) {
        std::printf("stop_ms_%s: %.0f\n", figure.state.c_str(), figure.milliseconds);
        longest = std::max(longest, figure.milliseconds);
    }
    std::printf("stop_ms_max: %.0f\n", longest);
    return allReached ? 0 : 1;
}
