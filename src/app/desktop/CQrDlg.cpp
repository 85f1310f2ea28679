#include "app/desktop/CQrDlg.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>

#include "app/desktop/CQrCtrl.h"
#include "controller/BindingCheck.h"
#include "controller/CWork.h"
#include "session/CloudSession.h"
#include "widgets/DialogKeys.h"
#include "widgets/DialogUnits.h"

namespace {

constexpr int kPollMilliseconds = 3000;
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

CQrDlg::CQrDlg(CWork& work, CloudSession& session, QWidget* parent, BindingCheck check)
    : QDialog(parent),
      m_work(work),
      m_session(session),
      m_check(std::move(check)),
      m_qr(new CQrCtrl(this)),
      m_newCode(new QPushButton(QStringLiteral("换个新的注册码"), this)),
      m_confirm(new QPushButton(QStringLiteral("小程序已扫码绑定成功"), this))
{
    if (!m_check)
        m_check = [&work] { return CheckBindingBound(work, &work.Closing()); };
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
    connect(&m_timer, &QTimer::timeout, this, &CQrDlg::Poll);
    IgnoreEnterAndEsc(*this);

    // A new registration: fresh identity, no printers (the service forgets them with the old
    // binding).
    m_work.Identity().ClearIdentity();
    m_work.ForgetAllPrinters();
    m_code = m_work.Identity().MakeRegistrationCode();
    m_qr->SetQrText(kLevelH, kFirstVersion, 1, kMask, m_code);
    m_timer.start(kPollMilliseconds);
    m_pollRunning = 1;
}

CQrDlg::~CQrDlg() = default;

void CQrDlg::Poll()
{
    if (*m_inFlight)
        return;
    *m_inFlight = true;
    QPointer<CQrDlg> self(this);
    std::shared_ptr<bool> inFlight = m_inFlight;
    BindingCheck check = m_check;
    QThreadPool::globalInstance()->start([self, inFlight, check] {
        const int bound = check();
        // Back on the user-interface thread; the dialog may have closed meanwhile.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, inFlight, bound] {
                *inFlight = false;
                if (self)
                    self->onCheckDone(bound);
            },
            Qt::QueuedConnection);
    });
}

void CQrDlg::onCheckDone(int bound)
{
    if (!bound || !m_pollRunning)
        return;
    m_work.OnBindingConfirmed();
    m_session.MqttConnect();
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void CQrDlg::OnNewCode()
{
    m_code = m_work.Identity().MakeRegistrationCode();
    m_qr->SetQrText(kLevelH, kFirstVersion, 1, kMask, m_code);
}

void CQrDlg::stopPoll()
{
    m_timer.stop();
    m_pollRunning = 0;
}

void CQrDlg::OnOK()
{
    stopPoll();
    accept();
}

void CQrDlg::closeEvent(QCloseEvent* event)
{
    stopPoll();
    QDialog::closeEvent(event);
}
