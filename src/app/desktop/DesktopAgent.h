// The agent on a desktop: one instance per user, the main window for the life of the process.
#pragma once

class QApplication;

// Runs the agent until the tray's exit; the process's exit code. A start while the user's window
// agent runs tells the user so and returns 1 at once. While the background service runs it asks
// whether to take over: yes ends the service over the control channel and runs this window
// instead (the service's unit restarts only a failure, and the service exits 0); no returns 0
// and leaves the service printing.
int RunDesktopAgent(QApplication& app);
