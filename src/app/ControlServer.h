// The agent's end of the control channel: a local socket in the user's runtime folder that only
// the same user can open. Each connection carries one request and its answer (ControlProtocol.h);
// the work is done by a ControlHandler on this object's thread.
#pragma once

#include <QHash>
#include <QLocalServer>
#include <QObject>
#include <QString>

class ControlHandler;
class QJsonObject;
class QLocalSocket;
class QTimer;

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
    };

    // handler must outlive the server.
    explicit ControlServer(ControlHandler& handler, QObject* parent = nullptr);
    ControlServer(ControlHandler& handler, const Limits& limits, QObject* parent = nullptr);
    ~ControlServer() override;

    // Listens at path, taking over a socket file that a killed agent left behind, but never one
    // that another agent still answers on. false with the reason in *error.
    bool listen(const QString& path, QString* error = nullptr);
    // Stops listening and removes the socket file.
    void close();
    QString path() const { return m_server.fullServerName(); }

private:
    struct Connection {
        QTimer* idle;         // owned by the socket
        bool served = false;  // its request was taken: a second one is never served
    };

    void onNewConnection();
    void take(QLocalSocket* socket);
    void onReadyRead(QLocalSocket* socket);
    void dispatch(QLocalSocket* socket, const QJsonObject& request);
    // Sends reply and closes the connection once it has left. last: the agent may go right
    // after it, so the answer is pushed out before this returns.
    void answer(QLocalSocket* socket, const QJsonObject& reply, bool last = false);
    void drop(QLocalSocket* socket);

    ControlHandler& m_handler;
    const Limits m_limits;
    QLocalServer m_server;
    QHash<QLocalSocket*, Connection> m_connections;
};
