// The agent's icon, for the window, the tray and the About box, and (drawn into files when the
// package is built) for the menu: one picture everywhere.
#pragma once

#include <QIcon>
#include <QImage>
#include <vector>

// The sizes the icon is drawn at, in pixels a side; the menu's theme folders use the same.
const std::vector<int>& AppIconSizes();
// The icon drawn at side pixels a side; needs no application object.
QImage AppIconImage(int side);
QIcon AppIcon();
