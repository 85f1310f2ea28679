// The printer-management dialog: rows of the controller's list, their refreshes, adding through
// either way, deleting, the context menu and keys that must do nothing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>

#include "app/desktop/CNewPrinterDlg.h"
#include "app/desktop/CPrinterListDlg.h"
#include "controller/PrinterSharing.h"
#include "support/CoreRig.h"
#include "support/RecordingView.h"
#include "widgets/ModalDialog.h"

namespace {

class CPrinterListDlgTest : public testing::Test {
protected:
    CPrinterListDlgTest()
    {
        rig.spooler.printers["Office"];
        rig.spooler.printers["Lab"];
        office = rig.List("k-office", "Office", "前台");
    }
    ~CPrinterListDlgTest() override { ModalDialog::ClearAnswers(); }

    static QStringList row(const CPrinterListDlg& dialog, int index)
    {
        QTreeWidgetItem* item = dialog.printerList()->topLevelItem(index);
        return {item->text(0), item->text(1), item->text(2)};
    }
    // The add dialog answered with Lab named 后台.
    static ModalDialog::Answer addLab()
    {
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

    // The tooltip that hovering the cell at row and column shows, empty when none.
    static QString toolTipAt(QTreeWidget& list, int row, int column)
    {
        QToolTip::hideText();  // after a short delay
        EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }));
        const QRect cell = list.visualRect(list.model()->index(row, column));
        const QPoint at = cell.topLeft() + QPoint(4, cell.height() / 2);
        QHelpEvent event(QEvent::ToolTip, at, list.viewport()->mapToGlobal(at));
        QApplication::sendEvent(list.viewport(), &event);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    }
    // A right-button press at on the list's viewport; whether the menu it opened offered 删除.
    static bool rightPress(QTreeWidget& list, QPoint at)
    {
        bool deleteEnabled = false;
        bool shown = false;
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            shown = true;
            deleteEnabled = deleteAction(*menu)->isEnabled();
            menu->close();
        });
        QTest::mousePress(list.viewport(), Qt::RightButton, {}, at);
        EXPECT_TRUE(shown);
        return deleteEnabled;
    }

    RecordingView view;
    CoreRig rig{view};
    PrinterConfig office;
};

// The status column reaches past the list's edge, and a long status past its own: a status that
// does not show whole comes whole in a tooltip; one that does gets none.
TEST_F(CPrinterListDlgTest, ACutStatusShowsWholeInATooltip)
{
    const PrinterConfig lab = rig.List("k-lab", "Lab", "后台");
    const QString refused = QStringLiteral("添加失败, 该名称已被本店其他打印机使用");
    rig.work.Board().SetPrinterStatus(lab.key, refused.toStdString());
    CPrinterListDlg dialog(rig.work.Sharing(), rig.conditions, rig.spooler);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTreeWidget& list = *dialog.printerList();
    EXPECT_EQ(toolTipAt(list, 1, 2), refused);
    EXPECT_EQ(toolTipAt(list, 0, 2), QString());  // 添加成功
    EXPECT_EQ(toolTipAt(list, 1, 0), QString());  // 后台

    // Scrolled into view, a status longer than its 500 pixels is elided, and told whole.
    const QString longer = refused + refused + refused;
    rig.work.Board().SetPrinterStatus(lab.key, longer.toStdString());
    dialog.RefreshRow(lab.id);
    list.horizontalScrollBar()->setValue(list.horizontalScrollBar()->maximum());
    EXPECT_EQ(toolTipAt(list, 1, 2), longer);
}

// The menu acts on the row the user pointed at: a right-button press chooses it first, and one
// on no row chooses none.
TEST_F(CPrinterListDlgTest, ARightPressChoosesTheRowUnderIt)
{
    rig.List("k-lab", "Lab", "后台");
    CPrinterListDlg dialog(rig.work.Sharing(), rig.conditions, rig.spooler);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTreeWidget& list = *dialog.printerList();
    list.setCurrentItem(list.topLevelItem(0));

    EXPECT_TRUE(rightPress(list, list.visualItemRect(list.topLevelItem(1)).center()));
    EXPECT_EQ(list.currentItem(), list.topLevelItem(1));
    EXPECT_TRUE(list.topLevelItem(1)->isSelected());
    EXPECT_FALSE(list.topLevelItem(0)->isSelected());

    const QRect last = list.visualItemRect(list.topLevelItem(1));
    EXPECT_FALSE(rightPress(list, last.center() + QPoint(0, 3 * last.height())));
    EXPECT_TRUE(list.selectedItems().isEmpty());
}

TEST_F(CPrinterListDlgTest, ShowsThePrintersAndRefreshesOneRowOrAll)
{
    CPrinterListDlg dialog(rig.work.Sharing(), rig.conditions, rig.spooler);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("打印机管理"));
    QTreeWidgetItem* header = dialog.printerList()->headerItem();
    EXPECT_EQ(QStringList({header->text(0), header->text(1), header->text(2)}),
              QStringList({"名称", "打印机", "状态"}));
    EXPECT_EQ(dialog.printerList()->columnWidth(2), 500);
    ASSERT_EQ(dialog.printerList()->topLevelItemCount(), 1);
    EXPECT_EQ(row(dialog, 0), QStringList({"前台", "Office", "添加成功"}));

    rig.work.Board().SetPrinterStatus(office.key, "1_维修单,正在处理...");
    dialog.RefreshRow(office.id);
    EXPECT_EQ(row(dialog, 0)[2], QStringLiteral("1_维修单,正在处理..."));
    dialog.RefreshRow(office.id + 1000);  // no such row: nothing changes
    EXPECT_EQ(row(dialog, 0)[2], QStringLiteral("1_维修单,正在处理..."));

    // What the printer reports of itself follows what the agent does with it, in words, as the
    // watch last read it; the worker watching a job names it already, and it is said once.
    rig.spooler.printers["Office"].reasons = {"media-empty-error", "toner-low-warning"};
    rig.conditions.ReadRound();
    dialog.RefreshRow(office.id);
    EXPECT_EQ(row(dialog, 0)[2], QStringLiteral("1_维修单,正在处理...,打印机缺纸、墨粉不足"));
    rig.work.Board().SetPrinterStatus(office.key, "1_维修单,正在处理...,打印机缺纸、墨粉不足");
    dialog.RefreshRow(office.id);
    EXPECT_EQ(row(dialog, 0)[2], QStringLiteral("1_维修单,正在处理...,打印机缺纸、墨粉不足"));
    rig.work.Board().SetPrinterStatus(office.key, "");
    dialog.RefreshRow(0);
    EXPECT_EQ(row(dialog, 0)[2], QStringLiteral("打印机缺纸、墨粉不足"));
    rig.spooler.printers["Office"].reasons.clear();
    rig.conditions.ReadRound();
    dialog.RefreshRow(office.id);
    EXPECT_EQ(row(dialog, 0)[2], QString());

    // The service confirmed the deletion asked for: the record is gone, its row blanked, then
    // dropped.
    ASSERT_TRUE(rig.work.Sharing().UnsharePrinter(office.id).submitted);
    rig.work.Commands().OnPrinterDelResult("k-office", {{"code", "0"}, {"msg", ""}});
    dialog.RefreshRow(office.id);
    EXPECT_EQ(row(dialog, 0)[2], QString());
    dialog.RefreshRow(0);
    EXPECT_EQ(dialog.printerList()->topLevelItemCount(), 0);
}

TEST_F(CPrinterListDlgTest, AButtonSubmissionShowsThePendingRowAtOnce)
{
    CPrinterListDlg dialog(rig.work.Sharing(), rig.conditions, rig.spooler);
    ModalDialog::SetNextAnswer(addLab());
    dialog.OnAddPrinter();
    ASSERT_EQ(dialog.printerList()->topLevelItemCount(), 2);
    EXPECT_EQ(row(dialog, 1), QStringList({"后台", "Lab", "正在同步到服务器..."}));
}

TEST_F(CPrinterListDlgTest, AMenuSubmissionWaitsForTheServicesReply)
{
    CPrinterListDlg dialog(rig.work.Sharing(), rig.conditions, rig.spooler);
    QWidget* parent = nullptr;
    ModalDialog::SetNextAnswer([&parent](QDialog& shown) {
        parent = shown.parentWidget();
        return addLab()(shown);
    });
    dialog.OnMenuAdd();
    EXPECT_EQ(parent, &dialog);
    EXPECT_EQ(dialog.printerList()->topLevelItemCount(), 1);
    EXPECT_EQ(rig.work.Printers().List().size(), 2u);
}

TEST_F(CPrinterListDlgTest, DeleteIsGrayedAndDoesNothingWithoutASelectedRow)
{
    CPrinterListDlg dialog(rig.work.Sharing(), rig.conditions, rig.spooler);
    {
        const auto menu = dialog.MakeContextMenu();
        ASSERT_NE(deleteAction(*menu), nullptr);
        EXPECT_FALSE(deleteAction(*menu)->isEnabled());
        EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("新增"));
        EXPECT_TRUE(menu->actions().first()->isEnabled());
    }
    dialog.OnDeletePrinter();
    EXPECT_TRUE(rig.session.Reports().empty());
    EXPECT_EQ(row(dialog, 0)[2], QStringLiteral("添加成功"));

    dialog.printerList()->setCurrentItem(dialog.printerList()->topLevelItem(0));
    const auto menu = dialog.MakeContextMenu();
    EXPECT_TRUE(deleteAction(*menu)->isEnabled());
    deleteAction(*menu)->trigger();
    EXPECT_EQ(row(dialog, 0)[2], QStringLiteral("正在删除..."));
    ASSERT_EQ(rig.session.Reports().size(), 1u);
    EXPECT_EQ(rig.session.Reports()[0].name, "printer_del");
    EXPECT_EQ(rig.session.Reports()[0].argument, "k-office");
}

TEST_F(CPrinterListDlgTest, EnterAndEscDoNothing)
{
    CPrinterListDlg dialog(rig.work.Sharing(), rig.conditions, rig.spooler);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.printerList()->setCurrentItem(dialog.printerList()->topLevelItem(0));
    dialog.printerList()->setFocus();
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
        QTest::keyClick(dialog.printerList(), key);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), 0);
    EXPECT_TRUE(rig.session.Reports().empty());
}

}  // namespace
