// The checks of a printer offered to the service, in their order, and the requests sent.
#include <gtest/gtest.h>

#include <clocale>

#include "cloud/PrinterSharing.h"
#include "support/CoreRig.h"
#include "support/RecordingView.h"
#include "util/CodePage.h"

namespace {

const std::string kKey = "6a1f0c52-8c1e-4d5e-9a47-2b6f1d3e0001";
const std::string kOtherKey = "6a1f0c52-8c1e-4d5e-9a47-2b6f1d3e0002";
const std::string kSixteen = "一二三四五六七八九十甲乙丙丁戊己";

class PrinterSharingTest : public testing::Test {
protected:
    // The character-count checks depend on the locale's code page, so each test starts from UTF-8;
    // TearDown goes back to "C" so a test that switched to GBK leaves nothing behind for the next
    // one.
    void SetUp() override { std::setlocale(LC_ALL, "C.UTF-8"); }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }

    // Declared before rig so that it is built first, because rig is constructed with a reference
    // to it.
    RecordingView view;
    CoreRig rig{view};
};

TEST_F(PrinterSharingTest, ChecksRunInOrderAndRefuseWithTheirTexts)
{
    // The one listed record that the clash cases below collide with, by key, by display name or by
    // local printer.
    rig.List(kOtherKey, "Office", "前台");
    struct Case {
        const char* what;
        std::string local, key, name, message;
    };
    // Listed in the order the checks run. A case that fails two checks expects the earlier check's
    // text. For example, an empty local printer with an empty name gets the no-printer text, not
    // the empty-name text. A key that is already listed returns the pending text, yet submitted
    // stays false.
    const Case cases[] = {
        {"no printer chosen", "", kKey, "名称", "未选中打印机"},
        {"a blank printer name", " \t", kKey, "名称", "未选中打印机"},
        {"no key", "Lab", "", "名称", "未选中打印机"},
        {"no printer beats no name", "", kKey, "", "未选中打印机"},
        {"empty name", "Lab", kKey, "", "名称不能为空"},
        {"blank name", "Lab", kKey, " \t\r\n ", "名称不能为空"},
        {"17 Chinese characters", "Lab", kKey, kSixteen + "庚",
         "名称长度不能大于16个字,当前为17字"},
        {"17 ASCII characters", "Lab", kKey, "abcdefghijklmnopq",
         "名称长度不能大于16个字,当前为17字"},
        {"too long beats a clash", "Office", kOtherKey, kSixteen + "庚",
         "名称长度不能大于16个字,当前为17字"},
        {"same key", "Lab", kOtherKey, "后台", "处理已提交，等待结果返回..."},
        {"same display name", "Lab", kKey, "前台", "已存在同相名字"},
        {"same display name after trimming", "Lab", kKey, "  前台 ", "已存在同相名字"},
        {"same local printer", "Office", kKey, "后台", "打印机已在列表中"},
        {"same local printer after trimming", " Office ", kKey, "后台", "打印机已在列表中"},
    };
    // Every case runs against the same rig, so a refused share must leave nothing behind that a
    // later case could trip over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ShareOutcome outcome = SharePrinter(rig.work, c.local, c.key, c.name);
        EXPECT_FALSE(outcome.submitted);
        EXPECT_EQ(outcome.message, c.message);
    }
    // Only the record listed at the start remains, and no request reached the session.
    EXPECT_EQ(rig.work.Printers().List().size(), 1u);
    EXPECT_TRUE(rig.session.Reports().empty());
}

TEST_F(PrinterSharingTest, SixteenCharactersAreSubmittedAsAPendingPrinter)
{
    // Both the local name and the display name are trimmed at both ends; the inner space of "Lab
    // 2" is kept.
    const ShareOutcome outcome = SharePrinter(rig.work, "  Lab 2 ", kKey, " " + kSixteen + "\t");
    EXPECT_TRUE(outcome.submitted);
    EXPECT_EQ(outcome.message, "处理已提交，等待结果返回...");

    const std::vector<PrinterConfig> printers = rig.work.Printers().List();
    ASSERT_EQ(printers.size(), 1u);
    EXPECT_EQ(printers[0].key, kKey);
    EXPECT_EQ(printers[0].localName, "Lab 2");
    EXPECT_EQ(printers[0].remoteName, kSixteen);
    EXPECT_EQ(printers[0].statusText, "正在同步到服务器...");
    // Defaults given to every shared printer; the report below carries them as decimal strings.
    EXPECT_EQ(printers[0].printerType, 101u);
    EXPECT_EQ(printers[0].paperType, 1u);
    EXPECT_GT(printers[0].id, 0);

    const auto reports = rig.session.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].name, "printer_add");
    EXPECT_EQ(reports[0].argument, kKey);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"name", kSixteen}, {"paper_type", "1"}, {"type", "101"}};
    // Compared as an ordered list, so the properties must arrive in this order.
    EXPECT_EQ(reports[0].properties, expected);
    // Only confirmed printers are stored.
    EXPECT_TRUE(rig.store.LoadPrinters().empty());
}

TEST_F(PrinterSharingTest, TheEarlierListedRecordDecides)
{
    // The first record shares the local printer, the second the display name.
    rig.List("k1", "Office", "前台");
    // Listed after k1, so k1 is seen first and its local-printer clash decides the text.
    rig.List("k2", "Lab", "后台");
    EXPECT_EQ(SharePrinter(rig.work, "Office", kKey, "后台").message, "打印机已在列表中");

    // A second rig with its own view, listing the same two records in reverse order, so k2's
    // display-name clash is met first.
    RecordingView otherView;
    CoreRig other{otherView};
    other.List("k2", "Lab", "后台");
    other.List("k1", "Office", "前台");
    EXPECT_EQ(SharePrinter(other.work, "Office", kKey, "后台").message, "已存在同相名字");
}

TEST_F(PrinterSharingTest, CharactersAreCountedInTheLocalesCodePage)
{
    // Sixteen Chinese characters are 48 bytes in UTF-8 and 32 in GBK, and 16 characters in both.
    EXPECT_EQ(CharacterCount(kSixteen), 16);
    // Switching the locale changes how SharePrinter counts characters; TearDown restores "C".
    if (std::setlocale(LC_ALL, "zh_CN.GBK") == nullptr)
        GTEST_SKIP() << "no zh_CN.GBK locale (scripts/setup makes it)";
    // Seventeen two-byte GBK characters give 34 bytes, checked next.
    const std::string gbk = Utf8ToAnsi(kSixteen + "庚");
    EXPECT_EQ(gbk.size(), 34u);
    // The agent's own texts are kept as written, whatever the locale.
    EXPECT_EQ(SharePrinter(rig.work, "Lab", kKey, gbk).message,
              "名称长度不能大于16个字,当前为17字");
    // Sixteen characters are 32 GBK bytes and are accepted, so the limit counts characters, not
    // bytes.
    EXPECT_TRUE(SharePrinter(rig.work, "Lab", kKey, Utf8ToAnsi(kSixteen)).submitted);
}

TEST_F(PrinterSharingTest, UnsharingMarksThePrinterAndAsksTheService)
{
    rig.List("k1", "Office", "前台");
    const PrinterConfig lab = rig.List("k2", "Lab", "后台");
    const ShareOutcome asked = UnsharePrinter(rig.work, lab.id);
    EXPECT_TRUE(asked.submitted);
    EXPECT_EQ(asked.message, "正在删除...");
    // Id 0 and an id that was never listed both give no request and an empty message.
    for (const int id : {0, lab.id + 1000}) {
        const ShareOutcome unknown = UnsharePrinter(rig.work, id);
        EXPECT_FALSE(unknown.submitted);
        EXPECT_EQ(unknown.message, "");
    }

    const std::vector<PrinterConfig> printers = rig.work.Printers().List();
    // The record that was not unshared keeps the status it was listed with.
    EXPECT_EQ(printers[0].statusText, "添加成功");
    EXPECT_EQ(printers[1].statusText, "正在删除...");
    const auto reports = rig.session.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].name, "printer_del");
    // The delete request names the printer by its key, not by its id.
    EXPECT_EQ(reports[0].argument, "k2");
}

// Without a session a request would be dropped unseen and the printer would wait for a reply for
// good: the user is told at once, and nothing is listed, stored or left pending.
TEST_F(PrinterSharingTest, WithoutASessionNothingIsSubmitted)
{
    const PrinterConfig office = rig.List("k1", "Office", "前台");
    struct Case {
        const char* what;
        ConnectionState state;
    } cases[] = {
        {"never connected", ConnectionState::NeverConnected},
        {"connecting", ConnectionState::Connecting},
        {"down", ConnectionState::Down},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each state other than connected is tried against the same rig, so every state must
        // refuse both requests.
        rig.work.SetConnectionState(c.state);
        const ShareOutcome added = SharePrinter(rig.work, "Lab", kKey, "后台");
        EXPECT_FALSE(added.submitted);
        EXPECT_EQ(added.message, "未连接到服务器，请稍后再试");
        const ShareOutcome removed = UnsharePrinter(rig.work, office.id);
        EXPECT_FALSE(removed.submitted);
        EXPECT_EQ(removed.message, "未连接到服务器，请稍后再试");

        const std::vector<PrinterConfig> printers = rig.work.Printers().List();
        ASSERT_EQ(printers.size(), 1u);
        // The refused unshare sets the listed printer's status text to the failure text; the
        // record itself stays listed.
        EXPECT_EQ(printers[0].statusText, "删除失败, 未连接到服务器，请稍后再试");
        EXPECT_TRUE(rig.session.Reports().empty());
        EXPECT_TRUE(rig.store.LoadPrinters().empty());
    }
}

}  // namespace
