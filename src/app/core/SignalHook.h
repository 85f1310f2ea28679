// SIGTERM and SIGINT as an ordinary event: the handler only writes the signal's number into a
// pipe, and a socket notifier on the other end reports it on the event loop, where quitting
// (stopping timers, the controller and its workers) is safe. The first signal asks the agent to
// quit; a later one ends the process at once, the signal's default way, so that a stop which
// hangs can still be interrupted.
#pragma once

#include <QList>
#include <QObject>
#include <csignal>
#include <memory>

class QSocketNotifier;

class SignalHook : public QObject {
    Q_OBJECT
public:
    // Catches the signals from now on; one hook may exist at a time.
    explicit SignalHook(const QList<int>& signalNumbers = {SIGTERM, SIGINT},
                        QObject* parent = nullptr);
    // Puts back what the signals did before.
    ~SignalHook() override;

    // false when the pipe or a handler could not be set up (another hook exists, for instance).
    bool isActive() const { return m_active; }

signals:
    // On the hook's thread, once per signal caught.
    void received(int signalNumber);

private:
    void onReadable();

    bool m_active = false;
    QList<int> m_signals;
    QList<struct sigaction> m_previous;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
