#include "cloud/AuthBridge.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "cloud/MqttWire.h"
#include "util/UniqueFd.h"

namespace {

constexpr uint8_t kAuthPacket = 0xF0;
constexpr uint8_t kConnackType = 0x20;
constexpr int kContinueAuthentication = 24;
// No packet of the agent's protocol comes near AuthBridge::kMaxPacketBytes; the broker's declared
// length is not trusted.
constexpr size_t kMaxPacketBytes = AuthBridge::kMaxPacketBytes;
// A side whose bytes wait for the other side beyond this is not read until they went out.
constexpr size_t kMaxPendingBytes = 2 * kMaxPacketBytes;

void setNoDelay(int fd)
{
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// The socket inode of the TCP connection from `peer` to `local`, as /proc/net/tcp lists the
// connecting side; 0 when it is not there (it belongs to another network namespace or is gone).
unsigned long connectingSocketInode(const sockaddr_in& peer, const sockaddr_in& local)
{
    char wantLocal[32];
    char wantRemote[32];
    // The kernel prints the address word as it lies in memory and the port in host order.
    std::snprintf(wantLocal, sizeof wantLocal, "%08X:%04X", peer.sin_addr.s_addr,
                  ntohs(peer.sin_port));
    std::snprintf(wantRemote, sizeof wantRemote, "%08X:%04X", local.sin_addr.s_addr,
                  ntohs(local.sin_port));
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // column heads
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, localAddress, remoteAddress, state, queues, timer, retransmits, uid,
            timeout;
        unsigned long inode = 0;
        fields >> slot >> localAddress >> remoteAddress >> state >> queues >> timer >>
            retransmits >> uid >> timeout >> inode;
        if (fields && localAddress == wantLocal && remoteAddress == wantRemote)
            return inode;
    }
    return 0;
}

bool ownsSocketInode(unsigned long inode)
{
    const std::string want = "socket:[" + std::to_string(inode) + "]";
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("/proc/self/fd"), closedir);
    if (!dir)
        return false;
    while (dirent* entry = readdir(dir.get())) {
        if (entry->d_name[0] == '.')
            continue;
        char target[64];
        const ssize_t n = readlinkat(dirfd(dir.get()), entry->d_name, target, sizeof target - 1);
        if (n > 0 && std::string_view(target, static_cast<size_t>(n)) == want)
            return true;
    }
    return false;
}

// Only Paho, inside this process, may speak through the bridge: the broker trusts whatever
// arrives on the bridge's connection as coming from this agent.
bool isOwnConnection(const sockaddr_in& peer, const sockaddr_in& local)
{
    const unsigned long inode = connectingSocketInode(peer, local);
    return inode != 0 && ownsSocketInode(inode);
}

}  // namespace

// The sockets and queues of one relayed connection. toBroker and over are shared with Auth()
// and Close() on other threads; everything else belongs to the relay thread.
struct AuthBridge::Relay {
    UniqueFd listenFd;
    UniqueFd wakeFd;
    sockaddr_in local{};
    std::atomic<bool> closeRequested{false};

    std::mutex mutex;
    std::string toBroker;  // whole packets only, so an AUTH packet always lands on a boundary
    bool over = false;

    void wake() const
    {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd.get(), &one, sizeof one);
    }
};

AuthBridge::AuthBridge(std::string brokerHost, int brokerPort, Resolver resolver)
    : m_brokerHost(std::move(brokerHost)), m_brokerPort(brokerPort), m_resolver(std::move(resolver))
{
}

AuthBridge::~AuthBridge()
{
    Close();
    if (m_thread.joinable())
        m_thread.join();
}

int AuthBridge::Start()
{
    if (m_relay)
        return 0;
    auto relay = std::make_unique<Relay>();
    relay->listenFd.reset(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    relay->wakeFd.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!relay->listenFd || !relay->wakeFd)
        return 0;
    relay->local.sin_family = AF_INET;
    relay->local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    relay->local.sin_port = 0;
    socklen_t length = sizeof relay->local;
    if (bind(relay->listenFd.get(), reinterpret_cast<sockaddr*>(&relay->local), length) != 0 ||
        listen(relay->listenFd.get(), 4) != 0 ||
        getsockname(relay->listenFd.get(), reinterpret_cast<sockaddr*>(&relay->local), &length) !=
            0)
        return 0;
    m_port = ntohs(relay->local.sin_port);
    m_relay = std::move(relay);
    m_thread = std::thread(&AuthBridge::run, this);
    return 1;
}

void AuthBridge::setEndReason(const std::string& reason)
{
    std::lock_guard lock(m_callbackMutex);
    m_endReason = reason;
}

std::string AuthBridge::EndReason() const
{
    std::lock_guard lock(m_callbackMutex);
    return m_endReason;
}

std::string AuthBridge::ServerUri() const
{
    return "tcp://127.0.0.1:" + std::to_string(m_port);
}

int AuthBridge::SetAuthCallback(void* context, AuthCallback callback)
{
    std::lock_guard lock(m_callbackMutex);
    m_context = context;
    m_callback = callback;
    return 0;
}

int AuthBridge::Auth(const MQTTProperties& properties)
{
    if (!m_relay)
        return -1;
    const std::string packet = mqttwire::EncodeAuth(kContinueAuthentication, properties);
    {
        std::lock_guard lock(m_relay->mutex);
        if (m_relay->over)
            return -1;
        m_relay->toBroker += packet;
    }
    m_relay->wake();
    return 0;
}

void AuthBridge::Close()
{
    if (!m_relay)
        return;
    m_relay->closeRequested = true;
    m_relay->wake();
}

namespace {

// One name lookup, shared between the resolver's thread and the relay that waits for it.
struct Lookup {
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
    auto lookup = std::make_shared<Lookup>();
    lookup->doneFd.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!lookup->doneFd)
        return nullptr;
    std::thread([resolver, lookup, host, service = std::to_string(port)] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (resolver(host.c_str(), service.c_str(), &hints, &found) == 0)
            lookup->result = found;
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(lookup->doneFd.get(), &one, sizeof one);
    }).detach();
    pollfd fds[2] = {{lookup->doneFd.get(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    while (!closeRequested && !(fds[0].revents & POLLIN)) {
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            return nullptr;
        if (fds[1].revents & POLLIN) {
            // Woken for an AUTH packet to send: the relay loop finds it in the queue later.
            uint64_t count = 0;
            [[maybe_unused]] ssize_t n = ::read(wakeFd, &count, sizeof count);
        }
    }
    if (closeRequested || !lookup->result.load())
        return nullptr;
    return lookup;
}

// Connects to host:port, giving up when the wake descriptor fires first. -1 on failure.
int connectBroker(const Resolver& resolver, const std::string& host, int port, int wakeFd,
                  const std::atomic<bool>& closeRequested)
{
    const std::shared_ptr<Lookup> lookup = resolve(resolver, host, port, wakeFd, closeRequested);
    if (!lookup)
        return -1;
    for (addrinfo* a = lookup->result.load(); a && !closeRequested; a = a->ai_next) {
        UniqueFd fd(
            socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
        if (!fd)
            continue;
        if (connect(fd.get(), a->ai_addr, a->ai_addrlen) != 0) {
            if (errno != EINPROGRESS)
                continue;
            pollfd fds[2] = {{fd.get(), POLLOUT, 0}, {wakeFd, POLLIN, 0}};
            while (poll(fds, 2, -1) < 0 && errno == EINTR) {
            }
            int error = 0;
            socklen_t length = sizeof error;
            if (!(fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) ||
                getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
                continue;
        }
        setNoDelay(fd.get());
        return fd.release();
    }
    return -1;
}

// Sends what the socket takes now. false on a broken connection.
bool flush(int fd, std::string& pending)
{
    while (!pending.empty()) {
        const ssize_t n = send(fd, pending.data(), pending.size(), MSG_NOSIGNAL);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        pending.erase(0, static_cast<size_t>(n));
    }
    return true;
}

// Reads what is there into buffer. 1 data or nothing yet, 0 end of stream, -1 error.
int receive(int fd, std::string& buffer)
{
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

}  // namespace

void AuthBridge::run()
{
    Relay& relay = *m_relay;
    UniqueFd client;
    while (!relay.closeRequested && !client) {
        pollfd fds[2] = {{relay.listenFd.get(), POLLIN, 0}, {relay.wakeFd.get(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        UniqueFd accepted(accept4(relay.listenFd.get(), reinterpret_cast<sockaddr*>(&peer), &length,
                                  SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!accepted)
            continue;
        if (!isOwnConnection(peer, relay.local)) {
            ++m_refusedPeers;
            continue;
        }
        client = std::move(accepted);
    }
    relay.listenFd.reset();  // one connection per attempt

    UniqueFd broker;
    if (client && !relay.closeRequested)
        broker.reset(connectBroker(m_resolver, m_brokerHost, m_brokerPort, relay.wakeFd.get(),
                                   relay.closeRequested));
    if (client)
        setNoDelay(client.get());

    // Packets are relayed whole, so one is buffered until its last byte: its declared length is
    // checked as soon as its header is in.
    const auto oversized = [this](const std::string& buffer, const char* side) {
        if (mqttwire::DeclaredPacketLength(buffer) <= long(kMaxPacketBytes))
            return false;
        setEndReason(std::string("packet from the ") + side + " larger than 1 MiB");
        return true;
    };
    std::string fromClient, fromBroker, toClient;
    bool clientEnded = false;
    bool brokerEnded = false;
    bool connackSeen = false;
    auto brokerSpoke = std::chrono::steady_clock::now();
    while (client && broker && !relay.closeRequested) {
        size_t brokerPendingBytes = 0;
        {
            std::lock_guard lock(relay.mutex);
            brokerPendingBytes = relay.toBroker.size();
        }
        const bool brokerPending = brokerPendingBytes != 0;
        // Finish only once the last words of the side that left reached the other side.
        if ((clientEnded && !brokerPending) || (brokerEnded && toClient.empty()))
            break;
        // A side is read only while what it sent before has room: a peer that sends faster
        // than the other side takes cannot make the bridge's memory grow.
        const bool readClient = fromClient.size() + brokerPendingBytes < kMaxPendingBytes;
        const bool readBroker = fromBroker.size() + toClient.size() < kMaxPendingBytes;
        // A side that ended is left out of the poll: it would report its hang-up for ever.
        pollfd fds[3] = {{clientEnded ? -1 : client.get(),
                          short((readClient ? POLLIN : 0) | (toClient.empty() ? 0 : POLLOUT)), 0},
                         {brokerEnded ? -1 : broker.get(),
                          short((readBroker ? POLLIN : 0) | (brokerPending ? POLLOUT : 0)), 0},
                         {relay.wakeFd.get(), POLLIN, 0}};
        int timeoutMs = -1;
        if (connackSeen && m_silenceLimit.count() > 0) {
            const auto silent = std::chrono::steady_clock::now() - brokerSpoke;
            if (silent >= m_silenceLimit) {
                const long long ms = m_silenceLimit.count();
                setEndReason("no word from the broker for " +
                             (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s"
                                             : std::to_string(ms) + " ms"));
                break;
            }
            timeoutMs = static_cast<int>(
                std::chrono::ceil<std::chrono::milliseconds>(m_silenceLimit - silent).count());
        }
        if (poll(fds, 3, timeoutMs) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[2].revents) {
            uint64_t count = 0;
            [[maybe_unused]] ssize_t n = ::read(relay.wakeFd.get(), &count, sizeof count);
        }
        if ((fds[0].revents & POLLERR) || (fds[1].revents & POLLERR))
            break;

        if (readClient && (fds[0].revents & (POLLIN | POLLHUP))) {
            const int state = receive(client.get(), fromClient);
            if (state < 0)
                break;
            clientEnded = state == 0;
            long length = 0;
            if (oversized(fromClient, "client"))
                break;
            std::lock_guard lock(relay.mutex);
            while ((length = mqttwire::PacketLength(fromClient)) > 0) {
                relay.toBroker.append(fromClient, 0, static_cast<size_t>(length));
                fromClient.erase(0, static_cast<size_t>(length));
            }
            if (length < 0)
                break;
        }

        if (readBroker && (fds[1].revents & (POLLIN | POLLHUP))) {
            const size_t before = fromBroker.size();
            const int state = receive(broker.get(), fromBroker);
            if (state < 0)
                break;
            brokerEnded = state == 0;
            if (fromBroker.size() > before)
                brokerSpoke = std::chrono::steady_clock::now();
            long length = 0;
            bool malformed = false;
            while (!malformed && !(malformed = oversized(fromBroker, "broker")) &&
                   (length = mqttwire::PacketLength(fromBroker)) > 0) {
                std::string packet = fromBroker.substr(0, static_cast<size_t>(length));
                fromBroker.erase(0, static_cast<size_t>(length));
                const auto type = static_cast<uint8_t>(packet[0]);
                if (type == kAuthPacket) {
                    // Re-authentication after CONNACK is not part of the agent's protocol.
                    if (connackSeen)
                        continue;
                    int reasonCode = 0;
                    PropertyList properties;
                    malformed = !mqttwire::DecodeAuth(packet, reasonCode, properties);
                    void* context = nullptr;
                    AuthCallback callback = nullptr;
                    {
                        std::lock_guard lock(m_callbackMutex);
                        context = m_context;
                        callback = m_callback;
                    }
                    if (!malformed && callback)
                        callback(context, properties.get(),
                                 static_cast<enum MQTTReasonCodes>(reasonCode));
                    continue;
                }
                if ((type & 0xF0) == kConnackType)
                    connackSeen = true;
                toClient += packet;
            }
            if (malformed || length < 0)
                break;
        }

        if (clientEnded)
            toClient.clear();
        if (!flush(client.get(), toClient))
            break;
        std::lock_guard lock(relay.mutex);
        if (brokerEnded)
            relay.toBroker.clear();
        if (!flush(broker.get(), relay.toBroker))
            break;
    }

    std::lock_guard lock(relay.mutex);
    relay.over = true;
    relay.toBroker.clear();
    // Closing both sides tells Paho (and the broker) that the connection is over.
}
