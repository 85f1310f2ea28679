// SIGTERM and SIGINT raised in this process reach the event loop as an event; a second signal
// ends the process the default way; what the signals did before comes back with the hook gone.
#include <gtest/gtest.h>

#include <QTimer>
#include <csignal>

#include "app/core/SignalHook.h"
#include "support/TestApp.h"

namespace {

int g_previousCalls = 0;
void previousHandler(int)
{
    ++g_previousCalls;
}

TEST(SignalHook, TheSignalQuitsTheEventLoop)
{
    TestApp();
    for (int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(number);
        SignalHook hook;
        ASSERT_TRUE(hook.isActive());
        QList<int> received;
        QObject::connect(&hook, &SignalHook::received, [&](int n) {
            received << n;
            QCoreApplication::quit();
        });
        QTimer::singleShot(0, [number] { raise(number); });
        QTimer failsafe;
        failsafe.setSingleShot(true);
        QObject::connect(&failsafe, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        failsafe.start(5000);
        EXPECT_EQ(QCoreApplication::exec(), 0);
        EXPECT_EQ(received, QList<int>{number});
    }
}

TEST(SignalHook, OneAtATimeAndThePreviousHandlerComesBack)
{
    TestApp();
    signal(SIGTERM, previousHandler);
    g_previousCalls = 0;
    {
        SignalHook first;
        EXPECT_TRUE(first.isActive());
        {
            SignalHook second;  // its going must not undo the first
            EXPECT_FALSE(second.isActive());
        }
        raise(SIGTERM);
        EXPECT_EQ(g_previousCalls, 0);
    }
    {
        SignalHook again;  // the first one's going freed the place
        EXPECT_TRUE(again.isActive());
    }
    raise(SIGTERM);
    EXPECT_EQ(g_previousCalls, 1);
    signal(SIGTERM, SIG_DFL);
}

TEST(SignalHookDeathTest, ASecondSignalEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TestApp();
            SignalHook hook;
            raise(SIGTERM);  // asks to quit; nobody runs the loop here
            raise(SIGTERM);  // ends the process
            std::exit(0);
        },
        testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
