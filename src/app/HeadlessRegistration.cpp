/*
 * Shows the registration without a window. begin clears the old identity and printers, makes a
 * fresh code, writes the instructions, a terminal QR picture when a style was given and a PNG at
 * m_pngPath, then starts the poll. The poll's outcome comes back through onOutcome, which on Bound
 * clears the code, removes the PNG and runs the bound hook. Every read and write of m_code takes
 * m_mutex.
 */
#include "app/HeadlessRegistration.h"

#include <QFile>

#include "app/HeadlessView.h"
#include "app/QrImage.h"
#include "cloud/MainView.h"
#include "qr/CQrEncoder.h"

HeadlessRegistration::HeadlessRegistration(HeadlessView& view, Hooks hooks,
                                           RegistrationPoll::Check check, QString pngPath,
                                           std::optional<QrTextStyle> terminalStyle,
                                           std::chrono::milliseconds period)
    : m_view(view),
      m_hooks(std::move(hooks)),
      m_pngPath(std::move(pngPath)),
      m_style(terminalStyle),
      m_encoder(std::make_unique<CQrEncoder>()),
      m_poll(
          std::move(check), m_hooks.connect,
          [this](RegistrationOutcome outcome) { onOutcome(outcome); }, period)
{
}

HeadlessRegistration::~HeadlessRegistration() = default;

void HeadlessRegistration::begin(int wParam)
{
    // After a removal the status line says why and a running poll is restarted; otherwise a
    // running poll means a registration is already shown, and a repeated begin does nothing.
    if (wParam == kRegisterAfterRemoval) {
        m_view.SetStatusText("客户端绑定已通过小程序删除，请重新绑定");
    } else if (m_poll.running()) {
        return;
    }
    // Any earlier poll stops before the identity is cleared and the new code is made, so only one
    // poll runs at a time.
    m_poll.stop();
    m_hooks.clearIdentity();
    m_hooks.forgetPrinters();
    const std::string code = m_hooks.makeCode();
    {
        std::lock_guard lock(m_mutex);
        m_code = code;
    }
    // The dialog's instructions, up to its closing, which has no place here.
    m_view.WriteLine("注册",
                     "打印服务还没注册，请从“鹭岑车务商家版”小程序，“我的”->\"PC打印配置“->"
                     "\"配置PC打印代理\"。");
    // When encoding fails, neither picture is written, but the instructions, the ctl hint and the
    // poll still go ahead.
    if (m_encoder->Encode(3, 1, 1, 7, code.c_str(), static_cast<int>(code.size()))) {
        if (m_style)
            m_view.WriteBlock(QrTerminalText(*m_encoder, *m_style));
        QString error;
        if (WriteQrPng(*m_encoder, m_pngPath, 8, &error))
            m_view.WriteLine("注册", "二维码图片：" + m_pngPath.toStdString());
        else
            m_view.WriteLine("注册", error.toStdString());
    }
    m_view.WriteLine("注册", "OrvoPrintService ctl register 显示注册码");
    m_poll.start(m_hooks.proxyId(), code);
}

void HeadlessRegistration::stop()
{
    m_poll.stop();
}

std::string HeadlessRegistration::code() const
{
    std::lock_guard lock(m_mutex);
    return m_code;
}

void HeadlessRegistration::onOutcome(RegistrationOutcome outcome)
{
    // Only Bound changes anything here; every other outcome leaves the code and the PNG in place.
    if (outcome != RegistrationOutcome::Bound)
        return;
    {
        std::lock_guard lock(m_mutex);
        // From here on code() returns an empty string.
        m_code.clear();
    }
    QFile::remove(m_pngPath);
    m_view.WriteLine("注册", "小程序已扫码绑定成功");
    if (m_hooks.bound)
        m_hooks.bound();
}
