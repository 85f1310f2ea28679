// The registration dialog: forgets the printers, makes a fresh identity, shows its registration
// code as a QR picture and asks the service every 3 seconds whether the mini-program has bound
// it. The question is an HTTP request that may take as long as its time-outs, so it runs on a
// pool thread, one at a time, and its answer is applied here on the user-interface thread.
#pragma once

#include <QDialog>
#include <QTimer>
#include <functional>
#include <memory>

class CloudSession;
class CQrCtrl;
class CWork;
class QLabel;
class QPushButton;

class CQrDlg : public QDialog {
    Q_OBJECT
public:
    // The binding check run by the poll: 1 when the service confirms the binding. Runs off the
    // user-interface thread.
    using BindingCheck = std::function<int()>;

    // check defaults to the controller's binding check with its current identity.
    CQrDlg(CWork& work, CloudSession& session, QWidget* parent = nullptr, BindingCheck check = {});
    ~CQrDlg() override;

    // One poll tick: starts a check unless one is still running.
    void Poll();
    // Button 1017: the same identity's code drawn again.
    void OnNewCode();
    // Button 1 (OK): stops polling and ends with Accepted.
    void OnOK();

    CQrCtrl* QrCtrl() const { return m_qr; }
    const std::string& Code() const { return m_code; }
    int PollRunning() const { return m_pollRunning; }
    bool CheckInFlight() const { return *m_inFlight; }

    // The instructions above the picture.
    static QString InstructionText();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void onCheckDone(int bound);
    void stopPoll();

    CWork& m_work;
    CloudSession& m_session;
    BindingCheck m_check;
    CQrCtrl* m_qr;
    QPushButton* m_newCode;
    QPushButton* m_confirm;
    QTimer m_timer;
    std::string m_code;
    int m_pollRunning = 0;
    // Shared with the running check, which may outlive the dialog.
    std::shared_ptr<bool> m_inFlight = std::make_shared<bool>(false);
};
