#include "app/desktop/DesktopAgent.h"

#include <QApplication>
#include <QLabel>

#include "app/control/AgentControl.h"
#include "app/control/ControlProtocol.h"
#include "app/control/ControlServer.h"
#include "app/control/RunningAgent.h"
#include "app/core/AgentCore.h"
#include "app/core/InstanceLock.h"
#include "app/core/QtTranslations.h"
#include "app/core/SignalHook.h"
#include "app/desktop/AppIcon.h"
#include "app/desktop/COrvoPrintServiceDlg.h"
#include "spooler/CupsSpooler.h"
#include "widgets/MessageBox.h"

namespace {

const QString kAgentTitle = QStringLiteral("鹭岑车务打印服务");
// The service stops within 2 s in any state; this bounds a service that hangs.
constexpr int kTakeOverMs = 15000;

// The lock is held by another agent of the user. A window is found in the tray; the background
// service can hand over to this window. Returns -1 when this start goes on with the lock taken,
// otherwise this start's exit code.
int meetRunningAgent(InstanceLock& lock)
{
    const QString socketPath = control::DefaultSocketPath();
    const RunningAgent running = AskRunningAgent(socketPath);
    if (running.face != RunningAgent::Face::Headless) {
        MessageBox::Show(nullptr, QString::fromUtf8(kAlreadyRunningText), kAgentTitle,
                         QMessageBox::Information, QMessageBox::Ok, QMessageBox::Ok);
        return 1;
    }
    if (MessageBox::Show(nullptr, TakeOverQuestion(running), kAgentTitle, QMessageBox::Question,
                         QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) != QMessageBox::Yes)
        return 0;  // the service prints on
    if (TakeOverFromRunningAgent(socketPath, lock, kTakeOverMs))
        return -1;
    MessageBox::Show(nullptr, QString::fromUtf8(kTakeOverFailedText), kAgentTitle,
                     QMessageBox::Warning, QMessageBox::Ok, QMessageBox::Ok);
    return 1;
}

}  // namespace

int RunDesktopAgent(QApplication& app)
{
    // The window speaks Chinese whatever the locale; so do its standard buttons and menus, the
    // questions below among them.
    InstallQtChinese(app);
    app.setWindowIcon(AppIcon());  // the questions below carry it too
    InstanceLock lock;
    if (!lock.TryLock()) {
        const int code = meetRunningAgent(lock);
        if (code >= 0)
            return code;
    }
    // The window only minimises; the tray's exit ends the process.
    app.setQuitOnLastWindowClosed(false);

    COrvoPrintServiceDlg window;
    AgentCore core(window);
    // The printer dialogs list the scheduler's queues (CUPS_SERVER or the system's).
    CupsSpooler spooler;
    CWork& work = core.Work();
    window.Attach({work.Board(), work.Connection(), work.Sharing(), core.Conditions(),
                   core.Schedule(), [&core] { core.Start(); }, [&core] { core.Stop(); }},
                  spooler);

    // The command line reaches this agent as it reaches a headless one. The registration code
    // is in the registration dialog's picture only.
    AgentControl::Hooks hooks;
    hooks.face = QString::fromLatin1(control::kFaceWindow);
    hooks.statusText = [&window] { return window.StatusLine()->text(); };
    hooks.registrationCode = [] { return ControlResult{1, QString::fromUtf8(kCodeInDialogText)}; };
    hooks.quit = [&window] {
        QMetaObject::invokeMethod(&window, &COrvoPrintServiceDlg::Exit, Qt::QueuedConnection);
    };
    AgentControl control(work.Board(), work.Connection(), work.Sharing(), core.Conditions(),
                         spooler, std::move(hooks));
    ControlServer server(control);
    QString error;
    if (!server.listen(control::DefaultSocketPath(), &error))
        qWarning("%s", qPrintable(error));

    // SIGTERM (a logout, systemctl, kill) and SIGINT end the agent as 退出 does, without the
    // question: the controller stops, and the lock and the socket go with this function.
    SignalHook signalHook;
    QObject::connect(&signalHook, &SignalHook::received, &window, &COrvoPrintServiceDlg::Exit);

    window.show();
    window.OnInitDialog();
    const int code = app.exec();
    core.Stop();
    return code;
}
