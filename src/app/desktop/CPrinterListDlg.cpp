/*
 * Dialog that lists PrinterSharing's printers, each row's status built from the printer's own
 * status text and the conditions PrinterConditionWatch reports for its local name. Each row keeps
 * the printer id in column 0's UserRole, and RefreshRow, the delete button and the context menu
 * all find rows through it. Adding goes through CNewPrinterDlg; deleting asks PrinterSharing to
 * unshare the printer and then rewrites only that row's status, leaving the row itself in place.
 * RefreshRow(0) rebuilds the whole table, while any other id touches one row.
 */
#include "app/desktop/CPrinterListDlg.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/desktop/CNewPrinterDlg.h"
#include "controller/PrinterConditionWatch.h"
#include "controller/PrinterSharing.h"
#include "spooler/PrinterCondition.h"
#include "widgets/ContextMenu.h"
#include "widgets/CutTextTips.h"
#include "widgets/DialogKeys.h"
#include "widgets/DialogUnits.h"
#include "widgets/ModalDialog.h"
#include "widgets/WidgetText.h"

CPrinterListDlg::CPrinterListDlg(PrinterSharing& sharing, const PrinterConditionWatch& conditions,
                                 Spooler& spooler, QWidget* parent)
    : QDialog(parent),
      m_sharing(sharing),
      m_conditions(conditions),
      m_spooler(spooler),
      m_list(new QTreeWidget(this)),
      m_addButton(new QPushButton(QStringLiteral("添加打印机"), this)),
      m_deleteButton(new QPushButton(QStringLiteral("删除打印机"), this))
{
    setWindowTitle(QStringLiteral("打印机管理"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    resize(DialogUnits(425, 153));

    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setHeaderLabels(
        {QStringLiteral("名称"), QStringLiteral("打印机"), QStringLiteral("状态")});
    m_list->header()->setStretchLastSection(false);
    m_list->setColumnWidth(0, 180);
    m_list->setColumnWidth(1, 360);
    m_list->setColumnWidth(2, 500);
    ShowCutTextsInToolTips(*m_list);
    OpenMenuOnRightPress(*m_list, [this] { return MakeContextMenu(); });
    m_addButton->setAutoDefault(false);
    m_deleteButton->setAutoDefault(false);
    m_addButton->setMinimumWidth(DialogUnits(82, 18).width());
    m_deleteButton->setMinimumWidth(DialogUnits(82, 18).width());

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_addButton);
    buttons->addStretch(2);
    buttons->addWidget(m_deleteButton);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    connect(m_addButton, &QPushButton::clicked, this, &CPrinterListDlg::OnAddPrinter);
    connect(m_deleteButton, &QPushButton::clicked, this, &CPrinterListDlg::OnDeletePrinter);
    IgnoreEnterAndEsc(*this);
    // Passing 0 builds the full table from the current list.
    RefreshRow(0);
}

void CPrinterListDlg::RefreshRow(int printerId)
{
    // The list is fetched again on every call, even for a single row, so a row refresh sees the
    // latest status text.
    const std::vector<PrinterConfig> printers = m_sharing.List();
    if (printerId == 0) {
        m_list->clear();
        for (const PrinterConfig& printer : printers) {
            // Conditions are looked up by the local queue name, not by the printer id.
            const std::string conditions = m_conditions.Conditions(printer.localName);
            auto* row = new QTreeWidgetItem(m_list);
            row->setText(0, FromAgentText(printer.remoteName));
            row->setText(1, FromAgentText(printer.localName));
            row->setText(2, FromAgentText(PrinterStatusLine(printer.statusText, conditions)));
            row->setData(0, Qt::UserRole, printer.id);
        }
        return;
    }
    // status stays empty when the id is no longer listed, so that row's status cell is blanked
    // rather than left stale.
    std::string status;
    for (const PrinterConfig& printer : printers) {
        if (printer.id == printerId) {
            // A printer's status changes with its worker's activity, and with what the printer
            // reports: read both again.
            status =
                PrinterStatusLine(printer.statusText, m_conditions.Conditions(printer.localName));
            break;
        }
    }
    // A printer added since the last full reload has no row, so nothing changes until
    // RefreshRow(0).
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = m_list->topLevelItem(i);
        if (row->data(0, Qt::UserRole).toInt() == printerId) {
            row->setText(2, FromAgentText(status));
            return;
        }
    }
}

void CPrinterListDlg::OnAddPrinter()
{
    CNewPrinterDlg dialog(m_sharing, m_spooler);
    // Only an accepted dialog reloads the table; a cancelled one leaves it as it was.
    if (ModalDialog::Run(dialog) == QDialog::Accepted)
        RefreshRow(0);
}

void CPrinterListDlg::OnMenuAdd()
{
    // Unlike OnAddPrinter, this dialog is parented to this one and the table is not reloaded here,
    // whatever the result.
    CNewPrinterDlg dialog(m_sharing, m_spooler, this);
    ModalDialog::Run(dialog);
}

void CPrinterListDlg::OnDeletePrinter()
{
    const int id = SelectedRowId(*m_list);
    // A non-positive id means no printer row is selected.
    if (id <= 0)
        return;
    // The printer's status says how it went: being deleted, or why it could not be.
    m_sharing.UnsharePrinter(id);
    // Only the status cell is rewritten; the row stays in the table.
    RefreshRow(id);
}

std::unique_ptr<QMenu> CPrinterListDlg::MakeContextMenu()
{
    auto menu = std::make_unique<QMenu>(QStringLiteral("打印机列表"), this);
    connect(menu->addAction(QStringLiteral("新增")), &QAction::triggered, this,
            &CPrinterListDlg::OnMenuAdd);
    menu->addSeparator();
    QAction* remove = menu->addAction(QStringLiteral("删除"));
    // The enabled state is fixed when the menu is built, which happens at each right press.
    remove->setEnabled(SelectedRowId(*m_list) > 0);
    connect(remove, &QAction::triggered, this, &CPrinterListDlg::OnDeletePrinter);
    return menu;
}
