/*
 * Lets a starting agent learn whether another agent already answers on the control socket, and
 * then either step aside or make that agent quit and take the instance lock. AskRunningAgent
 * repeats the status request until an answer comes or the wait runs out. TakeOverFromRunningAgent
 * sends quit and then polls the lock until it is free. StepAsideText and TakeOverQuestion turn
 * what was learned into the Chinese text shown to the user.
 */
#include "app/control/RunningAgent.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QThread>

#include "app/control/ControlClient.h"
#include "app/control/ControlProtocol.h"
#include "app/core/InstanceLock.h"

namespace {

// An agent takes the lock before it listens; between the two it loads its settings and journal.
constexpr int kAnswerWaitMs = 3000;
constexpr int kPollMs = 100;

}  // namespace

RunningAgent AskRunningAgent(const QString& socketPath)
{
    RunningAgent running;
    QElapsedTimer elapsed;
    elapsed.start();
    QJsonObject reply;
    // A failed ask is retried every kPollMs until kAnswerWaitMs has passed. A single ask that
    // hangs can use the whole wait, and then the loop gives up after it; with no answer, the
    // RunningAgent comes back as default-constructed.
    while (!control::AskAgent(socketPath, control::Request(control::Op::Status), kAnswerWaitMs,
                              reply)) {
        if (elapsed.elapsed() >= kAnswerWaitMs)
            return running;
        QThread::msleep(kPollMs);
    }
    const QJsonObject status = reply.value("data").toObject();
    const QString face = status.value("face").toString();
    if (face == QLatin1String(control::kFaceWindow))
        running.face = RunningAgent::Face::Window;
    else if (face == QLatin1String(control::kFaceHeadless))
        running.face = RunningAgent::Face::Headless;
    // A missing pid reads as 0, and StepAsideText then leaves the process number out.
    running.pid = status.value("pid").toInteger();
    return running;
}

bool TakeOverFromRunningAgent(const QString& socketPath, InstanceLock& lock, int timeoutMs)
{
    QJsonObject reply;
    // The answer comes before the agent ends; an agent that ended meanwhile frees the lock too.
    control::AskAgent(socketPath, control::Request(control::Op::Quit), timeoutMs, reply);
    QElapsedTimer elapsed;
    elapsed.start();
    // The wait counts from after the ask, so the total can reach about twice timeoutMs; with 5000
    // ms that is up to about 50 lock tries, 100 ms apart.
    while (!lock.TryLock()) {
        if (elapsed.elapsed() >= timeoutMs)
            return false;
        QThread::msleep(kPollMs);
    }
    return true;
}

std::string StepAsideText(const RunningAgent& running)
{
    const std::string pid = running.pid > 0 ? "（进程 " + std::to_string(running.pid) + "）" : "";
    switch (running.face) {
        case RunningAgent::Face::Window:
            return "打印服务已在桌面窗口中运行" + pid + "，由它打印；后台服务不再启动";
        case RunningAgent::Face::Headless:
            return "打印服务已在后台运行" + pid + "，不再启动第二个";
        case RunningAgent::Face::Unknown:
            break;
    }
    return "打印服务已在运行，不再启动第二个";
}

QString TakeOverQuestion(const RunningAgent& running)
{
    return QStringLiteral(
               "打印服务正在后台运行（无窗口，进程 %1），同一用户只能运行一个。\n\n"
               "是否停止后台服务，改由本窗口打印？\n"
               "选“否”则后台服务继续打印，本窗口不打开。")
        .arg(running.pid);
}
