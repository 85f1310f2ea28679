// The worker's side of printing a document in a child process (orvo-render): starts the renderer
// with its limits, follows its report lines, enforces the limits it cannot enforce on itself, and
// turns however it ended into the task's outcome.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

class Spooler;

struct RenderLimits {
    size_t addressSpaceBytes = size_t{1} << 30;
    // CPU time of all the renderer's threads from one page's start to the next (the first page's
    // budget includes opening the document).
    int cpuSecondsPerPage = 60;
    // Wall-clock time the renderer may go without reporting a stage: it covers a renderer that
    // waits (on the scheduler, on a lock) rather than computes.
    int silentSeconds = 120;
};

struct RenderRequest {
    std::string document;    // the downloaded PDF
    std::string queue;       // the printer's local (spooler) name
    std::string jobName;     // the spooler job's name
    std::string cupsServer;  // empty: libcups' own choice
};

// What the worker hears while the renderer runs.
class RenderListener {
public:
    virtual ~RenderListener() = default;
    // A new stage text; the listener shows it.
    virtual void stage(const std::string& text) = 0;
    // Asked every few tenths of a second: true ends the renderer at once.
    virtual bool stopRequested() = 0;
    // The renderer made the spooler job.
    virtual void jobCreated(int /*jobId*/) {}
};

struct RenderOutcome {
    bool success = false;
    int jobId = 0;       // the spooler job, 0 when none was made
    std::string stage;   // the task's final texts
    std::string detail;  // empty on success
    // Why the renderer ended abnormally (a limit, a signal, its pipe closed early); empty when it
    // reported its own outcome.
    std::string failure;
    // On failure, the line for the print log: how the renderer ended and its own messages.
    std::string log;
    long peakRssKb = 0;  // the renderer's own peak resident memory, sampled while it ran
};

class RenderChild {
public:
    // executable: the orvo-render program.
    explicit RenderChild(std::string executable, RenderLimits limits = {});

    // Renders and submits request, reporting stages to listener. A renderer that ends without an
    // outcome of its own (it died, ran past a limit, or the worker stopped it) ends the task with
    // "文件解析失败"; one that reports a failure keeps its texts ("关联打印机异常" when the spooler
    // refused its job's document). On every failure the renderer's job, if it made one, is
    // cancelled through spooler. Every failure leaves in outcome.log a line naming the document,
    // the queue and the limit, signal or reason.
    RenderOutcome run(const RenderRequest& request, RenderListener& listener,
                      Spooler& spooler) const;

    // orvo-render beside the running program, else where the installation puts it.
    static std::string DefaultExecutable();

private:
    const std::string m_executable;
    const RenderLimits m_limits;
};
