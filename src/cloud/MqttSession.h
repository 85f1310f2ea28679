// The agent's MQTT version 5 session with the service's broker over Paho's asynchronous client:
// one new client per connection attempt, authenticated by SCRAM-SHA-256 through the AUTH bridge,
// the subscription to the agent's command topics and the publication of reports. Progress and
// failures reach the user only through the main window's status line and button 1002. Nothing
// reconnects on its own: the controller's watchdog starts the next attempt.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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

    // Ends an attempt and destroys its client; inside a callback the reaper does it.
    void retire(std::unique_ptr<Attempt> attempt);
    // Waits until no use of the attempt is left; later callbacks return at once.
    static void quiesce(Attempt& attempt);
    // The attempt ended (failed, lost or disconnected): if it is still the current one, its
    // client is destroyed soon on the reaper thread, so that Paho has stopped its threads (which
    // takes 100 ms with its last client) long before the watchdog's next attempt.
    void reap(Attempt& attempt);
    void handToReaper(std::unique_ptr<Attempt> attempt);
    void reaperLoop();
    // Until every attempt handed to the reaper is destroyed.
    void waitReaped();

    CWork& m_work;
    std::atomic<int> m_failureCount{0};

    std::mutex m_mutex;  // guards m_attempt; never held while calling the library or waiting
    std::unique_ptr<Attempt> m_attempt;

    std::mutex m_reapMutex;
    std::condition_variable m_reapChanged;
    std::deque<std::unique_ptr<Attempt>> m_reapQueue;
    bool m_reaping = false;
    bool m_stopReaper = false;
    std::thread m_reaper;
};
