// What the MQTT session needs from the program that runs it, and what it tells that program. The
// session keeps no texts and no state of the agent: it reports what happened and the host decides
// what the user sees and what is stored.
#pragma once

#include <cstdint>
#include <string>

#include "session/Topics.h"

// The identity that a connection attempt authenticates, and the key it shares with the service.
struct SessionCredentials {
    std::string proxyId;
    std::string clientKey;
    std::string registrationKey;
};

// Why an attempt failed: the library's failure record, or the authentication exchange's own
// (code 0, reason code 135). detail: the TLS library's own words behind a message of the bridge,
// for the log; empty otherwise.
struct ConnectFailure {
    std::string message;
    int code = 0;
    int reasonCode = 0;
    std::string detail;
};

// Threads: SessionIdentity comes from the session's own thread as an attempt starts, and
// OnSessionConnecting from whoever asked for the attempt (the user-interface thread, a binding
// poll). Every other call comes from one of the library's callback threads, the one that delivers
// messages included: an implementation hands anything slow (a worker's stop, a download, an HTTP
// request, the user interface) to another thread and returns. While one of these calls runs, no
// other message is handled and no keep-alive is answered.
class SessionHost {
public:
    virtual ~SessionHost() = default;

    // The identity of a new attempt, read once as it starts.
    virtual SessionCredentials SessionIdentity() = 0;
    // A new attempt begins; its outcome follows as one of the calls below.
    virtual void OnSessionConnecting() = 0;
    // The server proved that it knows the password of identity. subscribing: the subscription to
    // the command topics was requested (its outcome follows); otherwise the session disconnects.
    virtual void OnConnectSuccess(const SessionCredentials& identity, bool subscribing) = 0;
    // The subscription was accepted (nullptr) or refused with the record.
    virtual void OnSubscribeResult(const ConnectFailure* refusal) = 0;
    // The attempt failed; without a record nothing is known but that it ended.
    virtual void OnConnectFailure(const ConnectFailure* failure) = 0;
    // An established session was lost, or the broker disconnected it; detail as in
    // ConnectFailure.
    virtual void OnConnectionLost(const std::string& cause, const std::string& detail) = 0;
    // A disconnection that we asked for is over.
    virtual void OnSessionClosed() = 0;
    // The broker acknowledged the report published with this receipt.
    virtual void OnPublishAcknowledged(uint64_t receipt) = 0;
};

// Where the session delivers the service's commands. Threads: the thread that delivers messages,
// one message at a time, as the SessionHost calls above; the broker hears that a message arrived
// once this call returns.
class CommandHandler {
public:
    virtual ~CommandHandler() = default;

    // A message on one of the command topics, its topic as sent.
    virtual void OnMessageArrived(const std::string& topic, const std::string& payload,
                                  const PropertyMap& properties) = 0;
};
