// MQTT version 5 enhanced authentication beside stock Paho, which can neither send nor receive
// AUTH packets. For one connection attempt the bridge listens on a loopback port, Paho connects to
// it instead of the broker, and the bridge relays both byte streams packet by packet: AUTH packets
// from the broker go to the authentication callback instead of Paho, and AUTH packets of ours are
// put into the broker-bound stream between Paho's packets. Everything else, CONNACK with its
// authentication properties included, passes through untouched.
//
// With TLS asked for, the bridge's connection to the broker runs through a TLS tunnel that the
// bridge itself ends (TlsClient.h says why here); the packets inside are the same.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

extern "C" {
#include <MQTTProperties.h>
#include <MQTTReasonCodes.h>
}

#include "session/BrokerLink.h"

// Called on the bridge's thread for every AUTH packet that the broker sends before its CONNACK,
// with the packet's properties (freed after the call) and reason code. The result is not used.
using AuthCallback = int (*)(void* context, MQTTProperties* properties,
                             enum MQTTReasonCodes reasonCode);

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

    // Connect to the broker through TLS (TlsClient.h), trusting the authorities of extraCaFile
    // besides the system's. The handshake is heard like the relay: a close ends it, and a broker
    // silent for the silence limit during it is given up. A handshake that fails ends the attempt
    // with EndReason saying why; the bridge never falls back to plain TCP. Set before Start.
    void UseTls(std::string extraCaFile)
    {
        m_tls = true;
        m_extraCaFile = std::move(extraCaFile);
    }

    // Where AUTH packets from the broker go. Set before the client connects. 0 on success.
    int SetAuthCallback(void* context, AuthCallback callback);
    // Sends an AUTH packet with reason code 24 (continue authentication) and the properties,
    // which the caller keeps and frees. 0 when queued, -1 when the connection is already over.
    int Auth(const MQTTProperties& properties);

    // Ends the attempt at once: both connections are closed without flushing. Any thread.
    void Close();

    // Why the bridge ended the connection by itself (a packet over 1 MiB, a silent broker, a TLS
    // failure: in Chinese for the window); empty otherwise.
    std::string EndReason() const;
    // The library's own words on a TLS failure, for the log; empty otherwise.
    std::string EndDetail() const;

    // For tests: whether a connection from outside this process was turned away.
    int RefusedPeers() const { return m_refusedPeers.load(); }

private:
    struct Relay;
    void run();
    // Connects to the broker, through TLS when asked for: false when no connection was made.
    bool openBroker(BrokerLink& link);
    void setEndReason(const std::string& reason, const std::string& detail = {});

    const std::string m_brokerHost;
    const int m_brokerPort;
    const Resolver m_resolver;
    int m_port = 0;
    std::chrono::milliseconds m_silenceLimit{0};
    bool m_tls = false;
    std::string m_extraCaFile;
    std::unique_ptr<Relay> m_relay;
    std::thread m_thread;

    mutable std::mutex m_callbackMutex;  // also guards m_endReason and m_endDetail
    void* m_context = nullptr;
    AuthCallback m_callback = nullptr;
    std::string m_endReason;
    std::string m_endDetail;
    std::atomic<int> m_refusedPeers{0};
};
