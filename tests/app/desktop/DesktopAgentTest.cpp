// Starts of the real program in a fresh profile: a second start while one runs is told so and
// leaves the first alone; a start after the first was killed with SIGKILL takes over its lock;
// the window and the background service (--headless) meet: the window takes over from the
// service when the user says so, and the service steps aside for the window, both ending with 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QJsonObject>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <sstream>

#include "app/control/ControlClient.h"
#include "app/control/ControlProtocol.h"
#include "app/core/InstanceLock.h"
#include "app/desktop/CBBSystemTray.h"
#include "app/desktop/COrvoPrintServiceDlg.h"
#include "app/desktop/DesktopAgent.h"
#include "widgets/MessageBox.h"
#include "widgets/ModalDialog.h"

extern char** environ;

namespace {

class DesktopAgentTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Nothing of the service answers on the discard port.
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, "Tamsorel",
                           "OrvoPrintService");
        settings.setValue("Service/Broker Host", "127.0.0.1");
        settings.setValue("Service/Broker Port", 9);
        settings.setValue("Service/Check Host", "127.0.0.1");
        settings.setValue("Service/Check Port", 9);
    }
    void TearDown() override
    {
        for (pid_t pid : m_started) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }

    // The program with args, its standard output and error in the file out when one is named.
    pid_t start(std::vector<std::string> args = {}, const std::string& out = {})
    {
        const char* binary = std::getenv("ORVO_BINARY_DIR");
        std::string program = std::string(binary ? binary : ".") + "/src/app/OrvoPrintService";
        std::vector<char*> argv{program.data()};
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!out.empty()) {
            posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0600);
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        }
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        m_started.push_back(pid);
        return pid;
    }
    // The exit status of a program this test started, once it has ended; it is not killed then.
    int exitStatus(pid_t pid)
    {
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        std::erase(m_started, pid);
        return status;
    }
    static bool exitedWith(int status, int code)
    {
        return WIFEXITED(status) && WEXITSTATUS(status) == code;
    }
    static std::string readFile(const std::string& path)
    {
        std::ifstream in(path);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static std::string outFile(const char* name)
    {
        return qEnvironmentVariable("XDG_RUNTIME_DIR").toStdString() + "/" + name;
    }
    // Until the agent on the control channel says it runs as face.
    static bool answersAs(const char* face)
    {
        for (int i = 0; i < 1000; ++i) {
            QJsonObject reply;
            if (control::AskAgent(control::DefaultSocketPath(),
                                  control::Request(control::Op::Status), 2000, reply) &&
                reply.value("data").toObject().value("face").toString() == face)
                return true;
            QTest::qWait(20);
        }
        return false;
    }
    static bool running(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }
    // Until the lock file names pid.
    static bool holdsLock(pid_t pid)
    {
        for (int i = 0; i < 1000; ++i) {
            QFile lock(InstanceLock::Path());
            if (lock.open(QIODevice::ReadOnly) && lock.readLine().trimmed().toLongLong() == pid)
                return true;
            QTest::qWait(10);
        }
        return false;
    }
    // A start in this process: 1 and the message when another agent holds the lock.
    static int secondStart()
    {
        MessageBox::SetNextAnswer(QMessageBox::Ok);
        return RunDesktopAgent(*qApp);
    }

    std::vector<pid_t> m_started;
};

COrvoPrintServiceDlg* mainWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<COrvoPrintServiceDlg*>(widget))
            return window;
    }
    return nullptr;
}

TEST_F(DesktopAgentTest, ASecondStartIsToldAndTheFirstRunsOn)
{
    const pid_t first = start();
    ASSERT_TRUE(holdsLock(first));
    EXPECT_EQ(secondStart(), 1);
    EXPECT_EQ(MessageBox::LastText(), QStringLiteral("存在已运行程序，请从任务栏系统托盘里查看"));
    // The first still answers after the second start gave up.
    EXPECT_TRUE(answersAs(control::kFaceWindow));
    EXPECT_TRUE(running(first));
    EXPECT_TRUE(holdsLock(first));
}

TEST_F(DesktopAgentTest, AStartAfterTheFirstWasKilledTakesOver)
{
    const pid_t first = start();
    ASSERT_TRUE(holdsLock(first));
    kill(first, SIGKILL);
    waitpid(first, nullptr, 0);
    ASSERT_TRUE(QFile::exists(InstanceLock::Path()));  // left behind

    const pid_t next = start();
    ASSERT_TRUE(holdsLock(next));
    EXPECT_TRUE(answersAs(control::kFaceWindow));
    EXPECT_TRUE(running(next));
    EXPECT_EQ(secondStart(), 1);
}

TEST_F(DesktopAgentTest, TheServiceStepsAsideForTheWindowWithExitZero)
{
    const pid_t window = start();
    ASSERT_TRUE(holdsLock(window));
    ASSERT_TRUE(answersAs(control::kFaceWindow));

    // What the user unit runs; a unit restarts only a failure.
    const std::string out = outFile("service.out");
    const int status = exitStatus(start({"--headless"}, out));
    EXPECT_TRUE(exitedWith(status, 0)) << status;
    const std::string said = readFile(out);
    EXPECT_NE(said.find("打印服务已在桌面窗口中运行（进程 " + std::to_string(window) + "）"),
              std::string::npos)
        << said;
    EXPECT_TRUE(running(window));
    EXPECT_TRUE(holdsLock(window));
}

TEST_F(DesktopAgentTest, TheWindowTakesOverFromTheServiceWhenAsked)
{
    const pid_t service = start({"--headless"}, outFile("service.out"));
    ASSERT_TRUE(holdsLock(service));
    ASSERT_TRUE(answersAs(control::kFaceHeadless));

    // The registration the fresh profile opens is cancelled; the question is answered yes.
    ModalDialog::SetNextAnswer([](QDialog&) { return int(QDialog::Rejected); });
    MessageBox::SetNextAnswer(QMessageBox::Yes);
    QString question;
    int serviceStatus = -1;
    bool windowHeldLock = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Runs only once the window agent's event loop does, after the question.
        if (question.isEmpty())
            question = MessageBox::LastText();
        int status = 0;
        if (serviceStatus < 0 && waitpid(service, &status, WNOHANG) == service)
            serviceStatus = status;
        COrvoPrintServiceDlg* window = mainWindow();
        if (serviceStatus < 0 || !window || !window->isVisible())
            return;
        poll.stop();
        QFile lock(InstanceLock::Path());
        windowHeldLock =
            lock.open(QIODevice::ReadOnly) && lock.readLine().trimmed().toLongLong() == getpid();
        // 退出 from the tray of the window that took over.
        MessageBox::SetNextAnswer(QMessageBox::Yes);
        window->OnCommand(kCommandExit);
    });
    poll.start(20);
    QTimer guard;  // against a hang only
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(120000);

    EXPECT_EQ(RunDesktopAgent(*qApp), 0);
    ModalDialog::ClearAnswers();
    std::erase(m_started, service);
    EXPECT_TRUE(
        question.contains(QStringLiteral("打印服务正在后台运行（无窗口，进程 %1）").arg(service)))
        << question.toStdString();
    EXPECT_TRUE(question.contains(QStringLiteral("是否停止后台服务，改由本窗口打印？")));
    EXPECT_TRUE(exitedWith(serviceStatus, 0)) << serviceStatus;
    EXPECT_TRUE(windowHeldLock);
    EXPECT_EQ(MessageBox::LastText(), QStringLiteral("是否真的要退出?"));
    // The window agent that ended left the lock to the next start.
    InstanceLock next;
    EXPECT_TRUE(next.TryLock());
}

TEST_F(DesktopAgentTest, NoToTheQuestionLeavesTheServicePrinting)
{
    const pid_t service = start({"--headless"}, outFile("service.out"));
    ASSERT_TRUE(holdsLock(service));
    ASSERT_TRUE(answersAs(control::kFaceHeadless));

    MessageBox::SetNextAnswer(QMessageBox::No);
    EXPECT_EQ(RunDesktopAgent(*qApp), 0);
    EXPECT_TRUE(MessageBox::LastText().contains(QStringLiteral("是否停止后台服务")));
    EXPECT_TRUE(answersAs(control::kFaceHeadless));
    EXPECT_TRUE(running(service));
    EXPECT_TRUE(holdsLock(service));
    EXPECT_TRUE(answersAs(control::kFaceHeadless));
}

// SIGTERM (a logout, systemctl, kill) ends the agent as 退出 does: exit 0, its lock and its
// control socket gone, rather than death by the signal with both left behind.
TEST_F(DesktopAgentTest, SigtermEndsItLikeTheTraysExit)
{
    const pid_t agent = start();
    ASSERT_TRUE(holdsLock(agent));
    const QString socket = control::DefaultSocketPath();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(socket); }, 10000));

    ASSERT_EQ(kill(agent, SIGTERM), 0);
    int status = -1;
    const bool ended =
        QTest::qWaitFor([&] { return waitpid(agent, &status, WNOHANG) == agent; }, 10000);
    if (ended)
        m_started.clear();
    ASSERT_TRUE(ended) << "still running 10 s after SIGTERM";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_FALSE(QFile::exists(InstanceLock::Path()));
    EXPECT_FALSE(QFile::exists(socket));
}

}  // namespace
