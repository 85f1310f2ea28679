/*
 * Main window of the agent: it builds the task table, status line, action button, system menu and
 * tray icon, and once Attach has supplied the core objects and OnInitDialog has started them, it
 * mirrors the controller's MainView calls into widgets. Each MainView method copies its arguments
 * into a lambda queued on the window's thread, so the caller never touches a widget. m_infoById
 * holds the newest info text per task id and is consulted whenever rows are added or rebuilt, so
 * an update that outran its row is not lost. Attach must precede OnInitDialog and every handler
 * that uses m_agent.
 */
#include "app/desktop/COrvoPrintServiceDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/core/AgentSchedule.h"
#include "app/desktop/AppIcon.h"
#include "app/desktop/Autostart.h"
#include "app/desktop/CAboutDlg.h"
#include "app/desktop/CBBSystemTray.h"
#include "app/desktop/CPrinterListDlg.h"
#include "app/desktop/CQrDlg.h"
#include "controller/PrinterSharing.h"
#include "controller/SessionController.h"
#include "controller/TaskBoard.h"
#include "print/CPrintTask.h"
#include "util/Clock.h"
#include "widgets/ContextMenu.h"
#include "widgets/CutTextTips.h"
#include "widgets/DialogKeys.h"
#include "widgets/DialogUnits.h"
#include "widgets/MessageBox.h"
#include "widgets/ModalDialog.h"
#include "widgets/WidgetText.h"

namespace {

const QString kAgentTitle = QStringLiteral("鹭岑车务打印服务");

}  // namespace

QString COrvoPrintServiceDlg::Caption()
{
    return QStringLiteral("OrvoPrintService --- 鹭岑车务PC打印服务 ");
}

COrvoPrintServiceDlg::COrvoPrintServiceDlg(QWidget* parent)
    : QDialog(parent),
      m_taskList(new QTreeWidget(this)),
      m_button(new QPushButton(QStringLiteral("打印机管理"), this)),
      m_status(new QLabel(this)),
      m_tray(new CBBSystemTray([this](int command) { OnCommand(command); }, this))
{
    setWindowTitle(Caption());
    setWindowIcon(AppIcon());
    // A main window: minimisable, but no maximise box, as the dialog it grew from.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    resize(DialogUnits(611, 245));

    m_taskList->setRootIsDecorated(false);
    m_taskList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_taskList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_taskList->setHeaderLabels({QStringLiteral("标题"), QStringLiteral("打印机名称"),
                                 QStringLiteral("创建时间"), QStringLiteral("信息")});
    m_taskList->header()->setStretchLastSection(false);
    // With stretching off the columns keep these widths, 240+240+150+480 = 1110 pixels in all.
    for (const auto& [column, width] : {std::pair{0, 240}, {1, 240}, {2, 150}, {3, 480}})
        m_taskList->setColumnWidth(column, width);
    ShowCutTextsInToolTips(*m_taskList);
    // The menu is built anew at each right press, so its grayed items match the selection and the
    // tasks at that moment.
    OpenMenuOnRightPress(*m_taskList, [this] { return MakeTaskMenu(); });
    // Stays disabled until the controller calls EnableButton.
    m_button->setEnabled(false);
    m_button->setAutoDefault(false);
    m_button->setMinimumWidth(DialogUnits(48, 16).width());

    // What the system menu holds on the platform the agent grew up on; the exit is here too, so
    // that a desktop without a notification area can still end the agent.
    auto* menuBar = new QMenuBar(this);
    QMenu* system = menuBar->addMenu(QStringLiteral("系统(&S)"));
    connect(system->addAction(QStringLiteral("关于 OrvoPrintService(&A)...")), &QAction::triggered,
            this, &COrvoPrintServiceDlg::OnAbout);
    system->addSeparator();
    connect(system->addAction(QStringLiteral("退出")), &QAction::triggered, this,
            [this] { OnCommand(kCommandExit); });

    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(menuBar);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("打印任务(仅保留当天记录）："), this));
    top->addStretch();
    top->addWidget(m_button);
    layout->addLayout(top);
    layout->addWidget(m_taskList, 1);
    layout->addWidget(m_status);

    connect(m_button, &QPushButton::clicked, this, &COrvoPrintServiceDlg::OnButton1002);
    IgnoreEnterAndEsc(*this);
}

COrvoPrintServiceDlg::~COrvoPrintServiceDlg() = default;

void COrvoPrintServiceDlg::Attach(Agent agent, Spooler& spooler)
{
    m_agent.emplace(std::move(agent));
    m_spooler = &spooler;
    // The purge callback rebuilds the table directly, not through a queued call as the MainView
    // methods do.
    m_agent->schedule.SetOnPurged([this] { RebuildTaskList(); });
}

void COrvoPrintServiceDlg::OnInitDialog()
{
    m_tray->CreateDefault(kAgentTitle, AppIcon());
    m_tray->SetDefaultMenuItem(0);
    // m_agent is dereferenced without a check, so Attach must have run first.
    m_agent->startCore();
    RegisterAutostart(QCoreApplication::applicationFilePath());
}

// MainView: copies of the arguments travel to the user-interface thread.

void COrvoPrintServiceDlg::SetStatusText(const std::string& text)
{
    // text is captured by value, so the caller's string need not outlive the queued call.
    QMetaObject::invokeMethod(
        this, [this, text] { m_status->setText(FromAgentText(text)); }, Qt::QueuedConnection);
}

void COrvoPrintServiceDlg::SetButtonText(const std::string& text)
{
    QMetaObject::invokeMethod(
        this, [this, text] { m_button->setText(FromAgentText(text)); }, Qt::QueuedConnection);
}

void COrvoPrintServiceDlg::EnableButton(bool enabled)
{
    QMetaObject::invokeMethod(
        this, [this, enabled] { m_button->setEnabled(enabled); }, Qt::QueuedConnection);
}

void COrvoPrintServiceDlg::AddTaskRow(const CPrintTask& task)
{
    QMetaObject::invokeMethod(
        this,
        [this, id = task.id, title = task.RowTitle(), printer = task.printerName,
         created = task.createTime, info = task.InfoText(), timeline = task.TimelineText()] {
            const auto known = m_infoById.find(id);
            // If UpdateTaskInfo already ran for this id, its stored text wins over the info
            // captured when the row was requested.
            addRow(id, title, printer, created, known != m_infoById.end() ? known->second : info,
                   timeline);
        },
        Qt::QueuedConnection);
}

void COrvoPrintServiceDlg::UpdateTaskInfo(const CPrintTask& task)
{
    QMetaObject::invokeMethod(
        this,
        [this, id = task.id, info = task.InfoText(), timeline = task.TimelineText()] {
            // Stored even when no row exists yet, so a later AddTaskRow or RebuildTaskList shows
            // this text.
            m_infoById[id] = info;
            for (int i = 0; i < m_taskList->topLevelItemCount(); ++i) {
                QTreeWidgetItem* row = m_taskList->topLevelItem(i);
                // Rows are matched by the id kept in column 0's UserRole; the search ends at the
                // first match, and no match changes only the map.
                if (row->data(0, Qt::UserRole).toInt() == id) {
                    row->setText(3, FromAgentText(info));
                    setTimeline(*row, timeline);
                    return;
                }
            }
        },
        Qt::QueuedConnection);
}

void COrvoPrintServiceDlg::NotifyPrinterDialog(int printerId)
{
    QMetaObject::invokeMethod(
        this,
        [this, printerId] {
            // The QPointer is null when no printer dialog is open or it has been destroyed, so a
            // late notification is dropped.
            if (m_printerDialog)
                m_printerDialog->RefreshRow(printerId);
        },
        Qt::QueuedConnection);
}

void COrvoPrintServiceDlg::PostProxyRegister(int wParam)
{
    QMetaObject::invokeMethod(
        this, [this, wParam] { OnProxyRegister(wParam); }, Qt::QueuedConnection);
}

void COrvoPrintServiceDlg::PostLoginInfo(int)
{
    QMetaObject::invokeMethod(this, &COrvoPrintServiceDlg::OnLoginInfo, Qt::QueuedConnection);
}

void COrvoPrintServiceDlg::addRow(int id, const std::string& title, const std::string& printer,
                                  int64_t created, const std::string& info,
                                  const std::string& timeline)
{
    // Every row added here also gets its entry in m_infoById.
    m_infoById[id] = info;
    auto* row = new QTreeWidgetItem;
    row->setText(0, FromAgentText(title));
    row->setText(1, FromAgentText(printer));
    // created is shown as the local time of day only, e.g. 14:05:09.
    row->setText(2, QString::fromStdString(FormatLocalTime(created, "%H:%M:%S")));
    row->setText(3, FromAgentText(info));
    row->setData(0, Qt::UserRole, id);
    setTimeline(*row, timeline);
    // Inserting at index 0 puts the newest row on top.
    m_taskList->insertTopLevelItem(0, row);
}

void COrvoPrintServiceDlg::setTimeline(QTreeWidgetItem& row, const std::string& timeline)
{
    // The whole row answers "what happened to this order", wherever the pointer rests.
    for (int column = 0; column < row.columnCount(); ++column)
        row.setToolTip(column, FromAgentText(timeline));
}

void COrvoPrintServiceDlg::RebuildTaskList()
{
    m_taskList->clear();
    std::unordered_map<int, std::string> latest;
    // Because each addRow inserts at the top, the board's order appears reversed on screen.
    for (const CPrintTask& task : m_agent->board.TaskList()) {
        const auto known = m_infoById.find(task.id);
        const std::string info = known != m_infoById.end() ? known->second : task.InfoText();
        latest[task.id] = info;
        addRow(task.id, task.RowTitle(), task.printerName, task.createTime, info,
               task.TimelineText());
    }
    // Replacing the map with latest drops entries for tasks no longer on the board.
    m_infoById = std::move(latest);
}

void COrvoPrintServiceDlg::OnProxyRegister(int wParam)
{
    // A request while the dialog is open (the controller's start and a removal may both ask)
    // would stack a second registration over the first.
    if (m_registering)
        return;
    m_registering = true;
    // The watchdog stays paused for the whole modal run and is resumed below whatever the dialog's
    // result.
    m_agent->schedule.PauseWatchdog();
    if (wParam == kRegisterAfterRemoval) {
        // After a removal the stored identity is cleared before the QR dialog opens, and the
        // status line says the binding must be made again.
        m_agent->connection.ClearIdentity();
        m_status->setText(QStringLiteral("客户端绑定已通过小程序删除，请重新绑定"));
    }
    m_button->setText(QStringLiteral("扫码注册"));
    m_button->setEnabled(false);
    int result = QDialog::Rejected;
    {
        // The dialog lives only in this block; once it is destroyed the QPointer m_registration
        // goes null, so Exit calls StopPoll only while it exists.
        CQrDlg dialog(m_agent->connection, this);
        m_registration = &dialog;
        result = ModalDialog::Run(dialog);
    }
    // On Accepted the controller connects and the button stays disabled until EnableButton is
    // called; a cancel re-enables it at once.
    if (result == QDialog::Accepted)
        m_agent->connection.Connect();
    else
        m_button->setEnabled(true);
    m_agent->schedule.ResumeWatchdog();
    m_registering = false;
}

void COrvoPrintServiceDlg::OnButton1002()
{
    // With no session the button runs registration; otherwise it opens printer management.
    if (m_agent->connection.SessionCount() <= 0) {
        OnProxyRegister(kRegisterOnStart);
        return;
    }
    CPrinterListDlg dialog(m_agent->sharing, m_agent->conditions, *m_spooler);
    // m_printerDialog is set only for the length of the modal run, so NotifyPrinterDialog reaches
    // this dialog only while it is open.
    m_printerDialog = &dialog;
    ModalDialog::Run(dialog);
    m_printerDialog = nullptr;
}

void COrvoPrintServiceDlg::OnLoginInfo()
{
    // Later login notices are ignored, so the shop names are appended once, e.g. giving "<caption>
    // 【enterprise/branch】".
    if (m_captionExtended)
        return;
    m_captionExtended = true;
    const BoundShop shop = m_agent->connection.Shop();
    setWindowTitle(QStringLiteral("%1  【%2/%3】")
                       .arg(windowTitle(), FromAgentText(shop.enterpriseName),
                            FromAgentText(shop.branchName)));
}

void COrvoPrintServiceDlg::OnCommand(int command)
{
    if (command == kCommandShow) {
        // showNormal restores a minimized window, which show alone would leave minimized.
        if (isMinimized())
            showNormal();
        else
            show();
        raise();
        activateWindow();
        return;
    }
    if (command != kCommandExit)
        return;
    // No is the default button, so confirming the box with the keyboard keeps the agent running.
    if (MessageBox::Show(this, QStringLiteral("是否真的要退出?"), kAgentTitle, QMessageBox::Warning,
                         QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    Exit();
}

void COrvoPrintServiceDlg::Exit()
{
    // The schedule is stopped before the core, so its timers do not fire into a controller that is
    // being stopped.
    m_agent->schedule.Stop();
    // A binding confirmed now would connect a controller that is stopping.
    if (m_registration)
        m_registration->StopPoll();
    if (m_agent && m_agent->stopCore)
        m_agent->stopCore();
    // The event loop ends only after stopCore has returned.
    QCoreApplication::exit(0);
}

void COrvoPrintServiceDlg::OnAbout()
{
    CAboutDlg about(this);
    ModalDialog::Run(about);
}

std::unique_ptr<QMenu> COrvoPrintServiceDlg::MakeTaskMenu()
{
    auto menu = std::make_unique<QMenu>(QStringLiteral("任务列表"), this);
    QAction* reprint = menu->addAction(QStringLiteral("重新打印"));
    QMenu* reprintOn = menu->addMenu(QStringLiteral("重新打印到"));
    QAction* remove = menu->addAction(QStringLiteral("删除"));
    const int id = SelectedRowId(*m_taskList);
    bool finished = false;
    std::string printerName;
    for (const CPrintTask& task : m_agent->board.TaskList()) {
        if (task.id == id) {
            finished = task.finished != 0;
            printerName = task.printerName;
        }
    }
    // An id that no board task has leaves finished false, so every item stays grayed; a running
    // task cannot be reprinted or deleted either.
    const bool canReprint = id > 0 && finished;
    reprint->setEnabled(canReprint);
    remove->setEnabled(canReprint);
    // Called with the default empty name, which reprints on the task's own printer.
    connect(reprint, &QAction::triggered, this, [this] { OnReprintTask(); });
    connect(remove, &QAction::triggered, this, &COrvoPrintServiceDlg::OnDeleteTask);
    // The other shared printers (not one still offered to the service), for a printer that is out
    // of order or in the wrong room.
    for (const PrinterConfig& printer : m_agent->board.ReprintPrinters()) {
        // Printers are compared by display name, not id, so a shared printer with the task's
        // printer name is left out of the submenu.
        if (printer.remoteName == printerName)
            continue;
        QAction* on = reprintOn->addAction(FromAgentText(printer.remoteName));
        connect(on, &QAction::triggered, this,
                [this, name = printer.remoteName] { OnReprintTask(name); });
    }
    // The submenu is grayed both when reprinting is not allowed and when it holds no printer.
    reprintOn->setEnabled(canReprint && !reprintOn->isEmpty());
    return menu;
}

void COrvoPrintServiceDlg::OnReprintTask(const std::string& printerName)
{
    const int id = SelectedRowId(*m_taskList);
    // The selection is read again when the action fires; a non-positive id means no usable row.
    if (id <= 0)
        return;
    const std::string why = m_agent->board.ReprintTask(id, printerName);
    // An empty string from ReprintTask means it went ahead; any text is the refusal shown to the
    // user.
    if (!why.empty()) {
        MessageBox::Show(this, FromAgentText(why), kAgentTitle, QMessageBox::Warning,
                         QMessageBox::Ok, QMessageBox::Ok);
    }
}

void COrvoPrintServiceDlg::OnDeleteTask()
{
    const int id = SelectedRowId(*m_taskList);
    // The row and its stored info are removed only when the board agreed to drop the task.
    if (id <= 0 || !m_agent->board.RemoveFinishedTask(id))
        return;
    delete m_taskList->currentItem();
    m_infoById.erase(id);
}

void COrvoPrintServiceDlg::closeEvent(QCloseEvent* event)
{
    // Only the tray's exit ends the agent.
    event->ignore();
    // The window is minimized rather than hidden, so it stays reachable from the task bar as well
    // as from the tray.
    showMinimized();
}
