// TLS for the AUTH bridge's connection to the broker ("Broker TLS").
//
// TLS ends in the bridge, not in Paho: the bridge owns the socket to the broker and must read the
// MQTT packets in the clear, to take the broker's AUTH packets out of the stream and put ours in.
// Paho's own TLS would end at the bridge and leave the path to the broker in the clear. So Paho
// speaks plain MQTT to the bridge over loopback inside this process (which only this process may
// reach, see AuthBridge), and the bridge speaks TLS to the broker; the SCRAM exchange and every
// packet after it travel inside the tunnel unchanged.
//
// The engine works on memory buffers and never touches a socket: the bridge keeps all socket I/O
// and all waiting in its own poll loop, where its stop and its silence limit are heard, and this
// class only turns the bytes it is given into other bytes.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <string_view>

#include "util/CHandle.h"

// The window's text for a handshake that failed for another reason than the certificate.
inline constexpr char kTlsHandshakeFailedText[] = "TLS握手失败";

// Why the TLS connection failed: a short text for the window and the library's own words for the
// log.
struct TlsFailure {
    std::string text;
    std::string detail;
};

class TlsClient {
public:
    // A client for host: TLS 1.2 or later, the server's certificate verified against the system's
    // store and the authorities in extraCaFile (none when empty), and issued for host (a name,
    // also sent as SNI, or an address). Null when the authorities cannot be loaded; failure says
    // why.
    static std::unique_ptr<TlsClient> Make(const std::string& host, const std::string& extraCaFile,
                                           TlsFailure& failure);
    TlsClient(const TlsClient&) = delete;
    TlsClient& operator=(const TlsClient&) = delete;

    // Bytes that arrived from the broker.
    void Received(std::string_view bytes);
    // What is to be sent to the broker, taken out of the engine.
    std::string TakeOutput();

    // Advances the handshake with what was received: 1 done, 0 waiting for the broker, -1 failed.
    int Handshake();
    // Appends what the received records hold to plain: 1 (perhaps nothing yet), 0 the broker
    // ended the TLS session, -1 failed.
    int Read(std::string& plain);
    // Encrypts plain for the broker; false when it failed.
    bool Write(std::string_view plain);
    // Ends the TLS session from our side (a close_notify goes out with the next output).
    void Shutdown();

    // After a -1 or false: what went wrong.
    const TlsFailure& Failure() const { return m_failure; }

private:
    TlsClient() = default;
    // Fills m_failure from the library's state after a failed call.
    void fail(const char* text, const std::string& action);

    CHandle<SSL_CTX, SSL_CTX_free> m_ctx;
    CHandle<SSL, SSL_free> m_ssl;  // owns both memory BIOs
    BIO* m_in = nullptr;
    BIO* m_out = nullptr;
    TlsFailure m_failure;
};
