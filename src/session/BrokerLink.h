// The AUTH bridge's connection to the broker: the name lookup that a close never waits for, the
// TCP connection, and TLS over it when asked for (TlsClient.h says why the bridge ends TLS). It
// runs on the bridge's relay thread and waits only in poll() beside the bridge's wake descriptor,
// so that a close is heard at once; the handshake also keeps the bridge's silence limit. Beside
// it, the non-blocking socket steps that the relay uses on both of its sides.
#pragma once

#include <netdb.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "session/TlsClient.h"
#include "util/UniqueFd.h"

// Finds a host's addresses as getaddrinfo does; what it finds is freed with freeaddrinfo. It runs
// on a thread that a close does not wait for, so it may outlive the bridge and keeps nothing of it.
using Resolver = std::function<int(const char* host, const char* service, const addrinfo* hints,
                                   addrinfo** found)>;

void SetNoDelay(int fd);
// Sends what the socket takes now and drops it from pending. false on a broken connection.
bool SendSome(int fd, std::string& pending);
// Appends what is there to buffer. 1 data or nothing yet, 0 end of stream, -1 error.
int ReceiveSome(int fd, std::string& buffer);
// "no word from the broker for 90 s" (or "... 300 ms").
std::string SilenceText(std::chrono::milliseconds limit);

class BrokerLink {
public:
    // Connects to host:port, through TLS when tls is given. Gives up when wakeFd fires with
    // closeRequested set, and during the handshake when the broker is silent for silenceLimit
    // (0: no limit). 1 connected, 0 closed meanwhile, -1 failed: failure then names a TLS
    // failure (its text stays empty when no connection was made at all).
    int Open(const Resolver& resolver, const std::string& host, int port,
             std::unique_ptr<TlsClient> tls, int wakeFd, const std::atomic<bool>& closeRequested,
             std::chrono::milliseconds silenceLimit, TlsFailure& failure);

    int Fd() const { return m_fd.get(); }
    // Bytes given to Send that the socket has not taken yet (TLS records, with TLS).
    size_t PendingBytes() const { return m_wire.size(); }

    // Appends what arrived, in the clear, to plain: 1 data or nothing yet, 0 end of stream, -1
    // error.
    int Receive(std::string& plain);
    // Takes all of packets and sends what the socket takes now. false on a broken connection.
    bool Send(std::string& packets);
    // Drops what the socket has not taken: the broker is gone.
    void Discard() { m_wire.clear(); }
    // The TLS failure behind a broken connection, if that was one.
    const TlsFailure* Failure() const;
    // The client said its last: with TLS, the broker hears that the TLS session ends (when the
    // socket takes it now), not only the connection.
    void Finish();

private:
    // 1 done, 0 closed meanwhile, -1 failed.
    int handshake(int wakeFd, const std::atomic<bool>& closeRequested,
                  std::chrono::milliseconds silenceLimit, TlsFailure& failure);

    UniqueFd m_fd;
    std::unique_ptr<TlsClient> m_tls;
    std::string m_wire;  // what the socket has not taken: MQTT packets, or TLS records of them
};
