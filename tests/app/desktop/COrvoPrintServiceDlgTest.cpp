// The main window offscreen on a controller with fakes of our own interfaces: button 1002 through
// registration and sessions, rows and their info cells, the caption, the daily purge on a clock
// of the test's, closing, keys, the tray's commands and the exit.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolTip>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>

#include "app/core/AgentSchedule.h"
#include "app/desktop/CBBSystemTray.h"
#include "app/desktop/COrvoPrintServiceDlg.h"
#include "app/desktop/CPrinterListDlg.h"
#include "app/desktop/CQrDlg.h"
#include "print/CPrintTask.h"
#include "support/CoreRig.h"
#include "support/FakeClock.h"
#include "widgets/MessageBox.h"
#include "widgets/ModalDialog.h"

namespace {

// Each pass handles the events pending at that moment. Several passes give events posted by
// earlier handlers their turn, as when a worker's update passes through the board to the window.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

class COrvoPrintServiceDlgTest : public testing::Test {
protected:
    COrvoPrintServiceDlgTest()
    {
        // The first callback starts the work and the schedule. The second only counts stops, and
        // the exit test expects that count to be 1 after Yes.
        window.Attach(
            {rig.work.Board(), rig.work.Connection(), rig.work.Sharing(), rig.conditions, schedule,
             [this] {
                 rig.work.Start();
                 schedule.Start();
             },
             [this] { ++coreStops; }},
            rig.spooler);
    }
    ~COrvoPrintServiceDlgTest() override
    {
        // Clears any scripted answer a test left unused, so it cannot answer a dialog in the next
        // test.
        ModalDialog::ClearAnswers();
        // Downloads held by holdDownloads are released before the work stops, so no step is left
        // blocked.
        rig.steps.Release();
        rig.work.Stop();
    }

    // Answers the next registration dialog with Cancel, counting it.
    void cancelNextRegistration()
    {
        // The answer runs in place of the dialog's own loop. It checks the window's state while
        // registration is open (button text 扫码注册, button disabled, watchdog stopped), then
        // cancels.
        ModalDialog::SetNextAnswer([this](QDialog& shown) {
            EXPECT_NE(dynamic_cast<CQrDlg*>(&shown), nullptr);
            EXPECT_EQ(window.Button()->text(), QStringLiteral("扫码注册"));
            EXPECT_FALSE(window.Button()->isEnabled());
            EXPECT_FALSE(schedule.WatchdogRunning());
            ++registrations;
            return int(QDialog::Rejected);
        });
    }

    QStringList row(int index) const
    {
        QTreeWidgetItem* item = window.TaskList()->topLevelItem(index);
        // Columns 0, 1 and 3 hold the day number with title, the printer, and the info. Column 2,
        // the time, is checked separately.
        return {item->text(0), item->text(1), item->text(3)};
    }
    // A print order on printer k1 (listed by the test), run by the fake steps.
    void order(const std::string& id, const std::string& title)
    {
        rig.work.Commands().OnPrint(
            "k1", "http://127.0.0.1:9/" + id + ".pdf",
            {{"order_id", id}, {"content_type", "url/pdf"}, {"title", title}});
    }
    // Order A printed and finished, order B held in its download, both rows shown.
    void finishedAndHeldTasks()
    {
        rig.List("k1", "Office", "前台");
        order("A", "维修单");
        // Order A must be finished before downloads are held, so that only B stays held.
        ASSERT_TRUE(waitUntil([&] { return rig.work.Board().TaskList().at(0).finished == 1; }));
        rig.steps.holdDownloads = true;
        order("B", "结算单");
        // This waits for the second task to start, so B's row exists before settle shows both
        // rows.
        ASSERT_TRUE(rig.steps.WaitStarted(2));
        settle();
    }
    bool waitUntil(const std::function<bool()>& done)
    {
        // Waits at most 400 × 10 ms, about four seconds. done is then asked once more, so a late
        // success still counts.
        for (int i = 0; i < 400 && !done(); ++i)
            QTest::qWait(10);
        return done();
    }

    // The clock starts at 03:50, ten minutes before the hour in which the purge runs.
    FakeClock clock{LocalEpoch(2026, 5, 7, 3, 50, 0)};
    COrvoPrintServiceDlg window;
    // rig reports to window as its view, and schedule uses rig's work, so this declaration order
    // is required.
    CoreRig rig{window, clock};
    AgentSchedule schedule{rig.work.Connection(), rig.work.Board(), 60, clock};
    int coreStops = 0;
    int registrations = 0;
};

TEST_F(COrvoPrintServiceDlgTest, Button1002RegistersUntilASessionThenManagesPrinters)
{
    EXPECT_EQ(window.windowTitle(), QStringLiteral("OrvoPrintService --- 鹭岑车务PC打印服务 "));
    EXPECT_FALSE(window.Button()->isEnabled());
    cancelNextRegistration();
    // With no session yet, starting the window opens registration at once. The answer cancels it,
    // after which the button is enabled again and both timers run.
    window.OnInitDialog();
    settle();
    EXPECT_EQ(registrations, 1);
    EXPECT_EQ(window.StatusLine()->text(), QStringLiteral("打印代理未注册绑定，请扫码绑定"));
    EXPECT_EQ(window.Button()->text(), QStringLiteral("扫码注册"));
    EXPECT_TRUE(window.Button()->isEnabled());
    EXPECT_TRUE(schedule.WatchdogRunning());
    EXPECT_TRUE(schedule.PurgeTimerRunning());

    // Cancelled: the button registers again as long as no session was ever established.
    cancelNextRegistration();
    QTest::mouseClick(window.Button(), Qt::LeftButton);
    EXPECT_EQ(registrations, 2);
    EXPECT_TRUE(window.Button()->isEnabled());

    // Once a session is established, the button is set to 打印机管理, and a click opens the printer
    // list instead of registration.
    rig.work.Connection().OnConnectSuccess(rig.work.Connection().SessionIdentity(), true);
    window.SetButtonText("打印机管理");
    settle();
    const PrinterConfig office = rig.List("k1", "Office", "前台");
    ModalDialog::SetNextAnswer([&](QDialog& shown) {
        auto* list = dynamic_cast<CPrinterListDlg*>(&shown);
        EXPECT_NE(list, nullptr);
        // A worker's text reaches the open dialog.
        rig.work.Board().SetPrinterStatus("k1", "1_维修单,正在处理...");
        settle();
        EXPECT_EQ(list->printerList()->topLevelItem(0)->text(2),
                  QStringLiteral("1_维修单,正在处理..."));
        return int(QDialog::Rejected);
    });
    QTest::mouseClick(window.Button(), Qt::LeftButton);
    EXPECT_EQ(registrations, 2);
    // Closed: later notices go nowhere.
    window.NotifyPrinterDialog(office.id);
    settle();
}

TEST_F(COrvoPrintServiceDlgTest, RowsShowTheirTasksNewestFirstWithTheLatestInfo)
{
    CPrintTask first;
    first.daySeq = 1;
    first.title = "维修单";
    first.printerName = "前台";
    first.stage = "处理中";
    CPrintTask second;
    second.daySeq = 2;
    second.title = "结算单";
    second.printerName = "后台";
    window.AddTaskRow(first);
    // The worker's update of the second task overtakes its row.
    second.stage = "失败";
    second.detail = "文件下载失败";
    window.UpdateTaskInfo(second);
    second.stage.clear();
    second.detail.clear();
    window.AddTaskRow(second);
    settle();
    ASSERT_EQ(window.TaskList()->topLevelItemCount(), 2);
    // Newest first: task 2 is at the top, and each title reads daySeq_title.
    EXPECT_EQ(row(0), QStringList({"2_结算单", "后台", "失败,文件下载失败"}));
    EXPECT_EQ(row(1), QStringList({"1_维修单", "前台", "处理中"}));
    EXPECT_EQ(window.TaskList()->topLevelItem(0)->text(2).size(), 8);  // hh:mm:ss

    first.stage = "打印完成";
    window.UpdateTaskInfo(first);
    settle();
    EXPECT_EQ(row(1)[2], QStringLiteral("打印完成"));
}

// Hovering a task's row tells what happened to its order, step by step; a title its cell cuts
// comes first, whole.
TEST_F(COrvoPrintServiceDlgTest, HoveringARowShowsTheOrdersTimeline)
{
    CPrintTask task;
    task.daySeq = 1;
    task.title = "维修单";
    task.printerName = "前台";
    task.stage = "打印完成";
    task.jobId = 42;
    task.createTime = LocalEpoch(2026, 5, 7, 9, 0, 0);
    // The fields follow the order of the expected text. For example, createTime+1 and createTime+2
    // give download at 09:00:01 - 09:00:02.
    task.timeline = {task.createTime + 1, task.createTime + 2, 52341,
                     task.createTime + 2, task.createTime + 5, 3,
                     "image/pwg-raster",  task.createTime + 6, task.createTime + 20};
    const QString timeline = QStringLiteral(
        "到达 09:00:00\n下载 09:00:01 - 09:00:02，52341 字节\n"
        "送打印机 09:00:02 - 09:00:05，3 页，image/pwg-raster\n打印任务号 42\n"
        "打印机接收 09:00:06\n结束 09:00:20 打印完成");
    EXPECT_EQ(QString::fromStdString(task.TimelineText()), timeline);
    window.AddTaskRow(task);
    task.daySeq = 2;
    // This title is long enough for its cell to cut it, so its tooltip must lead with the whole
    // title.
    task.title = "维修单-粤A12345-王先生-左前门钣金喷漆及保险杠更换";
    window.AddTaskRow(task);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    settle();

    QTreeWidget& list = *window.TaskList();
    auto toolTipAt = [&](int row, int column) {
        // Any tooltip still showing is hidden first and awaited, so a stale text is never read.
        QToolTip::hideText();
        EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }));
        const QRect cell = list.visualRect(list.model()->index(row, column));
        // The point is 4 px inside the cell's left edge at half its height. The event goes
        // straight to the viewport instead of moving a mouse.
        const QPoint at = cell.topLeft() + QPoint(4, cell.height() / 2);
        QHelpEvent event(QEvent::ToolTip, at, list.viewport()->mapToGlobal(at));
        QApplication::sendEvent(list.viewport(), &event);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(toolTipAt(1, 1), timeline);
    EXPECT_EQ(toolTipAt(1, 0), timeline);
    // Row 0 holds the long title: its tooltip is the whole title, a blank line, then the timeline.
    // Row 1's short title gets the timeline alone, in any column.
    EXPECT_EQ(toolTipAt(0, 0), list.topLevelItem(0)->text(0) + "\n\n" + timeline);
}

TEST_F(COrvoPrintServiceDlgTest, TheDailyPurgeDropsFinishedTasksOnceInTheFourOClockHour)
{
    ASSERT_NO_FATAL_FAILURE(finishedAndHeldTasks());
    ASSERT_EQ(window.TaskList()->topLevelItemCount(), 2);

    // At 03:50 the purge hour has not come, so both rows stay.
    schedule.PurgeTick();  // 03:50
    EXPECT_EQ(window.TaskList()->topLevelItemCount(), 2);
    clock.Set(LocalEpoch(2026, 5, 7, 4, 10, 0));
    // At 04:10 finished order A goes from both the window and the board. Held order B stays.
    schedule.PurgeTick();
    ASSERT_EQ(window.TaskList()->topLevelItemCount(), 1);
    EXPECT_TRUE(row(0)[0].endsWith(QStringLiteral("_结算单"))) << row(0)[0].toStdString();
    EXPECT_EQ(rig.work.Board().TaskList().size(), 1u);

    // The unfinished task ends after the purge; a second tick in the same hour keeps it.
    rig.steps.Release();
    ASSERT_TRUE(waitUntil([&] { return rig.work.Board().TaskList().at(0).finished == 1; }));
    clock.Set(LocalEpoch(2026, 5, 7, 4, 40, 0));
    // B has finished by now, but a second tick within the same four o'clock hour purges nothing
    // more.
    schedule.PurgeTick();
    EXPECT_EQ(window.TaskList()->topLevelItemCount(), 1);

    // The next day it runs again.
    clock.Set(LocalEpoch(2026, 5, 7, 5, 10, 0));
    // The 05:10 tick is outside the hour. The next day's 04:10 tick then drops B, leaving nothing.
    schedule.PurgeTick();
    clock.Set(LocalEpoch(2026, 5, 8, 4, 10, 0));
    schedule.PurgeTick();
    EXPECT_EQ(window.TaskList()->topLevelItemCount(), 0);
    EXPECT_TRUE(rig.work.Board().TaskList().empty());
}

TEST_F(COrvoPrintServiceDlgTest, DeleteRemovesOnlyAFinishedTasksRow)
{
    ASSERT_NO_FATAL_FAILURE(finishedAndHeldTasks());
    // The third entry of the task menu is 删除.
    auto deleteEnabled = [&] { return window.MakeTaskMenu()->actions().at(2)->isEnabled(); };
    EXPECT_FALSE(deleteEnabled());  // no row selected

    window.TaskList()->setCurrentItem(window.TaskList()->topLevelItem(0));  // B, unfinished
    EXPECT_FALSE(deleteEnabled());
    // Calling the delete command directly on unfinished B is refused as well.
    window.OnDeleteTask();
    EXPECT_EQ(window.TaskList()->topLevelItemCount(), 2);

    window.TaskList()->setCurrentItem(window.TaskList()->topLevelItem(1));  // A, finished
    EXPECT_EQ(window.MakeTaskMenu()->actions().at(2)->text(), QStringLiteral("删除"));
    EXPECT_TRUE(deleteEnabled());
    // 重新打印 comes first; a task without a kept document is refused, and says why.
    const std::unique_ptr<QMenu> menu = window.MakeTaskMenu();
    QAction* reprint = menu->actions().at(0);
    EXPECT_EQ(reprint->text(), QStringLiteral("重新打印"));
    EXPECT_TRUE(reprint->isEnabled());
    // A scripted Ok lets the refusal box return instead of waiting for a click.
    MessageBox::SetNextAnswer(QMessageBox::Ok);
    // No document has been written for A yet, so reprinting is refused with the reason.
    window.MakeTaskMenu()->actions().at(0)->trigger();
    EXPECT_EQ(MessageBox::LastText(), QStringLiteral("任务没有保存的文档，不能重新打印"));
    EXPECT_EQ(window.TaskList()->topLevelItemCount(), 2);
    window.MakeTaskMenu()->actions().at(2)->trigger();
    ASSERT_EQ(window.TaskList()->topLevelItemCount(), 1);
    EXPECT_TRUE(row(0)[0].endsWith(QStringLiteral("_结算单"))) << row(0)[0].toStdString();
    ASSERT_EQ(rig.work.Board().TaskList().size(), 1u);
    EXPECT_EQ(rig.work.Board().TaskList()[0].title, "结算单");
}

// 重新打印到 offers the shared printers other than the task's own, those the service accepted;
// one of them prints the task's kept document again in a new row.
TEST_F(COrvoPrintServiceDlgTest, AReprintCanGoToAnotherSharedPrinter)
{
    ASSERT_NO_FATAL_FAILURE(finishedAndHeldTasks());
    rig.List("k2", "Back", "后台");
    // k2 is accepted by the service, k3 is still pending, and k1 is the task's own printer. That
    // leaves exactly one offer: 后台.
    rig.work.Printers().ConfirmPrinter("k2", [](const PrinterConfig&) { return true; });
    rig.List("k3", "Store", "库房", "正在同步到服务器...");  // not accepted yet: not offered
    auto reprintOn = [&](const std::unique_ptr<QMenu>& menu) {
        EXPECT_EQ(menu->actions().at(1)->text(), QStringLiteral("重新打印到"));
        return menu->actions().at(1);
    };
    window.TaskList()->setCurrentItem(window.TaskList()->topLevelItem(0));  // B, unfinished
    EXPECT_FALSE(reprintOn(window.MakeTaskMenu())->isEnabled());

    window.TaskList()->setCurrentItem(window.TaskList()->topLevelItem(1));  // A, finished
    const CPrintTask printed = rig.work.Board().TaskList().at(0);
    std::filesystem::create_directories(std::filesystem::path(printed.filePath).parent_path());
    // Writing a file at A's kept path gives the reprint a document to send.
    std::ofstream(printed.filePath) << "%PDF-1.4";
    const std::unique_ptr<QMenu> menu = window.MakeTaskMenu();
    QAction* submenu = reprintOn(menu);
    EXPECT_TRUE(submenu->isEnabled());
    ASSERT_NE(submenu->menu(), nullptr);
    ASSERT_EQ(submenu->menu()->actions().size(), 1);
    QAction* back = submenu->menu()->actions().at(0);
    EXPECT_EQ(back->text(), QStringLiteral("后台"));
    MessageBox::SetNextAnswer(QMessageBox::Ok);  // a refusal would be shown, not wait for us
    back->trigger();
    // Three tasks mean A, B and the new reprint.
    ASSERT_TRUE(waitUntil([&] { return rig.work.Board().TaskList().size() == 3; }));
    settle();
    EXPECT_TRUE(row(0)[0].endsWith(QStringLiteral("_维修单（重新打印）")))
        << row(0)[0].toStdString();
    EXPECT_EQ(row(0)[1], QStringLiteral("后台"));
    // The new task points back at A, and its title carries the （重新打印） suffix.
    EXPECT_EQ(rig.work.Board().TaskList().at(2).reprintOf, printed.id);
}

TEST_F(COrvoPrintServiceDlgTest, TheCaptionTakesTheEnterpriseNamesOnce)
{
    rig.work.Commands().OnLoginInfo({{"ent_id", "10086"},
                                     {"ent_name", "演示汽修厂"},
                                     {"branch_id", "1"},
                                     {"branch_name", "总店"}});
    window.PostLoginInfo(0);
    // Posting the login notice twice must still add the enterprise and branch names to the caption
    // only once.
    window.PostLoginInfo(0);
    settle();
    EXPECT_EQ(window.windowTitle(),
              QStringLiteral("OrvoPrintService --- 鹭岑车务PC打印服务   【演示汽修厂/总店】"));
}

TEST_F(COrvoPrintServiceDlgTest, ClosingMinimisesAndKeysDoNothing)
{
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // None of these keys closes the window or sets a result, whether the task list or the button
    // has them.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        QTest::keyClick(window.TaskList(), key);
        QTest::keyClick(window.Button(), key);
    }
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.result(), 0);

    window.close();
    // Closing minimises the window instead of hiding it.
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isMinimized());

    // The tray's default command restores it; a single click does nothing.
    QMenu* menu = window.Tray()->Menu();
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("显示主窗体"));
    EXPECT_TRUE(menu->actions()[0]->font().bold());
    EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("退出"));
    EXPECT_FALSE(menu->actions()[1]->font().bold());
    // A single click keeps the window minimised. Only a double click, the default command,
    // restores it.
    window.Tray()->OnTrayCallback(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(window.isMinimized());
    window.Tray()->OnTrayCallback(QSystemTrayIcon::DoubleClick);
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());
}

// Last: an accepted exit ends the application's event loops.
TEST_F(COrvoPrintServiceDlgTest, ExitAsksAndOnYesStopsTimersAndController)
{
    cancelNextRegistration();
    window.OnInitDialog();
    settle();
    MessageBox::SetNextAnswer(QMessageBox::No);
    // Answering No to the tray's 退出 stops nothing: no stop is counted and the watchdog keeps
    // running.
    window.Tray()->Menu()->actions()[1]->trigger();
    EXPECT_EQ(MessageBox::LastText(), QStringLiteral("是否真的要退出?"));
    EXPECT_EQ(coreStops, 0);
    EXPECT_TRUE(schedule.WatchdogRunning());

    MessageBox::SetNextAnswer(QMessageBox::Yes);
    // With Yes, the exit command calls the stop callback once and stops both of the schedule's
    // timers.
    window.OnCommand(kCommandExit);
    EXPECT_EQ(coreStops, 1);
    EXPECT_FALSE(schedule.WatchdogRunning());
    EXPECT_FALSE(schedule.PurgeTimerRunning());
}

}  // namespace
