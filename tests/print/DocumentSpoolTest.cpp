// When a document is spooled, and the spool file: whole, private, nameless, and failing with its
// reason.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "print/DocumentSpool.h"
#include "support/OpenFiles.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

TEST(SpoolRuleTest, PagesAtTwoSecondsEachAgainstTheSpoolersLimit)
{
    const SpoolRule rule{"/spool"};
    struct Case {
        int pages;
        int limitSeconds;
        bool wanted;
    } cases[] = {
        {1, 900, false}, {449, 900, false}, {450, 900, true}, {5000, 900, true},
        {449, 0, false}, {450, 0, true},  // a spooler that does not say: CUPS's default
        {450, -1, true}, {1, 2, true},      {1, 3, false},    {2, 3, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rule.wanted(c.pages, c.limitSeconds), c.wanted)
            << c.pages << " pages, " << c.limitSeconds << " s";
    }
    // Without a folder nothing is spooled.
    EXPECT_FALSE(SpoolRule{}.wanted(5000, 900));
}

TEST(SpoolFileTest, HoldsTheDocumentWholeWithoutANameForTheAgentAlone)
{
    TempDir tmp("orvo-spool");
    const std::string folder = tmp.path() + "/data/spool";
    std::string document;
    for (int i = 0; i < 300000; ++i)
        document += static_cast<char>(i * 7 + i / 256);
    {
        SpoolFile file(folder, 0);
        ASSERT_TRUE(file.ok()) << file.error();
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
        // Written in pieces of any size, read back in pieces of another.
        for (size_t at = 0; at < document.size(); at += 70001)
            ASSERT_TRUE(
                file.write(document.data() + at, std::min<size_t>(70001, document.size() - at)));
        EXPECT_EQ(file.size(), document.size());
        std::string back;
        EXPECT_TRUE(file.readBack(65536, [&](const char* data, size_t size) {
            EXPECT_LE(size, 65536u);
            back.append(data, size);
            return true;
        }));
        EXPECT_EQ(back, document);
        // A reader that stops ends the reading.
        int pieces = 0;
        EXPECT_FALSE(file.readBack(65536, [&](const char*, size_t) { return ++pieces < 2; }));
        EXPECT_EQ(pieces, 2);

        // Nothing in the folder has a name, and the file is its owner's alone.
        EXPECT_TRUE(fs::is_empty(folder));
        const std::vector<std::string> open = OpenFilesUnder(folder);
        ASSERT_EQ(open.size(), 1u);
        struct stat info {};
        ASSERT_EQ(stat(open[0].c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(info.st_size, static_cast<off_t>(document.size()));
    }
    // Gone with its owner.
    EXPECT_TRUE(OpenFilesUnder(folder).empty());
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST(SpoolFileTest, FailsWithItsReason)
{
    TempDir tmp("orvo-spool");
    std::ofstream(tmp.path() + "/a-file") << "not a folder";
    const char piece[] = "page";
    struct Case {
        const char* name;
        std::string folder;
        uint64_t reserveBytes;
        bool opens;  // the file is made, and refuses its first write
        bool outOfRoom;
        const char* reason;
    } cases[] = {
        // As root: no permission stops it, but a file where a folder must be does.
        {"folder under a file", tmp.path() + "/a-file/spool", 0, false, false,
         "cannot make the spool folder "},
        {"a file where the folder goes", tmp.path() + "/a-file", 0, false, false,
         "cannot make a spool file in "},
        {"a file system at its reserve", tmp.path() + "/spool", UINT64_MAX / 2, true, true,
         " MiB free after 0 MiB of the document, and keeps "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpoolFile file(c.folder, c.reserveBytes);
        EXPECT_EQ(file.ok(), c.opens) << file.error();
        if (c.opens) {
            EXPECT_FALSE(file.write(piece, sizeof(piece)));
        }
        EXPECT_FALSE(file.ok());
        EXPECT_EQ(file.outOfRoom(), c.outOfRoom);
        EXPECT_NE(file.error().find(c.reason), std::string::npos) << file.error();
        EXPECT_NE(file.error().find(c.folder), std::string::npos) << file.error();
        // Nothing more is taken, and nothing is read back.
        EXPECT_FALSE(file.write(piece, sizeof(piece)));
        EXPECT_FALSE(file.readBack(16, [](const char*, size_t) { return true; }));
    }
    EXPECT_TRUE(OpenFilesUnder(tmp.path()).empty());
}

}  // namespace
