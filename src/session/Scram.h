// SCRAM-SHA-256 enhanced authentication of the agent's MQTT session. The message syntax is that of
// RFC 5802 and RFC 7677; the password comes from the identity and the registration key, and the
// service forms the key material and the auth message the agent's own way: the salted password
// is keyed as its 64-character lower-case hex text, and the three parts of the auth message are
// joined without commas. The first exchange that the server accepts for a new identity is what
// makes that identity persistent.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "session/MqttWire.h"
#include "session/SessionHost.h"

extern "C" {
#include <MQTTProperties.h>
#include <MQTTReasonCodes.h>
}

inline constexpr char kScramMethod[] = "SCRAM-SHA-256";

// Failure texts, shown in the status line.
inline constexpr char kScramBadNonce[] = "server_nonce NOT START WITH client_nonce";
inline constexpr char kScramBadMethod[] = "auth_method  NOT SCRAM-SHA-256";
inline constexpr char kScramBadProof[] = "server proof is incorrect";
inline constexpr char kScramSendFailed[] = "auth packet could not be sent";

// The largest iteration count answered. The count is the server's to choose, and the session runs
// over plain TCP: a spoofed server-first message could otherwise hold a thread for many minutes.
inline constexpr int kScramMaxIterations = 10'000'000;
inline constexpr char kScramTooManyIterations[] =
    "server-first message asks for more than 10000000 iterations";

// What an exchange needs from the connection attempt it belongs to.
class ScramPeer {
public:
    virtual ~ScramPeer() = default;
    // Sends an AUTH packet (reason code 24) with the properties, which the caller keeps. 0 when
    // it was queued.
    virtual int SendAuth(void* context, const MQTTProperties& properties) = 0;
    // Ends the attempt: disconnects, then reports the failure with code 0 and reason code 135.
    virtual void FailAuthentication(const std::string& text) = 0;
};

// One authentication exchange: made for every connection attempt and kept until the next one.
class ScramExchange {
public:
    explicit ScramExchange(ScramPeer& peer);
    ~ScramExchange();
    ScramExchange(const ScramExchange&) = delete;
    ScramExchange& operator=(const ScramExchange&) = delete;

    // Takes a new client nonce and the identity of the attempt, and returns the CONNECT
    // properties: 21 the method, 22 "n,," and the client-first-message-bare.
    PropertyList ScramClientFirst(const SessionCredentials& identity);
    // The same with a given nonce, for tests with fixed vectors.
    PropertyList ScramClientFirst(const SessionCredentials& identity,
                                  const std::string& clientNonce);

    // The authentication callback: answers the server's challenge through the peer, or ends the
    // attempt. context is handed back to ScramPeer::SendAuth. The result is not used.
    int OnAuth(void* context, MQTTProperties* properties, enum MQTTReasonCodes reasonCode);

    // Checks the server-final message of the CONNACK. 1 when the server proved that it knows the
    // password; 0 after the attempt was ended.
    int ScramCheckServerFinal(MQTTProperties* connackProperties);

    // Ends a key derivation under way, and any later one, without an answer or a failure: the
    // attempt is being retired. Any thread.
    void Stop();

    // The identity the exchange authenticates (taken by ScramClientFirst).
    SessionCredentials Identity() const;
    // The texts of the exchange so far, for tests.
    std::string ClientNonce() const;
    std::string ClientFirstBare() const;
    std::string ClientFinal() const;

private:
    // Steps of the challenge's answer, under m_mutex. The failure text, or empty with clientFinal
    // set (or not, after a stop).
    std::string answerChallengeLocked(const std::string& method, const std::string& serverFirst,
                                      std::string& clientFinal);
    void fail(const std::string& text);

    ScramPeer& m_peer;
    std::atomic<bool> m_stop{false};

    // The protocol orders the steps, but they run on different threads (the caller of connect,
    // the bridge, Paho's receive thread); the lock makes that ordering visible to the memory model.
    mutable std::mutex m_mutex;
    std::string m_proxyId;
    std::string m_clientKey;
    std::string m_registrationKey;
    std::string m_clientNonce;
    std::string m_clientFirstBare;
    std::string m_serverFirst;
    std::string m_clientFinalWithoutProof;
    std::string m_clientFinal;
    std::string m_saltedPasswordKey;  // 64 lower-case hex characters; empty until the challenge
};

// The password that both sides derive from the identity: MD5 hex of the Client Key followed by
// the registration signature.
std::string ScramPassword(const std::string& registrationKey, const std::string& proxyId,
                          const std::string& clientKey);
