#include "session/AuthBridge.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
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

#include "session/MqttWire.h"
#include "session/TlsClient.h"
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

void AuthBridge::setEndReason(const std::string& reason, const std::string& detail)
{
    std::lock_guard lock(m_callbackMutex);
    m_endReason = reason;
    m_endDetail = detail;
}

std::string AuthBridge::EndReason() const
{
    std::lock_guard lock(m_callbackMutex);
    return m_endReason;
}

std::string AuthBridge::EndDetail() const
{
    std::lock_guard lock(m_callbackMutex);
    return m_endDetail;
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

bool AuthBridge::openBroker(BrokerLink& link)
{
    Relay& relay = *m_relay;
    TlsFailure failure;
    std::unique_ptr<TlsClient> tls;
    if (m_tls) {
        // Before the broker is called: authorities that cannot be loaded end the attempt at once.
        tls = TlsClient::Make(m_brokerHost, m_extraCaFile, failure);
        if (!tls) {
            setEndReason(failure.text, failure.detail);
            return false;
        }
    }
    const int opened = link.Open(m_resolver, m_brokerHost, m_brokerPort, std::move(tls),
                                 relay.wakeFd.get(), relay.closeRequested, m_silenceLimit, failure);
    if (opened < 0 && !failure.text.empty())
        setEndReason(failure.text, failure.detail);
    return opened > 0;
}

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

    BrokerLink broker;
    const bool brokerOpen = client && !relay.closeRequested && openBroker(broker);
    if (client)
        SetNoDelay(client.get());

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
    // A TLS failure while relaying is told as the bridge's own end.
    const auto brokerBroke = [this, &broker] {
        if (const TlsFailure* failure = broker.Failure())
            setEndReason(failure->text, failure->detail);
    };
    while (brokerOpen && !relay.closeRequested) {
        size_t brokerPendingBytes = broker.PendingBytes();
        {
            std::lock_guard lock(relay.mutex);
            brokerPendingBytes += relay.toBroker.size();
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
                         {brokerEnded ? -1 : broker.Fd(),
                          short((readBroker ? POLLIN : 0) | (brokerPending ? POLLOUT : 0)), 0},
                         {relay.wakeFd.get(), POLLIN, 0}};
        int timeoutMs = -1;
        if (connackSeen && m_silenceLimit.count() > 0) {
            const auto silent = std::chrono::steady_clock::now() - brokerSpoke;
            if (silent >= m_silenceLimit) {
                setEndReason(SilenceText(m_silenceLimit));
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
            const int state = ReceiveSome(client.get(), fromClient);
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
            const int state = broker.Receive(fromBroker);
            if (state < 0) {
                brokerBroke();
                break;
            }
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
        if (!SendSome(client.get(), toClient))
            break;
        // Taken whole from the queue, so that an AUTH packet queued meanwhile follows them.
        std::string packets;
        {
            std::lock_guard lock(relay.mutex);
            packets.swap(relay.toBroker);
        }
        if (brokerEnded) {
            packets.clear();
            broker.Discard();
        }
        if (!broker.Send(packets)) {
            brokerBroke();
            break;
        }
    }
    if (brokerOpen && clientEnded)
        broker.Finish();

    std::lock_guard lock(relay.mutex);
    relay.over = true;
    relay.toBroker.clear();
    // Closing both sides tells Paho (and the broker) that the connection is over.
}
