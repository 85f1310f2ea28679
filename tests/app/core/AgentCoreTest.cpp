// The start-up every front end shares, in a fresh profile: the data folders under XDG_DATA_HOME,
// an unregistered start asking for registration, and a stop that keeps the event loop running.
#include <gtest/gtest.h>

#include <QDir>
#include <QSettings>
#include <QTimer>

#include "app/core/AgentCore.h"
#include "support/RecordingView.h"

namespace {

TEST(AgentCoreTest, StartsInTheProfilesFoldersAndStopsWithTheEventLoopRunning)
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, "Tamsorel", "OrvoPrintService");
    settings.setValue("Service/Check Host", "127.0.0.1");
    settings.setValue("Service/Check Port", 9);
    settings.sync();

    RecordingView view;
    AgentCore core(view);
    EXPECT_EQ(core.Work().Service().checkPort, 9);
    EXPECT_TRUE(AgentCore::DataFolder().startsWith(qEnvironmentVariable("XDG_DATA_HOME")));
    core.Start();
    EXPECT_TRUE(QDir(AgentCore::DataFolder()).exists());
    EXPECT_EQ(view.registerRequests, std::vector<int>{kRegisterOnStart});
    EXPECT_EQ(view.buttonText, "扫码注册");

    // Work queued for the window before the stop is done while the stop waits.
    bool ranDuringStop = false;
    QTimer::singleShot(0, [&] { ranDuringStop = true; });
    core.Stop();
    EXPECT_TRUE(ranDuringStop);
    core.Stop();  // once only
}

}  // namespace
