// The agent on a desktop: one instance per user, the main window for the life of the process.
#pragma once

class QApplication;

// Runs the agent until the tray's exit; the process's exit code. A second start tells the user
// that the agent already runs and returns 1 at once.
int RunDesktopAgent(QApplication& app);
