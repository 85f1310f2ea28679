// Pictures of the desktop shell for README.md: the main window with tasks in their stages, the
// registration dialog, both printer dialogs with a cut status's tooltip and the name field's menu,
// an order's timeline, the reprint menu, a printer out of paper, and the exit question, on fakes of
// our own interfaces. Run by scripts/screenshots under Xvfb; the first argument is the folder to
// write the PNGs to.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QTreeWidget>
#include <functional>
#include <iostream>
#include <memory>

#include "app/control/RunningAgent.h"
#include "app/core/AgentSchedule.h"
#include "app/core/QtTranslations.h"
#include "app/desktop/CNewPrinterDlg.h"
#include "app/desktop/COrvoPrintServiceDlg.h"
#include "app/desktop/CPrinterListDlg.h"
#include "app/desktop/CQrDlg.h"
#include "controller/PrinterSharing.h"
#include "print/CPrintTask.h"
#include "support/CoreRig.h"
#include "support/FakeClock.h"

namespace {

void settle();

void save(QWidget& widget, const QString& path)
{
    widget.show();
    settle();
    if (!widget.grab().save(path))
        std::cerr << "cannot write " << path.toStdString() << "\n";
    widget.hide();
}

void settle()
{
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
}

// What the screen shows around widget, shown, and a popup of it (a tooltip, a menu) that its own
// picture would leave out: extra pixels to the right and below.
void saveScreen(QWidget& widget, const QString& path, QSize extra, const std::function<void()>& pop)
{
    widget.show();
    settle();
    pop();
    settle();
    const QRect frame = widget.frameGeometry();
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(
        0, frame.x(), frame.y(), frame.width() + extra.width(), frame.height() + extra.height());
    if (!shot.save(path))
        std::cerr << "cannot write " << path.toStdString() << "\n";
    widget.hide();
}

CPrintTask task(int seq, const char* title, const char* printer, const char* stage,
                const char* detail, int64_t created)
{
    CPrintTask t;
    t.daySeq = seq;
    t.title = title;
    t.printerName = printer;
    t.stage = stage;
    t.detail = detail;
    t.createTime = created;
    return t;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    InstallQtChinese(app);  // as the desktop agent does
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(folder);

    const int64_t base = 1778119200;  // a working morning
    const FakeClock clock(base + 1800);
    COrvoPrintServiceDlg window;
    CoreRig rig(window, clock);
    AgentSchedule schedule(rig.work.Connection(), rig.work.Board(), 60, clock);
    window.Attach({rig.work.Board(), rig.work.Connection(), rig.work.Sharing(), rig.conditions,
                   schedule, [] {}, [] {}},
                  rig.spooler);
    rig.List("k1", "HP-LaserJet-M1136", "前台");
    rig.List("k2", "Brother-HL-2260D", "财务室");
    rig.List("k3", "EPSON-LQ-630K", "仓库针式", "添加失败, 名称重复");
    rig.work.Board().SetPrinterStatus("k2", "3_结算单,正在处理...");
    for (const char* name : {"HP-LaserJet-M1136", "Brother-HL-2260D", "EPSON-LQ-630K", "Office"})
        rig.spooler.printers[name];

    // The first order printed, its timeline kept and listed as finished: it can be printed again.
    CPrintTask printed = task(1, "维修单-粤A12345", "前台", "打印完成", "", base);
    printed.orderId = "H-1";
    printed.jobId = 318;
    printed.timeline = {base + 1, base + 2,           186420,   base + 2, base + 5,
                        3,        "image/pwg-raster", base + 6, base + 19};
    printed.finished = 1;
    // Listed as a restart lists today's finished orders: it gets its row.
    rig.work.Board().RestoreOrders({{"k1", printed}}, true);
    window.AddTaskRow(task(2, "派工单-粤B67890", "前台", "失败", "文件下载失败", base + 640));
    window.AddTaskRow(
        task(3, "结算单-粤A12345", "财务室", "打印数据已发送到设备", "", base + 1300));
    CPrintTask printing = task(4, "维修单-粤C24680", "前台", "处理中", "", base + 1500);
    window.AddTaskRow(printing);
    window.AddTaskRow(task(5, "派工单-粤A54321", "前台", kWaitingStage, "", base + 1510));
    window.SetStatusText("已连接，消息正常");
    window.SetButtonText("打印机管理");
    window.EnableButton(true);
    save(window, folder + "/main-window.png");

    CQrDlg registration(rig.work.Connection());
    save(registration, folder + "/registration.png");

    // The registration forgot the printers; the shop shares them again.
    rig.List("k1", "HP-LaserJet-M1136", "前台");
    rig.List("k2", "Brother-HL-2260D", "财务室", "3_结算单,正在处理...");
    rig.List("k3", "EPSON-LQ-630K", "仓库针式", "添加失败, 该名称已被本店其他打印机使用");
    rig.List("k4", "Office", "前台二号", "正在同步到服务器...");
    CPrinterListDlg printers(rig.work.Sharing(), rig.conditions, rig.spooler);
    // The pointer rests on the refused printer's status, which the list's edge cuts.
    saveScreen(printers, folder + "/printer-list.png", {120, 0}, [&printers] {
        QTreeWidget& list = *printers.printerList();
        const QRect cell = list.visualRect(list.model()->index(2, 2));
        const QPoint at = cell.topLeft() + QPoint(30, cell.height() / 2);
        QHelpEvent hover(QEvent::ToolTip, at, list.viewport()->mapToGlobal(at));
        QApplication::sendEvent(list.viewport(), &hover);
    });

    CNewPrinterDlg add(rig.work.Sharing(), rig.spooler);
    add.printerChoice()->setCurrentIndex(add.printerChoice()->findText("Office"));
    add.displayName()->setText(QStringLiteral("一二三四五六七八九十甲乙丙丁戊己庚"));
    add.OnAdd();
    save(add, folder + "/add-printer.png");

    // The printer ran out of paper under the fourth order; the first one's timeline, as the pointer
    // rests on its row.
    printing.stage = "等待打印结果,12秒,打印机缺纸";
    window.UpdateTaskInfo(printing);
    QTreeWidget& tasks = *window.TaskList();
    const int printedRow = tasks.topLevelItemCount() - 1;
    saveScreen(window, folder + "/task-timeline.png", {160, 120}, [&] {
        const QRect cell = tasks.visualRect(tasks.model()->index(printedRow, 1));
        const QPoint at = cell.topLeft() + QPoint(20, cell.height() / 2);
        QHelpEvent hover(QEvent::ToolTip, at, tasks.viewport()->mapToGlobal(at));
        QApplication::sendEvent(tasks.viewport(), &hover);
    });
    // Its right-button menu: 重新打印, and 重新打印到 the other shared printers, those the service
    // accepted.
    for (const char* key : {"k1", "k2"})
        rig.work.Printers().ConfirmPrinter(key, [](const PrinterConfig&) { return true; });
    tasks.setCurrentItem(tasks.topLevelItem(printedRow));
    std::unique_ptr<QMenu> taskMenu;
    saveScreen(window, folder + "/reprint-menu.png", {160, 120}, [&] {
        const QRect cell = tasks.visualRect(tasks.model()->index(printedRow, 0));
        taskMenu = window.MakeTaskMenu();
        taskMenu->popup(tasks.viewport()->mapToGlobal(cell.center()));
        settle();
        QAction* reprintOn = taskMenu->actions().at(1);
        taskMenu->setActiveAction(reprintOn);
        const QRect item = taskMenu->actionGeometry(reprintOn);
        reprintOn->menu()->popup(taskMenu->mapToGlobal(item.topRight()));
    });
    taskMenu.reset();
    // A printer out of paper, as its printer list says.
    rig.spooler.printers["HP-LaserJet-M1136"].reasons = {"media-empty-error"};
    rig.conditions.ReadRound();
    CPrinterListDlg paperOut(rig.work.Sharing(), rig.conditions, rig.spooler);
    save(paperOut, folder + "/printer-condition.png");

    // The desktop start's question while the background service runs, as DesktopAgent asks it.
    QMessageBox takeOver(QMessageBox::Question, QStringLiteral("鹭岑车务打印服务"),
                         TakeOverQuestion({RunningAgent::Face::Headless, 4242}),
                         QMessageBox::Yes | QMessageBox::No);
    takeOver.setDefaultButton(QMessageBox::Yes);
    save(takeOver, folder + "/take-over.png");

    // The name field's right-button menu, in Chinese.
    add.displayName()->setText(QStringLiteral("前台"));
    add.displayName()->selectAll();
    std::unique_ptr<QMenu> menu;
    saveScreen(add, folder + "/name-menu.png", {60, 120}, [&] {
        menu.reset(add.displayName()->createStandardContextMenu());
        menu->popup(add.displayName()->mapToGlobal(add.displayName()->rect().center()));
    });
    menu.reset();

    // The tray's 退出 asks first.
    QMessageBox question(QMessageBox::Warning, QStringLiteral("鹭岑车务打印服务"),
                         QStringLiteral("是否真的要退出?"), QMessageBox::Yes | QMessageBox::No);
    question.setDefaultButton(QMessageBox::No);
    save(question, folder + "/exit-question.png");
    return 0;
}
