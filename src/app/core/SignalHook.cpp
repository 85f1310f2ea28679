/*
 * All hooks share one process-wide pipe and set of flags. The constructor claims them through
 * g_hooked and installs handlers, keeping the ones they replace, and the destructor puts those
 * back and closes the pipe.
 */
#include "app/core/SignalHook.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>

namespace {

// Shared with the signal handler, which may touch nothing else.
int g_pipe[2] = {-1, -1};
// Set by the first signal and never cleared afterwards, so every later signal takes the default
// path.
volatile sig_atomic_t g_pending = 0;
std::atomic<bool> g_hooked{false};

extern "C" void onSignal(int signalNumber)
{
    // The write below may change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    if (g_pending) {
        // The signal is blocked while its handler runs, so the re-raised signal takes its default
        // action once the handler returns.
        signal(signalNumber, SIG_DFL);
        raise(signalNumber);
    }
    g_pending = 1;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe drops the byte; the ones already in it will end the loop all the same.
    [[maybe_unused]] const ssize_t written = write(g_pipe[1], &byte, 1);
    errno = savedErrno;
}

}  // namespace

SignalHook::SignalHook(const QList<int>& signalNumbers, QObject* parent)
    : QObject(parent), m_signals(signalNumbers)
{
    // exchange returns the previous value, so a second hook stays inactive, with no notifier, and
    // its destructor does nothing.
    if (g_hooked.exchange(true))
        return;
    // Non-blocking, so the handler's write cannot stall on a full pipe, and the read loop ends
    // once the pipe is empty.
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_hooked = false;
        return;
    }
    g_pending = 0;
    m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &SignalHook::onReadable);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    m_active = true;
    for (int number : m_signals) {
        struct sigaction previous = {};
        // A handler that could not be installed is recorded as SIG_DFL, so the destructor restores
        // the default action.
        if (sigaction(number, &action, &previous) != 0) {
            m_active = false;
            previous.sa_handler = SIG_DFL;
        }
        m_previous.append(previous);
    }
}

SignalHook::~SignalHook()
{
    // Only the hook that built the pipe undoes it.
    if (m_notifier == nullptr)
        return;
    for (qsizetype i = 0; i < m_signals.size(); ++i)
        sigaction(m_signals[i], &m_previous[i], nullptr);
    m_notifier.reset();
    close(g_pipe[0]);
    close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
    g_hooked = false;
}

void SignalHook::onReadable()
{
    unsigned char byte = 0;
    // Drains every byte waiting in the pipe; on the empty non-blocking pipe, read returns -1 and
    // the loop ends.
    while (read(g_pipe[0], &byte, 1) == 1) {
        emit received(byte);
    }
}
