// Whether the desktop shell can open a display, asked before any application object exists: Qt
// ends the process when its platform cannot connect, so the agent asks first and runs without a
// window instead.
#pragma once

// true when QT_QPA_PLATFORM names a platform (the caller chose), an X server accepts a
// connection on DISPLAY, or a Wayland session's socket exists.
bool DisplayAvailable();
