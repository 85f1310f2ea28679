// The add-printer dialog: picks a local printer and the display name the mini-program shows, and
// offers the printer to the service. The checks and the request are the core's (PrinterSharing);
// every outcome is written to the message line.
#pragma once

#include <QDialog>
#include <string>

class PrinterSharing;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class Spooler;

class CNewPrinterDlg : public QDialog {
    Q_OBJECT
public:
    CNewPrinterDlg(PrinterSharing& sharing, Spooler& spooler, QWidget* parent = nullptr);

    // Every printer of the spooler, sorted, none chosen; a spooler that cannot be asked is named
    // on the message line.
    void FillPrinterCombo();
    // The chosen printer is remembered and gets a new key.
    void OnSelChangePrinter();
    // Checks and submits; a submission ends the dialog with Accepted.
    void OnAdd();

    QComboBox* printerChoice() const { return m_printerChoice; }
    QLineEdit* displayName() const { return m_displayName; }
    QPushButton* addButton() const { return m_addButton; }
    QString message() const;
    const std::string& chosenKey() const { return m_key; }

private:
    PrinterSharing& m_sharing;
    Spooler& m_spooler;
    QComboBox* m_printerChoice;
    QLineEdit* m_displayName;
    QPushButton* m_addButton;
    QLabel* m_messageLine;
    std::string m_localName;
    std::string m_key;
};
