// The printer-management dialog: the shared printers with their state, adding and deleting. It
// shows the controller's list and changes it only through the core's sharing operations; the
// service's replies reach it as RefreshRow calls from the main window.
#pragma once

#include <QDialog>
#include <memory>

class PrinterConditionWatch;
class PrinterSharing;
class QMenu;
class QPushButton;
class QTreeWidget;
class Spooler;

class CPrinterListDlg : public QDialog {
    Q_OBJECT
public:
    // The printers of sharing with what each reports (conditions); spooler lists the local queues
    // of the add dialog.
    CPrinterListDlg(PrinterSharing& sharing, const PrinterConditionWatch& conditions,
                    Spooler& spooler, QWidget* parent = nullptr);

    // 0 reloads every row; an id rewrites that printer's state (blank when it has gone).
    void RefreshRow(int printerId);
    // The add dialog without a parent; its submission reloads the list.
    void OnAddPrinter();
    // The add dialog over this one; the service's reply reloads the list.
    void OnMenuAdd();
    // Asks the service to delete the selected printer.
    void OnDeletePrinter();
    // The list's context menu: "新增" and "删除", the latter grayed without a selected row.
    std::unique_ptr<QMenu> MakeContextMenu();

    QTreeWidget* printerList() const { return m_list; }

private:
    PrinterSharing& m_sharing;
    const PrinterConditionWatch& m_conditions;
    Spooler& m_spooler;
    QTreeWidget* m_list;
    QPushButton* m_addButton;
    QPushButton* m_deleteButton;
};
