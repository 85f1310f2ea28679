// The registration dialog: forgets the printers, makes a fresh identity, shows its registration
// code as a QR picture and asks the service every 3 seconds whether the mini-program has bound
// it. The question is an HTTP request that may take as long as its time-outs, so the registration
// poll asks it on a thread of its own, one at a time; on the binding it connects and the dialog
// closes on the user-interface thread.
#pragma once

#include <QDialog>
#include <atomic>
#include <string>

#include "controller/RegistrationPoll.h"

class CQrCtrl;
class SessionController;
class QPushButton;

class CQrDlg : public QDialog {
    Q_OBJECT
public:
    // A new identity of connection's to bind; check defaults to the service's binding check, and
    // the poll waits on clock.
    explicit CQrDlg(SessionController& connection, QWidget* parent = nullptr,
                    RegistrationPoll::Check check = {}, const Clock& clock = Clock::System());
    ~CQrDlg() override;

    // Button 1017: the same identity's code drawn again.
    void OnNewCode();
    // Button 1 (OK): stops polling and ends with Accepted.
    void OnOK();
    // Stops polling; a check under way is ended and no connection starts afterwards (at exit).
    void StopPoll();

    CQrCtrl* QrCtrl() const { return m_qr; }
    const std::string& Code() const { return m_code; }
    int PollRunning() const { return m_poll.running() ? 1 : 0; }
    // Checks answered so far, bound or not.
    int ChecksAnswered() const { return m_answered.load(); }

    // The instructions above the picture.
    static QString InstructionText();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void onOutcome(RegistrationOutcome outcome);

    SessionController& m_connection;
    CQrCtrl* m_qr;
    QPushButton* m_newCode;
    QPushButton* m_confirm;
    std::string m_code;
    std::atomic<int> m_answered{0};
    RegistrationPoll m_poll;  // last: its thread calls back into the members above
};
