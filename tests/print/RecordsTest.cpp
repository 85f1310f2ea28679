// The record folders: a folder per local month and day under the record folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include "print/Records.h"
#include "support/FakeClock.h"
#include "support/HttpTestServer.h"
#include "util/FileUtil.h"

namespace {

using httptest::Folder;

class RecordsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("TZ", "CST-8", 1);
        tzset();
    }
    Folder m_app;
};

TEST_F(RecordsTest, FolderNames)
{
    EXPECT_EQ(LogFolder("/data/app"), "/data/app/log");
    EXPECT_EQ(RecordFolder("/data/app"), "/data/app/record");
    // Local time decides: 16:30 UTC on the 31st is already the 1st of the next month at UTC+8.
    EXPECT_EQ(RecordMonthFolder("/data/app", LocalEpoch(2024, 6, 1, 0, 30, 0)),
              "/data/app/record/2024-06");
}

TEST_F(RecordsTest, DayFolderIsMadeWhenMissingAndKeptWhenPresent)
{
    ASSERT_EQ(mkdir(RecordFolder(m_app.Path()).c_str(), 0700), 0);
    const std::string day = RecordDayFolder(m_app.Path(), LocalEpoch(2024, 5, 7, 23, 59, 58));
    EXPECT_EQ(day, m_app.Path() + "/record/2024-05/07");
    EXPECT_EQ(DirectoryExists(day), 1);

    httptest::WriteText(day + "/kept.pdf", "x");
    EXPECT_EQ(RecordDayFolder(m_app.Path(), LocalEpoch(2024, 5, 7, 8, 0, 0)), day);
    EXPECT_EQ(httptest::ReadText(day + "/kept.pdf"), "x");

    EXPECT_EQ(RecordDayFolder(m_app.Path(), LocalEpoch(2024, 5, 8, 0, 0, 0)),
              m_app.Path() + "/record/2024-05/08");
    EXPECT_EQ(RecordDayFolder(m_app.Path(), LocalEpoch(2024, 12, 31, 12, 0, 0)),
              m_app.Path() + "/record/2024-12/31");
    EXPECT_EQ(DirectoryExists(m_app.Path() + "/record/2024-12/31"), 1);
}

TEST_F(RecordsTest, UncreatableFolderIsStillNamed)
{
    // Without the record folder nothing below it can be made; the caller's file creation fails.
    const std::string day = RecordDayFolder(m_app.Path(), LocalEpoch(2024, 5, 7, 12, 0, 0));
    EXPECT_EQ(day, m_app.Path() + "/record/2024-05/07");
    EXPECT_EQ(DirectoryExists(day), 0);
}

}  // namespace
