// Starts the agent with the user's desktop session: one XDG autostart entry whose Exec names the
// running executable, rewritten only when it differs from the entry this executable writes.
//
// The systemd user unit (OrvoPrintService.service, `--headless`) is the other way to start with
// the session. Both at once would meet at every login, one of them finding the other's lock, so
// while the unit is enabled the window writes no entry and removes its own: the service starts
// with the session, and the window is started by hand (and offers to take over from the service).
#pragma once

#include <QString>

// ~/.config/autostart/OrvoPrintService.desktop (under XDG_CONFIG_HOME).
QString AutostartEntryPath();

// true when the user unit is enabled, for this user (systemctl --user enable, under
// XDG_CONFIG_HOME/systemd/user) or for every user (systemctl --global enable, under
// /etc/systemd/user), and its unit file is still installed.
bool UserServiceEnabled();

// The entry runs executable; TryExec names it too, so that a desktop session skips the entry
// once the program is removed (the entry lives in the user's home, which removing the package
// does not touch). Returns 1 when the entry was (re)written, 0 when it was already so, could not
// be written, or is not wanted because the user unit is enabled (an entry found then is removed).
// Failures are not reported further.
int RegisterAutostart(const QString& executable);
