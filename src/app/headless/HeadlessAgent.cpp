/*
 * Builds the agent without a display on the Qt event loop. It joins a view that writes events to
 * standard output, the shared core, a CUPS spooler, headless registration and the local control
 * server. The view's writer thread, the poll's thread and the control server reach the agent
 * through hooks, and anything that must act on the event loop's thread is queued onto m_loop.
 * shutdown is the single exit path; the destructor afterwards flushes the view and cuts off its
 * access to the core.
 */
#include "app/headless/HeadlessAgent.h"

#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <iostream>

#include "app/control/AgentControl.h"
#include "app/control/ControlProtocol.h"
#include "app/control/ControlServer.h"
#include "app/control/RunningAgent.h"
#include "app/core/AgentCore.h"
#include "app/core/AgentSchedule.h"
#include "app/core/InstanceLock.h"
#include "app/core/SignalHook.h"
#include "app/headless/HeadlessRegistration.h"
#include "app/headless/HeadlessView.h"
#include "spooler/CupsSpooler.h"
#include "spooler/PrinterCondition.h"
#include "util/TerminalText.h"

namespace {

class HeadlessAgent {
public:
    explicit HeadlessAgent(QCoreApplication& app);
    ~HeadlessAgent();
    HeadlessAgent(const HeadlessAgent&) = delete;
    HeadlessAgent& operator=(const HeadlessAgent&) = delete;

    int run();

private:
    HeadlessView::Sources viewSources();
    static std::optional<HeadlessRegistration::Terminal> terminal();
    HeadlessRegistration::Hooks registrationHooks();
    AgentControl::Hooks controlHooks();
    // The one way out, for a signal and for `ctl quit`; later calls do nothing.
    void shutdown();

    QCoreApplication& m_app;
    QObject m_loop;  // queued calls onto the event loop's thread
    // The view asks the controller for printers and names on its own thread until it is flushed
    // for the last time.
    std::atomic<bool> m_viewMayAsk{true};
    // Read and written only on the event loop's thread, by shutdown and by the queued registration
    // request.
    bool m_stopping = false;
    HeadlessView m_view;
    AgentCore m_core;
    CupsSpooler m_spooler;
    HeadlessRegistration m_registration;
    AgentControl m_control;
    ControlServer m_server;
    SignalHook m_signals;
};

// Members are built in declaration order, so m_core exists before the registration and control
// hooks take references to its connection. m_registration's PNG goes into the agent's data folder.
HeadlessAgent::HeadlessAgent(QCoreApplication& app)
    : m_app(app),
      m_view(std::cout, viewSources(), Clock::System(), isatty(STDOUT_FILENO)),
      m_core(m_view),
      m_registration(m_view, registrationHooks(), m_core.Work().Connection().BindingCheck(),
                     AgentCore::DataFolder() + QStringLiteral("/registration.png"), terminal()),
      m_control(m_core.Work().Board(), m_core.Work().Connection(), m_core.Work().Sharing(),
                m_core.Conditions(), m_spooler, controlHooks()),
      m_server(m_control)
{
    // With m_loop as the context, the lambda runs on the event loop's thread whichever thread
    // emits the signal.
    QObject::connect(&m_signals, &SignalHook::received, &m_loop, [this] { shutdown(); });
}

HeadlessAgent::~HeadlessAgent()
{
    shutdown();
    // Lines still queued may ask the controller, which goes before the view does.
    m_view.Flush();
    // Members are destroyed in reverse order, so m_core goes before m_view. From here on, the
    // printers and login sources return empty results instead of touching the core.
    m_viewMayAsk = false;
}

HeadlessView::Sources HeadlessAgent::viewSources()
{
    HeadlessView::Sources sources;
    sources.printers = [this](int printerId) {
        std::vector<HeadlessView::Printer> printers;
        if (!m_viewMayAsk)
            return printers;
        for (const PrinterConfig& p : m_core.Work().Sharing().List()) {
            if (printerId == 0 || p.id == printerId)
                printers.push_back(
                    {p.key, p.remoteName, p.localName,
                     PrinterStatusLine(p.statusText, m_core.Conditions().Conditions(p.localName))});
        }
        return printers;
    };
    sources.loginInfo = [this] {
        if (!m_viewMayAsk)
            return std::pair<std::string, std::string>();
        const BoundShop shop = m_core.Work().Connection().Shop();
        return std::pair(shop.enterpriseName, shop.branchName);
    };
    // The view calls this from its writer thread. The request is queued so that begin runs on the
    // event loop's thread, and it is dropped once shutdown has started.
    sources.proxyRegister = [this](int wParam) {
        QMetaObject::invokeMethod(
            &m_loop,
            [this, wParam] {
                if (!m_stopping)
                    m_registration.begin(wParam);
            },
            Qt::QueuedConnection);
    };
    return sources;
}

std::optional<HeadlessRegistration::Terminal> HeadlessAgent::terminal()
{
    if (!isatty(STDOUT_FILENO))
        return std::nullopt;
    HeadlessRegistration::Terminal terminal;
    terminal.style = QrTextStyle::Colored;
    terminal.size = [] { return TerminalSizeOf(STDOUT_FILENO); };
    // Without UTF-8, registration writes a hint instead of drawing the half-block picture.
    terminal.halfBlocks = TerminalIsUtf8();
    return terminal;
}

HeadlessRegistration::Hooks HeadlessAgent::registrationHooks()
{
    HeadlessRegistration::Hooks hooks;
    SessionController& connection = m_core.Work().Connection();
    hooks.clearIdentity = [&connection] { connection.ClearIdentity(); };
    hooks.forgetPrinters = [&connection] { connection.ForgetAllPrinters(); };
    hooks.makeCode = [&connection] { return connection.MakeRegistrationCode(); };
    hooks.proxyId = [&connection] { return connection.ProxyId(); };
    hooks.connect = [&connection] { connection.ConnectBound(); };
    return hooks;
}

AgentControl::Hooks HeadlessAgent::controlHooks()
{
    AgentControl::Hooks hooks;
    hooks.face = QString::fromLatin1(control::kFaceHeadless);
    hooks.statusText = [this] { return QString::fromStdString(m_view.StatusText()); };
    // Answers status 1 with a notice while no code is waiting, otherwise status 0 with the code
    // text.
    hooks.registrationCode = [this]() -> ControlResult {
        const std::string code = m_registration.code();
        if (code.empty())
            return {1, QString::fromUtf8(kNoCodeText)};
        return {0, QString::fromStdString(code)};
    };
    hooks.quit = [this] {
        // Queued like the signal, so a quit from the control channel also ends the agent on the
        // event loop's thread.
        QMetaObject::invokeMethod(
            &m_loop, [this] { shutdown(); }, Qt::QueuedConnection);
    };
    return hooks;
}

int HeadlessAgent::run()
{
    QString error;
    // Without the channel the agent still prints; the command line will say none answers.
    if (!m_server.listen(control::DefaultSocketPath(), &error))
        m_view.WriteLine("控制", error.toStdString());
    m_core.Start();
    // Returns once shutdown calls quit.
    return m_app.exec();
}

void HeadlessAgent::shutdown()
{
    if (m_stopping)
        return;
    m_stopping = true;
    // The poll stops first, so no binding can start the connection while the core is stopping.
    m_registration.stop();
    // Runs this thread's event loop while the workers stop, so the channel still answers.
    m_core.Stop();
    m_server.close();
    m_app.quit();
}

}  // namespace

int RunHeadlessAgent(QCoreApplication& app)
{
    // Declared before the agent, so the lock is held until the agent has been destroyed.
    InstanceLock lock;
    if (!lock.TryLock()) {
        std::cout << StepAsideText(AskRunningAgent(control::DefaultSocketPath())) << std::endl;
        return 0;
    }
    HeadlessAgent agent(app);
    return agent.run();
}
