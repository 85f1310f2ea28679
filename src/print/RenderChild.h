// The worker's side of converting a document in a child process (orvo-render): starts the
// renderer confined and limited, follows its report lines and takes the printer's bytes it
// writes, enforces the limits it cannot enforce on itself, and says how it ended.
#pragma once

#include <cstddef>
#include <string>

#include "print/DocumentConverter.h"
#include "util/Clock.h"

struct RenderLimits {
    size_t addressSpaceBytes = size_t{1} << 30;
    // CPU time of all the renderer's threads from one page's start to the next (the first page's
    // budget includes opening the document).
    int cpuSecondsPerPage = 60;
    // Time on the clock the renderer may go without reporting or writing anything: it covers a
    // renderer that waits (on a lock, on nothing) rather than computes.
    int silentSeconds = 120;
};

class RenderChild : public DocumentConverter {
public:
    // executable: the orvo-render program. The silence limit is read on clock.
    explicit RenderChild(std::string executable, RenderLimits limits = {},
                         const Clock& clock = Clock::System());

    // Runs the renderer on document with plan, handing listener what it reports and the bytes it
    // writes. A renderer that dies, runs past a limit, reports what it may not, or is stopped
    // (listener.stopRequested(), or a refusal by the listener) is killed and ends Failed, with
    // the limit, signal or reason in failure. The renderer can open no socket from its first
    // instruction on, and holds no descriptor of the worker's but its pipes.
    ConvertOutcome convert(const std::string& document, const PrintPlan& plan,
                           ConvertListener& listener) const override;

    // orvo-render beside the running program, else where the installation puts it.
    static std::string DefaultExecutable();

private:
    const std::string m_executable;
    const RenderLimits m_limits;
    const Clock& m_clock;
};
