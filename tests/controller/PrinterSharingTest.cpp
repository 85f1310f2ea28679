// The checks of a printer offered to the service, in their order, and the requests sent.
#include <gtest/gtest.h>

#include <clocale>

#include "controller/PrinterSharing.h"
#include "support/CoreRig.h"
#include "support/RecordingView.h"

namespace {

// The two keys differ only in the last digit; kOtherKey is the one the tests list, so sharing
// under it collides by key.
const std::string kKey = "6a1f0c52-8c1e-4d5e-9a47-2b6f1d3e0001";
const std::string kOtherKey = "6a1f0c52-8c1e-4d5e-9a47-2b6f1d3e0002";
// Sixteen characters is the longest name that passes; one more gives the 17 the refusal counts.
// Each is three UTF-8 bytes, and the ASCII case also refuses at 17, so the limit counts
// characters, not bytes.
const std::string kSixteen = "一二三四五六七八九十甲乙丙丁戊己";
const std::string kBadCharacters = "名称含有不能使用的字符";

class PrinterSharingTest : public testing::Test {
protected:
    // Every test starts in a UTF-8 locale and TearDown puts back "C", so the GBK test's switch
    // does not reach later tests.
    void SetUp() override { std::setlocale(LC_ALL, "C.UTF-8"); }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }

    RecordingView view;
    // Declared after view, so view is built first and already exists when rig is constructed from
    // it.
    CoreRig rig{view};
};

TEST_F(PrinterSharingTest, ChecksRunInOrderAndRefuseWithTheirTexts)
{
    // This one listed record, with key kOtherKey, local Office and display name 前台, is what the
    // clash cases run into.
    rig.List(kOtherKey, "Office", "前台");
    struct Case {
        const char* what;
        std::string local, key, name, message;
    };
    // Each case names the first check that refuses it. The "beats" pairs fix the order: printer
    // and key first, then an empty name, then bad characters, then length, and only then the
    // clashes.
    const Case cases[] = {
        {"no printer chosen", "", kKey, "名称", "未选中打印机"},
        {"a blank printer name", " \t", kKey, "名称", "未选中打印机"},
        {"no key", "Lab", "", "名称", "未选中打印机"},
        {"no printer beats no name", "", kKey, "", "未选中打印机"},
        {"empty name", "Lab", kKey, "", "名称不能为空"},
        {"blank name", "Lab", kKey, " \t\r\n ", "名称不能为空"},
        // The name travels as an MQTT string and is shown on one line (MQTT 5.0 section 1.5.4,
        // RFC 3629 section 4).
        {"a line feed inside", "Lab", kKey, "前\n台", kBadCharacters},
        {"a tab inside", "Lab", kKey, "前\t台", kBadCharacters},
        {"a NUL inside", "Lab", kKey, std::string("前\0台", 7), kBadCharacters},
        {"DEL", "Lab", kKey, "前台\x7f", kBadCharacters},
        {"C1 U+0085", "Lab", kKey, "前\xc2\x85台", kBadCharacters},
        {"U+2028 line separator", "Lab", kKey, "前\xe2\x80\xa8台", kBadCharacters},
        {"noncharacter U+FFFF", "Lab", kKey, "前台\xef\xbf\xbf", kBadCharacters},
        {"a lone surrogate U+D800", "Lab", kKey, "前\xed\xa0\x80台", kBadCharacters},
        {"overlong \"/\"", "Lab", kKey, "前\xc0\xaf台", kBadCharacters},
        {"a character cut short", "Lab", kKey, "前\xe5\x89", kBadCharacters},
        {"bad bytes beat the length", "Lab", kKey, std::string(20, '\xff'), kBadCharacters},
        {"a bad name beats a clash", "Office", kOtherKey, "前\n台", kBadCharacters},
        {"an empty name beats bad bytes", "Lab", kKey, " \r\n", "名称不能为空"},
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
    // All cases share one rig, and none is submitted, so after the loop the list still holds the
    // single record and no report has gone out.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // "same key" gets the pending text yet is not submitted: a key already listed is not sent
        // a second time.
        const ShareOutcome outcome = rig.work.Sharing().SharePrinter(c.local, c.key, c.name);
        EXPECT_FALSE(outcome.submitted);
        EXPECT_EQ(outcome.message, c.message);
    }
    EXPECT_EQ(rig.work.Printers().List().size(), 1u);
    EXPECT_TRUE(rig.session.Reports().empty());
}

TEST_F(PrinterSharingTest, SixteenCharactersAreSubmittedAsAPendingPrinter)
{
    // Spaces and tabs at the ends of both names are trimmed before the record is listed and sent,
    // while "Lab 2" keeps its inner space.
    const ShareOutcome outcome =
        rig.work.Sharing().SharePrinter("  Lab 2 ", kKey, " " + kSixteen + "\t");
    EXPECT_TRUE(outcome.submitted);
    EXPECT_EQ(outcome.message, "处理已提交，等待结果返回...");

    const std::vector<PrinterConfig> printers = rig.work.Printers().List();
    ASSERT_EQ(printers.size(), 1u);
    EXPECT_EQ(printers[0].key, kKey);
    EXPECT_EQ(printers[0].localName, "Lab 2");
    EXPECT_EQ(printers[0].remoteName, kSixteen);
    EXPECT_EQ(printers[0].statusText, "正在同步到服务器...");
    // These are the values sent below as the "type" and "paper_type" properties.
    EXPECT_EQ(printers[0].printerType, 101u);
    EXPECT_EQ(printers[0].paperType, 1u);
    EXPECT_GT(printers[0].id, 0);

    const auto reports = rig.session.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].name, "printer_add");
    EXPECT_EQ(reports[0].argument, kKey);
    // The properties are an ordered list with the name first, and this comparison depends on that
    // order.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"name", kSixteen}, {"paper_type", "1"}, {"type", "101"}};
    EXPECT_EQ(reports[0].properties, expected);
    // Only confirmed printers are stored.
    EXPECT_TRUE(rig.store.LoadPrinters().empty());
}

// Any script and emoji go, joiners and variation selectors included; only line breaks at the ends
// are trimmed away like blanks.
TEST_F(PrinterSharingTest, NamesInAnyScriptAndEmojiAreSubmittedAsTyped)
{
    struct Case {
        const char* what;
        std::string typed, sent;
    } cases[] = {
        {"CJK with an emoji family joined by U+200D",
         "前台\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7",
         "前台\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7"},
        {"a printer emoji with its variation selector U+FE0F", "\xf0\x9f\x96\xa8\xef\xb8\x8f打印",
         "\xf0\x9f\x96\xa8\xef\xb8\x8f打印"},
        {"a line feed at the end", "后台\r\n", "后台"},
    };
    // Each offer gets a fresh key and local printer, so no case clashes with the one before it,
    // and the report count grows by one per case.
    int offered = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string key = kKey + std::to_string(++offered);
        const ShareOutcome outcome =
            rig.work.Sharing().SharePrinter("Lab " + std::to_string(offered), key, c.typed);
        EXPECT_TRUE(outcome.submitted) << outcome.message;
        const auto reports = rig.session.Reports();
        ASSERT_EQ(reports.size(), static_cast<size_t>(offered));
        EXPECT_EQ(reports.back().argument, key);
        // The first property is the name, following the order checked in the sixteen-character
        // test.
        EXPECT_EQ(reports.back().properties[0], std::make_pair(std::string("name"), c.sent));
    }
}

// The name is UTF-8 whatever the locale: in a GBK locale the same 16 characters are 16, travel as
// the same bytes, and GBK bytes are no name.
TEST_F(PrinterSharingTest, AGbkLocaleChangesNothing)
{
    // setlocale returns null when the locale is not installed, and the test is then skipped, not
    // failed; TearDown still resets to "C".
    if (std::setlocale(LC_ALL, "zh_CN.GBK") == nullptr)
        GTEST_SKIP() << "no zh_CN.GBK locale (scripts/setup makes it)";
    // Under GBK the count is still 17, so the length is taken from the UTF-8 bytes and not from
    // the locale's multibyte rules.
    EXPECT_EQ(rig.work.Sharing().SharePrinter("Lab", kKey, kSixteen + "庚").message,
              "名称长度不能大于16个字,当前为17字");
    // These bytes are not valid UTF-8, so they are refused as bad characters whatever the locale.
    EXPECT_EQ(rig.work.Sharing().SharePrinter("Lab", kKey, "\xd7\xdc\xb5\xea").message,
              kBadCharacters);
    // Only this third offer is sent, so the single report holds the name's UTF-8 bytes unchanged.
    EXPECT_TRUE(rig.work.Sharing().SharePrinter("Lab", kKey, kSixteen).submitted);
    const auto reports = rig.session.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].properties[0].second, kSixteen);
}

TEST_F(PrinterSharingTest, TheEarlierListedRecordDecides)
{
    // The first record shares the local printer, the second the display name.
    rig.List("k1", "Office", "前台");
    rig.List("k2", "Lab", "后台");
    // Office is listed first here, so its local-printer match is found before the second record's
    // display-name match.
    EXPECT_EQ(rig.work.Sharing().SharePrinter("Office", kKey, "后台").message, "打印机已在列表中");

    // A second rig with its own view lists the same records in reverse order, so the display-name
    // match is met first and the message flips.
    RecordingView otherView;
    CoreRig other{otherView};
    other.List("k2", "Lab", "后台");
    other.List("k1", "Office", "前台");
    EXPECT_EQ(other.work.Sharing().SharePrinter("Office", kKey, "后台").message, "已存在同相名字");
}

TEST_F(PrinterSharingTest, UnsharingMarksThePrinterAndAsksTheService)
{
    rig.List("k1", "Office", "前台");
    const PrinterConfig lab = rig.List("k2", "Lab", "后台");
    // Unsharing goes by the record's id: the record stays listed with the pending text as its
    // status, and the report carries its key.
    const ShareOutcome asked = rig.work.Sharing().UnsharePrinter(lab.id);
    EXPECT_TRUE(asked.submitted);
    EXPECT_EQ(asked.message, "正在删除...");
    // Id 0 and an id beyond any listed one are unknown; both are refused with an empty message and
    // send no report.
    for (const int id : {0, lab.id + 1000}) {
        const ShareOutcome unknown = rig.work.Sharing().UnsharePrinter(id);
        EXPECT_FALSE(unknown.submitted);
        EXPECT_EQ(unknown.message, "");
    }

    const std::vector<PrinterConfig> printers = rig.work.Printers().List();
    // Only the unshared record changes status, while the other keeps the status text it was listed
    // with.
    EXPECT_EQ(printers[0].statusText, "添加成功");
    EXPECT_EQ(printers[1].statusText, "正在删除...");
    const auto reports = rig.session.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].name, "printer_del");
    EXPECT_EQ(reports[0].argument, "k2");
}

// Without a session a request would be dropped unseen and the printer would wait for a reply for
// good: the user is told at once, and nothing is listed, stored or left pending.
TEST_F(PrinterSharingTest, WithoutASessionNothingIsSubmitted)
{
    // One listed record gives the unshare a real id to refuse in each state.
    const PrinterConfig office = rig.List("k1", "Office", "前台");
    struct Case {
        const char* what;
        ConnectionState state;
    } cases[] = {
        {"never connected", ConnectionState::NeverConnected},
        {"connecting", ConnectionState::Connecting},
        {"down", ConnectionState::Down},
    };
    // All states run on one rig, so the checks after each round prove the previous state left
    // nothing listed, stored or reported.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each of these three states counts as having no session.
        rig.work.Connection().SetConnectionState(c.state);
        const ShareOutcome added = rig.work.Sharing().SharePrinter("Lab", kKey, "后台");
        EXPECT_FALSE(added.submitted);
        EXPECT_EQ(added.message, "未连接到服务器，请稍后再试");
        const ShareOutcome removed = rig.work.Sharing().UnsharePrinter(office.id);
        EXPECT_FALSE(removed.submitted);
        EXPECT_EQ(removed.message, "未连接到服务器，请稍后再试");

        const std::vector<PrinterConfig> printers = rig.work.Printers().List();
        ASSERT_EQ(printers.size(), 1u);
        // The refused unshare is written into the record's status text after the deletion-failure
        // prefix, and the record stays listed.
        EXPECT_EQ(printers[0].statusText, "删除失败, 未连接到服务器，请稍后再试");
        EXPECT_TRUE(rig.session.Reports().empty());
        // The store stays empty too, since it holds only confirmed printers, as the
        // sixteen-character test shows.
        EXPECT_TRUE(rig.store.LoadPrinters().empty());
    }
}

}  // namespace
