// The agent's end of the control channel: a local socket in the user's runtime folder that only
// the same user can open. Each connection carries one request and its answer (ControlProtocol.h);
// the work is done by a ControlHandler on this object's thread.
//
// The listening socket is our own, not a QLocalServer: QLocalServer closes itself and deletes its
// socket file the first time accept() fails, and accept() fails whenever the process is out of
// descriptors, so a moment at the limit would leave the command line without an agent until the
// agent restarts. Here a failed accept() pauses accepting (callers wait in the backlog), a broken
// listening socket is replaced on the same path, and only close() removes the file.
#pragma once

#include <sys/types.h>

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include "util/UniqueFd.h"

class ControlHandler;
class QJsonObject;
class QLocalSocket;
class QSocketNotifier;

class ControlServer : public QObject {
    Q_OBJECT
public:
    // What one caller, or many, may hold of the agent.
    struct Limits {
        // A connection that has not sent a whole request this long after it opened is closed,
        // and so is one whose answer has not moved on for this long (a caller that stopped
        // reading).
        int idleMs = 5000;
        // Connections past this many are closed as soon as they are taken, so that callers
        // cannot use up the agent's descriptors.
        int maxConnections = 32;
        // How long accepting pauses when the process is out of descriptors, and how long after a
        // failure of the listening socket a new one is tried.
        int retryMs = 250;
    };

    // handler must outlive the server.
    explicit ControlServer(ControlHandler& handler, QObject* parent = nullptr);
    ControlServer(ControlHandler& handler, const Limits& limits, QObject* parent = nullptr);
    ~ControlServer() override;

    // Listens at path, taking over a socket file that a killed agent left behind, but never one
    // that another agent still answers on. false with the reason in *error.
    bool listen(const QString& path, QString* error = nullptr);
    // Stops listening and removes the socket file, unless another agent has put its own there.
    void close();
    // The path held from listen() to close(), also while a new listening socket is awaited.
    QString path() const { return m_path; }

private:
    enum class Opened { Yes, Taken, Failed };
    struct Connection {
        QTimer* idle;         // owned by the socket
        bool served = false;  // its request was taken: a second one is never served
    };

    Opened open(const QString& path, QString& reason);
    void stopListening();
    void acceptPending();
    void onRetry();
    void take(int fd);
    void onReadyRead(QLocalSocket* socket);
    void dispatch(QLocalSocket* socket, const QJsonObject& request);
    // Sends reply and closes the connection once it has left. last: the agent may go right
    // after it, so the answer is pushed out before this returns.
    void answer(QLocalSocket* socket, const QJsonObject& reply, bool last = false);
    void drop(QLocalSocket* socket);

    ControlHandler& m_handler;
    const Limits m_limits;
    QString m_path;
    // The socket file this server made, so that close() never removes another agent's.
    dev_t m_fileDevice = 0;
    ino_t m_fileInode = 0;
    UniqueFd m_listener;
    QSocketNotifier* m_notifier = nullptr;  // a child; deleted later, as it may be signalling
    QTimer m_retry;
    // A failure to accept or to listen was logged, and nothing has succeeded since.
    bool m_reported = false;
    QHash<QLocalSocket*, Connection> m_connections;
};
