// The context menus of the agent's lists: the right button opens the menu without changing the
// selection, so the menu acts on the row the user had chosen.
#pragma once

#include <functional>
#include <memory>

class QAbstractScrollArea;
class QMenu;

// Consumes every right-button press on list's viewport and shows the menu makeMenu builds, at the
// cursor, until it is closed.
void OpenMenuOnRightPress(QAbstractScrollArea& list,
                          std::function<std::unique_ptr<QMenu>()> makeMenu);
