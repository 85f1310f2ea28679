// The renderer is started with posix_spawn: the agent runs many threads (MQTT, the window), and
// only an exec straight after the fork is safe in a child of such a process. Its descriptors are
// /dev/null, its own stderr pipe and the report pipe; everything else is closed in the spawn.
// The CPU budget of a page is watched here rather than by RLIMIT_CPU in the renderer: the kernel
// limit counts the whole life of the process and would have to be raised by the very process it
// limits at every page, while the worker already wakes every tenth of a second for its stop and
// can then name the limit that ended the renderer.
#include "print/RenderChild.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "print/RenderProtocol.h"
#include "printers/Spooler.h"
#include "util/UniqueFd.h"

extern char** environ;

namespace {

constexpr int kTickMs = 100;
constexpr size_t kMaxDiagnostics = 8192;

struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttributes {
    posix_spawnattr_t attributes;
    SpawnAttributes() { posix_spawnattr_init(&attributes); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
};

// A pipe whose read end (ours) never blocks and whose write end (the renderer's) does.
bool makePipe(UniqueFd& readEnd, UniqueFd& writeEnd)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    return fcntl(fds[0], F_SETFL, O_NONBLOCK) == 0;
}

std::string errnoText(const char* action, int error)
{
    return std::string(action) + ": " + std::strerror(error);
}

std::string describeStatus(int status)
{
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        return "signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
    }
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

double cpuSeconds(clockid_t clock)
{
    timespec used{};
    if (clock_gettime(clock, &used) != 0)
        return 0;
    return used.tv_sec + used.tv_nsec / 1e9;
}

// The high-water mark of the process's own resident memory, in kB; 0 once it has gone. Not the
// rusage of wait4: a spawned child starts on its parent's memory until its exec, and that peak
// (the agent's) is folded into its own.
long peakResidentKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return 0;
}

// Reads what is there; false at the end of the stream or on an error.
bool readSome(UniqueFd& fd, std::string& into)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd.get(), buffer, sizeof(buffer));
        if (n > 0) {
            into.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return true;
        fd.reset();
        return false;
    }
}

// One renderer from its start to its reaping.
class Run {
public:
    Run(const RenderLimits& limits, RenderListener& listener)
        : m_limits(limits), m_listener(listener), m_lastReport(std::chrono::steady_clock::now())
    {
    }

    bool spawn(const std::string& executable, const RenderRequest& request);
    // Follows the renderer to its end, killing it at a limit or a stop; then reaps it.
    void follow();

    const std::string& spawnError() const { return m_spawnError; }
    bool ended() const { return m_ended; }
    const RenderEvent& end() const { return m_end; }
    int jobId() const { return m_jobId; }
    const std::string& killReason() const { return m_killReason; }
    // The limit the renderer noticed itself before it ended; empty when none.
    const std::string& limit() const { return m_limit; }
    int status() const { return m_status; }
    long peakRssKb() const { return m_peakRssKb; }
    const std::string& diagnostics() const { return m_diagnostics; }

private:
    void readReport();
    void readDiagnostics();
    void handle(const RenderEvent& event);
    void checkLimits();

    const RenderLimits& m_limits;
    RenderListener& m_listener;
    pid_t m_pid = -1;
    clockid_t m_cpuClock{};
    bool m_haveCpuClock = false;
    UniqueFd m_report;
    UniqueFd m_stderr;
    RenderLineReader m_reader;
    std::string m_diagnostics;
    std::string m_spawnError;
    std::string m_killReason;
    std::string m_limit;
    bool m_ended = false;
    RenderEvent m_end;
    int m_jobId = 0;
    int m_page = -1;
    double m_pageCpuStart = 0;
    std::chrono::steady_clock::time_point m_lastReport;
    int m_status = 0;
    long m_peakRssKb = 0;
};

bool Run::spawn(const std::string& executable, const RenderRequest& request)
{
    UniqueFd reportWrite;
    UniqueFd stderrWrite;
    if (!makePipe(m_report, reportWrite) || !makePipe(m_stderr, stderrWrite)) {
        m_spawnError = errnoText("cannot make the renderer's pipes", errno);
        return false;
    }
    FileActions files;
    posix_spawn_file_actions_addopen(&files.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&files.actions, stderrWrite.get(), 2);
    posix_spawn_file_actions_adddup2(&files.actions, reportWrite.get(), kRenderReportFd);
    posix_spawn_file_actions_addclosefrom_np(&files.actions, kRenderReportFd + 1);

    // Whatever the spawning thread blocks or the agent ignores (SIGPIPE) is not the renderer's.
    SpawnAttributes attributes;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes.attributes, &none);
    posix_spawnattr_setsigdefault(&attributes.attributes, &all);
    posix_spawnattr_setflags(&attributes.attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> args = {
        executable,      "--document",      request.document,
        "--queue",       request.queue,     "--job-name",
        request.jobName, "--address-space", std::to_string(m_limits.addressSpaceBytes)};
    if (!request.cupsServer.empty()) {
        args.push_back("--server");
        args.push_back(request.cupsServer);
    }
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    const int error = posix_spawn(&m_pid, executable.c_str(), &files.actions,
                                  &attributes.attributes, argv.data(), environ);
    if (error != 0) {
        m_spawnError = errnoText(("cannot start " + executable).c_str(), error);
        m_pid = -1;
        return false;
    }
    m_haveCpuClock = clock_getcpuclockid(m_pid, &m_cpuClock) == 0;
    m_lastReport = std::chrono::steady_clock::now();
    return true;
}

void Run::follow()
{
    for (;;) {
        pollfd fds[2] = {{m_report.get(), POLLIN, 0}, {m_stderr.get(), POLLIN, 0}};
        poll(fds, 2, kTickMs);
        if (m_report)
            readReport();
        if (m_stderr)
            readDiagnostics();

        // Sampled while the renderer lives: the mark only rises, and after its last page the
        // renderer only frees.
        m_peakRssKb = std::max(m_peakRssKb, peakResidentKb(m_pid));
        int status = 0;
        pid_t reaped = waitpid(m_pid, &status, WNOHANG);
        if (reaped == 0) {
            checkLimits();
            if (m_killReason.empty())
                continue;
            kill(m_pid, SIGKILL);
            while ((reaped = waitpid(m_pid, &status, 0)) < 0 && errno == EINTR) {
            }
        }
        if (reaped == m_pid)
            m_status = status;
        break;
    }
    // The last lines and messages written before the end.
    if (m_killReason.empty() && m_report)
        readReport();
    if (m_stderr)
        readDiagnostics();
}

void Run::readReport()
{
    std::string data;
    readSome(m_report, data);
    m_reader.append(data.data(), data.size());
    std::string line;
    while (m_killReason.empty() && m_reader.next(line)) {
        RenderEvent event;
        if (!ParseRenderLine(line, event))
            m_killReason = "an unreadable report line";
        else
            handle(event);
    }
    if (m_reader.overflowed() && m_killReason.empty())
        m_killReason =
            "a report line longer than " + std::to_string(RenderLineReader::kMaxLine) + " bytes";
}

void Run::readDiagnostics()
{
    std::string data;
    readSome(m_stderr, data);
    m_diagnostics.append(data, 0,
                         kMaxDiagnostics - std::min(kMaxDiagnostics, m_diagnostics.size()));
}

void Run::handle(const RenderEvent& event)
{
    if (m_ended)
        return;  // nothing counts after the outcome
    switch (event.kind) {
        case RenderEvent::Kind::Stage:
            m_lastReport = std::chrono::steady_clock::now();
            m_listener.stage(event.text);
            break;
        case RenderEvent::Kind::Pages:
            break;
        case RenderEvent::Kind::Page:
            m_page = event.number;
            m_pageCpuStart = m_haveCpuClock ? cpuSeconds(m_cpuClock) : 0;
            break;
        case RenderEvent::Kind::Job:
            if (m_jobId == 0) {
                m_jobId = event.number;
                m_listener.jobCreated(m_jobId);
            }
            break;
        case RenderEvent::Kind::End:
            m_ended = true;
            m_end = event;
            break;
        case RenderEvent::Kind::Limit:
            if (m_limit.empty())
                m_limit = event.text;
            break;
    }
}

void Run::checkLimits()
{
    if (m_listener.stopRequested()) {
        m_killReason = "the worker's stop";
        return;
    }
    if (m_haveCpuClock && cpuSeconds(m_cpuClock) - m_pageCpuStart > m_limits.cpuSecondsPerPage) {
        m_killReason = "the CPU time limit of " + std::to_string(m_limits.cpuSecondsPerPage) +
                       " s " +
                       (m_page < 0 ? std::string("before the first page")
                                   : "on page " + std::to_string(m_page));
        return;
    }
    if (std::chrono::steady_clock::now() - m_lastReport >
        std::chrono::seconds(m_limits.silentSeconds)) {
        m_killReason = "no report for " + std::to_string(m_limits.silentSeconds) + " s";
    }
}

std::string withoutLineEnd(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// A job whose document did not arrive whole would be held by the spooler for good, and the renderer
// cannot cancel its own: once its document request is cut off, a cancel needs a new connection,
// which its socket filter refuses. So the worker cancels it, on its own connection. What that
// leaves for the log line; nothing without a job.
std::string cancelled(Spooler& spooler, const std::string& queue, int jobId)
{
    if (jobId <= 0)
        return {};
    const std::string job = "; job " + std::to_string(jobId);
    return spooler.cancelJob(queue, jobId) ? job + " cancelled" : job + " could not be cancelled";
}

}  // namespace

RenderChild::RenderChild(std::string executable, RenderLimits limits)
    : m_executable(std::move(executable)), m_limits(limits)
{
}

RenderOutcome RenderChild::run(const RenderRequest& request, RenderListener& listener,
                               Spooler& spooler) const
{
    RenderOutcome outcome;
    Run run(m_limits, listener);
    if (!run.spawn(m_executable, request)) {
        outcome.failure = run.spawnError();
    } else {
        run.follow();
        outcome.jobId = run.jobId();
        outcome.peakRssKb = run.peakRssKb();
        if (!run.killReason().empty())
            outcome.failure = run.killReason();
        else if (run.limit() == "address-space")
            outcome.failure = "the address-space limit of " +
                              std::to_string(m_limits.addressSpaceBytes >> 20) +
                              " MiB (an allocation failed)";
        else if (!run.limit().empty())
            outcome.failure = "the limit " + run.limit();
        else if (!run.ended())
            outcome.failure = describeStatus(run.status()) + " before its outcome";
    }

    const std::string where = "rendering " + request.document + " for " + request.queue;
    if (outcome.failure.empty()) {
        outcome.success = run.end().number == 1 && outcome.jobId > 0;
        outcome.stage = run.end().text;
        outcome.detail = run.end().detail;
        if (!outcome.success)
            outcome.log = where + " failed: " + withoutLineEnd(run.diagnostics()) +
                          cancelled(spooler, request.queue, outcome.jobId);
        return outcome;
    }

    // However far it got, the document was not rendered whole: its renderer is to blame, not the
    // printer.
    outcome.stage = "失败";
    outcome.detail = "文件解析失败";
    std::string line = where + " ended by " + outcome.failure;
    line += cancelled(spooler, request.queue, outcome.jobId);
    if (!run.diagnostics().empty())
        line += "; its messages: " + run.diagnostics();
    outcome.log = line;
    return outcome;
}

std::string RenderChild::DefaultExecutable()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return "orvo-render";
    const std::filesystem::path beside = self.parent_path() / "orvo-render";
    if (access(beside.c_str(), X_OK) == 0)
        return beside;
    // Installed: the renderer lives in the private program folder, wherever the prefix is.
    return (self.parent_path() / ORVO_RENDER_FROM_BIN).lexically_normal();
}
