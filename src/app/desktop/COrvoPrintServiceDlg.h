// The agent's main window: the day's print tasks, the connection's status line and the button
// that opens registration or printer management. It owns the tray icon, keeps the agent core's
// watchdog quiet while its registration dialog is open, and it is the controller's view: every
// MainView call may come from any thread and is handed to the user-interface thread without
// waiting.
#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include "app/core/AgentSchedule.h"
#include "controller/MainView.h"
#include "util/Clock.h"

class CBBSystemTray;
class CPrinterListDlg;
class CQrDlg;
class PrinterConditionWatch;
class PrinterSharing;
class SessionController;
class QLabel;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class Spooler;
class TaskBoard;

class COrvoPrintServiceDlg : public QDialog, public MainView {
    Q_OBJECT
public:
    explicit COrvoPrintServiceDlg(QWidget* parent = nullptr);
    ~COrvoPrintServiceDlg() override;

    // What the window works with; all of it outlives the window's use.
    struct Agent {
        TaskBoard& board;               // the task list, reprints
        SessionController& connection;  // the status behind button 1002, registration
        PrinterSharing& sharing;        // the printer dialogs
        const PrinterConditionWatch& conditions;
        AgentSchedule& schedule;
        std::function<void()> startCore;  // starts the controller and the timers
        // Stops the controller at exit, keeping the event loop running while it waits.
        std::function<void()> stopCore;
    };
    void Attach(Agent agent, Spooler& spooler);
    // Tray icon, controller start, autostart entry, timers.
    void OnInitDialog();

    // MainView: any thread.
    void SetStatusText(const std::string& text) override;
    void SetButtonText(const std::string& text) override;
    void EnableButton(bool enabled) override;
    void AddTaskRow(const CPrintTask& task) override;
    void UpdateTaskInfo(const CPrintTask& task) override;
    void NotifyPrinterDialog(int printerId) override;
    void PostProxyRegister(int wParam) override;
    void PostLoginInfo(int wParam) override;

    // User-interface thread.
    void OnProxyRegister(int wParam);
    void OnButton1002();
    void OnLoginInfo();
    // 32781 shows the window, 32782 asks and exits.
    void OnCommand(int command);
    // The exit without the question (the command line's quit).
    void Exit();
    void RebuildTaskList();
    void OnAbout();
    // The task list's context menu: "重新打印", "重新打印到" (a submenu of the other shared
    // printers) and "删除", grayed unless a finished task's row is selected.
    std::unique_ptr<QMenu> MakeTaskMenu();
    void OnDeleteTask();
    // Prints the selected finished task again (TaskBoard::ReprintTask), on the shared printer of
    // that display name or on its own; a refusal is shown in a box.
    void OnReprintTask(const std::string& printerName = {});

    QTreeWidget* TaskList() const { return m_taskList; }
    QPushButton* Button() const { return m_button; }
    QLabel* StatusLine() const { return m_status; }
    CBBSystemTray* Tray() const { return m_tray; }

    static QString Caption();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // timeline: the task's TimelineText, the row's tooltip.
    void addRow(int id, const std::string& title, const std::string& printer, int64_t created,
                const std::string& info, const std::string& timeline);
    static void setTimeline(QTreeWidgetItem& row, const std::string& timeline);

    std::optional<Agent> m_agent;
    Spooler* m_spooler = nullptr;

    QTreeWidget* m_taskList;
    QPushButton* m_button;
    QLabel* m_status;
    CBBSystemTray* m_tray;
    QPointer<CPrinterListDlg> m_printerDialog;
    QPointer<CQrDlg> m_registration;
    bool m_registering = false;
    // The enterprise names joined the caption; they do so once.
    bool m_captionExtended = false;
    // The newest info text of each task: an update may arrive before its row, and the
    // controller's copies do not follow the stages.
    std::unordered_map<int, std::string> m_infoById;
};
