/*
 * Opens the bridge's connection to the broker and moves bytes over it without blocking. resolve
 * runs the lookup on a detached thread that shares a Lookup with it, and waits in poll on that
 * Lookup's eventfd beside the wake descriptor. connectTo then tries each address with a
 * non-blocking connect. Open keeps the socket and, when given a TlsClient, runs handshake, which
 * repeats Handshake, TakeOutput, SendSome and poll until the session is up. After that, Receive
 * and Send pass bytes through the TlsClient when there is one, while m_wire holds what the socket
 * has not taken yet.
 */
#include "session/BrokerLink.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

namespace {

// The short text of a handshake that outlived the silence limit; its detail comes from
// SilenceText.
constexpr char kTlsTimeoutText[] = "TLS握手超时";

// One name lookup, shared between the resolver's thread and the relay that waits for it.
struct Lookup {
    // Whichever owner lets go last frees the addresses: the relay, or a resolver thread that
    // finished after the relay gave up.
    ~Lookup()
    {
        if (addrinfo* found = result.load())
            freeaddrinfo(found);
    }
    UniqueFd doneFd;
    std::atomic<addrinfo*> result{nullptr};  // stored by the resolver before doneFd fires
};

// The broker's addresses, or null when the lookup failed or the wake descriptor fired first.
// getaddrinfo cannot be interrupted and may take its whole time-out: it runs on a thread of its
// own that the relay leaves behind on a close, so a stop never waits for it.
std::shared_ptr<Lookup> resolve(const Resolver& resolver, const std::string& host, int port,
                                int wakeFd, const std::atomic<bool>& closeRequested)
{
    // Shared ownership lets the detached thread store into the Lookup even after resolve has
    // returned null and dropped its own reference.
    auto lookup = std::make_shared<Lookup>();
    lookup->doneFd.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!lookup->doneFd)
        return nullptr;
    // The lambda copies the resolver, the host and the port text, so the thread holds nothing of
    // the caller.
    std::thread([resolver, lookup, host, service = std::to_string(port)] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (resolver(host.c_str(), service.c_str(), &hints, &found) == 0)
            lookup->result = found;
        // Adding 1 to the eventfd counter makes doneFd readable, which ends the wait below.
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(lookup->doneFd.get(), &one, sizeof one);
    }).detach();
    pollfd fds[2] = {{lookup->doneFd.get(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    // A wake on wakeFd is only drained here; the loop ends once the lookup is done or a close is
    // requested.
    while (!closeRequested && !(fds[0].revents & POLLIN)) {
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            return nullptr;
        if (fds[1].revents & POLLIN) {
            // Woken for an AUTH packet to send: the relay loop finds it in the queue later.
            uint64_t count = 0;
            [[maybe_unused]] ssize_t n = ::read(wakeFd, &count, sizeof count);
        }
    }
    // A failed lookup leaves result null, which is reported as failure just like a close.
    if (closeRequested || !lookup->result.load())
        return nullptr;
    return lookup;
}

// Connects to host:port, giving up when the wake descriptor fires first. -1 on failure.
int connectTo(const Resolver& resolver, const std::string& host, int port, int wakeFd,
              const std::atomic<bool>& closeRequested)
{
    const std::shared_ptr<Lookup> lookup = resolve(resolver, host, port, wakeFd, closeRequested);
    if (!lookup)
        return -1;
    // Addresses are tried in the order the lookup gave them; a failed socket or connect moves on
    // to the next one.
    for (addrinfo* a = lookup->result.load(); a && !closeRequested; a = a->ai_next) {
        UniqueFd fd(
            socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
        if (!fd)
            continue;
        // A non-blocking connect usually answers EINPROGRESS; writability then marks completion,
        // and SO_ERROR says whether it succeeded.
        if (connect(fd.get(), a->ai_addr, a->ai_addrlen) != 0) {
            if (errno != EINPROGRESS)
                continue;
            pollfd fds[2] = {{fd.get(), POLLOUT, 0}, {wakeFd, POLLIN, 0}};
            while (poll(fds, 2, -1) < 0 && errno == EINTR) {
            }
            int error = 0;
            socklen_t length = sizeof error;
            // When only wakeFd fired, fds[0] has none of these bits set, so this address is given
            // up.
            if (!(fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) ||
                getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
                continue;
        }
        SetNoDelay(fd.get());
        // release hands the descriptor to the caller; UniqueFd closes the socket of each failed
        // address as its iteration ends.
        return fd.release();
    }
    return -1;
}

}  // namespace

void SetNoDelay(int fd)
{
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Erases whatever each send took, so for example 10 pending bytes of which the socket takes 6
// leave 4 bytes and return true on EAGAIN. MSG_NOSIGNAL turns a closed peer into an error result
// instead of a SIGPIPE.
bool SendSome(int fd, std::string& pending)
{
    while (!pending.empty()) {
        const ssize_t n = send(fd, pending.data(), pending.size(), MSG_NOSIGNAL);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        pending.erase(0, static_cast<size_t>(n));
    }
    return true;
}

int ReceiveSome(int fd, std::string& buffer)
{
    // At most 16384 bytes per call; any further bytes wait for the next call.
    char chunk[16384];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n > 0) {
        buffer.append(chunk, static_cast<size_t>(n));
        return 1;
    }
    if (n == 0)
        return 0;
    return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 1 : -1;
}

std::string SilenceText(std::chrono::milliseconds limit)
{
    // Whole seconds are written in seconds: 90000 gives "90 s", and 1500 gives "1500 ms".
    const long long ms = limit.count();
    return "no word from the broker for " +
           (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
}

int BrokerLink::Open(const Resolver& resolver, const std::string& host, int port,
                     std::unique_ptr<TlsClient> tls, int wakeFd,
                     const std::atomic<bool>& closeRequested,
                     std::chrono::milliseconds silenceLimit, TlsFailure& failure)
{
    m_fd.reset(connectTo(resolver, host, port, wakeFd, closeRequested));
    if (!m_fd)
        return closeRequested ? 0 : -1;
    m_tls = std::move(tls);
    return m_tls ? handshake(wakeFd, closeRequested, silenceLimit, failure) : 1;
}

int BrokerLink::Receive(std::string& plain)
{
    if (!m_tls)
        return ReceiveSome(m_fd.get(), plain);
    std::string records;
    const int state = ReceiveSome(m_fd.get(), records);
    if (state < 0)
        return -1;
    m_tls->Received(records);
    const int read = m_tls->Read(plain);
    m_wire += m_tls->TakeOutput();  // what TLS answers by itself, such as a key update
    // A Read result of 0 is passed on as end of stream; otherwise the socket's state is returned.
    // So data decrypted from the last records before EOF comes back with 0.
    return read < 0 ? -1 : read == 0 ? 0 : state;
}

bool BrokerLink::Send(std::string& packets)
{
    if (m_tls) {
        if (!m_tls->Write(packets))
            return false;
        m_wire += m_tls->TakeOutput();
    } else if (m_wire.empty()) {
        // With nothing queued, swapping avoids copying the packets.
        m_wire.swap(packets);
    } else {
        m_wire += packets;
    }
    packets.clear();
    return SendSome(m_fd.get(), m_wire);
}

const TlsFailure* BrokerLink::Failure() const
{
    // A TlsClient whose failure text is empty counts as having no TLS failure.
    return m_tls && !m_tls->Failure().text.empty() ? &m_tls->Failure() : nullptr;
}

void BrokerLink::Finish()
{
    // Nothing is sent while earlier bytes are still queued, because m_wire is replaced by the
    // shutdown records. A single SendSome is made, and its result is ignored.
    if (!m_tls || !m_wire.empty())
        return;
    m_tls->Shutdown();
    m_wire = m_tls->TakeOutput();
    SendSome(m_fd.get(), m_wire);
}

int BrokerLink::handshake(int wakeFd, const std::atomic<bool>& closeRequested,
                          std::chrono::milliseconds silenceLimit, TlsFailure& failure)
{
    // The time of the broker's last records; silence is measured from it, starting when Open
    // begins.
    auto spoke = std::chrono::steady_clock::now();
    for (;;) {
        const int step = m_tls->Handshake();
        m_wire += m_tls->TakeOutput();
        if (step < 0) {
            failure = m_tls->Failure();
            return -1;
        }
        if (!SendSome(m_fd.get(), m_wire)) {
            failure = {kTlsHandshakeFailedText,
                       std::string("TLS handshake: sending: ") + std::strerror(errno)};
            return -1;
        }
        if (step == 1)
            return 1;  // anything left to send goes out with the relay's first packets
        int timeoutMs = -1;
        if (silenceLimit.count() > 0) {
            const auto silent = std::chrono::steady_clock::now() - spoke;
            if (silent >= silenceLimit) {
                failure = {kTlsTimeoutText, "TLS handshake: " + SilenceText(silenceLimit)};
                return -1;
            }
            // The remaining time is rounded up: with a 90000 ms limit and 89999.4 ms of silence,
            // poll waits 1 ms rather than 0.
            timeoutMs = static_cast<int>(
                std::chrono::ceil<std::chrono::milliseconds>(silenceLimit - silent).count());
        }
        // POLLOUT is asked for only while records wait, so an idle writable socket does not wake
        // the loop.
        pollfd fds[2] = {{m_fd.get(), short(POLLIN | (m_wire.empty() ? 0 : POLLOUT)), 0},
                         {wakeFd, POLLIN, 0}};
        if (poll(fds, 2, timeoutMs) < 0 && errno != EINTR) {
            failure = {kTlsHandshakeFailedText,
                       std::string("TLS handshake: waiting: ") + std::strerror(errno)};
            return -1;
        }
        if (closeRequested)
            return 0;
        if (fds[1].revents & POLLIN) {
            // Woken for a packet to send: the relay finds it in the queue once the tunnel is up.
            uint64_t count = 0;
            [[maybe_unused]] ssize_t n = ::read(wakeFd, &count, sizeof count);
        }
        // After a timeout or a bare wake the loop starts again, where the silence check can end
        // it.
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        std::string records;
        const int state = ReceiveSome(m_fd.get(), records);
        if (state <= 0) {
            failure = {kTlsHandshakeFailedText,
                       state == 0 ? std::string("TLS handshake: the broker closed the connection")
                                  : std::string("TLS handshake: ") + std::strerror(errno)};
            return -1;
        }
        // An empty read, meaning the socket would block, does not reset the silence timer.
        if (!records.empty())
            spoke = std::chrono::steady_clock::now();
        m_tls->Received(records);
    }
}
