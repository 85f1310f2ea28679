/*
 * Carries out a registration without a window whenever one is requested. It resets the identity
 * and printers, writes the instructions, saves the code as a PNG and, on a terminal, draws it,
 * then starts the binding poll. The waiting code sits under a mutex because the poll's thread
 * clears it on a Bound outcome while code() may read it.
 */
#include "app/headless/HeadlessRegistration.h"

#include <QFile>

#include "app/headless/HeadlessView.h"
#include "app/headless/QrImage.h"
#include "controller/MainView.h"
#include "qr/CQrEncoder.h"

HeadlessRegistration::HeadlessRegistration(HeadlessView& view, Hooks hooks,
                                           RegistrationPoll::Check check, QString pngPath,
                                           std::optional<Terminal> terminal, const Clock& clock)
    : m_view(view),
      m_hooks(std::move(hooks)),
      m_pngPath(std::move(pngPath)),
      m_terminal(std::move(terminal)),
      m_encoder(std::make_unique<CQrEncoder>()),
      m_poll(
          std::move(check), m_hooks.connect,
          [this](RegistrationOutcome outcome) { onOutcome(outcome); }, clock)
{
}

HeadlessRegistration::~HeadlessRegistration() = default;

void HeadlessRegistration::begin(int wParam)
{
    // A removal by the service always restarts with a new code; any other request while the poll
    // runs keeps the code already waiting.
    if (wParam == kRegisterAfterRemoval) {
        m_view.SetStatusText("客户端绑定已通过小程序删除，请重新绑定");
    } else if (m_poll.running()) {
        return;
    }
    // Stopping first ends any earlier poll before its identity is cleared.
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
    // Uses the same level, version, auto-extend and mask arguments as the registration dialog. If
    // encoding fails, no PNG is written, but the poll still starts.
    if (m_encoder->Encode(3, 1, 1, 7, code.c_str(), static_cast<int>(code.size()))) {
        QString error;
        if (WriteQrPng(*m_encoder, m_pngPath, 8, &error))
            m_view.WriteLine("注册", "二维码图片：" + m_pngPath.toStdString());
        else
            m_view.WriteLine("注册", error.toStdString());
    }
    m_view.WriteLine("注册", "OrvoPrintService ctl register 显示注册码");
    // Last, so that what follows it does not push its top out of view.
    if (m_terminal)
        drawOnTerminal(code);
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

void HeadlessRegistration::drawOnTerminal(const std::string& code)
{
    if (!m_terminal->halfBlocks) {
        m_view.WriteLine("注册",
                         "终端的字符集画不出二维码：请打开上面的二维码图片，或在 UTF-8 "
                         "终端里运行 OrvoPrintService ctl register");
        return;
    }
    const TerminalSize size = m_terminal->size ? m_terminal->size() : TerminalSize();
    const QrTerminalPicture picture =
        QrTerminalTextToFit(*m_encoder, code, size.columns, size.rows, m_terminal->style);
    // An empty text with a positive width means the picture did not fit. The message then gives
    // the columns and the lines + 1 rows it needs against the terminal's size. An empty text with
    // no width writes nothing.
    if (!picture.text.empty()) {
        m_view.WriteBlock(picture.text);
    } else if (picture.columns > 0) {
        m_view.WriteLine("注册", "终端窗口放不下二维码（需要" + std::to_string(picture.columns) +
                                     "列" + std::to_string(picture.lines + 1) + "行，现有" +
                                     std::to_string(size.columns) + "列" +
                                     std::to_string(size.rows) +
                                     "行）：请打开上面的二维码图片，或放大窗口后运行 "
                                     "OrvoPrintService ctl register");
    }
}

void HeadlessRegistration::onOutcome(RegistrationOutcome outcome)
{
    if (outcome != RegistrationOutcome::Bound)
        return;
    {
        std::lock_guard lock(m_mutex);
        // Cleared so that code() reports none waiting once the binding is confirmed.
        m_code.clear();
    }
    QFile::remove(m_pngPath);
    m_view.WriteLine("注册", "小程序已扫码绑定成功");
    if (m_hooks.bound)
        m_hooks.bound();
}
