/*
 * Puts an event filter on a list's viewport that swallows right-button presses and shows a freshly
 * built menu there instead. The filter is parented to the viewport, so Qt deletes it along with
 * the viewport.
 */
#include "printers/dialogs/ContextMenu.h"

#include <QAbstractScrollArea>
#include <QMenu>
#include <QMouseEvent>

namespace {

class RightPressFilter : public QObject {
public:
    RightPressFilter(QObject* parent, std::function<std::unique_ptr<QMenu>()> makeMenu)
        : QObject(parent), m_makeMenu(std::move(makeMenu))
    {
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::MouseButtonPress ||
            static_cast<QMouseEvent*>(event)->button() != Qt::RightButton)
            return false;
        const std::unique_ptr<QMenu> menu = m_makeMenu();
        // exec runs the menu modally; once it returns, the unique_ptr deletes the menu, so every
        // press builds a new one.
        menu->exec(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
        return true;
    }

private:
    std::function<std::unique_ptr<QMenu>()> m_makeMenu;
};

}  // namespace

void OpenMenuOnRightPress(QAbstractScrollArea& list,
                          std::function<std::unique_ptr<QMenu>()> makeMenu)
{
    list.viewport()->installEventFilter(new RightPressFilter(list.viewport(), std::move(makeMenu)));
}
