// The agent's end of the control channel: a local socket in the user's runtime folder that only
// the same user can open. Each connection carries one request and its answer (ControlProtocol.h);
// the work is done by a ControlHandler on this object's thread.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

class ControlHandler;
class QJsonObject;
class QLocalSocket;

class ControlServer : public QObject {
    Q_OBJECT
public:
    // handler must outlive the server.
    explicit ControlServer(ControlHandler& handler, QObject* parent = nullptr);
    ~ControlServer() override;

    // Listens at path, taking over a socket file that a killed agent left behind, but never one
    // that another agent still answers on. false with the reason in *error.
    bool listen(const QString& path, QString* error = nullptr);
    // Stops listening and removes the socket file.
    void close();
    QString path() const { return m_server.fullServerName(); }

private:
    void onNewConnection();
    void onReadyRead(QLocalSocket* socket);
    void dispatch(QLocalSocket* socket, const QJsonObject& request);
    void answer(QLocalSocket* socket, const QJsonObject& reply);

    ControlHandler& m_handler;
    QLocalServer m_server;
};
