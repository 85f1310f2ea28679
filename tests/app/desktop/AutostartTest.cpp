// The autostart entry: written when missing or naming another program, left alone otherwise;
// neither written nor kept while the systemd user unit is enabled.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/desktop/Autostart.h"

namespace {

QString readEntry()
{
    QFile file(AutostartEntryPath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

TEST(AutostartTest, OneEntryRewrittenOnlyWhenItNamesAnotherProgram)
{
    QFile::remove(AutostartEntryPath());
    EXPECT_TRUE(AutostartEntryPath().endsWith("/autostart/OrvoPrintService.desktop"));
    EXPECT_TRUE(AutostartEntryPath().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));

    struct Step {
        const char* what;
        QString program;
        int written;
        QString exec;
    };
    const Step steps[] = {
        {"missing", "/opt/orvo/bin/OrvoPrintService", 1,
         R"(Exec="/opt/orvo/bin/OrvoPrintService")"},
        {"same program", "/opt/orvo/bin/OrvoPrintService", 0,
         R"(Exec="/opt/orvo/bin/OrvoPrintService")"},
        {"moved program", "/home/a b/$x\"%/OrvoPrintService", 1,
         R"(Exec="/home/a b/\$x\"%%/OrvoPrintService")"},
        {"moved program again", "/home/a b/$x\"%/OrvoPrintService", 0,
         R"(Exec="/home/a b/\$x\"%%/OrvoPrintService")"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(RegisterAutostart(step.program), step.written);
        const QString entry = readEntry();
        EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n")) << entry.toStdString();
        EXPECT_TRUE(entry.contains("\n" + step.exec + "\n")) << entry.toStdString();
        EXPECT_TRUE(entry.contains("\nType=Application\n"));
        // A session skips the entry once the program is gone.
        EXPECT_TRUE(entry.contains("\nTryExec=" + step.program + "\n")) << entry.toStdString();
    }
}

TEST(AutostartTest, NoEntryWhileTheUserServiceIsEnabled)
{
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    const QString wants = config + "/systemd/user/default.target.wants";
    const QString unit = config + "/OrvoPrintService.service";
    const QString link = wants + "/OrvoPrintService.service";
    ASSERT_TRUE(QDir().mkpath(wants));
    QFile unitFile(unit);
    ASSERT_TRUE(unitFile.open(QIODevice::WriteOnly));
    unitFile.close();
    const QString program = "/usr/bin/OrvoPrintService";
    QFile::remove(AutostartEntryPath());
    ASSERT_EQ(RegisterAutostart(program), 1);

    // systemctl --user enable links the unit: the entry written before goes, none comes back.
    ASSERT_TRUE(QFile::link(unit, link));
    EXPECT_TRUE(UserServiceEnabled());
    EXPECT_EQ(RegisterAutostart(program), 0);
    EXPECT_FALSE(QFile::exists(AutostartEntryPath()));
    EXPECT_EQ(RegisterAutostart(program), 0);
    EXPECT_FALSE(QFile::exists(AutostartEntryPath()));

    // A link whose unit file was removed with the package enables nothing.
    QFile::remove(unit);
    EXPECT_FALSE(UserServiceEnabled());
    EXPECT_EQ(RegisterAutostart(program), 1);

    // systemctl --user disable.
    QFile::remove(link);
    EXPECT_FALSE(UserServiceEnabled());
    EXPECT_EQ(RegisterAutostart(program), 0);
    EXPECT_TRUE(QFile::exists(AutostartEntryPath()));
}

}  // namespace
