// Pictures of the desktop shell for README.md: the main window with tasks in their stages, the
// registration dialog and both printer dialogs, on fakes of our own interfaces. Run by
// scripts/screenshots under Xvfb; the first argument is the folder to write the PNGs to.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QTreeWidget>
#include <iostream>

#include "app/COrvoPrintServiceDlg.h"
#include "app/CQrDlg.h"
#include "app/RunningAgent.h"
#include "cloud/PrinterSharing.h"
#include "print/CPrintTask.h"
#include "printers/dialogs/CNewPrinterDlg.h"
#include "printers/dialogs/CPrinterListDlg.h"
#include "support/CoreRig.h"

namespace {

void save(QWidget& widget, const QString& path)
{
    widget.show();
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
    if (!widget.grab().save(path))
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
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(folder);

    COrvoPrintServiceDlg window;
    CoreRig rig(window);
    window.Attach(rig.work, rig.session, rig.spooler, [] {});
    rig.List("k1", "HP-LaserJet-M1136", "前台");
    rig.List("k2", "Brother-HL-2260D", "财务室");
    rig.List("k3", "EPSON-LQ-630K", "仓库针式", "添加失败, 名称重复");
    rig.work.Printers().SetStatusById(rig.work.Printers().PrinterIdByKey("k2"),
                                      "3_结算单,正在处理...");
    for (const char* name : {"HP-LaserJet-M1136", "Brother-HL-2260D", "EPSON-LQ-630K", "Office"})
        rig.spooler.printers[name];

    const int64_t base = 1778119200;  // a working morning
    window.AddTaskRow(task(1, "维修单-粤A12345", "前台", "打印完成", "", base));
    window.AddTaskRow(task(2, "派工单-粤B67890", "前台", "失败", "文件下载失败", base + 640));
    window.AddTaskRow(
        task(3, "结算单-粤A12345", "财务室", "打印数据已发送到设备", "", base + 1300));
    window.AddTaskRow(task(4, "维修单-粤C24680", "前台", "处理中", "", base + 1500));
    window.SetStatusText("已连接，消息正常");
    window.SetButtonText("打印机管理");
    window.EnableButton(true);
    save(window, folder + "/main-window.png");

    CQrDlg registration(rig.work, rig.session);
    save(registration, folder + "/registration.png");

    // The registration forgot the printers; the shop shares them again.
    rig.List("k1", "HP-LaserJet-M1136", "前台");
    rig.List("k2", "Brother-HL-2260D", "财务室", "3_结算单,正在处理...");
    rig.List("k3", "EPSON-LQ-630K", "仓库针式", "添加失败, 名称重复");
    rig.List("k4", "Office", "前台二号", "正在同步到服务器...");
    CPrinterListDlg printers(rig.work, rig.spooler);
    save(printers, folder + "/printer-list.png");

    CNewPrinterDlg add(rig.work, rig.spooler);
    add.printerChoice()->setCurrentIndex(add.printerChoice()->findText("Office"));
    add.displayName()->setText(QStringLiteral("一二三四五六七八九十甲乙丙丁戊己庚"));
    add.OnAdd();
    save(add, folder + "/add-printer.png");

    // The desktop start's question while the background service runs, as DesktopAgent asks it.
    QMessageBox takeOver(QMessageBox::Question, QStringLiteral("鹭岑车务打印服务"),
                         TakeOverQuestion({RunningAgent::Face::Headless, 4242}),
                         QMessageBox::Yes | QMessageBox::No);
    takeOver.setDefaultButton(QMessageBox::Yes);
    save(takeOver, folder + "/take-over.png");
    return 0;
}
