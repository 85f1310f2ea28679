// The agent's MQTT version 5 session with the service's broker over Paho's asynchronous client:
// one new client per connection attempt, authenticated by SCRAM-SHA-256 through the AUTH bridge,
// the subscription to the agent's command topics and the publication of reports. What happens is
// told to the session's host. Nothing reconnects on its own: the host's watchdog asks for the next
// attempt.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

extern "C" {
#include <MQTTAsync.h>
}

#include "session/CloudSession.h"
#include "session/SessionHost.h"

struct SessionOptions {
    // The MQTT keep-alive; a broker silent for 1.5 times as long ends the session as lost.
    int keepAliveSeconds = 60;
    // How long the broker keeps the session (subscription and the commands it could not deliver)
    // after a connection ends.
    uint32_t sessionExpirySeconds = 86400;
    // TLS to the broker ("Broker TLS"), trusting the authorities of extraCaFile besides the
    // system's.
    bool tls = false;
    std::string extraCaFile;
};

class MqttSession final : public CloudSession {
public:
    // host hears of the connection and commands of the messages; both must outlive the session,
    // whose calls run until its destructor returns.
    MqttSession(SessionHost& host, CommandHandler& commands, std::string brokerHost, int brokerPort,
                SessionOptions options = {});
    ~MqttSession() override;
    MqttSession(const MqttSession&) = delete;
    MqttSession& operator=(const MqttSession&) = delete;

    // Tells the host that an attempt begins and hands the attempt to the session's thread, which
    // ends the previous attempt first; never waits for either. Any thread, the session's own
    // callbacks included. Returns 1.
    int MqttConnect() override;
    int MqttDisconnect() override;
    int MqttPublish(const std::string& report, const std::string* argument,
                    const std::string& payload, const PropertyMap& properties,
                    uint64_t receipt) override;

private:
    struct Attempt;
    friend struct Attempt;

    // Library callbacks; context is the attempt.
    static void onConnectSuccess(void* context, MQTTAsync_successData5* response);
    static void onConnectFailure(void* context, MQTTAsync_failureData5* response);
    static void onConnectionLost(void* context, char* cause);
    static void onDisconnected(void* context, MQTTProperties* properties,
                               enum MQTTReasonCodes reasonCode);
    static int onMessageArrived(void* context, char* topic, int topicLength,
                                MQTTAsync_message* message);
    static void onSubscribeSuccess(void* context, MQTTAsync_successData5* response);
    static void onSubscribeFailure(void* context, MQTTAsync_failureData5* response);
    static void onPublishDone(void* context, MQTTAsync_successData5* response);
    static void onDisconnectDone(void* context, MQTTAsync_successData5* response);
    static void onDisconnectFailed(void* context, MQTTAsync_failureData5* response);
    static int onAuth(void* context, MQTTProperties* properties, enum MQTTReasonCodes reasonCode);

    void OnConnectSuccess(Attempt& attempt, MQTTAsync_successData5* response);
    // Reports the end of an attempt once, and hands it to the session's thread.
    void endAttempt(Attempt& attempt, const ConnectFailure* failure);
    void OnConnectionLost(Attempt& attempt, const std::string& cause,
                          const std::string& detail = {});

    int disconnect(Attempt& attempt);
    int publish(Attempt& attempt, const std::string& report, const std::string* argument,
                const std::string& payload, const PropertyMap& properties, uint64_t receipt);

    // The session's thread: makes the attempts and destroys the ended ones, in the order asked,
    // so that Paho never makes a client while it is still tearing down its last one and no
    // caller waits for either.
    void workerLoop();
    void connectNow();
    // Waits until no use of the attempt is left (later uses return at once), then destroys it.
    static void destroy(std::unique_ptr<Attempt> attempt);
    // The attempt ended (failed, lost or disconnected): if it is still the current one, the
    // session's thread destroys it soon.
    void reap(Attempt& attempt);
    void enqueue(std::unique_ptr<Attempt> attempt, bool connect);

    SessionHost& m_host;
    CommandHandler& m_commands;
    const std::string m_brokerHost;
    const int m_brokerPort;
    const SessionOptions m_options;

    std::mutex m_mutex;  // guards m_attempt; never held while calling the library or waiting
    std::unique_ptr<Attempt> m_attempt;

    struct Job {
        std::unique_ptr<Attempt> retired;  // or null: a new attempt
        bool connect = false;
    };
    std::mutex m_jobMutex;
    std::condition_variable m_jobAdded;
    std::deque<Job> m_jobs;
    bool m_stopping = false;
    std::thread m_worker;
};
