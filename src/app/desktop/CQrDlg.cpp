/*
 * Runs one registration. The constructor wipes the identity and the stored printers, draws a fresh
 * registration code as a QR picture, and starts the poll with that code. Each poll answer is
 * counted, and a Bound answer queues a close. Both ways out (a close or OnOK) stop the poll before
 * the dialog ends.
 */
#include "app/desktop/CQrDlg.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/desktop/CQrCtrl.h"
#include "controller/BindingCheck.h"
#include "controller/SessionController.h"
#include "widgets/DialogKeys.h"
#include "widgets/DialogUnits.h"

namespace {

// The encoding the service's mini-program expects: level H, from version 1 up, mask 7.
constexpr int kLevelH = 3;
constexpr int kFirstVersion = 1;
constexpr int kMask = 7;

}  // namespace

QString CQrDlg::InstructionText()
{
    return QStringLiteral("打印服务还没注册，请从“鹭岑车务商家版”小程序，“我的”->") + u'"' +
           QStringLiteral("PC打印配置“->") + u'"' + QStringLiteral("配置PC打印代理") + u'"' +
           QStringLiteral("。小程序里扫码注册成功后，本窗口自动关闭，即可添加管理本地打印机。");
}

// With no check given, the poll uses the connection's own binding check. Its connect hook starts
// the bound connection from the poll's thread.
CQrDlg::CQrDlg(SessionController& connection, QWidget* parent, RegistrationPoll::Check check,
               const Clock& clock)
    : QDialog(parent),
      m_connection(connection),
      m_qr(new CQrCtrl(this)),
      m_newCode(new QPushButton(QStringLiteral("换个新的注册码"), this)),
      m_confirm(new QPushButton(QStringLiteral("小程序已扫码绑定成功"), this)),
      m_poll(
          check ? std::move(check) : connection.BindingCheck(),
          [&connection] { connection.ConnectBound(); },
          [this](RegistrationOutcome outcome) { onOutcome(outcome); }, clock)
{
    setWindowTitle(QStringLiteral("扫码注册绑定"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    resize(DialogUnits(328, 284));

    auto* instructions = new QLabel(InstructionText(), this);
    instructions->setWordWrap(true);
    m_qr->setMinimumSize(DialogUnits(200, 200));
    m_newCode->hide();
    m_confirm->hide();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(instructions);
    auto* picture = new QHBoxLayout;
    picture->addStretch();
    picture->addWidget(m_qr, 1);
    picture->addStretch();
    layout->addLayout(picture, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_newCode);
    buttons->addWidget(m_confirm);
    buttons->addStretch();
    layout->addLayout(buttons);

    connect(m_newCode, &QPushButton::clicked, this, &CQrDlg::OnNewCode);
    connect(m_confirm, &QPushButton::clicked, this, &CQrDlg::OnOK);
    IgnoreEnterAndEsc(*this);

    // A new registration: fresh identity, no printers (the service forgets them with the old
    // binding).
    m_connection.ClearIdentity();
    // These run before MakeRegistrationCode, so the new code belongs to a fresh identity with no
    // printers.
    m_connection.ForgetAllPrinters();
    m_code = m_connection.MakeRegistrationCode();
    m_qr->SetQrText(kLevelH, kFirstVersion, 1, kMask, m_code);
    // The poll starts last, once the code it checks is on screen; ProxyId is read after the new
    // code was made.
    m_poll.start(m_connection.ProxyId(), m_code);
}

CQrDlg::~CQrDlg() = default;

void CQrDlg::onOutcome(RegistrationOutcome outcome)
{
    // Counts every answer, bound or not. It is atomic because it is written on the poll's thread
    // while ChecksAnswered may read it from the dialog's thread.
    ++m_answered;
    // On the poll's thread, which the dialog outlives: the close is queued to the dialog's.
    if (outcome == RegistrationOutcome::Bound)
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void CQrDlg::OnNewCode()
{
    m_code = m_connection.MakeRegistrationCode();
    m_qr->SetQrText(kLevelH, kFirstVersion, 1, kMask, m_code);
}

void CQrDlg::StopPoll()
{
    m_poll.stop();
}

void CQrDlg::OnOK()
{
    // Stopped before accept, so no check is still running once the dialog has ended.
    StopPoll();
    accept();
}

void CQrDlg::closeEvent(QCloseEvent* event)
{
    // Every close stops the poll first, including the queued close after a binding and the
    // title-bar button.
    StopPoll();
    QDialog::closeEvent(event);
}
