// A start that finds the instance lock held learns over the control channel which agent holds
// it: the desktop window, or the background service (`--headless`, what the systemd user unit
// runs). The window can then take over from the service; the service steps aside for the window.
#pragma once

#include <QString>
#include <string>

class InstanceLock;

struct RunningAgent {
    enum class Face { Unknown, Window, Headless };
    Face face = Face::Unknown;  // Unknown: the holder of the lock did not answer
    qint64 pid = 0;
};

// Asks the agent listening at socketPath how it runs. An agent that has the lock but is not yet
// listening is given up to a couple of seconds.
RunningAgent AskRunningAgent(const QString& socketPath);

// Asks the agent at socketPath to quit and takes lock as soon as it is free. false when the
// agent did not let go of the lock within timeoutMs (it keeps running then).
bool TakeOverFromRunningAgent(const QString& socketPath, InstanceLock& lock, int timeoutMs);

// What a start without a window prints, and exits 0 with, when running names the agent already
// there: a service unit that exits cleanly is not restarted, so a desktop agent and the service
// do not fight over the lock every few seconds.
std::string StepAsideText(const RunningAgent& running);

// The desktop start's question when the background service runs.
QString TakeOverQuestion(const RunningAgent& running);
// When the service did not end in time.
inline const char* const kTakeOverFailedText = "后台打印服务没有退出，本窗口无法启动。请稍后再试。";
