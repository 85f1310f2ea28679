// The autostart entry: written when missing or naming another program, left alone otherwise.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include "app/Autostart.h"

namespace {

// Returns an empty string when the entry cannot be opened, which then fails the startsWith check
// below.
QString readEntry()
{
    QFile file(AutostartEntryPath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

TEST(AutostartTest, OneEntryRewrittenOnlyWhenItNamesAnotherProgram)
{
    // Removed first, so that the first step starts from a missing entry.
    QFile::remove(AutostartEntryPath());
    EXPECT_TRUE(AutostartEntryPath().endsWith("/autostart/OrvoPrintService.desktop"));
    EXPECT_TRUE(AutostartEntryPath().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));

    struct Step {
        const char* what;
        QString program;
        int written;
        QString exec;
    };
    // written is the expected return of RegisterAutostart: 1 when it wrote the entry and 0 when it
    // kept it. In the moved program's Exec value, the $ and the quote get a backslash and the % is
    // doubled.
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
        // The newlines on both sides make the Exec line match whole, not as the start of a longer
        // line.
        EXPECT_TRUE(entry.contains("\n" + step.exec + "\n")) << entry.toStdString();
        EXPECT_TRUE(entry.contains("\nType=Application\n"));
    }
}

}  // namespace
