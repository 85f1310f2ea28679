// The keeping of the record folders: the space each day takes, and the purge of the days a shop no
// longer keeps, on the local calendar.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "print/RecordKeeping.h"
#include "support/FakeClock.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

class RecordKeepingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("TZ", "CST-8", 1);
        tzset();
    }

    // Five days of records, the journal beside them, a folder that is no day's, and logs.
    void SetUp() override
    {
        for (const char* day :
             {"2026-02/27", "2026-03/01", "2026-03/28", "2026-03/29", "2026-03/30"})
            write("record/" + std::string(day) + "/1_维修单_H-1.pdf", 100);
        write("record/2026-03/28/WEB_2026-03-30.log", 10);  // a late download's log
        write("record/journal_2026-02-27.log", 7);
        write("record/old/01/kept.pdf", 5);
        write("log/WEB_2026-02-27.log", 3);
        write("log/WEB_2026-03-29.log", 3);
        write("log/notes.log", 2);
    }
    void write(const std::string& relative, size_t bytes) const
    {
        const fs::path path = fs::path(app()) / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << std::string(bytes, 'x');
    }
    bool exists(const std::string& relative) const
    {
        return fs::exists(fs::path(app()) / relative);
    }
    std::string app() const { return m_dir.path(); }

    const int64_t m_now = LocalEpoch(2026, 3, 30, 4, 10, 0);
    TempDir m_dir{"orvo-keeping"};
};

TEST_F(RecordKeepingTest, SpaceIsCountedPerDayFolderAndInTotal)
{
    const RecordSpace space = MeasureRecords(app());
    ASSERT_EQ(space.days.size(), 5u);
    EXPECT_EQ(space.days.front().day, "2026-02-27");
    EXPECT_EQ(space.days.front().folder, app() + "/record/2026-02/27");
    EXPECT_EQ(space.days.back().day, "2026-03-30");
    EXPECT_EQ(space.days[2].bytes, 110);
    EXPECT_EQ(space.days[2].files, 2);
    // The journal, the folder that is no day's and the log folder's logs.
    EXPECT_EQ(space.otherBytes, 7 + 5 + 3 + 3 + 2);
    EXPECT_EQ(space.otherFiles, 5);
    EXPECT_EQ(space.totalBytes(), 5 * 100 + 10 + 20);

    EXPECT_TRUE(MeasureRecords(app() + "/none").days.empty());
}

// Each case starts from the same records, at 04:10 on 2026-03-30.
TEST_F(RecordKeepingTest, ThePurgeKeepsTheDaysAskedForTodayAndBusyFolders)
{
    const std::vector<std::string> allDays = {"2026-02/27", "2026-03/01", "2026-03/28",
                                              "2026-03/29", "2026-03/30"};
    const struct {
        const char* name;
        int keepDays;
        std::vector<std::string> busy;  // under record/
        std::vector<std::string> kept;  // day folders left
        bool oldLogKept;                // log/WEB_2026-02-27.log
        bool yesterdaysLogKept;         // log/WEB_2026-03-29.log
    } cases[] = {
        {"0 keeps everything", 0, {}, allDays, true, true},
        {"-1 keeps everything", -1, {}, allDays, true, true},
        {"1 keeps today alone", 1, {}, {"2026-03/30"}, false, false},
        {"2 keeps yesterday", 2, {}, {"2026-03/29", "2026-03/30"}, false, true},
        {"30 reaches back to the first of March",
         30,
         {},
         {"2026-03/01", "2026-03/28", "2026-03/29", "2026-03/30"},
         false,
         true},
        {"busy folders stay whatever their age",
         1,
         {"2026-02/27", "2026-03/28"},
         {"2026-02/27", "2026-03/28", "2026-03/30"},
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(app());
        fs::create_directories(app());
        SetUp();
        std::vector<std::string> busy;
        for (const std::string& folder : c.busy)
            busy.push_back(app() + "/record/" + folder);

        const std::vector<PurgedRecord> purged = PurgeRecords(app(), c.keepDays, m_now, busy);

        size_t removedDays = 0;
        for (const std::string& day : allDays) {
            const bool kept = std::find(c.kept.begin(), c.kept.end(), day) != c.kept.end();
            EXPECT_EQ(exists("record/" + day), kept) << day;
            removedDays += kept ? 0 : 1;
        }
        const size_t removedLogs = (c.oldLogKept ? 0 : 1) + (c.yesterdaysLogKept ? 0 : 1);
        EXPECT_EQ(purged.size(), removedDays + removedLogs);
        for (const PurgedRecord& record : purged)
            EXPECT_EQ(record.error, "") << record.path;
        EXPECT_EQ(exists("log/WEB_2026-02-27.log"), c.oldLogKept);
        EXPECT_EQ(exists("log/WEB_2026-03-29.log"), c.yesterdaysLogKept);
        // A month whose days are all gone goes too; what is no day folder of ours stays.
        EXPECT_EQ(exists("record/2026-02"), exists("record/2026-02/27"));
        EXPECT_TRUE(exists("record/2026-03"));
        EXPECT_TRUE(exists("record/journal_2026-02-27.log"));
        EXPECT_TRUE(exists("record/old/01/kept.pdf"));
        EXPECT_TRUE(exists("log/notes.log"));
    }
}

}  // namespace
