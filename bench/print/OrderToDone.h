// How long an order takes from the start of its rendering until the agent knows CUPS completed
// its job, beside lp of the same PDF to the same queue until CUPS completes that job.
#pragma once

#include <functional>
#include <string>

class PrintSteps;

struct OrderToDone {
    double agentMs = -1;  // the agent's print and job wait, as a worker runs them
    double lpMs = -1;     // lp, then the job watched closely until completed
    // agentMs / lpMs; -1 when either failed.
    double ratio() const { return agentMs > 0 && lpMs > 0 ? agentMs / lpMs : -1; }
};

// Times pdf printed runs times each way on queue of the scheduler at server, the two ways taking
// turns, and calls afterEach after every print (to clear what the printer kept); the median of
// each. steps prints for the agent: one for the whole benchmark, as the agent keeps one, so that
// what it learns of a queue it learns once. A failure is said on stderr.
OrderToDone TimeOrderToDone(PrintSteps& steps, const std::string& server, const std::string& queue,
                            const std::string& pdf, int runs,
                            const std::function<void()>& afterEach);
