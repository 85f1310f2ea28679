#include "app/DesktopAgent.h"

#include <QApplication>

#include "app/AgentCore.h"
#include "app/AppIcon.h"
#include "app/COrvoPrintServiceDlg.h"
#include "app/InstanceLock.h"
#include "app/MessageBox.h"
#include "printers/CupsSpooler.h"

int RunDesktopAgent(QApplication& app)
{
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
    window.show();
    window.OnInitDialog();
    const int code = app.exec();
    core.Stop();
    return code;
}
