// The renderer is started with fork and exec rather than posix_spawn so that its limits and its
// socket filter are in place before its program is loaded: not one of its instructions runs
// without them. The agent runs many threads (MQTT, the window), so between the fork and the exec
// the child makes system calls only. Its descriptors are /dev/null, its own stderr pipe, the
// report pipe and the output pipe; everything else is closed before the exec.
// The CPU budget of a page is watched here rather than by RLIMIT_CPU in the renderer: the kernel
// limit counts the whole life of the process and would have to be raised by the very process it
// limits at every page, while the worker already wakes every tenth of a second for its stop and
// can then name the limit that ended the renderer.
#include "print/RenderChild.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "print/RenderSandbox.h"
#include "render/protocol/RenderProtocol.h"
#include "util/UniqueFd.h"

extern char** environ;

namespace {

constexpr int kTickMs = 100;
constexpr size_t kMaxDiagnostics = 8192;
// The output pipe holds a few bands of a page, so the renderer rarely waits for the worker to
// pass on what it wrote; the worker reads it in pieces of this size, and only so much a turn
// before it looks at the limits again.
constexpr int kOutputPipeBytes = 1 << 20;
constexpr size_t kOutputChunk = 256 * 1024;
constexpr size_t kOutputPerTurn = 4 << 20;
// Descriptors the renderer gets; what the child copies there is first moved above them, so that
// no copy overwrites a descriptor still to be copied.
constexpr int kFirstFreeFd = kRenderOutputFd + 1;

// A pipe whose read end (ours) never blocks and whose write end (the renderer's) does.
bool makePipe(UniqueFd& readEnd, UniqueFd& writeEnd)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    readEnd.reset(fds[0]);
    writeEnd.reset(fcntl(fds[1], F_DUPFD_CLOEXEC, kFirstFreeFd));
    close(fds[1]);
    return writeEnd && fcntl(fds[0], F_SETFL, O_NONBLOCK) == 0;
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
// rusage of wait4: a forked child starts on its parent's memory until its exec, and that peak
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

std::string withoutLineEnd(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// What the child between fork and exec works with, made beforehand.
struct ChildSetup {
    const char* path;
    char* const* argv;
    int devNull;
    int stderrWrite;
    int reportWrite;
    int outputWrite;
    size_t addressSpaceBytes;
    pid_t parent;
    sigset_t noSignals;
};

// In the child: says why it cannot go on, on whatever its stderr is by then, and ends.
[[noreturn]] void childFailed(const char* step, int error)
{
    char text[160];
    size_t length = 0;
    auto put = [&](const char* part) {
        while (*part && length < sizeof(text) - 1)
            text[length++] = *part++;
    };
    put("orvo-render: ");
    put(step);
    put(" (errno ");
    char digits[12];
    int count = 0;
    for (unsigned value = static_cast<unsigned>(error); count == 0 || value > 0; value /= 10)
        digits[count++] = static_cast<char>('0' + value % 10);
    while (count > 0 && length < sizeof(text) - 1)
        text[length++] = digits[--count];
    put(")\n");
    const ssize_t ignored = write(STDERR_FILENO, text, length);
    (void)ignored;
    _exit(127);
}

// In the child, between fork and exec: system calls only.
[[noreturn]] void execRenderer(const ChildSetup& setup)
{
    // Whatever the agent handles or ignores (SIGPIPE) is not the renderer's.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int number = 1; number < NSIG; ++number)
        sigaction(number, &byDefault, nullptr);
    if (dup2(setup.devNull, STDIN_FILENO) < 0 || dup2(setup.devNull, STDOUT_FILENO) < 0 ||
        dup2(setup.stderrWrite, STDERR_FILENO) < 0 ||
        dup2(setup.reportWrite, kRenderReportFd) < 0 ||
        dup2(setup.outputWrite, kRenderOutputFd) < 0)
        childFailed("cannot set up its descriptors", errno);
    close_range(kFirstFreeFd, UINT_MAX, 0);
    const char* step = "cannot install the socket filter";
    int error = LimitRenderProcess(setup.addressSpaceBytes, setup.parent, step);
    if (error == 0)
        error = RefuseSockets();
    if (error != 0)
        childFailed(step, error);
    sigprocmask(SIG_SETMASK, &setup.noSignals, nullptr);
    execve(setup.path, setup.argv, environ);
    childFailed("cannot start the renderer", errno);
}

// One renderer from its start to its reaping.
class Run {
public:
    Run(const RenderLimits& limits, const Clock& clock, ConvertListener& listener)
        : m_limits(limits), m_clock(clock), m_listener(listener), m_lastReport(clock.Now())
    {
    }

    bool spawn(const std::string& executable, const std::vector<std::string>& args);
    // Follows the renderer to its end, killing it at a limit, a stop or a refusal; then reaps it.
    void follow();
    ConvertOutcome outcome() const;

private:
    void readReport();
    // Passes on what the output pipe holds, up to limit bytes; true when it held more.
    bool readOutput(size_t limit);
    void readDiagnostics();
    void handle(const RenderEvent& event);
    void checkLimits();
    // Kills the renderer for reason at the next look, unless it has one already.
    void end(std::string reason)
    {
        if (m_killReason.empty())
            m_killReason = std::move(reason);
    }
    void noteActivity() { m_lastReport = m_clock.Now(); }

    const RenderLimits& m_limits;
    const Clock& m_clock;
    ConvertListener& m_listener;
    pid_t m_pid = -1;
    UniqueFd m_exited;  // readable once the renderer has ended (a pidfd), where the kernel has one
    clockid_t m_cpuClock{};
    bool m_haveCpuClock = false;
    UniqueFd m_report;
    UniqueFd m_output;
    UniqueFd m_stderr;
    RenderLineReader m_reader;
    std::vector<char> m_chunk;
    std::string m_diagnostics;
    std::string m_spawnError;
    std::string m_killReason;
    std::string m_limit;
    bool m_ended = false;
    ConvertEnd m_end = ConvertEnd::Failed;
    int m_pageCount = 0;   // as reported; 0 before
    bool m_taken = false;  // the listener took the page count: the output is read from then on
    bool m_outputEnded = false;
    int m_page = -1;
    double m_pageCpuStart = 0;
    int64_t m_lastReport;  // on m_clock
    int m_status = 0;
    long m_peakRssKb = 0;
};

bool Run::spawn(const std::string& executable, const std::vector<std::string>& args)
{
    UniqueFd reportWrite;
    UniqueFd outputWrite;
    UniqueFd stderrWrite;
    UniqueFd opened(open("/dev/null", O_RDWR | O_CLOEXEC));
    UniqueFd devNull(opened ? fcntl(opened.get(), F_DUPFD_CLOEXEC, kFirstFreeFd) : -1);
    if (!makePipe(m_report, reportWrite) || !makePipe(m_output, outputWrite) ||
        !makePipe(m_stderr, stderrWrite) || !devNull) {
        m_spawnError = errnoText("cannot make the renderer's pipes", errno);
        return false;
    }
    // Larger is only fewer turns; the user's pipe allowance may refuse it.
    fcntl(outputWrite.get(), F_SETPIPE_SZ, kOutputPipeBytes);

    std::vector<std::string> words = args;
    words.insert(words.begin(), executable);
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    ChildSetup setup{.path = executable.c_str(),
                     .argv = argv.data(),
                     .devNull = devNull.get(),
                     .stderrWrite = stderrWrite.get(),
                     .reportWrite = reportWrite.get(),
                     .outputWrite = outputWrite.get(),
                     .addressSpaceBytes = m_limits.addressSpaceBytes,
                     .parent = getpid(),
                     .noSignals = {}};
    sigemptyset(&setup.noSignals);

    // No handler of the agent's may run in the child before it has set them all to default.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    m_pid = fork();
    if (m_pid == 0)
        execRenderer(setup);
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (m_pid < 0) {
        m_spawnError = errnoText(("cannot start " + executable).c_str(), error);
        return false;
    }
    m_exited.reset(static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0)));
    m_haveCpuClock = clock_getcpuclockid(m_pid, &m_cpuClock) == 0;
    m_chunk.resize(kOutputChunk);
    noteActivity();
    return true;
}

void Run::follow()
{
    for (;;) {
        pollfd fds[4];
        nfds_t count = 0;
        for (const UniqueFd* fd : {&m_report, &m_stderr, &m_exited}) {
            if (*fd)
                fds[count++] = {fd->get(), POLLIN, 0};
        }
        if (m_output && m_taken)
            fds[count++] = {m_output.get(), POLLIN, 0};
        poll(fds, count, kTickMs);
        if (m_report)
            readReport();
        if (m_output && m_taken && m_killReason.empty())
            readOutput(kOutputPerTurn);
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
    // What it reported and wrote before its end. Its pipes' write ends are closed now, so the
    // output ends where the renderer stopped writing.
    if (m_killReason.empty() && m_report)
        readReport();
    while (m_killReason.empty() && m_taken && m_output && readOutput(kOutputPerTurn)) {
    }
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
            end("an unreadable report line");
        else
            handle(event);
    }
    if (m_reader.overflowed())
        end("a report line longer than " + std::to_string(RenderLineReader::kMaxLine) + " bytes");
}

bool Run::readOutput(size_t limit)
{
    size_t passed = 0;
    while (passed < limit) {
        const ssize_t n = read(m_output.get(), m_chunk.data(), m_chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return false;
        if (n <= 0) {
            m_outputEnded = n == 0;
            m_output.reset();
            return false;
        }
        noteActivity();
        if (!m_listener.writeDocument(m_chunk.data(), static_cast<size_t>(n))) {
            end("the worker's refusal of its output");
            return false;
        }
        passed += static_cast<size_t>(n);
    }
    return true;
}

void Run::readDiagnostics()
{
    // Past the cap the rest is read and dropped, so that a chatty renderer never blocks on it.
    std::string data;
    readSome(m_stderr, data);
    m_diagnostics.append(data, 0,
                         kMaxDiagnostics - std::min(kMaxDiagnostics, m_diagnostics.size()));
}

void Run::handle(const RenderEvent& event)
{
    if (m_ended)
        return;  // nothing counts after the end
    noteActivity();
    switch (event.kind) {
        case RenderEvent::Kind::Pages:
            if (m_pageCount > 0) {
                end("a second page count");
                return;
            }
            m_pageCount = event.number;
            if (!m_listener.pageCount(m_pageCount)) {
                end("the worker's refusal of its pages");
                return;
            }
            m_taken = true;
            break;
        case RenderEvent::Kind::Page:
            if (event.number >= m_pageCount) {
                end("a page beyond its document's");
                return;
            }
            m_page = event.number;
            m_pageCpuStart = m_haveCpuClock ? cpuSeconds(m_cpuClock) : 0;
            m_listener.pageStarted(m_page);
            break;
        case RenderEvent::Kind::End:
            m_ended = true;
            m_end = event.end;
            break;
        case RenderEvent::Kind::Limit:
            if (m_limit.empty())
                m_limit = event.limit;
            break;
    }
}

void Run::checkLimits()
{
    if (m_listener.stopRequested()) {
        end("the worker's stop");
        return;
    }
    if (m_haveCpuClock && cpuSeconds(m_cpuClock) - m_pageCpuStart > m_limits.cpuSecondsPerPage) {
        end("the CPU time limit of " + std::to_string(m_limits.cpuSecondsPerPage) + " s " +
            (m_page < 0 ? std::string("before the first page")
                        : "on page " + std::to_string(m_page)));
        return;
    }
    if (m_clock.Now() - m_lastReport > m_limits.silentSeconds)
        end("no report for " + std::to_string(m_limits.silentSeconds) + " s");
}

ConvertOutcome Run::outcome() const
{
    ConvertOutcome outcome;
    outcome.peakRssKb = m_peakRssKb;
    outcome.messages = withoutLineEnd(m_diagnostics);
    if (!m_spawnError.empty())
        outcome.failure = m_spawnError;
    else if (!m_killReason.empty())
        outcome.failure = m_killReason;
    else if (m_limit == "address-space")
        outcome.failure = "the address-space limit of " +
                          std::to_string(m_limits.addressSpaceBytes >> 20) +
                          " MiB (an allocation failed)";
    else if (!m_limit.empty())
        outcome.failure = "the limit " + m_limit;
    else if (!m_ended)
        outcome.failure = describeStatus(m_status) + " before its end";
    else if (m_end == ConvertEnd::Done && !m_taken)
        outcome.failure = "an end before its page count";
    else if (m_end == ConvertEnd::Done && !m_outputEnded)
        outcome.failure = "an end with its output still open";
    else
        outcome.end = m_end;
    return outcome;
}

}  // namespace

RenderChild::RenderChild(std::string executable, RenderLimits limits, const Clock& clock)
    : m_executable(std::move(executable)), m_limits(limits), m_clock(clock)
{
}

ConvertOutcome RenderChild::convert(const std::string& document, const PrintPlan& plan,
                                    ConvertListener& listener) const
{
    Run run(m_limits, m_clock, listener);
    if (run.spawn(m_executable, RenderArguments(document, plan)))
        run.follow();
    return run.outcome();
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
