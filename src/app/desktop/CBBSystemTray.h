// The agent's icon in the notification area: a right click opens its menu ("显示主窗体" in bold as
// the default, then "退出"), a double-click runs the default command. The commands go to the main
// window. Without a notification area nothing is shown and the window stays in the task bar.
#pragma once

#include <QObject>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

class QMenu;

// Command ids of the tray menu, handled by the main window.
constexpr int kCommandShow = 32781;
constexpr int kCommandExit = 32782;

class CBBSystemTray : public QObject {
    Q_OBJECT
public:
    using CommandHandler = std::function<void(int command)>;

    explicit CBBSystemTray(CommandHandler handler, QObject* parent = nullptr);
    ~CBBSystemTray() override;

    // Shows the icon with its tooltip; 1 when a notification area took it.
    int CreateDefault(const QString& tooltip, const QIcon& icon);
    // The default item by position (the only form the agent uses); 1 when it exists.
    int SetDefaultMenuItem(int position);

    // What a mouse action on the icon does; a double-click runs the default command.
    void OnTrayCallback(QSystemTrayIcon::ActivationReason reason);

    QMenu* Menu() const { return m_menu.get(); }
    int IconAdded() const { return m_iconAdded; }

private:
    CommandHandler m_handler;
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon* m_icon = nullptr;
    int m_iconAdded = 0;
    int m_defaultItem = 0;
};
