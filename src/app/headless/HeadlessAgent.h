// The agent without a display: the same controller, session, workers, settings, timers, instance
// lock and folders as on the desktop, on a QCoreApplication. What the window would show goes to
// standard output one line per event; registration shows its QR code as a PNG file (and on a
// terminal); the command line (`ctl`) reaches it over a user-only local socket. SIGTERM, SIGINT
// and `ctl quit` end it as the tray's exit does, without asking.
#pragma once

class QCoreApplication;

// Runs the agent until it is told to quit; the process's exit code. A start while an agent of
// the user already runs (the window or another service) says which one and returns 0 at once:
// the user's agent runs, so there is nothing to fail, and a service unit is not restarted.
int RunHeadlessAgent(QCoreApplication& app);
