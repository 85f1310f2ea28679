/*
 * Dialog that lists the spooler's printer queues, remembers the chosen queue with a fresh key
 * whenever the selection changes, and on Add hands the trimmed name, the key and the typed display
 * name to PrinterSharing. The outcome's message is always written to the message line, and only a
 * submitted outcome closes the dialog as Accepted. FillPrinterCombo runs in the constructor, so
 * the list is the spooler's at the moment the dialog opens.
 */
#include "app/desktop/CNewPrinterDlg.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "controller/PrinterSharing.h"
#include "spooler/CPrinterHelp.h"
#include "util/Guid.h"
#include "widgets/DialogKeys.h"
#include "widgets/DialogUnits.h"
#include "widgets/WidgetText.h"

CNewPrinterDlg::CNewPrinterDlg(PrinterSharing& sharing, Spooler& spooler, QWidget* parent)
    : QDialog(parent),
      m_sharing(sharing),
      m_spooler(spooler),
      m_printerChoice(new QComboBox(this)),
      m_displayName(new QLineEdit(this)),
      m_addButton(new QPushButton(QStringLiteral("添加"), this)),
      m_messageLine(new QLabel(this))
{
    setWindowTitle(QStringLiteral("添加打印机"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    resize(DialogUnits(262, 139));

    // Typed text is never used: only a chosen item names the printer.
    m_printerChoice->setEditable(true);
    // NoInsert keeps Enter from adding typed text as an item, so a valid index always names a
    // queue that came from the spooler.
    m_printerChoice->setInsertPolicy(QComboBox::NoInsert);
    m_addButton->setAutoDefault(false);
    m_messageLine->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_messageLine->setObjectName(QStringLiteral("messageLine"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("选择打印机："), this));
    layout->addWidget(m_printerChoice);
    layout->addWidget(new QLabel(QStringLiteral("名称(小程序中显示,16个字内)"), this));
    layout->addWidget(m_displayName);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    buttonRow->addWidget(m_addButton);
    buttonRow->addStretch();
    layout->addLayout(buttonRow);
    layout->addStretch();
    layout->addWidget(m_messageLine);

    connect(m_printerChoice, &QComboBox::currentIndexChanged, this,
            &CNewPrinterDlg::OnSelChangePrinter);
    connect(m_addButton, &QPushButton::clicked, this, &CNewPrinterDlg::OnAdd);
    IgnoreEnterAndEsc(*this);
    FillPrinterCombo();
}

void CNewPrinterDlg::FillPrinterCombo()
{
    std::vector<std::string> queues;
    std::string why;
    if (!EnumPrinterNames(m_spooler, queues, why))
        m_messageLine->setText(FromAgentText(NoPrintSystemText(why)));
    QStringList names;
    for (const std::string& name : queues)
        names.push_back(FromAgentText(name));
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return a.localeAwareCompare(b) < 0; });
    // Blocking signals keeps clear, addItems and setCurrentIndex(-1) from firing
    // OnSelChangePrinter, so no printer is chosen and no key made until the user picks one.
    const QSignalBlocker quiet(m_printerChoice);
    m_printerChoice->clear();
    m_printerChoice->addItems(names);
    m_printerChoice->setCurrentIndex(-1);
}

void CNewPrinterDlg::OnSelChangePrinter()
{
    const int index = m_printerChoice->currentIndex();
    // Index -1 (no choice) keeps the previous name and key.
    if (index < 0)
        return;
    m_localName = ToAgentText(m_printerChoice->itemText(index));
    // Every selection, even picking the same printer again, makes a new key, so the key submitted
    // belongs to the last pick.
    m_key = MakeGuidText("");
}

void CNewPrinterDlg::OnAdd()
{
    // If nothing was ever picked, m_localName and m_key are still empty when they reach
    // SharePrinter.
    m_localName = TrimWhiteSpace(m_localName);
    const ShareOutcome outcome =
        m_sharing.SharePrinter(m_localName, m_key, ToAgentText(m_displayName->text()));
    m_messageLine->setText(FromAgentText(outcome.message));
    // A refused outcome leaves the dialog open with the reason on the message line.
    if (outcome.submitted)
        accept();
}

QString CNewPrinterDlg::message() const
{
    return m_messageLine->text();
}
