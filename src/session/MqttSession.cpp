#include "session/MqttSession.h"

#include <atomic>
#include <map>
#include <optional>
#include <set>

#include "session/AuthBridge.h"
#include "session/MqttWire.h"
#include "session/Scram.h"
#include "session/Topics.h"
#include "util/CHandle.h"

namespace {

constexpr int kNotAuthorized = MQTTREASONCODE_NOT_AUTHORIZED;  // 135
constexpr int kConnectTimeoutSeconds = 30;
constexpr int kMaxInflight = 65535;

// MQTTAsync_destroy takes the handle's address, to clear it.
void destroyClient(MQTTAsync client)
{
    MQTTAsync_destroy(&client);
}
using ClientHandle = CHandle<void, destroyClient>;

std::string reasonText(int reasonCode)
{
    const char* text = MQTTReasonCode_toString(static_cast<enum MQTTReasonCodes>(reasonCode));
    return text ? text : "";
}

// Paho leaves the message of most failure records empty; the codes still say what happened. A
// refused CONNACK carries its reason in code, a refused subscription in reasonCode (code 0).
std::string failureText(const char* message, int code, int reasonCode = 0)
{
    if (message && *message)
        return message;
    if (code > 0)
        return reasonText(code);
    if (code == 0 && reasonCode > 0)
        return reasonText(reasonCode);
    const char* text = MQTTAsync_strerror(code);
    return text ? text : "";
}

}  // namespace

// One connection attempt: its bridge, its authentication exchange and its client. Every use of
// the attempt runs inside an AttemptScope, so that destroying it can wait until none is running.
// The members are declared in the order in which late users need them: the client goes first
// (no more library callbacks), then the bridge (its thread joined), and what both touch last.
struct MqttSession::Attempt final : ScramPeer {
    explicit Attempt(MqttSession& s) : session(s), scram(*this) {}

    int SendAuth(void* /*context*/, const MQTTProperties& properties) override
    {
        return bridge->Auth(properties);
    }

    void FailAuthentication(const std::string& text) override
    {
        if (ended)
            return;
        MQTTAsync_disconnect(client.get(), nullptr);
        // Before CONNACK Paho cannot send a DISCONNECT; the challenge must not be answered later.
        if (!connackArrived)
            bridge->Close();
        const ConnectFailure failure{text, 0, kNotAuthorized, {}};
        session.endAttempt(*this, &failure);
    }

    MqttSession& session;

    std::mutex mutex;
    std::condition_variable idle;
    int active = 0;
    bool retired = false;
    std::atomic<bool> connackArrived{false};
    // Set once a failure or loss of this attempt was reported; the library's later word on the
    // same attempt (a connect failure after the exchange failed, a loss after a DISCONNECT) is not.
    std::atomic<bool> ended{false};

    // Receipts of reports awaiting the broker's acknowledgement, by Paho's token. The token is
    // known only once the send returned, and the acknowledgement may come first: it is then
    // kept in early until the send's side finds it.
    std::mutex receiptMutex;
    std::map<int, uint64_t> receipts;
    std::set<int> early;

    ScramExchange scram;
    SessionCredentials identity;
    std::unique_ptr<AuthBridge> bridge;
    ClientHandle client;
};

namespace {

// One use of an attempt: a library callback, or a publication or disconnection made through the
// session. Destroying an attempt waits until no use is left; later uses are refused.
template <typename A>
class AttemptScope {
public:
    explicit AttemptScope(A* attempt) : m_attempt(attempt)
    {
        std::lock_guard lock(attempt->mutex);
        m_entered = !attempt->retired;
        if (m_entered)
            ++attempt->active;
    }
    ~AttemptScope()
    {
        if (!m_entered)
            return;
        // Notified under the lock: once it is released, the attempt may be destroyed.
        std::lock_guard lock(m_attempt->mutex);
        --m_attempt->active;
        m_attempt->idle.notify_all();
    }
    AttemptScope(const AttemptScope&) = delete;
    AttemptScope& operator=(const AttemptScope&) = delete;
    explicit operator bool() const { return m_entered; }

private:
    A* m_attempt;
    bool m_entered = false;
};

}  // namespace

MqttSession::MqttSession(SessionHost& host, CommandHandler& commands, std::string brokerHost,
                         int brokerPort, SessionOptions options)
    : m_host(host),
      m_commands(commands),
      m_brokerHost(std::move(brokerHost)),
      m_brokerPort(brokerPort),
      m_options(options)
{
    m_worker = std::thread(&MqttSession::workerLoop, this);
}

MqttSession::~MqttSession()
{
    {
        std::lock_guard lock(m_jobMutex);
        m_stopping = true;
    }
    m_jobAdded.notify_all();
    m_worker.join();
    std::unique_ptr<Attempt> current;
    {
        std::lock_guard lock(m_mutex);
        current = std::move(m_attempt);
    }
    // Until it is destroyed, the current attempt's callbacks may still hand it over.
    destroy(std::move(current));
    std::deque<Job> left;
    {
        std::lock_guard lock(m_jobMutex);
        left.swap(m_jobs);
    }
    for (Job& job : left)
        destroy(std::move(job.retired));
}

void MqttSession::destroy(std::unique_ptr<Attempt> attempt)
{
    if (!attempt)
        return;
    {
        std::unique_lock lock(attempt->mutex);
        attempt->retired = true;
        // A key derivation under way would keep its callback, and so this wait, for its length.
        attempt->scram.Stop();
        attempt->idle.wait(lock, [&] { return attempt->active == 0; });
    }
    attempt.reset();
}

void MqttSession::reap(Attempt& attempt)
{
    std::unique_ptr<Attempt> ended;
    {
        std::lock_guard lock(m_mutex);
        if (m_attempt.get() == &attempt)
            ended = std::move(m_attempt);
    }
    // An attempt that is no longer current is being destroyed by the connect that replaced it.
    if (ended)
        enqueue(std::move(ended), false);
}

void MqttSession::enqueue(std::unique_ptr<Attempt> attempt, bool connect)
{
    {
        std::lock_guard lock(m_jobMutex);
        m_jobs.push_back({std::move(attempt), connect});
    }
    m_jobAdded.notify_all();
}

void MqttSession::workerLoop()
{
    std::unique_lock lock(m_jobMutex);
    for (;;) {
        m_jobAdded.wait(lock, [&] { return m_stopping || !m_jobs.empty(); });
        if (m_stopping)
            return;
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        // Not a callback thread, so clients may be made and destroyed here.
        destroy(std::move(job.retired));
        if (job.connect)
            connectNow();
        lock.lock();
    }
}

int MqttSession::MqttConnect()
{
    m_host.OnSessionConnecting();
    enqueue(nullptr, true);
    return 1;
}

void MqttSession::connectNow()
{
    std::unique_ptr<Attempt> previous;
    {
        std::lock_guard lock(m_mutex);
        previous = std::move(m_attempt);
    }
    destroy(std::move(previous));

    auto attempt = std::make_unique<Attempt>(*this);
    // The client-first step fixes the identity of the attempt; its properties go out with CONNECT.
    attempt->identity = m_host.SessionIdentity();
    PropertyList connectProperties = attempt->scram.ScramClientFirst(attempt->identity);
    // The broker keeps what it could not deliver while the agent was away, and never sends a
    // packet larger than the bridge takes: it drops such a message instead of the session.
    connectProperties.AddInteger(MQTTPROPERTY_CODE_SESSION_EXPIRY_INTERVAL,
                                 m_options.sessionExpirySeconds);
    connectProperties.AddInteger(MQTTPROPERTY_CODE_MAXIMUM_PACKET_SIZE,
                                 static_cast<uint32_t>(AuthBridge::kMaxPacketBytes));

    const auto abandon = [&] { m_host.OnConnectFailure(nullptr); };

    attempt->bridge = std::make_unique<AuthBridge>(m_brokerHost, m_brokerPort);
    // A live broker answers the keep-alive ping within the interval; half as long again leaves
    // room for a slow answer.
    attempt->bridge->SetSilenceLimit(std::chrono::milliseconds(m_options.keepAliveSeconds * 1500));
    if (m_options.tls)
        attempt->bridge->UseTls(m_options.extraCaFile);
    if (!attempt->bridge->Start())
        return abandon();

    MQTTAsync_createOptions createOptions = MQTTAsync_createOptions_initializer5;
    MQTTAsync handle = nullptr;
    if (MQTTAsync_createWithOptions(&handle, attempt->bridge->ServerUri().c_str(),
                                    attempt->identity.proxyId.c_str(), MQTTCLIENT_PERSISTENCE_NONE,
                                    nullptr, &createOptions) != MQTTASYNC_SUCCESS)
        return abandon();
    attempt->client.reset(handle);

    if (MQTTAsync_setCallbacks(handle, attempt.get(), &MqttSession::onConnectionLost,
                               &MqttSession::onMessageArrived, nullptr) != MQTTASYNC_SUCCESS ||
        MQTTAsync_setDisconnected(handle, attempt.get(), &MqttSession::onDisconnected) !=
            MQTTASYNC_SUCCESS ||
        attempt->bridge->SetAuthCallback(attempt.get(), &MqttSession::onAuth) != 0)
        return abandon();

    MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer5;
    options.username = attempt->identity.proxyId.c_str();
    options.password = nullptr;
    options.MQTTVersion = MQTTVERSION_5;
    // Every session takes up the one the broker kept, the first of a new identity too (there is
    // none yet, and the broker makes one): a session begun with a clean start is one that some
    // brokers, mosquitto among them, keep in memory only, and lose with the orders queued in it
    // when they restart.
    options.cleanstart = 0;
    options.keepAliveInterval = m_options.keepAliveSeconds;
    options.connectTimeout = kConnectTimeoutSeconds;
    options.maxInflight = kMaxInflight;
    options.automaticReconnect = 0;
    options.connectProperties = connectProperties.get();  // copied by the library
    options.onSuccess5 = &MqttSession::onConnectSuccess;
    options.onFailure5 = &MqttSession::onConnectFailure;
    options.context = attempt.get();

    Attempt* started = attempt.get();
    {
        std::lock_guard lock(m_mutex);
        m_attempt = std::move(attempt);
    }
    if (MQTTAsync_connect(handle, &options) != MQTTASYNC_SUCCESS) {
        std::unique_ptr<Attempt> failed;
        {
            std::lock_guard lock(m_mutex);
            if (m_attempt.get() == started)
                failed = std::move(m_attempt);
        }
        destroy(std::move(failed));
        abandon();
    }
}

int MqttSession::MqttDisconnect()
{
    // Paho runs some callbacks holding its own lock, and they take m_mutex: so the library is
    // never called with m_mutex held.
    std::optional<AttemptScope<Attempt>> scope;
    Attempt* attempt = nullptr;
    {
        std::lock_guard lock(m_mutex);
        if (!m_attempt || !m_attempt->client)
            return 1;
        attempt = m_attempt.get();
        scope.emplace(attempt);
    }
    return *scope ? disconnect(*attempt) : 1;
}

int MqttSession::disconnect(Attempt& attempt)
{
    MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer5;
    options.timeout = 0;
    options.context = &attempt;
    options.onSuccess5 = &MqttSession::onDisconnectDone;
    options.onFailure5 = &MqttSession::onDisconnectFailed;
    return MQTTAsync_disconnect(attempt.client.get(), &options) == MQTTASYNC_SUCCESS ? 1 : 0;
}

int MqttSession::MqttPublish(const std::string& report, const std::string* argument,
                             const std::string& payload, const PropertyMap& properties,
                             uint64_t receipt)
{
    std::optional<AttemptScope<Attempt>> scope;
    Attempt* attempt = nullptr;
    {
        std::lock_guard lock(m_mutex);
        if (!m_attempt || !m_attempt->client)
            return 0;
        attempt = m_attempt.get();
        scope.emplace(attempt);
    }
    return *scope ? publish(*attempt, report, argument, payload, properties, receipt) : 0;
}

int MqttSession::publish(Attempt& attempt, const std::string& report, const std::string* argument,
                         const std::string& payload, const PropertyMap& properties,
                         uint64_t receipt)
{
    const std::string topic = ReportTopic(attempt.identity.proxyId, report, argument);
    MQTTAsync_message message = MQTTAsync_message_initializer;
    message.payload = const_cast<char*>(payload.data());
    message.payloadlen = static_cast<int>(payload.size());
    message.qos = 1;
    message.retained = 0;
    AddUserProperties(message.properties, properties);
    MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
    if (receipt) {
        options.onSuccess5 = &MqttSession::onPublishDone;
        options.context = &attempt;
    }
    const int rc = MQTTAsync_sendMessage(attempt.client.get(), topic.c_str(), &message, &options);
    MQTTProperties_free(&message.properties);
    // Sending while disconnected is off: a report made while the session is down is refused
    // here; whoever keeps it sends it again with the next session.
    if (rc != MQTTASYNC_SUCCESS)
        return 0;
    if (receipt) {
        bool acknowledged = false;
        {
            std::lock_guard lock(attempt.receiptMutex);
            acknowledged = attempt.early.erase(options.token) != 0;
            if (!acknowledged)
                attempt.receipts[options.token] = receipt;
        }
        if (acknowledged)
            m_host.OnPublishAcknowledged(receipt);
    }
    return 1;
}

void MqttSession::OnConnectSuccess(Attempt& attempt, MQTTAsync_successData5* response)
{
    if (!response)
        return;
    attempt.connackArrived = true;
    if (!attempt.scram.ScramCheckServerFinal(&response->properties))
        return;

    MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
    options.onSuccess5 = &MqttSession::onSubscribeSuccess;
    options.onFailure5 = &MqttSession::onSubscribeFailure;
    options.context = &attempt;
    const std::string filter = CommandFilter(attempt.identity.proxyId);
    const bool subscribing =
        MQTTAsync_subscribe(attempt.client.get(), filter.c_str(), 1, &options) == MQTTASYNC_SUCCESS;
    m_host.OnConnectSuccess(attempt.identity, subscribing);
    if (!subscribing)
        disconnect(attempt);
}

void MqttSession::endAttempt(Attempt& attempt, const ConnectFailure* failure)
{
    if (attempt.ended.exchange(true))
        return;
    m_host.OnConnectFailure(failure);
    reap(attempt);
}

void MqttSession::OnConnectionLost(Attempt& attempt, const std::string& cause,
                                   const std::string& detail)
{
    if (attempt.ended.exchange(true))
        return;
    m_host.OnConnectionLost(cause, detail);
    // Paho forbids destroying the client inside its own callback: the session's thread does it.
    reap(attempt);
}

void MqttSession::onConnectSuccess(void* context, MQTTAsync_successData5* response)
{
    auto* attempt = static_cast<Attempt*>(context);
    if (AttemptScope scope(attempt); scope)
        attempt->session.OnConnectSuccess(*attempt, response);
}

void MqttSession::onConnectFailure(void* context, MQTTAsync_failureData5* response)
{
    auto* attempt = static_cast<Attempt*>(context);
    AttemptScope scope(attempt);
    if (!scope)
        return;
    if (!response) {
        attempt->session.endAttempt(*attempt, nullptr);
        return;
    }
    // The bridge's own reason, when it ended the connection, says more than Paho's.
    std::string message = attempt->bridge->EndReason();
    if (message.empty())
        message = failureText(response->message, response->code);
    const ConnectFailure failure{message, response->code, response->reasonCode,
                                 attempt->bridge->EndDetail()};
    attempt->session.endAttempt(*attempt, &failure);
}

void MqttSession::onConnectionLost(void* context, char* cause)
{
    auto* attempt = static_cast<Attempt*>(context);
    if (AttemptScope scope(attempt); scope) {
        const std::string reason = attempt->bridge->EndReason();
        attempt->session.OnConnectionLost(*attempt,
                                          !reason.empty() ? reason
                                          : cause         ? cause
                                                          : "connection lost",
                                          attempt->bridge->EndDetail());
    }
}

void MqttSession::onDisconnected(void* context, MQTTProperties* /*properties*/,
                                 enum MQTTReasonCodes reasonCode)
{
    // A DISCONNECT from the broker: Paho reports it here and not as a lost connection.
    auto* attempt = static_cast<Attempt*>(context);
    if (AttemptScope scope(attempt); scope)
        attempt->session.OnConnectionLost(*attempt, failureText(nullptr, reasonCode));
}

int MqttSession::onMessageArrived(void* context, char* topic, int topicLength,
                                  MQTTAsync_message* message)
{
    auto* attempt = static_cast<Attempt*>(context);
    if (AttemptScope scope(attempt); scope) {
        // Paho gives 0 for a topic that is a plain C string.
        const std::string name =
            topicLength > 0 ? std::string(topic, static_cast<size_t>(topicLength)) : topic;
        const std::string payload(static_cast<const char*>(message->payload),
                                  message->payload ? static_cast<size_t>(message->payloadlen) : 0);
        attempt->session.m_commands.OnMessageArrived(name, payload,
                                                     ReadUserProperties(message->properties));
    }
    MQTTAsync_freeMessage(&message);
    MQTTAsync_free(topic);
    return 1;
}

void MqttSession::onSubscribeSuccess(void* context, MQTTAsync_successData5* /*response*/)
{
    auto* attempt = static_cast<Attempt*>(context);
    if (AttemptScope scope(attempt); scope)
        attempt->session.m_host.OnSubscribeResult(nullptr);
}

void MqttSession::onSubscribeFailure(void* context, MQTTAsync_failureData5* response)
{
    auto* attempt = static_cast<Attempt*>(context);
    AttemptScope scope(attempt);
    if (!scope || !response)
        return;
    const ConnectFailure refusal{
        failureText(response->message, response->code, response->reasonCode),
        response->code,
        response->reasonCode,
        {}};
    attempt->session.m_host.OnSubscribeResult(&refusal);
}

void MqttSession::onPublishDone(void* context, MQTTAsync_successData5* response)
{
    auto* attempt = static_cast<Attempt*>(context);
    AttemptScope scope(attempt);
    if (!scope || !response)
        return;
    uint64_t receipt = 0;
    {
        std::lock_guard lock(attempt->receiptMutex);
        const auto it = attempt->receipts.find(response->token);
        if (it == attempt->receipts.end()) {
            attempt->early.insert(response->token);
            return;
        }
        receipt = it->second;
        attempt->receipts.erase(it);
    }
    attempt->session.m_host.OnPublishAcknowledged(receipt);
}

void MqttSession::onDisconnectDone(void* context, MQTTAsync_successData5* /*response*/)
{
    auto* attempt = static_cast<Attempt*>(context);
    if (AttemptScope scope(attempt); scope) {
        attempt->session.m_host.OnSessionClosed();
        attempt->session.reap(*attempt);
    }
}

void MqttSession::onDisconnectFailed(void* context, MQTTAsync_failureData5* /*response*/)
{
    auto* attempt = static_cast<Attempt*>(context);
    if (AttemptScope scope(attempt); scope) {
        attempt->session.m_host.OnSessionClosed();
        attempt->session.reap(*attempt);
    }
}

int MqttSession::onAuth(void* context, MQTTProperties* properties, enum MQTTReasonCodes reasonCode)
{
    auto* attempt = static_cast<Attempt*>(context);
    AttemptScope scope(attempt);
    if (!scope)
        return 0;
    return attempt->scram.OnAuth(attempt->client.get(), properties, reasonCode);
}
