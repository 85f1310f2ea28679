#include "app/DesktopAgent.h"

#include <QApplication>
#include <QLabel>

#include "app/AgentControl.h"
#include "app/AgentCore.h"
#include "app/AppIcon.h"
#include "app/COrvoPrintServiceDlg.h"
#include "app/ControlProtocol.h"
#include "app/ControlServer.h"
#include "app/InstanceLock.h"
#include "app/MessageBox.h"
#include "app/QtTranslations.h"
#include "app/SignalHook.h"
#include "printers/CupsSpooler.h"

int RunDesktopAgent(QApplication& app)
{
    // The window speaks Chinese whatever the locale; so do its standard buttons and menus.
    InstallQtChinese(app);
    InstanceLock lock;
    if (!lock.TryLock()) {
        MessageBox::Show(nullptr, QString::fromUtf8(kAlreadyRunningText),
                         QStringLiteral("鹭岑车务打印服务"), QMessageBox::Information,
                         QMessageBox::Ok, QMessageBox::Ok);
        return 1;
    }
    // The window only minimises; the tray's exit ends the process.
    app.setQuitOnLastWindowClosed(false);
    app.setWindowIcon(AppIcon());

    COrvoPrintServiceDlg window;
    AgentCore core(window);
    // The printer dialogs list the scheduler's queues (CUPS_SERVER or the system's).
    CupsSpooler spooler;
    window.Attach(core.Work(), core.Session(), spooler, [&core] { core.Stop(); });

    // The command line reaches this agent as it reaches a headless one. The registration code
    // is in the registration dialog's picture only.
    AgentControl::Hooks hooks;
    hooks.statusText = [&window] { return window.StatusLine()->text(); };
    hooks.registrationCode = [] { return ControlResult{1, QString::fromUtf8(kCodeInDialogText)}; };
    hooks.quit = [&window] {
        QMetaObject::invokeMethod(&window, &COrvoPrintServiceDlg::Exit, Qt::QueuedConnection);
    };
    AgentControl control(core.Work(), spooler, std::move(hooks));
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
