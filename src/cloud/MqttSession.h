// The agent's MQTT version 5 session with the service's broker over Paho's asynchronous client:
// one new client per connection attempt, authenticated by SCRAM-SHA-256 through the AUTH bridge,
// the subscription to the agent's command topics and the publication of reports. Progress and
// failures reach the user only through the main window's status line and button 1002. Nothing
// reconnects on its own: the controller's watchdog starts the next attempt.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <MQTTAsync.h>
}

#include "cloud/CloudSession.h"

class CWork;

// What the connection-failure handler is told: the library's failure record, or the
// authentication exchange's own (code 0, reason code 135).
struct ConnectFailure {
    std::string message;
    int code = 0;
    int reasonCode = 0;
};

class MqttSession final : public CloudSession {
public:
    // work must outlive the session; its callbacks run until the session's destructor returns.
    explicit MqttSession(CWork& work);
    ~MqttSession() override;
    MqttSession(const MqttSession&) = delete;
    MqttSession& operator=(const MqttSession&) = delete;

    // Not to be called from the session's own callbacks (Paho forbids making or destroying a
    // client there); such a call ends at once with 0 and leaves the retry to the watchdog.
    int MqttConnect() override;
    int MqttDisconnect() override;
    int MqttPublish(const std::string& report, const std::string* argument,
                    const std::string& payload, const PropertyMap& properties) override;

    // Consecutive failed attempts while registered; 0 again after a successful connection.
    int FailureCount() const { return m_failureCount.load(); }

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
    static void onDisconnectDone(void* context, MQTTAsync_successData5* response);
    static void onDisconnectFailed(void* context, MQTTAsync_failureData5* response);
    static int onAuth(void* context, MQTTProperties* properties, enum MQTTReasonCodes reasonCode);

    void OnConnectSuccess(Attempt& attempt, MQTTAsync_successData5* response);
    // Also reached by the authentication exchange. Without a record only the state changes.
    void OnConnectFailure(const ConnectFailure* failure);
    void OnConnectionLost(Attempt& attempt, const std::string& cause);

    int disconnect(Attempt& attempt);
    int publish(Attempt& attempt, const std::string& report, const std::string* argument,
                const std::string& payload, const PropertyMap& properties);
    // Ends an old attempt and destroys its client, or leaves that to a later call when running
    // inside a callback.
    void retire(std::unique_ptr<Attempt> attempt);

    CWork& m_work;
    std::atomic<int> m_failureCount{0};

    std::mutex m_mutex;  // guards m_attempt and m_graveyard; never held while waiting on a callback
    std::unique_ptr<Attempt> m_attempt;
    std::vector<std::unique_ptr<Attempt>> m_graveyard;
};
