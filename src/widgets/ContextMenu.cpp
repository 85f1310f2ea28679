/*
 * Gives an item view a right-click menu. A filter on the view's viewport catches right-button
 * presses. It moves the current row to the row under the cursor, or clears the selection over
 * empty space, then builds a fresh menu through the callback and runs it at the press position.
 */
#include "widgets/ContextMenu.h"

#include <QAbstractItemView>
#include <QMenu>
#include <QMouseEvent>

namespace {

class RightPressFilter : public QObject {
public:
    RightPressFilter(QAbstractItemView& list, std::function<std::unique_ptr<QMenu>()> makeMenu)
        : QObject(list.viewport()), m_list(list), m_makeMenu(std::move(makeMenu))
    {
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::MouseButtonPress ||
            static_cast<QMouseEvent*>(event)->button() != Qt::RightButton)
            return false;
        const auto* press = static_cast<QMouseEvent*>(event);
        const QModelIndex row = m_list.indexAt(press->position().toPoint());
        if (row.isValid()) {
            m_list.setCurrentIndex(row);
        } else {
            m_list.clearSelection();
            m_list.setCurrentIndex({});
        }
        // exec blocks until the menu closes. The menu is destroyed when this block ends.
        const std::unique_ptr<QMenu> menu = m_makeMenu();
        menu->exec(press->globalPosition().toPoint());
        // Consuming the press keeps the view from handling it again after the current row was set
        // here.
        return true;
    }

private:
    QAbstractItemView& m_list;
    std::function<std::unique_ptr<QMenu>()> m_makeMenu;
};

}  // namespace

void OpenMenuOnRightPress(QAbstractItemView& list, std::function<std::unique_ptr<QMenu>()> makeMenu)
{
    list.viewport()->installEventFilter(new RightPressFilter(list, std::move(makeMenu)));
}
