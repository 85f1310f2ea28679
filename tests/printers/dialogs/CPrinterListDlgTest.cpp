// The printer-management dialog: rows of the controller's list, their refreshes, adding through
// either way, deleting, the context menu and keys that must do nothing.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTreeWidget>

#include "cloud/PrinterSharing.h"
#include "printers/dialogs/CNewPrinterDlg.h"
#include "printers/dialogs/CPrinterListDlg.h"
#include "printers/dialogs/ModalDialog.h"
#include "support/CoreRig.h"
#include "support/RecordingView.h"

namespace {

class CPrinterListDlgTest : public testing::Test {
protected:
    CPrinterListDlgTest()
    {
        // Both queues exist in the spooler, but only Office goes on the controller's list, so Lab
        // stays free for the add dialog and the list starts with one row.
        rig.spooler.printers["Office"];
        rig.spooler.printers["Lab"];
        office = rig.List("k-office", "Office", "前台");
    }
    // The queued answers are static, so an answer a test left unused is cleared before the next
    // test.
    ~CPrinterListDlgTest() override { ModalDialog::ClearAnswers(); }

    // Texts of one row's three columns: name, printer and status, as in the header checked below.
    static QStringList row(const CPrinterListDlg& dialog, int index)
    {
        QTreeWidgetItem* item = dialog.printerList()->topLevelItem(index);
        return {item->text(0), item->text(1), item->text(2)};
    }
    // The add dialog answered with Lab named 后台.
    static ModalDialog::Answer addLab()
    {
        // Runs on the shown dialog in place of the user; dynamic_cast throws std::bad_cast if the
        // shown dialog is not the add dialog, and the answer is the result OnAdd leaves.
        return [](QDialog& shown) {
            auto& dialog = dynamic_cast<CNewPrinterDlg&>(shown);
            dialog.printerChoice()->setCurrentIndex(dialog.printerChoice()->findText("Lab"));
            dialog.displayName()->setText(QStringLiteral("后台"));
            dialog.OnAdd();
            return dialog.result();
        };
    }
    static QAction* deleteAction(QMenu& menu)
    {
        for (QAction* action : menu.actions()) {
            if (action->text() == QStringLiteral("删除"))
                return action;
        }
        return nullptr;
    }

    // view is declared before rig so it is built first: rig takes it in its initialiser, and
    // members are built in declaration order.
    RecordingView view;
    CoreRig rig{view};
    PrinterConfig office;
};

TEST_F(CPrinterListDlgTest, ShowsThePrintersAndRefreshesOneRowOrAll)
{
    CPrinterListDlg dialog(rig.work, rig.spooler);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("打印机管理"));
    QTreeWidgetItem* header = dialog.printerList()->headerItem();
    EXPECT_EQ(QStringList({header->text(0), header->text(1), header->text(2)}),
              QStringList({"名称", "打印机", "状态"}));
    EXPECT_EQ(dialog.printerList()->columnWidth(2), 500);
    ASSERT_EQ(dialog.printerList()->topLevelItemCount(), 1);
    EXPECT_EQ(row(dialog, 0), QStringList({"前台", "Office", "添加成功"}));

    rig.work.Printers().SetStatusById(office.id, "1_维修单,正在处理...");
    // The status set on the record shows only once the row is refreshed.
    dialog.RefreshRow(office.id);
    EXPECT_EQ(row(dialog, 0)[2], QStringLiteral("1_维修单,正在处理..."));
    dialog.RefreshRow(office.id + 1000);  // no such row: nothing changes
    EXPECT_EQ(row(dialog, 0)[2], QStringLiteral("1_维修单,正在处理..."));

    // What the printer reports of itself follows what the agent does with it, in words, read
    // again with each refresh; the worker watching a job names it already, and it is said once.
    rig.spooler.printers["Office"].reasons = {"media-empty-error", "toner-low-warning"};
    dialog.RefreshRow(office.id);
    EXPECT_EQ(row(dialog, 0)[2], QStringLiteral("1_维修单,正在处理...,打印机缺纸、墨粉不足"));
    rig.work.Printers().SetStatusById(office.id, "1_维修单,正在处理...,打印机缺纸、墨粉不足");
    dialog.RefreshRow(office.id);
    EXPECT_EQ(row(dialog, 0)[2], QStringLiteral("1_维修单,正在处理...,打印机缺纸、墨粉不足"));
    rig.work.Printers().SetStatusById(office.id, "");
    // Id 0 refreshes every row; with the worker's status empty, only the printer's own reasons are
    // left.
    dialog.RefreshRow(0);
    EXPECT_EQ(row(dialog, 0)[2], QStringLiteral("打印机缺纸、墨粉不足"));
    rig.spooler.printers["Office"].reasons.clear();
    dialog.RefreshRow(office.id);
    // No status and no reasons leave the column empty.
    EXPECT_EQ(row(dialog, 0)[2], QString());

    // The service confirmed the deletion asked for: the record is gone, its row blanked, then
    // dropped.
    ASSERT_TRUE(UnsharePrinter(rig.work, office.id).submitted);
    rig.work.OnPrinterDelResult("k-office", {{"code", "0"}, {"msg", ""}});
    // Refreshing the deleted id blanks its row, and only the refresh of every row removes it.
    dialog.RefreshRow(office.id);
    EXPECT_EQ(row(dialog, 0)[2], QString());
    dialog.RefreshRow(0);
    EXPECT_EQ(dialog.printerList()->topLevelItemCount(), 0);
}

TEST_F(CPrinterListDlgTest, AButtonSubmissionShowsThePendingRowAtOnce)
{
    CPrinterListDlg dialog(rig.work, rig.spooler);
    ModalDialog::SetNextAnswer(addLab());
    // With the button, the new row appears at once with its pending text, before any reply.
    dialog.OnAddPrinter();
    ASSERT_EQ(dialog.printerList()->topLevelItemCount(), 2);
    EXPECT_EQ(row(dialog, 1), QStringList({"后台", "Lab", "正在同步到服务器..."}));
}

TEST_F(CPrinterListDlgTest, AMenuSubmissionWaitsForTheServicesReply)
{
    CPrinterListDlg dialog(rig.work, rig.spooler);
    QWidget* parent = nullptr;
    // The answer records the add dialog's parent, then answers as addLab does.
    ModalDialog::SetNextAnswer([&parent](QDialog& shown) {
        parent = shown.parentWidget();
        return addLab()(shown);
    });
    dialog.OnMenuAdd();
    EXPECT_EQ(parent, &dialog);
    // The controller already holds Lab's record, but the menu path adds no row until the service
    // replies.
    EXPECT_EQ(dialog.printerList()->topLevelItemCount(), 1);
    EXPECT_EQ(rig.work.Printers().List().size(), 2u);
}

TEST_F(CPrinterListDlgTest, DeleteIsGrayedAndDoesNothingWithoutASelectedRow)
{
    CPrinterListDlg dialog(rig.work, rig.spooler);
    {
        // Scoped so that this menu is destroyed before the second one is made.
        const auto menu = dialog.MakeContextMenu();
        ASSERT_NE(deleteAction(*menu), nullptr);
        EXPECT_FALSE(deleteAction(*menu)->isEnabled());
        EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("新增"));
        EXPECT_TRUE(menu->actions().first()->isEnabled());
    }
    // Without a selected row, no report is sent and the status stays as it was.
    dialog.OnDeletePrinter();
    EXPECT_TRUE(rig.session.Reports().empty());
    EXPECT_EQ(row(dialog, 0)[2], QStringLiteral("添加成功"));

    dialog.printerList()->setCurrentItem(dialog.printerList()->topLevelItem(0));
    const auto menu = dialog.MakeContextMenu();
    EXPECT_TRUE(deleteAction(*menu)->isEnabled());
    // Triggering delete sends one printer_del report naming the key and marks the row at once.
    deleteAction(*menu)->trigger();
    EXPECT_EQ(row(dialog, 0)[2], QStringLiteral("正在删除..."));
    ASSERT_EQ(rig.session.Reports().size(), 1u);
    EXPECT_EQ(rig.session.Reports()[0].name, "printer_del");
    EXPECT_EQ(rig.session.Reports()[0].argument, "k-office");
}

TEST_F(CPrinterListDlgTest, EnterAndEscDoNothing)
{
    CPrinterListDlg dialog(rig.work, rig.spooler);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.printerList()->setCurrentItem(dialog.printerList()->topLevelItem(0));
    dialog.printerList()->setFocus();
    // The keys go to the focused list with a row selected; the dialog stays visible with its
    // result still 0 and sends nothing.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
        QTest::keyClick(dialog.printerList(), key);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), 0);
    EXPECT_TRUE(rig.session.Reports().empty());
}

}  // namespace
