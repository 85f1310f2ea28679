// Registration without a window, as the registration dialog does it: forget the printers, make a
// new identity, show its code as a QR picture (on the terminal, and as a PNG file for a terminal
// that cannot show it well), and poll the binding every 3 seconds until the service confirms it,
// which starts the connection.
// The code holds the Client Key, the agent's lasting secret, so it never appears as text in the
// output, which may be a log kept for long: the picture goes to a terminal only, the PNG is the
// user's alone and removed once the binding is confirmed, and `ctl register` shows the text.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "controller/RegistrationPoll.h"
#include "qr/QrTerminalText.h"
#include "util/TerminalText.h"

class CQrEncoder;
class HeadlessView;

class HeadlessRegistration {
public:
    // The controller's side of a registration.
    struct Hooks {
        std::function<void()> clearIdentity;    // forget the identity copies
        std::function<void()> forgetPrinters;   // in memory and stored
        std::function<std::string()> makeCode;  // a new identity's registration code
        std::function<std::string()> proxyId;   // the identity the code belongs to
        std::function<void()> connect;          // start the connection, on the poll's thread
        std::function<void()> bound;            // after the connection was started
    };

    // How the picture is drawn on an output that is a terminal.
    struct Terminal {
        QrTextStyle style = QrTextStyle::Colored;
        // Asked for each new code: the window may have been resized meanwhile.
        std::function<TerminalSize()> size;
        // Whether the terminal's character set has the half blocks: UTF-8 does, GBK lacks "▀".
        bool halfBlocks = true;
    };

    // pngPath is where the picture is written, replaced by each new code. terminal says how the
    // picture is drawn on the output, none when the output is no terminal. The poll waits on
    // clock.
    HeadlessRegistration(HeadlessView& view, Hooks hooks, RegistrationPoll::Check check,
                         QString pngPath, std::optional<Terminal> terminal,
                         const Clock& clock = Clock::System());
    ~HeadlessRegistration();
    HeadlessRegistration(const HeadlessRegistration&) = delete;
    HeadlessRegistration& operator=(const HeadlessRegistration&) = delete;

    // WM_PROXY_REGISTER (kRegisterOnStart or kRegisterAfterRemoval). A request while a code is
    // already waiting to be bound keeps that code, unless the service removed the binding.
    void begin(int wParam);
    // Stops polling (at exit).
    void stop();
    // The code waiting to be bound, empty when none is.
    std::string code() const;

private:
    void onOutcome(RegistrationOutcome outcome);
    // The code on the terminal, or what to do instead where it cannot be drawn whole.
    void drawOnTerminal(const std::string& code);

    HeadlessView& m_view;
    const Hooks m_hooks;
    const QString m_pngPath;
    const std::optional<Terminal> m_terminal;
    std::unique_ptr<CQrEncoder> m_encoder;
    mutable std::mutex m_mutex;
    std::string m_code;
    RegistrationPoll m_poll;  // last: its thread calls back into the members above
};
