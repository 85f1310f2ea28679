// Starts of the real program in a fresh profile: a second start while one runs is told so and
// leaves the first alone; a start after the first was killed with SIGKILL takes over its lock.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QTest>

#include "app/ControlProtocol.h"
#include "app/DesktopAgent.h"
#include "app/InstanceLock.h"
#include "app/MessageBox.h"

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

    pid_t start()
    {
        const char* binary = std::getenv("ORVO_BINARY_DIR");
        std::string program = std::string(binary ? binary : ".") + "/src/app/OrvoPrintService";
        char* argv[] = {program.data(), nullptr};
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
        m_started.push_back(pid);
        return pid;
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

TEST_F(DesktopAgentTest, ASecondStartIsToldAndTheFirstRunsOn)
{
    const pid_t first = start();
    ASSERT_TRUE(holdsLock(first));
    EXPECT_EQ(secondStart(), 1);
    EXPECT_EQ(MessageBox::LastText(), QStringLiteral("存在已运行程序，请从任务栏系统托盘里查看"));
    QTest::qWait(300);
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
    QTest::qWait(300);
    EXPECT_TRUE(running(next));
    EXPECT_EQ(secondStart(), 1);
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
