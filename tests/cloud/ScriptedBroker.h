// A scripted MQTT peer on a free loopback port, for the broker behaviour mosquitto cannot be made
// to show (an AUTH packet with reason code 25) and for reading the agent's packets byte by byte.
// The test's script runs on the peer's thread with the first accepted connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "cloud/MqttWire.h"

class ScriptedBroker {
public:
    class Connection {
    public:
        explicit Connection(int fd) : m_fd(fd) {}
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
                if (length < 0 || left.count() <= 0 || poll(&fd, 1, int(left.count())) <= 0)
                    return {};
                char chunk[4096];
                const ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
                if (n <= 0)
                    return {};
                m_buffer.append(chunk, static_cast<size_t>(n));
            }
        }
        void Write(const std::string& bytes)
        {
            [[maybe_unused]] ssize_t n = send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        }

    private:
        int m_fd;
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

    // Runs script with the first connection; the connection is closed when the script returns.
    void Serve(std::function<void(Connection&)> script)
    {
        m_thread = std::thread([this, script = std::move(script)] {
            pollfd fd{m_listen, POLLIN, 0};
            if (poll(&fd, 1, 30000) <= 0)
                return;
            const int client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            Connection connection(client);
            script(connection);
            close(client);
        });
    }

private:
    int m_listen = -1;
    int m_port = 0;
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
