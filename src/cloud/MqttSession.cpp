#include "cloud/MqttSession.h"

#include <condition_variable>
#include <optional>

#include "cloud/AuthBridge.h"
#include "cloud/BindingCheck.h"
#include "cloud/CWork.h"
#include "cloud/MainView.h"
#include "cloud/MqttWire.h"
#include "cloud/Scram.h"
#include "cloud/Topics.h"

namespace {

constexpr int kNotAuthorized = MQTTREASONCODE_NOT_AUTHORIZED;  // 135
constexpr int kKeepAliveSeconds = 60;
constexpr int kConnectTimeoutSeconds = 30;
constexpr int kMaxInflight = 65535;

// How deep the current thread is inside callbacks of this session (Paho's threads, the bridge's).
thread_local int t_callbackDepth = 0;

struct ClientDeleter {
    void operator()(void* client) const
    {
        MQTTAsync handle = client;
        MQTTAsync_destroy(&handle);
    }
};
using ClientHandle = std::unique_ptr<void, ClientDeleter>;

// Paho leaves the message of most failure records empty; the code still says what happened.
std::string failureText(const char* message, int code)
{
    if (message && *message)
        return message;
    const char* text = code > 0 ? MQTTReasonCode_toString(static_cast<enum MQTTReasonCodes>(code))
                                : MQTTAsync_strerror(code);
    return text ? text : "";
}

}  // namespace

// One connection attempt: its bridge, its authentication exchange and its client. Every use of
// the attempt runs inside an AttemptScope, so that retiring it can wait until none is running.
struct MqttSession::Attempt final : ScramPeer {
    Attempt(MqttSession& s) : session(s), scram(s.m_work, *this) {}

    int SendAuth(void* /*context*/, const MQTTProperties& properties) override
    {
        return bridge->Auth(properties);
    }

    void FailAuthentication(const std::string& text) override
    {
        if (ended.exchange(true))
            return;
        MQTTAsync_disconnect(client.get(), nullptr);
        // Before CONNACK Paho cannot send a DISCONNECT; the challenge must not be answered later.
        if (!connackArrived)
            bridge->Close();
        const ConnectFailure failure{text, 0, kNotAuthorized};
        session.OnConnectFailure(&failure);
        session.reap(*this);
    }

    MqttSession& session;
    std::string proxyId;
    std::unique_ptr<AuthBridge> bridge;  // declared before the client: destroyed after it
    ClientHandle client;
    ScramExchange scram;
    std::atomic<bool> connackArrived{false};
    // Set once a failure or loss of this attempt was reported; the library's later word on the
    // same attempt (a connect failure after the exchange failed, a loss after a DISCONNECT) is not.
    std::atomic<bool> ended{false};

    std::mutex mutex;
    std::condition_variable idle;
    int active = 0;
    bool retired = false;
};

namespace {

// One use of an attempt: a library callback, or a publication or disconnection made through the
// session. Retiring an attempt waits until no use is left; later uses are refused.
template <typename A>
class AttemptScope {
public:
    explicit AttemptScope(A* attempt, bool callback = true)
        : m_attempt(attempt), m_callback(callback)
    {
        if (m_callback)
            ++t_callbackDepth;
        std::lock_guard lock(attempt->mutex);
        m_entered = !attempt->retired;
        if (m_entered)
            ++attempt->active;
    }
    ~AttemptScope()
    {
        if (m_callback)
            --t_callbackDepth;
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
    bool m_callback;
    bool m_entered = false;
};

}  // namespace

MqttSession::MqttSession(CWork& work) : m_work(work) {}

MqttSession::~MqttSession()
{
    std::unique_ptr<Attempt> current;
    {
        std::lock_guard lock(m_mutex);
        current = std::move(m_attempt);
    }
    retire(std::move(current));
    {
        std::lock_guard lock(m_reapMutex);
        m_stopReaper = true;
    }
    m_reapChanged.notify_all();
    if (m_reaper.joinable())
        m_reaper.join();  // after it destroyed every attempt handed to it
}

void MqttSession::retire(std::unique_ptr<Attempt> attempt)
{
    if (!attempt)
        return;
    if (t_callbackDepth > 0) {
        handToReaper(std::move(attempt));
        return;
    }
    quiesce(*attempt);
    attempt.reset();  // the client first, then the bridge
}

void MqttSession::quiesce(Attempt& attempt)
{
    std::unique_lock lock(attempt.mutex);
    attempt.retired = true;
    attempt.idle.wait(lock, [&] { return attempt.active == 0; });
}

void MqttSession::reap(Attempt& attempt)
{
    std::unique_ptr<Attempt> ended;
    {
        std::lock_guard lock(m_mutex);
        if (m_attempt.get() == &attempt)
            ended = std::move(m_attempt);
    }
    // An attempt that is no longer current is being retired by the connect that replaced it.
    if (ended)
        handToReaper(std::move(ended));
}

void MqttSession::handToReaper(std::unique_ptr<Attempt> attempt)
{
    {
        std::lock_guard lock(m_reapMutex);
        m_reapQueue.push_back(std::move(attempt));
        if (!m_reaper.joinable())
            m_reaper = std::thread(&MqttSession::reaperLoop, this);
    }
    m_reapChanged.notify_all();
}

void MqttSession::reaperLoop()
{
    std::unique_lock lock(m_reapMutex);
    for (;;) {
        m_reapChanged.wait(lock, [&] { return m_stopReaper || !m_reapQueue.empty(); });
        if (m_reapQueue.empty())
            return;
        std::unique_ptr<Attempt> attempt = std::move(m_reapQueue.front());
        m_reapQueue.pop_front();
        m_reaping = true;
        lock.unlock();
        // Not a callback thread, so the client may be destroyed here; Paho serialises that with
        // the callback that ended the attempt.
        quiesce(*attempt);
        attempt.reset();
        lock.lock();
        m_reaping = false;
        m_reapChanged.notify_all();
    }
}

void MqttSession::waitReaped()
{
    std::unique_lock lock(m_reapMutex);
    m_reapChanged.wait(lock, [&] { return m_reapQueue.empty() && !m_reaping; });
}

int MqttSession::MqttConnect()
{
    if (t_callbackDepth > 0) {
        m_work.SetConnectionState(CWork::kDown);
        return 0;
    }
    MainView& view = m_work.View();
    m_work.SetConnectionState(CWork::kConnecting);
    view.EnableButton(false);
    view.SetStatusText("正在连接中...");

    auto attempt = std::make_unique<Attempt>(*this);
    // The client-first step fixes the identity of the attempt; its properties go out with CONNECT.
    PropertyList connectProperties = attempt->scram.ScramClientFirst();
    attempt->proxyId = attempt->scram.ProxyId();

    std::unique_ptr<Attempt> previous;
    {
        std::lock_guard lock(m_mutex);
        previous = std::move(m_attempt);
    }
    retire(std::move(previous));
    // Paho must not make a client while it is still tearing down its last one.
    waitReaped();

    const auto abandon = [&] {
        m_work.SetConnectionState(CWork::kDown);
        return 0;
    };

    const ServiceSettings& service = m_work.Service();
    attempt->bridge = std::make_unique<AuthBridge>(service.brokerHost, service.brokerPort);
    if (!attempt->bridge->Start())
        return abandon();

    MQTTAsync_createOptions createOptions = MQTTAsync_createOptions_initializer5;
    MQTTAsync handle = nullptr;
    if (MQTTAsync_createWithOptions(&handle, attempt->bridge->ServerUri().c_str(),
                                    attempt->proxyId.c_str(), MQTTCLIENT_PERSISTENCE_NONE, nullptr,
                                    &createOptions) != MQTTASYNC_SUCCESS)
        return abandon();
    attempt->client.reset(handle);

    if (MQTTAsync_setCallbacks(handle, attempt.get(), &MqttSession::onConnectionLost,
                               &MqttSession::onMessageArrived, nullptr) != MQTTASYNC_SUCCESS ||
        MQTTAsync_setDisconnected(handle, attempt.get(), &MqttSession::onDisconnected) !=
            MQTTASYNC_SUCCESS ||
        attempt->bridge->SetAuthCallback(attempt.get(), &MqttSession::onAuth) != 0)
        return abandon();

    MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer5;
    options.username = attempt->proxyId.c_str();
    options.password = nullptr;
    options.MQTTVersion = MQTTVERSION_5;
    options.cleanstart = 1;
    options.keepAliveInterval = kKeepAliveSeconds;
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
        retire(std::move(failed));
        return abandon();
    }
    return 1;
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
        scope.emplace(attempt, false);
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
                             const std::string& payload, const PropertyMap& properties)
{
    std::optional<AttemptScope<Attempt>> scope;
    Attempt* attempt = nullptr;
    {
        std::lock_guard lock(m_mutex);
        if (!m_attempt || !m_attempt->client)
            return 0;
        attempt = m_attempt.get();
        scope.emplace(attempt, false);
    }
    return *scope ? publish(*attempt, report, argument, payload, properties) : 0;
}

int MqttSession::publish(Attempt& attempt, const std::string& report, const std::string* argument,
                         const std::string& payload, const PropertyMap& properties)
{
    const std::string topic = ReportTopic(attempt.proxyId, report, argument);
    MQTTAsync_message message = MQTTAsync_message_initializer;
    message.payload = const_cast<char*>(payload.data());
    message.payloadlen = static_cast<int>(payload.size());
    message.qos = 1;
    message.retained = 0;
    AddUserProperties(message.properties, properties);
    MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
    const int rc = MQTTAsync_sendMessage(attempt.client.get(), topic.c_str(), &message, &options);
    MQTTProperties_free(&message.properties);
    // Sending while disconnected is off: a report made while the session is down is refused
    // here and not repeated.
    return rc == MQTTASYNC_SUCCESS ? 1 : 0;
}

void MqttSession::OnConnectSuccess(Attempt& attempt, MQTTAsync_successData5* response)
{
    if (!response)
        return;
    attempt.connackArrived = true;
    m_failureCount = 0;
    if (!attempt.scram.ScramCheckServerFinal(&response->properties))
        return;

    MainView& view = m_work.View();
    MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
    options.onSuccess5 = &MqttSession::onSubscribeSuccess;
    options.onFailure5 = &MqttSession::onSubscribeFailure;
    options.context = &attempt;
    const std::string filter = CommandFilter(attempt.proxyId);
    if (MQTTAsync_subscribe(attempt.client.get(), filter.c_str(), 1, &options) !=
        MQTTASYNC_SUCCESS) {
        view.SetStatusText("已连接，订阅消息失败。稍后自动重试，如一直失败请与管理员联系");
        disconnect(attempt);
        return;
    }
    view.SetStatusText("已连接成功。");
    view.SetButtonText("打印机管理");
    view.EnableButton(true);
    m_work.SetConnectionState(CWork::kConnected);
    m_work.CountSession();
    publish(attempt, "login_info", nullptr, {}, {});
}

void MqttSession::OnConnectFailure(const ConnectFailure* failure)
{
    m_work.SetConnectionState(CWork::kDown);
    if (!failure)
        return;
    MainView& view = m_work.View();
    const std::string detail = failure->message + "(code:" + std::to_string(failure->code) +
                               ", reasonCode:" + std::to_string(failure->reasonCode) + ")";
    if (m_work.RegistrationState() != CWork::kRegistered) {
        if (failure->code == kNotAuthorized) {
            view.SetStatusText("客户端未注册，请在小程序中扫二维码绑定注册");
            view.PostProxyRegister(kRegisterAfterRemoval);
            view.EnableButton(true);
        } else {
            view.SetStatusText("连接服务器失败，" + detail + "。稍后自动尝试");
        }
        return;
    }
    const int count = ++m_failureCount;
    view.SetStatusText("连接服务器失败，" + detail + ", " + std::to_string(count) +
                       "次。稍后自动尝试");
    if (failure->code == kNotAuthorized)
        CheckBindingRemoved(m_work);
}

void MqttSession::OnConnectionLost(Attempt& attempt, const std::string& cause)
{
    if (attempt.ended.exchange(true))
        return;
    m_work.SetConnectionState(CWork::kDown);
    m_work.View().SetStatusText("服务器断开，" + cause + "。稍后自动尝试");
    // Paho forbids destroying the client inside its own callback: the reaper does it.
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
    if (!scope || attempt->ended.exchange(true))
        return;
    if (!response) {
        attempt->session.OnConnectFailure(nullptr);
        attempt->session.reap(*attempt);
        return;
    }
    // A refused CONNACK carries its reason (135 for an unknown identity) in code.
    const ConnectFailure failure{failureText(response->message, response->code), response->code,
                                 response->reasonCode};
    attempt->session.OnConnectFailure(&failure);
    attempt->session.reap(*attempt);
}

void MqttSession::onConnectionLost(void* context, char* cause)
{
    auto* attempt = static_cast<Attempt*>(context);
    if (AttemptScope scope(attempt); scope)
        attempt->session.OnConnectionLost(*attempt, cause ? cause : "connection lost");
}

void MqttSession::onDisconnected(void* context, MQTTProperties* /*properties*/,
                                 enum MQTTReasonCodes reasonCode)
{
    // A DISCONNECT from the broker: Paho reports it here and not as a lost connection.
    auto* attempt = static_cast<Attempt*>(context);
    if (AttemptScope scope(attempt); scope)
        attempt->session.OnConnectionLost(*attempt, failureText(nullptr, reasonCode));
}

int MqttSession::onMessageArrived(void* context, char* topic, int /*topicLength*/,
                                  MQTTAsync_message* message)
{
    auto* attempt = static_cast<Attempt*>(context);
    if (AttemptScope scope(attempt); scope)
        attempt->session.m_work.OnMessageArrived(topic, *message);
    MQTTAsync_freeMessage(&message);
    MQTTAsync_free(topic);
    return 1;
}

void MqttSession::onSubscribeSuccess(void* context, MQTTAsync_successData5* /*response*/)
{
    auto* attempt = static_cast<Attempt*>(context);
    if (AttemptScope scope(attempt); scope)
        attempt->session.m_work.View().SetStatusText("已连接，消息正常");
}

void MqttSession::onSubscribeFailure(void* context, MQTTAsync_failureData5* response)
{
    auto* attempt = static_cast<Attempt*>(context);
    AttemptScope scope(attempt);
    if (!scope || !response)
        return;
    attempt->session.m_work.View().SetStatusText(
        "消息订阅失败，" + failureText(response->message, response->code) +
        "(code:" + std::to_string(response->code) +
        ", reasonCode:" + std::to_string(response->reasonCode) + ")。请与管理员联系");
}

void MqttSession::onDisconnectDone(void* context, MQTTAsync_successData5* /*response*/)
{
    auto* attempt = static_cast<Attempt*>(context);
    if (AttemptScope scope(attempt); scope) {
        attempt->session.m_work.SetConnectionState(CWork::kDown);
        attempt->session.reap(*attempt);
    }
}

void MqttSession::onDisconnectFailed(void* context, MQTTAsync_failureData5* /*response*/)
{
    auto* attempt = static_cast<Attempt*>(context);
    if (AttemptScope scope(attempt); scope) {
        attempt->session.m_work.SetConnectionState(CWork::kDown);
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
