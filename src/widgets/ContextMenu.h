// The context menus of the agent's lists: a right-button press chooses the row under it, as a
// left one would (or no row, on the empty part of the list), then opens the menu, so that the
// menu acts on the row the user pointed at.
#pragma once

#include <functional>
#include <memory>

class QAbstractItemView;
class QMenu;

// Takes every right-button press on list's viewport: selects the row under it, then shows the
// menu makeMenu builds, at the cursor, until it is closed.
void OpenMenuOnRightPress(QAbstractItemView& list,
                          std::function<std::unique_ptr<QMenu>()> makeMenu);
