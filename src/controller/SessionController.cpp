/*
 * Keeps the agent's registration and connection state and reacts to the cloud session's events.
 * Results update the view, the stored identity and the outbox. A failure may schedule the
 * reconnect timer or start the removal check. Registration becomes Bound on confirmation and
 * Registered once a session succeeds and the stored identity reads back. Losing the binding
 * deletes the stored printers and identity and sends the view back to registration.
 */
#include "controller/SessionController.h"

#include "controller/BindingCheck.h"
#include "controller/MainView.h"
#include "controller/MqttFailureText.h"
#include "controller/ReportOutbox.h"
#include "controller/SharedPrinters.h"
#include "print/Records.h"
#include "session/CloudSession.h"
#include "session/RegistrationCode.h"

SessionController::SessionController(MainView& view, SettingsStore& store,
                                     const ServiceSettings& service, AgentIdentity& identity,
                                     SharedPrinters& printers, ReportOutbox& outbox,
                                     std::string appFolder, const Clock& clock)
    : m_view(view),
      m_store(store),
      m_service(service),
      m_identity(identity),
      m_printers(printers),
      m_outbox(outbox),
      m_appFolder(std::move(appFolder)),
      m_clock(clock),
      m_reconnect(
          [this] {
              // Runs on the timer's thread. The same mutex as WatchdogStep, so the two test the
              // state and connect one at a time.
              std::lock_guard lock(m_connectionMutex);
              if (m_connectionState == ConnectionState::Down)
                  connectWhenDownLocked();
          },
          clock)
{
}

SessionController::~SessionController()
{
    // Before any member goes: the check may still forget the binding.
    m_reconnect.Stop();
    // Ends the check's request and joins its thread, so OnBindingRemoved cannot run on members
    // being destroyed.
    m_removalCheck.Stop();
}

void SessionController::Begin(bool registered)
{
    // m_begun gates the timer in sessionDown: before Begin and after Stop a lost session is not
    // scheduled again.
    m_begun = true;
    if (registered) {
        m_registrationState = RegistrationState::Registered;
        if (m_session)
            m_session->MqttConnect();
        return;
    }
    m_registrationState = RegistrationState::Unregistered;
    m_view.SetStatusText("打印代理未注册绑定，请扫码绑定");
    m_view.SetButtonText("扫码注册");
    m_view.EnableButton(true);
    m_view.PostProxyRegister(kRegisterOnStart);
}

void SessionController::Stop()
{
    m_begun = false;
    m_reconnect.Stop();
    // m_begun is already cleared, so the events of this disconnect schedule no further attempt.
    if (m_session)
        m_session->MqttDisconnect();
    m_removalCheck.Stop();
}

void SessionController::connectWhenDownLocked()
{
    // Caller holds m_connectionMutex. Only Registered or Bound agents connect; an Unregistered one
    // waits for registration.
    const ::RegistrationState registration = m_registrationState;
    if (m_session &&
        (registration == RegistrationState::Registered || registration == RegistrationState::Bound))
        m_session->MqttConnect();
}

void SessionController::WatchdogStep()
{
    std::lock_guard lock(m_connectionMutex);
    // Only a Down connection is acted on; an attempt under way or a live session is left alone.
    if (m_connectionState != ConnectionState::Down)
        return;
    const ::RegistrationState registration = m_registrationState;
    if (registration == RegistrationState::Registered || registration == RegistrationState::Bound)
        connectWhenDownLocked();
    else
        m_view.PostProxyRegister(kRegisterOnStart);
}

void SessionController::ClearIdentity()
{
    m_identity.ClearIdentity();
}

std::string SessionController::MakeRegistrationCode()
{
    return m_identity.MakeRegistrationCode();
}

std::string SessionController::ProxyId() const
{
    return m_identity.ProxyId();
}

RegistrationPoll::Check SessionController::BindingCheck() const
{
    return RegistrationPoll::ServiceCheck(m_service, ::LogFolder(m_appFolder), m_clock);
}

BoundShop SessionController::Shop() const
{
    return m_identity.Shop();
}

void SessionController::ConnectBound()
{
    // Marked Bound first, because connectWhenDownLocked accepts only Registered or Bound, so the
    // timer and the watchdog retry if this attempt fails.
    OnBindingConfirmed();
    Connect();
}

void SessionController::Connect()
{
    if (m_session)
        m_session->MqttConnect();
}

void SessionController::OnBindingConfirmed()
{
    // Registered is kept: Bound only spans the time from a confirmed binding to the first session
    // that stores the identity.
    if (m_registrationState != RegistrationState::Registered)
        m_registrationState = RegistrationState::Bound;
}

void SessionController::ForgetAllPrinters()
{
    m_store.DeleteAllPrinters();
    m_printers.ForgetAll();
}

void SessionController::OnBindingRemoved()
{
    // The stored printers belonged to the removed binding, so they go with the identity.
    m_store.DeleteAllPrinters();
    m_store.DeleteIdentity();
    // A new identity made in this process must be stored again when its first session succeeds.
    m_registrationState = RegistrationState::Unregistered;
    m_view.PostProxyRegister(kRegisterAfterRemoval);
}

void SessionController::OnProxyDeleted()
{
    if (m_session)
        m_session->MqttDisconnect();
    OnBindingRemoved();
}

int SessionController::CheckBindingRemoved(const StopSignal* stop)
{
    // The registration code is formed from the identity copies rather than through
    // AgentIdentity::MakeRegistrationCode, which would make a new identity if a removal had just
    // cleared them.
    const SessionCredentials identity = m_identity.Credentials();
    // Without both parts of the identity there is nothing to check, so 0 is returned.
    if (identity.proxyId.empty() || identity.clientKey.empty())
        return 0;
    const BindingAnswer answer = CheckBinding(
        m_service, identity.proxyId,
        RegistrationCode(identity.registrationKey, identity.proxyId, identity.clientKey),
        ::LogFolder(m_appFolder), m_clock, stop);
    // Unless the answer says this proxy id was removed, nothing changes and 0 is returned. 1 means
    // the binding was forgotten.
    if (!AnswerSaysRemoved(answer, identity.proxyId))
        return 0;
    OnBindingRemoved();
    return 1;
}

SessionCredentials SessionController::SessionIdentity()
{
    return m_identity.Credentials();
}

void SessionController::OnSessionConnecting()
{
    // No longer Down, so neither the reconnect timer nor WatchdogStep starts another attempt
    // meanwhile.
    m_connectionState = ConnectionState::Connecting;
    m_view.EnableButton(false);
    m_view.SetStatusText("正在连接中...");
}

void SessionController::OnConnectSuccess(const SessionCredentials& identity, bool subscribing)
{
    m_failureCount = 0;
    // The first session that the service accepts for a new identity is what makes it persistent:
    // the identity the attempt proved, even if the registration dialog made a new one meanwhile.
    if (m_registrationState != RegistrationState::Registered) {
        m_store.SaveIdentity(identity.proxyId, identity.clientKey);
        ProxyIdentity stored;
        // Registered only once the identity reads back from the store; if saving failed, the next
        // success saves it again.
        if (m_store.LoadIdentity(stored))
            m_registrationState = RegistrationState::Registered;
    }
    // Not subscribing: the state stays Connecting, the button keeps the state OnSessionConnecting
    // gave it, and login_info is not sent.
    if (!subscribing) {
        m_view.SetStatusText("已连接，订阅消息失败。稍后自动重试，如一直失败请与管理员联系");
        return;
    }
    m_view.SetStatusText("已连接成功。");
    m_view.SetButtonText("打印机管理");
    m_view.EnableButton(true);
    m_connectionState = ConnectionState::Connected;
    ++m_sessionCount;
    // Published with number 0 outside the outbox, so login_info is neither held nor sent again.
    if (m_session)
        m_session->MqttPublish("login_info", nullptr, {}, {}, 0);
}

void SessionController::OnSubscribeResult(const ConnectFailure* refusal)
{
    if (!refusal) {
        m_view.SetStatusText("已连接，消息正常");
        // Only a working subscription resets the back-off and releases the held reports; a connect
        // success alone does neither.
        m_reconnect.Reset();
        m_outbox.Flush();
        return;
    }
    // A session without its subscription hears no order: it is ended, and the watchdog's next
    // attempt subscribes again.
    m_connectionState = ConnectionState::Down;
    logSessionFailure("subscribe", refusal->message, refusal->code, refusal->reasonCode);
    m_view.SetStatusText("消息订阅失败，" + MqttFailureText(refusal->message) +
                         "(code:" + std::to_string(refusal->code) + ", reasonCode:" +
                         std::to_string(refusal->reasonCode) + ")。请与管理员联系");
    // The state is Down before the disconnect, so the watchdog may start the next attempt.
    if (m_session)
        m_session->MqttDisconnect();
}

void SessionController::sessionDown(bool retrySoon)
{
    m_connectionState = ConnectionState::Down;
    // From now on reports wait in the outbox until a later subscription's Flush.
    m_outbox.SetOffline();
    if (m_begun && retrySoon)
        m_reconnect.Schedule();
}

void SessionController::OnConnectFailure(const ConnectFailure* failure)
{
    constexpr int kNotAuthorized = 135;
    // A refusal with code 135 is not retried soon by the timer; any other failure, or none given,
    // is.
    sessionDown(!failure || failure->code != kNotAuthorized);
    if (!failure)
        return;
    logSessionFailure("connect", failure->message, failure->code, failure->reasonCode,
                      failure->detail);
    const std::string detail = MqttFailureText(failure->message) +
                               "(code:" + std::to_string(failure->code) +
                               ", reasonCode:" + std::to_string(failure->reasonCode) + ")";
    // Only a Registered agent counts failures and may start the removal check.
    if (m_registrationState != RegistrationState::Registered) {
        if (failure->code == kNotAuthorized) {
            // The broker does not know the identity, whatever the binding check said.
            m_registrationState = RegistrationState::Unregistered;
            m_view.SetStatusText("客户端未注册，请在小程序中扫二维码绑定注册");
            m_view.PostProxyRegister(kRegisterAfterRemoval);
            m_view.EnableButton(true);
        } else {
            m_view.SetStatusText("连接服务器失败，" + detail + "。稍后自动尝试");
        }
        return;
    }
    // Counted since the last success; the third failure reads ", 3次".
    const int count = ++m_failureCount;
    m_view.SetStatusText("连接服务器失败，" + detail + ", " + std::to_string(count) +
                         "次。稍后自动尝试");
    if (failure->code != kNotAuthorized)
        return;
    // A registered agent refused with code 135 may have been unbound. The check runs on its own
    // thread, and a check already running answers this refusal too.
    m_removalCheck.Start();
}

void SessionController::OnConnectionLost(const std::string& cause, const std::string& detail)
{
    // Logged with code and reason code 0, since a lost connection brings only a cause and a
    // detail.
    sessionDown();
    logSessionFailure("lost", cause, 0, 0, detail);
    m_view.SetStatusText("服务器断开，" + MqttFailureText(cause) + "。稍后自动尝试");
}

void SessionController::logSessionFailure(const char* what, const std::string& reason, int code,
                                          int reasonCode, const std::string& detail)
{
    // One line per event, fields joined by '|', for example "lost|host:port|cause|code
    // 0|reasonCode 0".
    std::string line = std::string(what) + "|" + m_service.brokerHost + ":" +
                       std::to_string(m_service.brokerPort) + "|" + reason + "|code " +
                       std::to_string(code) + "|reasonCode " + std::to_string(reasonCode);
    if (!detail.empty())
        line += "|" + detail;
    AppendLogLine(::RecordDayFolder(m_appFolder, m_clock.Now()), "MQTT", line, m_clock);
}

void SessionController::OnSessionClosed()
{
    sessionDown();
}

void SessionController::OnPublishAcknowledged(uint64_t receipt)
{
    // The receipt is passed as an outbox number. A number the outbox no longer holds is ignored.
    m_outbox.Acknowledged(receipt);
}
