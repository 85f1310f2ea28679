#include "OrderToDone.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "print/PrintSteps.h"
#include "spooler/CupsSpooler.h"
#include "spooler/PrintSizes.h"
#include "support/RecordingProgress.h"

namespace {

using Steady = std::chrono::steady_clock;

// lp returns once CUPS has the file; the job is then looked at this often, so that its end is
// seen to a few hundredths of a second.
constexpr int kLpPollMs = 20;
// Long enough for 113 pages of 600-dpi colour on a loaded machine.
constexpr int kLpLimitSeconds = 1800;

double msSince(Steady::time_point start)
{
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// The agent's way: the worker's print step, then its job wait, to the moment it reports the job
// printed.
double agentRun(PrintSteps& steps, const std::string& queue, const std::string& pdf, int seq)
{
    RecordingProgress progress;
    progress.task.daySeq = seq;
    progress.task.title = "bench";
    progress.task.filePath = pdf;
    const Steady::time_point start = Steady::now();
    const PrintResult printed = steps.PrintPdf(progress.task, queue, progress);
    if (!printed.success) {
        std::fprintf(stderr, "agent on %s: %s\n", queue.c_str(), progress.task.InfoText().c_str());
        return -1;
    }
    const PrintResult done = steps.WaitJobResult(progress.task, queue, printed.jobId, progress);
    const double ms = msSince(start);
    if (!done.success || progress.task.InfoText() != "打印完成") {
        std::fprintf(stderr, "agent on %s: job %d ended %s\n", queue.c_str(), printed.jobId,
                     progress.task.InfoText().c_str());
        return -1;
    }
    return ms;
}

// lp's way: lp, then the job it made watched until CUPS completes it.
double lpRun(const std::string& server, const std::string& queue, const std::string& pdf)
{
    const Steady::time_point start = Steady::now();
    const std::string command =
        "lp -d '" + queue + "' -o media=" + kA4Media + " -t bench '" + pdf + "' 2>&1";
    FILE* lp = popen(command.c_str(), "r");
    if (!lp)
        return -1;
    std::string said;
    char buffer[256];
    while (std::fgets(buffer, sizeof(buffer), lp))
        said += buffer;
    const int status = pclose(lp);
    // "request id is orvo-ipp-12 (1 file(s))"
    const std::string prefix = "request id is " + queue + "-";
    const size_t at = said.find(prefix);
    const int jobId = at == std::string::npos ? 0 : std::atoi(said.c_str() + at + prefix.size());
    if (status != 0 || jobId <= 0) {
        std::fprintf(stderr, "lp on %s: %s", queue.c_str(), said.c_str());
        return -1;
    }
    CupsSpooler spooler(server);
    while (msSince(start) < kLpLimitSeconds * 1000.0) {
        SpoolerJob job;
        SpoolerQueue ignored;
        if (spooler.findJob(queue, jobId, job, ignored) == JobLookup::Found) {
            if (job.state == SpoolerJob::State::Completed)
                return msSince(start);
            if (!job.active()) {
                std::fprintf(stderr, "lp on %s: job %d ended unprinted\n", queue.c_str(), jobId);
                return -1;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kLpPollMs));
    }
    std::fprintf(stderr, "lp on %s: job %d not done in %d s\n", queue.c_str(), jobId,
                 kLpLimitSeconds);
    return -1;
}

double median(std::vector<double> values)
{
    if (values.empty() || *std::min_element(values.begin(), values.end()) < 0)
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

OrderToDone TimeOrderToDone(PrintSteps& steps, const std::string& server, const std::string& queue,
                            const std::string& pdf, int runs,
                            const std::function<void()>& afterEach)
{
    static int seq = 0;
    std::vector<double> agent, lp;
    for (int run = 0; run < runs; ++run) {
        for (int turn = 0; turn < 2; ++turn) {
            if ((run + turn) % 2 == 0)
                agent.push_back(agentRun(steps, queue, pdf, ++seq));
            else
                lp.push_back(lpRun(server, queue, pdf));
            afterEach();
        }
    }
    OrderToDone result;
    result.agentMs = median(agent);
    result.lpMs = median(lp);
    return result;
}
