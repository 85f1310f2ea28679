// Starts the agent with the user's desktop session: one XDG autostart entry whose Exec names the
// running executable, rewritten only when it names another path.
#pragma once

#include <QString>

// ~/.config/autostart/OrvoPrintService.desktop (under XDG_CONFIG_HOME).
QString AutostartEntryPath();

// The entry runs executable. Returns 1 when the entry was (re)written, 0 when it already ran
// executable or could not be written; failures are not reported further.
int RegisterAutostart(const QString& executable);
