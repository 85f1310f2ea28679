/*
 * Wraps a QSystemTrayIcon and its two-item context menu so that both a menu choice and a
 * double-click on the icon reach one handler as a command id. The constructor builds the menu and
 * stores each action's command id in its data, so a double-click can look the command up by menu
 * position. The icon only appears after CreateDefault; until then the menu exists but nothing is
 * shown.
 */
#include "app/desktop/CBBSystemTray.h"

#include <QMenu>

CBBSystemTray::CBBSystemTray(CommandHandler handler, QObject* parent)
    : QObject(parent), m_handler(std::move(handler)), m_menu(std::make_unique<QMenu>())
{
    m_menu->setTitle(QStringLiteral("SysTray"));
    QAction* show = m_menu->addAction(QStringLiteral("显示主窗体"));
    QAction* exit = m_menu->addAction(QStringLiteral("退出"));
    connect(show, &QAction::triggered, this, [this] { m_handler(kCommandShow); });
    connect(exit, &QAction::triggered, this, [this] { m_handler(kCommandExit); });
    show->setData(kCommandShow);
    exit->setData(kCommandExit);
    // Bolds position 0, so the show command is the default before CreateDefault or any later call.
    SetDefaultMenuItem(0);
}

CBBSystemTray::~CBBSystemTray()
{
    // m_icon exists only after a successful CreateDefault; hiding it removes the icon at once
    // instead of waiting for its parent's deletion.
    if (m_icon)
        m_icon->hide();
}

int CBBSystemTray::CreateDefault(const QString& tooltip, const QIcon& icon)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return 0;
    m_icon = new QSystemTrayIcon(icon, this);
    m_icon->setToolTip(tooltip);
    m_icon->setContextMenu(m_menu.get());
    connect(m_icon, &QSystemTrayIcon::activated, this, &CBBSystemTray::OnTrayCallback);
    m_icon->show();
    m_iconAdded = 1;
    return m_iconAdded;
}

int CBBSystemTray::SetDefaultMenuItem(int position)
{
    const QList<QAction*> actions = m_menu->actions();
    if (position < 0 || position >= actions.size())
        return 0;
    m_defaultItem = position;
    for (int i = 0; i < actions.size(); ++i) {
        QFont font = actions[i]->font();
        font.setBold(i == position);
        actions[i]->setFont(font);
    }
    return 1;
}

void CBBSystemTray::OnTrayCallback(QSystemTrayIcon::ActivationReason reason)
{
    // The context menu opens on its own at a right click; a single click does nothing.
    if (reason != QSystemTrayIcon::DoubleClick)
        return;
    // m_defaultItem is only set to a position that exists, so at() stays in range as long as the
    // menu keeps its actions.
    m_handler(m_menu->actions().at(m_defaultItem)->data().toInt());
}
