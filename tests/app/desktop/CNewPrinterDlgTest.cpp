// The add-printer dialog: the spooler's printers, the chosen printer and its key, every check's
// text on the message line, and keys that must do nothing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <clocale>
#include <string>
#include <utility>

#include "app/desktop/CNewPrinterDlg.h"
#include "support/CoreRig.h"
#include "support/RecordingView.h"
#include "support/ScopedLocale.h"

namespace {

// Sixteen characters is the longest name the dialog accepts; adding 庚 makes the 17-character name
// that must be refused with 当前为17字.
const QString kSixteen = QStringLiteral("一二三四五六七八九十甲乙丙丁戊己");

class CNewPrinterDlgTest : public testing::Test {
protected:
    // Every dialog built in these tests lists these three printers unless a test clears or breaks
    // the spooler first.
    CNewPrinterDlgTest()
    {
        // Indexing by name alone is enough to create each printer's entry. The names are given out
        // of alphabetical order, and the listing test expects Archive, Lab, Office.
        for (const char* name : {"Office", "Archive", "Lab"})
            rig.spooler.printers[name];
    }

    // Text typed as Chinese is typed: committed by the input method.
    static void type(QLineEdit* edit, const QString& text)
    {
        // The text goes in through a committed input-method event, the way a Chinese input method
        // delivers it, rather than through setText. The GBK test therefore counts what was
        // actually typed.
        QInputMethodEvent input;
        input.setCommitString(text);
        QApplication::sendEvent(edit, &input);
    }
    void choose(CNewPrinterDlg& dialog, const QString& printer)
    {
        // findText returns -1 for a name that is not listed, and index -1 leaves nothing chosen.
        // The tests pass only listed names.
        dialog.printerChoice()->setCurrentIndex(dialog.printerChoice()->findText(printer));
    }

    // Members are built in declaration order, so view must stay above rig, which takes it by
    // reference.
    RecordingView view;
    CoreRig rig{view};
};

TEST_F(CNewPrinterDlgTest, ListsTheSpoolersPrintersSortedWithNoneChosen)
{
    CNewPrinterDlg dialog(rig.work.Sharing(), rig.spooler);
    QStringList items;
    for (int i = 0; i < dialog.printerChoice()->count(); ++i)
        items << dialog.printerChoice()->itemText(i);
    EXPECT_EQ(items, (QStringList{"Archive", "Lab", "Office"}));
    // Nothing is chosen until the user picks a printer, so there is no key yet.
    EXPECT_EQ(dialog.printerChoice()->currentIndex(), -1);
    EXPECT_TRUE(dialog.chosenKey().empty());
}

// A print system that cannot be asked is named on the message line, with its reason, rather than
// shown as one without printers; adding then finds no printer chosen.
TEST_F(CNewPrinterDlgTest, APrintSystemThatDoesNotAnswerIsNamed)
{
    // A non-empty reason makes the spooler fail to answer. The dialog shows that reason after
    // 打印系统没有响应：.
    rig.spooler.unreachable = "cannot connect to the CUPS scheduler at 127.0.0.1:1: Host is down";
    CNewPrinterDlg dialog(rig.work.Sharing(), rig.spooler);
    EXPECT_EQ(dialog.printerChoice()->count(), 0);
    EXPECT_EQ(dialog.message(),
              QStringLiteral("打印系统没有响应：cannot connect to the CUPS scheduler at "
                             "127.0.0.1:1: Host is down"));
    dialog.displayName()->setText(QStringLiteral("后台"));
    // With a name but no printer, the no-answer text is replaced by the no-choice check, and
    // nothing is stored.
    dialog.OnAdd();
    EXPECT_EQ(dialog.message(), QStringLiteral("未选中打印机"));
    EXPECT_TRUE(rig.work.Printers().List().empty());

    // A print system with no printers says nothing.
    rig.spooler.unreachable.clear();
    // With the reason cleared but no printers, the message stays empty. This tells "no printers"
    // apart from "no answer".
    rig.spooler.printers.clear();
    CNewPrinterDlg none(rig.work.Sharing(), rig.spooler);
    EXPECT_EQ(none.printerChoice()->count(), 0);
    EXPECT_TRUE(none.message().isEmpty());
}

TEST_F(CNewPrinterDlgTest, EveryChoiceMakesANewKey)
{
    CNewPrinterDlg dialog(rig.work.Sharing(), rig.spooler);
    choose(dialog, "Lab");
    const std::string first = dialog.chosenKey();
    choose(dialog, "Office");
    // 36 is 32 hex digits plus 4 hyphens, the text layout of a UUID. Only the length and the
    // character set are checked, not where the hyphens sit.
    EXPECT_EQ(first.size(), 36u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef-"), std::string::npos) << first;
    // Picking another printer replaces the key, so the key is made per choice, not kept across
    // choices.
    EXPECT_NE(dialog.chosenKey(), first);
}

TEST_F(CNewPrinterDlgTest, WritesEachChecksTextAndStaysOpen)
{
    // The stored printer is Office named 前台. The two duplicate cases collide with it, one by name
    // and one by local printer.
    rig.List("k-office", "Office", "前台");
    struct Case {
        const char* what;
        QString printer;
        QString name;
        QString message;
    };
    // Each case breaks exactly one check, so the message shown must be that check's own text.
    const Case cases[] = {
        {"no printer chosen", {}, QStringLiteral("后台"), QStringLiteral("未选中打印机")},
        {"typed printer text is not a choice",
         {},
         QStringLiteral("后台"),
         QStringLiteral("未选中打印机")},
        {"empty name", "Lab", {}, QStringLiteral("名称不能为空")},
        {"blank name", "Lab", QStringLiteral("  \t "), QStringLiteral("名称不能为空")},
        {"17 Chinese characters", "Lab", kSixteen + QStringLiteral("庚"),
         QStringLiteral("名称长度不能大于16个字,当前为17字")},
        {"same display name", "Lab", QStringLiteral("前台"), QStringLiteral("已存在同相名字")},
        {"same local printer", "Office", QStringLiteral("后台"),
         QStringLiteral("打印机已在列表中")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CNewPrinterDlg dialog(rig.work.Sharing(), rig.spooler);
        // The typed case puts Lab in the edit text without choosing an index. Text that names a
        // printer still counts as no choice.
        if (!c.printer.isEmpty())
            choose(dialog, c.printer);
        else if (QString(c.what).startsWith("typed"))
            dialog.printerChoice()->setEditText("Lab");
        dialog.displayName()->setText(c.name);
        dialog.OnAdd();
        EXPECT_EQ(dialog.message(), c.message);
        // A result of 0 means the dialog was neither accepted nor rejected: it stays open showing
        // the message.
        EXPECT_EQ(dialog.result(), 0);
    }
    // After every case only the pre-listed printer is stored, and no report was sent.
    EXPECT_EQ(rig.work.Printers().List().size(), 1u);
    EXPECT_TRUE(rig.session.Reports().empty());
}

TEST_F(CNewPrinterDlgTest, SixteenCharactersAreSubmittedAndEndTheDialog)
{
    CNewPrinterDlg dialog(rig.work.Sharing(), rig.spooler);
    choose(dialog, "Lab");
    dialog.displayName()->setText(kSixteen);
    // A real click goes through the button's wiring, not just OnAdd. Sixteen characters is within
    // the limit.
    QTest::mouseClick(dialog.addButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.message(), QStringLiteral("处理已提交，等待结果返回..."));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const std::vector<PrinterConfig> printers = rig.work.Printers().List();
    ASSERT_EQ(printers.size(), 1u);
    EXPECT_EQ(printers[0].key, dialog.chosenKey());
    EXPECT_EQ(printers[0].localName, "Lab");
    // The printer is stored with a pending status before the server answers, and exactly one
    // printer_add report goes out.
    EXPECT_EQ(printers[0].statusText, "正在同步到服务器...");
    ASSERT_EQ(rig.session.Reports().size(), 1u);
    EXPECT_EQ(rig.session.Reports()[0].name, "printer_add");
}

// The typed name is UTF-8 whatever the locale: under zh_CN.GBK sixteen characters are sixteen, and
// the request carries them as the same UTF-8 bytes.
TEST_F(CNewPrinterDlgTest, AGbkLocaleChangesNeitherTheCountNorTheName)
{
    ScopedLocale locale;
    if (!locale.Set("zh_CN.GBK"))
        GTEST_SKIP() << "no zh_CN.GBK locale (scripts/setup makes it)";

    CNewPrinterDlg tooLong(rig.work.Sharing(), rig.spooler);
    choose(tooLong, "Lab");
    // The 17 characters must count as 17. Under GBK they take 34 bytes, and as UTF-8 they take 51,
    // so a byte count would fail.
    type(tooLong.displayName(), kSixteen + QStringLiteral("庚"));
    tooLong.OnAdd();
    EXPECT_EQ(tooLong.message(), QStringLiteral("名称长度不能大于16个字,当前为17字"));

    CNewPrinterDlg dialog(rig.work.Sharing(), rig.spooler);
    choose(dialog, "Lab");
    type(dialog.displayName(), kSixteen);
    QTest::mouseClick(dialog.addButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted) << dialog.message().toStdString();
    ASSERT_EQ(rig.session.Reports().size(), 1u);
    // toStdString gives UTF-8, so the name property must hold 48 bytes (16 × 3), whatever the
    // process locale.
    EXPECT_EQ(rig.session.Reports()[0].properties[0],
              std::make_pair(std::string("name"), kSixteen.toStdString()));
}

TEST_F(CNewPrinterDlgTest, EnterAndEscDoNothing)
{
    CNewPrinterDlg dialog(rig.work.Sharing(), rig.spooler);
    choose(dialog, "Lab");
    dialog.displayName()->setText(QStringLiteral("后台"));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    for (QWidget* target :
         {static_cast<QWidget*>(dialog.displayName()), static_cast<QWidget*>(dialog.addButton()),
          static_cast<QWidget*>(&dialog)}) {
        target->setFocus();
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
            QTest::keyClick(target, key);
    }
    // Had Enter reached OnAdd, the message would read 处理已提交 and a printer would be stored. Had
    // Escape rejected the dialog, it would be hidden.
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), 0);
    EXPECT_TRUE(dialog.message().isEmpty());
    EXPECT_TRUE(rig.work.Printers().List().empty());
}

}  // namespace
