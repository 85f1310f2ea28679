// A scripted MQTT peer on a free loopback port, for the broker behaviour mosquitto cannot be made
// to show (an AUTH packet with reason code 25) and for reading the agent's packets byte by byte.
// The test's script runs on the peer's thread with each accepted connection in turn. With a
// certificate the peer speaks TLS, and it notes what every connection sent first (a TLS record or
// an MQTT packet in the clear) and the host name the client asked for.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "session/MqttWire.h"
#include "support/TestCertificates.h"

class ScriptedBroker {
public:
    class Connection {
    public:
        explicit Connection(int fd, SSL* ssl = nullptr) : m_fd(fd), m_ssl(ssl) {}
        // The socket; in the clear only without TLS.
        int Fd() const { return m_fd; }
        // The next whole packet, or empty when the agent closed or nothing came in time.
        std::string ReadPacket(std::chrono::milliseconds timeout = std::chrono::seconds(10))
        {
            const auto deadline = std::chrono::steady_clock::now() + timeout;
            for (;;) {
                const long length = mqttwire::PacketLength(m_buffer);
                if (length > 0) {
                    std::string packet = m_buffer.substr(0, static_cast<size_t>(length));
                    m_buffer.erase(0, static_cast<size_t>(length));
                    return packet;
                }
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                pollfd fd{m_fd, POLLIN, 0};
                // Records already decrypted wait in the TLS engine, not in the socket.
                const bool buffered = m_ssl && SSL_pending(m_ssl) > 0;
                if (length < 0 || left.count() <= 0 ||
                    (!buffered && poll(&fd, 1, int(left.count())) <= 0))
                    return {};
                char chunk[4096];
                const ssize_t n = m_ssl ? SSL_read(m_ssl, chunk, sizeof chunk)
                                        : recv(m_fd, chunk, sizeof chunk, 0);
                if (n <= 0)
                    return {};
                m_buffer.append(chunk, static_cast<size_t>(n));
            }
        }
        void Write(const std::string& bytes)
        {
            if (m_ssl) {
                size_t written = 0;
                SSL_write_ex(m_ssl, bytes.data(), bytes.size(), &written);
                return;
            }
            [[maybe_unused]] ssize_t n = send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        }

    private:
        int m_fd;
        SSL* m_ssl;
        std::string m_buffer;
    };

    ScriptedBroker()
    {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(m_listen, 4) != 0 ||
            getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen for the scripted broker");
        m_port = ntohs(address.sin_port);
    }
    ~ScriptedBroker()
    {
        shutdown(m_listen, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        close(m_listen);
    }

    int Port() const { return m_port; }

    // Connections speak TLS with the identity's certificate, at most maxVersion (0: any). Before
    // Serve.
    void UseTls(const testpki::Identity& identity, int maxVersion = 0)
    {
        m_tls = testpki::MakeServerContext(identity, maxVersion);
    }

    // Runs script with each of the first `connections` connections, one after the other; a
    // connection is closed when its script returns. A TLS connection whose handshake fails is
    // closed without the script.
    void Serve(std::function<void(Connection&)> script, int connections = 1)
    {
        m_thread = std::thread([this, script = std::move(script), connections] {
            for (int i = 0; i < connections; ++i) {
                pollfd fd{m_listen, POLLIN, 0};
                if (poll(&fd, 1, 30000) <= 0)
                    return;
                const int client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0)
                    return;
                serveOne(client, script);
                close(client);
            }
        });
    }

    // With TLS, the first bytes of every connection so far (up to 5: a TLS record header, or the
    // start of a CONNECT in the clear); empty for one that sent nothing.
    std::vector<std::string> FirstBytes() const
    {
        std::lock_guard lock(m_mutex);
        return m_firstBytes;
    }
    // The host name (SNI) and the protocol version of the last TLS handshake that succeeded.
    std::string ServerName() const
    {
        std::lock_guard lock(m_mutex);
        return m_serverName;
    }
    int TlsVersion() const
    {
        std::lock_guard lock(m_mutex);
        return m_tlsVersion;
    }

private:
    void serveOne(int client, const std::function<void(Connection&)>& script)
    {
        if (!m_tls) {
            Connection connection(client);
            script(connection);
            return;
        }
        // Bounds every blocking read of a client that stops talking, the handshake's included.
        const timeval limit{10, 0};
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char first[5];
        pollfd readable{client, POLLIN, 0};
        const ssize_t n =
            poll(&readable, 1, 10000) > 0 ? recv(client, first, sizeof first, MSG_PEEK) : 0;
        {
            std::lock_guard lock(m_mutex);
            m_firstBytes.emplace_back(first, n > 0 ? static_cast<size_t>(n) : 0);
        }
        std::unique_ptr<SSL, void (*)(SSL*)> ssl(SSL_new(m_tls.get()), SSL_free);
        SSL_set_fd(ssl.get(), client);
        if (SSL_accept(ssl.get()) != 1)
            return;
        {
            std::lock_guard lock(m_mutex);
            const char* name = SSL_get_servername(ssl.get(), TLSEXT_NAMETYPE_host_name);
            m_serverName = name ? name : "";
            m_tlsVersion = SSL_version(ssl.get());
        }
        Connection connection(client, ssl.get());
        script(connection);
        SSL_shutdown(ssl.get());
    }

    int m_listen = -1;
    int m_port = 0;
    testpki::ServerContext m_tls;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_firstBytes;
    std::string m_serverName;
    int m_tlsVersion = 0;
    std::thread m_thread;
};

// The parts of a CONNECT packet the agent's tests look at.
struct ConnectPacket {
    bool valid = false;
    int protocolLevel = 0;
    int flags = 0;
    int keepAlive = 0;
    std::string clientId;
    std::string userName;
    PropertyList properties;

    std::string Property(enum MQTTPropertyCodes code)
    {
        const MQTTProperty* p = MQTTProperties_getProperty(properties.get(), code);
        return p ? std::string(p->value.data.data, p->value.data.len) : std::string();
    }
    // A four-byte integer property; -1 when it is missing.
    long long IntegerProperty(enum MQTTPropertyCodes code)
    {
        return MQTTProperties_hasProperty(properties.get(), code)
                   ? MQTTProperties_getNumericValue(properties.get(), code)
                   : -1;
    }

    void Parse(const std::string& packet)
    {
        if (packet.empty() || static_cast<uint8_t>(packet[0]) != 0x10)
            return;
        size_t pos = 1;
        while (pos < packet.size() && (packet[pos] & 0x80))
            ++pos;
        ++pos;
        auto u16 = [&](size_t at) {
            return (static_cast<uint8_t>(packet[at]) << 8) | static_cast<uint8_t>(packet[at + 1]);
        };
        auto text = [&](size_t& at) {
            const int length = u16(at);
            std::string value = packet.substr(at + 2, static_cast<size_t>(length));
            at += 2 + static_cast<size_t>(length);
            return value;
        };
        if (text(pos) != "MQTT")
            return;
        protocolLevel = static_cast<uint8_t>(packet[pos++]);
        flags = static_cast<uint8_t>(packet[pos++]);
        keepAlive = u16(pos);
        pos += 2;
        // The property list's own length, to step over it after decoding.
        uint32_t propertyLength = 0;
        size_t lengthBytes = 0;
        do {
            propertyLength |= uint32_t(packet[pos + lengthBytes] & 0x7F) << (7 * lengthBytes);
        } while (packet[pos + lengthBytes++] & 0x80);
        if (!mqttwire::DecodeProperties(packet, pos, packet.size(), properties))
            return;
        pos += lengthBytes + propertyLength;
        clientId = text(pos);
        if (flags & 0x80)
            userName = text(pos);
        valid = true;
    }
};
