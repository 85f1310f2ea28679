#include "controller/CWork.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "controller/MainView.h"
#include "controller/MqttFailureText.h"
#include "print/Records.h"
#include "session/CloudSession.h"

CWork::CWork(MainView& view, SettingsStore& store, TaskSteps& steps, std::string appFolder,
             const Clock& clock)
    : m_view(view),
      m_store(store),
      m_clock(clock),
      m_service(store.LoadServiceSettings()),
      m_appFolder(std::move(appFolder)),
      m_identity(m_service.registrationKey),
      m_journal(::RecordFolder(m_appFolder), clock),
      m_printers(*this, steps),
      m_reconnect(
          [this] {
              std::lock_guard lock(m_connectionMutex);
              const ::RegistrationState registration = m_registrationState;
              if (m_connectionState == ConnectionState::Down && m_session &&
                  (registration == RegistrationState::Registered ||
                   registration == RegistrationState::Bound))
                  m_session->MqttConnect();
          },
          clock)
{
}

void CWork::SetSession(CloudSession* session)
{
    m_session = session;
    m_outbox.SetSession(session);
}

CWork::~CWork()
{
    // Before any member goes: the check may still forget the binding, and a busy worker reports
    // through the task list and the window.
    m_reconnect.Stop();
    m_removalCheck.Stop();
    m_printers.StopWorkers();
}

void CWork::Start()
{
    if (m_started.exchange(1))
        return;
    // Folder creation ignores errors: a download into a missing folder fails on its own.
    std::error_code ignored;
    std::filesystem::create_directories(m_appFolder, ignored);
    mkdir(LogFolder().c_str(), 0700);
    mkdir(RecordFolder().c_str(), 0700);

    OrderJournal::Contents journal = m_journal.Load();
    m_outbox.Restore(std::move(journal.reports));

    ProxyIdentity identity;
    if (m_store.LoadIdentity(identity)) {
        m_identity.SetIdentity(identity.proxyId, identity.clientKey);
        m_registrationState = RegistrationState::Registered;
        m_printers.Load(m_store.LoadPrinters());
        restoreOrders(std::move(journal.orders), true);
        if (m_session)
            m_session->MqttConnect();
        return;
    }
    restoreOrders(std::move(journal.orders), false);
    m_registrationState = RegistrationState::Unregistered;
    m_view.SetStatusText("打印代理未注册绑定，请扫码绑定");
    m_view.SetButtonText("扫码注册");
    m_view.EnableButton(true);
    m_view.PostProxyRegister(kRegisterOnStart);
}

void CWork::restoreOrders(std::vector<JournalOrder> orders, bool resume)
{
    const int64_t now = m_clock.Now();
    const std::tm today = LocalTime(now);
    int lastDaySeq = 0;
    for (JournalOrder& order : orders) {
        CPrintTask& task = order.task;
        const std::tm created = LocalTime(task.createTime);
        const bool ofToday = created.tm_year == today.tm_year && created.tm_yday == today.tm_yday;
        if (ofToday)
            lastDaySeq = std::max(lastDaySeq, task.daySeq);
        if (task.finished && !ofToday)
            continue;
        task.TakeNextId();
        if (!task.finished)
            task.stage = kWaitingStage;
        m_tasks.AddOrder(task);
        m_view.AddTaskRow(task);
        if (task.finished)
            continue;
        // Without an identity the printers are gone: the order can only fail.
        if (!resume || !m_printers.AddTask(order.printerKey, task))
            failUnrunnable(order.printerKey, task);
    }
    CPrintTask::ContinueDaySequence(lastDaySeq, now);
}

void CWork::failUnrunnable(const std::string& printerKey, CPrintTask& task)
{
    task.stage = "失败";
    task.detail = "任务线程未在运行，请重启程序看看";
    UpdateTaskInfo(task);
    PublishPrintResult(printerKey, task);
    MarkTaskFinished(task.id);
}

void CWork::Stop()
{
    m_started = 0;
    m_closing.Stop();
    m_reconnect.Stop();
    if (m_session)
        m_session->MqttDisconnect();
    m_removalCheck.Stop();
    m_printers.StopWorkers();
}

void CWork::WatchdogStep()
{
    std::lock_guard lock(m_connectionMutex);
    if (m_connectionState != ConnectionState::Down)
        return;
    const ::RegistrationState registration = m_registrationState;
    if (registration == RegistrationState::Registered || registration == RegistrationState::Bound) {
        if (m_session)
            m_session->MqttConnect();
    } else {
        m_view.PostProxyRegister(kRegisterOnStart);
    }
}

void CWork::OnBindingConfirmed()
{
    if (m_registrationState != RegistrationState::Registered)
        m_registrationState = RegistrationState::Bound;
}

void CWork::ForgetAllPrinters()
{
    m_store.DeleteAllPrinters();
    m_printers.ForgetAll();
}

void CWork::OnBindingRemoved()
{
    m_store.DeleteAllPrinters();
    m_store.DeleteIdentity();
    // A new identity made in this process must be stored again when its first session succeeds.
    m_registrationState = RegistrationState::Unregistered;
    m_view.PostProxyRegister(kRegisterAfterRemoval);
}

int CWork::PublishPrintResult(const std::string& key, const CPrintTask& task)
{
    // The order of a reprint has its result already; the shop sees the reprint's in its row.
    if (task.reprintOf)
        return 1;
    const PropertyMap properties{{"code", task.detail.empty() ? "0" : "-1"},
                                 {"msg", task.InfoText()}};
    // The result is kept before it goes out, in one line with its report: a restart neither
    // prints the order again nor forgets to report it, wherever a crash cut the writing short.
    const uint64_t seq = m_journal.AppendResult(task, "print_result", &key, properties);
    m_outbox.PostJournalled({seq, "print_result", key, properties});
    return 1;
}

int CWork::RequestPrinterAdd(const std::string& key, const std::string& remoteName,
                             const std::string& /*localName: never sent*/, uint32_t printerType,
                             uint32_t paperType)
{
    const PropertyMap properties{{"name", remoteName},
                                 {"type", std::to_string(printerType)},
                                 {"paper_type", std::to_string(paperType)}};
    m_outbox.Post("printer_add", &key, properties);
    return 1;
}

int CWork::RequestPrinterDelete(const std::string& key)
{
    m_outbox.Post("printer_del", &key, {});
    return 1;
}

std::string CWork::LogFolder() const
{
    return ::LogFolder(m_appFolder);
}

std::string CWork::RecordFolder() const
{
    return ::RecordFolder(m_appFolder);
}

std::string CWork::RecordDayFolder(int64_t createTime)
{
    return ::RecordDayFolder(m_appFolder, createTime);
}

void CWork::UpdateTaskInfo(const CPrintTask& task)
{
    // The list keeps each task's latest texts for whoever reads it later (the command line).
    m_tasks.UpdateTexts(task);
    m_view.UpdateTaskInfo(task);
}

void CWork::SetPrinterStatus(const std::string& printerKey, const std::string& text)
{
    const int id = m_printers.SetStatusByKey(printerKey, text);
    if (id > 0)
        m_view.NotifyPrinterDialog(id);
}

void CWork::MarkTaskFinished(int taskId)
{
    m_tasks.MarkTaskFinished(taskId);
}

void CWork::RecordJob(const CPrintTask& task, int jobId)
{
    // The journal follows orders, which a restart takes up again; a reprint the shop asks for
    // again if it wants it.
    if (!task.reprintOf)
        m_journal.AppendJob(task, jobId);
}

SessionCredentials CWork::SessionIdentity()
{
    return m_identity.Credentials();
}

void CWork::OnSessionConnecting()
{
    m_connectionState = ConnectionState::Connecting;
    m_view.EnableButton(false);
    m_view.SetStatusText("正在连接中...");
}

void CWork::OnConnectSuccess(const SessionCredentials& identity, bool subscribing)
{
    m_failureCount = 0;
    // The first session that the service accepts for a new identity is what makes it persistent:
    // the identity the attempt proved, even if the registration dialog made a new one meanwhile.
    if (m_registrationState != RegistrationState::Registered) {
        m_store.SaveIdentity(identity.proxyId, identity.clientKey);
        ProxyIdentity stored;
        if (m_store.LoadIdentity(stored))
            m_registrationState = RegistrationState::Registered;
    }
    if (!subscribing) {
        m_view.SetStatusText("已连接，订阅消息失败。稍后自动重试，如一直失败请与管理员联系");
        return;
    }
    m_view.SetStatusText("已连接成功。");
    m_view.SetButtonText("打印机管理");
    m_view.EnableButton(true);
    m_connectionState = ConnectionState::Connected;
    ++m_sessionCount;
    if (m_session)
        m_session->MqttPublish("login_info", nullptr, {}, {}, 0);
}

void CWork::OnSubscribeResult(const ConnectFailure* refusal)
{
    if (!refusal) {
        m_view.SetStatusText("已连接，消息正常");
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
    if (m_session)
        m_session->MqttDisconnect();
}

void CWork::sessionDown(bool retrySoon)
{
    m_connectionState = ConnectionState::Down;
    m_outbox.SetOffline();
    if (m_started && retrySoon)
        m_reconnect.Schedule();
}

void CWork::OnConnectFailure(const ConnectFailure* failure)
{
    constexpr int kNotAuthorized = 135;
    sessionDown(!failure || failure->code != kNotAuthorized);
    if (!failure)
        return;
    logSessionFailure("connect", failure->message, failure->code, failure->reasonCode,
                      failure->detail);
    const std::string detail = MqttFailureText(failure->message) +
                               "(code:" + std::to_string(failure->code) +
                               ", reasonCode:" + std::to_string(failure->reasonCode) + ")";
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
    const int count = ++m_failureCount;
    m_view.SetStatusText("连接服务器失败，" + detail + ", " + std::to_string(count) +
                         "次。稍后自动尝试");
    if (failure->code != kNotAuthorized)
        return;
    m_removalCheck.Start();
}

void CWork::OnConnectionLost(const std::string& cause, const std::string& detail)
{
    sessionDown();
    logSessionFailure("lost", cause, 0, 0, detail);
    m_view.SetStatusText("服务器断开，" + MqttFailureText(cause) + "。稍后自动尝试");
}

void CWork::logSessionFailure(const char* what, const std::string& reason, int code, int reasonCode,
                              const std::string& detail)
{
    std::string line = std::string(what) + "|" + m_service.brokerHost + ":" +
                       std::to_string(m_service.brokerPort) + "|" + reason + "|code " +
                       std::to_string(code) + "|reasonCode " + std::to_string(reasonCode);
    if (!detail.empty())
        line += "|" + detail;
    AppendLogLine(RecordDayFolder(m_clock.Now()), "MQTT", line, m_clock);
}

void CWork::OnSessionClosed()
{
    sessionDown();
}

void CWork::OnPublishAcknowledged(uint64_t receipt)
{
    m_outbox.Acknowledged(receipt);
}
