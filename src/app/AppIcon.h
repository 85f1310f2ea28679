// The agent's icon, for the window, the tray and the About box.
#pragma once

#include <QIcon>

QIcon AppIcon();
