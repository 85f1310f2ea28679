// MQTT version 5 enhanced authentication beside stock Paho, which can neither send nor receive
// AUTH packets. For one connection attempt the bridge listens on a loopback port, Paho connects to
// it instead of the broker, and the bridge relays both byte streams packet by packet: AUTH packets
// from the broker go to the authentication callback instead of Paho, and AUTH packets of ours are
// put into the broker-bound stream between Paho's packets. Everything else, CONNACK with its
// authentication properties included, passes through untouched.
#pragma once

#include <netdb.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

extern "C" {
#include <MQTTProperties.h>
#include <MQTTReasonCodes.h>
}

// Called on the bridge's thread for every AUTH packet that the broker sends before its CONNACK,
// with the packet's properties (freed after the call) and reason code. The result is not used.
using AuthCallback = int (*)(void* context, MQTTProperties* properties,
                             enum MQTTReasonCodes reasonCode);

// Finds a host's addresses as getaddrinfo does; what it finds is freed with freeaddrinfo. It runs
// on a thread that a close does not wait for, so it may outlive the bridge and keeps nothing of it.
using Resolver = std::function<int(const char* host, const char* service, const addrinfo* hints,
                                   addrinfo** found)>;

class AuthBridge {
public:
    // The largest packet relayed either way; a larger one ends the connection.
    static constexpr size_t kMaxPacketBytes = 1 << 20;

    AuthBridge(std::string brokerHost, int brokerPort, Resolver resolver = ::getaddrinfo);
    ~AuthBridge();
    AuthBridge(const AuthBridge&) = delete;
    AuthBridge& operator=(const AuthBridge&) = delete;

    // Listens on 127.0.0.1 at a free port and starts the relay thread. 1 on success, 0 when no
    // listening socket could be made or the bridge was started before.
    int Start();
    // What Paho connects to instead of the broker: "tcp://127.0.0.1:<port>".
    std::string ServerUri() const;
    int Port() const { return m_port; }

    // Once the session is up (CONNACK passed), a broker that sends nothing for this long is
    // taken for gone and the connection ends, EndReason saying so: a broker that stopped or a
    // path that silently dropped the connection would otherwise look connected for as long as the
    // operating system keeps the socket. Keep-alive pings make a live broker answer at least once
    // per keep-alive interval. 0 (the default) for no limit. Set before Start.
    void SetSilenceLimit(std::chrono::milliseconds limit) { m_silenceLimit = limit; }

    // Where AUTH packets from the broker go. Set before the client connects. 0 on success.
    int SetAuthCallback(void* context, AuthCallback callback);
    // Sends an AUTH packet with reason code 24 (continue authentication) and the properties,
    // which the caller keeps and frees. 0 when queued, -1 when the connection is already over.
    int Auth(const MQTTProperties& properties);

    // Ends the attempt at once: both connections are closed without flushing. Any thread.
    void Close();

    // Why the bridge ended the connection by itself (a packet over 1 MiB, a silent broker); empty
    // otherwise.
    std::string EndReason() const;

    // For tests: whether a connection from outside this process was turned away.
    int RefusedPeers() const { return m_refusedPeers.load(); }

private:
    struct Relay;
    void run();
    void setEndReason(const std::string& reason);

    const std::string m_brokerHost;
    const int m_brokerPort;
    const Resolver m_resolver;
    int m_port = 0;
    std::chrono::milliseconds m_silenceLimit{0};
    std::unique_ptr<Relay> m_relay;
    std::thread m_thread;

    mutable std::mutex m_callbackMutex;  // also guards m_endReason
    void* m_context = nullptr;
    AuthCallback m_callback = nullptr;
    std::string m_endReason;
    std::atomic<int> m_refusedPeers{0};
};
