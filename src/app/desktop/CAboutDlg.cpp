#include "app/desktop/CAboutDlg.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "app/desktop/AppIcon.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("关于 OrvoPrintService 1.0"));
    auto* icon = new QLabel(this);
    // A 48-pixel pixmap taken from the icon that holds several sizes.
    icon->setPixmap(AppIcon().pixmap(48, 48));
    auto* version = new QLabel(QStringLiteral("OrvoPrintService 1.0 版"), this);
    auto* description = new QLabel(
        QStringLiteral(
            "PC打印代理，配置打印机后，可以在＂鹭岑车务商户版小程序＂直接远程打印维修单 。"
            "更多介绍与帮助请访问鹭岑车务官方网站。"),
        this);
    description->setWordWrap(true);
    auto* ownership = new QLabel(
        QStringLiteral("版权所有 (C) 鹭岑车务 Tamsorel，依 GPL-3.0 或更高版本发布"), this);
    ownership->setWordWrap(true);
    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QGridLayout(this);
    layout->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    layout->addWidget(version, 0, 1);
    layout->addWidget(ok, 0, 2, Qt::AlignTop);
    layout->addWidget(description, 1, 1, 1, 2);
    layout->addWidget(ownership, 2, 0, 1, 3);
    // A minimum width of 420 leaves the wrapped texts room to spread.
    setMinimumWidth(420);
}
