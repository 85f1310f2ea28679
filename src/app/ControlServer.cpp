#include "app/ControlServer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include "app/ControlHandler.h"
#include "app/ControlProtocol.h"

namespace {

// How long a probe waits for an agent that may still listen on the socket.
constexpr int kProbeMs = 500;
// How long the answer to "quit" may take to leave before the agent goes.
constexpr int kLastAnswerMs = 1000;

}  // namespace

ControlServer::ControlServer(ControlHandler& handler, QObject* parent)
    : ControlServer(handler, Limits(), parent)
{
}

ControlServer::ControlServer(ControlHandler& handler, const Limits& limits, QObject* parent)
    : QObject(parent), m_handler(handler), m_limits(limits)
{
    // The socket file is made owner-only; the runtime folder that holds it is private as well.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &ControlServer::onNewConnection);
}

ControlServer::~ControlServer()
{
    close();
}

bool ControlServer::listen(const QString& path, QString* error)
{
    // With access options Qt binds under a temporary name and renames it over the path, which
    // would silently take the socket of a live agent: ask first whether one answers there.
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(kProbeMs)) {
        probe.abort();
        if (error)
            *error = QStringLiteral("another agent answers on %1").arg(path);
        return false;
    }
    QLocalServer::removeServer(path);
    if (m_server.listen(path))
        return true;
    if (error)
        *error = QStringLiteral("cannot listen on %1: %2").arg(path, m_server.errorString());
    return false;
}

void ControlServer::close()
{
    if (!m_server.isListening())
        return;
    const QString path = m_server.fullServerName();
    m_server.close();
    QLocalServer::removeServer(path);
}

void ControlServer::onNewConnection()
{
    while (QLocalSocket* socket = m_server.nextPendingConnection())
        take(socket);
}

void ControlServer::take(QLocalSocket* socket)
{
    socket->setParent(this);
    if (m_connections.size() >= m_limits.maxConnections) {
        // The caller sees the connection closed without an answer, as from a busy agent.
        socket->abort();
        socket->deleteLater();
        return;
    }
    auto* idle = new QTimer(socket);
    idle->setSingleShot(true);
    idle->setInterval(m_limits.idleMs);
    m_connections.insert(socket, {idle});
    connect(idle, &QTimer::timeout, this, [this, socket] { drop(socket); });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] { drop(socket); });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    // An answer that moves on keeps its connection, however long it is.
    connect(socket, &QLocalSocket::bytesWritten, idle, qOverload<>(&QTimer::start));
    idle->start();
    if (socket->bytesAvailable() > 0)
        onReadyRead(socket);
}

void ControlServer::drop(QLocalSocket* socket)
{
    const auto it = m_connections.constFind(socket);
    if (it == m_connections.constEnd())
        return;
    it->idle->stop();
    m_connections.erase(it);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void ControlServer::onReadyRead(QLocalSocket* socket)
{
    const auto it = m_connections.constFind(socket);
    if (it == m_connections.constEnd() || it->served) {
        // Whatever follows the request is never read: it is not kept either.
        socket->skip(socket->bytesAvailable());
        return;
    }
    const QJsonObject tooLong =
        control::Reply(control::kReplyBadRequest, QStringLiteral("request too long"));
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() >= control::kMaxRequestBytes)
            answer(socket, tooLong);
        return;
    }
    const QByteArray line = socket->readLine(control::kMaxRequestBytes);
    if (!line.endsWith('\n')) {
        answer(socket, tooLong);
        return;
    }
    QJsonObject request;
    if (!control::ParseLine(line, request)) {
        answer(socket, control::Reply(control::kReplyBadRequest, QStringLiteral("not a request")));
        return;
    }
    dispatch(socket, request);
}

void ControlServer::dispatch(QLocalSocket* socket, const QJsonObject& request)
{
    using namespace control;
    // Marked before the handler runs: a second line on the same connection is never served.
    // While the handler works the caller waits, bounded by its own timeout.
    Connection& connection = m_connections[socket];
    connection.served = true;
    connection.idle->stop();
    const QString op = request.value("op").toString();
    if (op == "status") {
        answer(socket, Reply(kReplyDone, {}, StatusJson(m_handler.status())));
    } else if (op == "tasks") {
        QJsonArray tasks;
        for (const ControlTask& task : m_handler.tasks())
            tasks.append(TaskJson(task));
        answer(socket, Reply(kReplyDone, {}, tasks));
    } else if (op == "printers") {
        QJsonArray printers;
        for (const ControlPrinter& printer : m_handler.printers())
            printers.append(PrinterJson(printer));
        answer(socket, Reply(kReplyDone, {}, printers));
    } else if (op == "availablePrinters") {
        answer(socket,
               Reply(kReplyDone, {}, QJsonArray::fromStringList(m_handler.availablePrinters())));
    } else if (op == "addPrinter" || op == "removePrinter") {
        const QJsonValue a = request.value(op == "addPrinter" ? "localQueue" : "printer");
        const QJsonValue b = request.value("displayName");
        if (!a.isString() || (op == "addPrinter" && !b.isString())) {
            answer(socket, Reply(kReplyBadRequest, QStringLiteral("missing argument")));
            return;
        }
        QPointer<QLocalSocket> target(socket);
        auto done = [this, target, once = std::make_shared<bool>(false)](const ControlResult& r) {
            if (*once || !target)
                return;
            *once = true;
            answer(target, Reply(r.code, r.text));
        };
        if (op == "addPrinter")
            m_handler.addPrinter(a.toString(), b.toString(), done);
        else
            m_handler.removePrinter(a.toString(), done);
    } else if (op == "registrationCode") {
        const ControlResult result = m_handler.registrationCode();
        answer(socket, Reply(result.code, result.text));
    } else if (op == "quit") {
        answer(socket, Reply(kReplyDone, {}), true);
        m_handler.quit();
    } else {
        answer(socket, Reply(kReplyBadRequest, QStringLiteral("unknown request")));
    }
}

void ControlServer::answer(QLocalSocket* socket, const QJsonObject& reply, bool last)
{
    const auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;  // the caller left, or was dropped, meanwhile
    it->served = true;
    socket->write(control::Line(reply));
    // The rest leaves as the caller reads; the idle limit counts from each part that left.
    it->idle->start();
    if (last) {
        socket->flush();
        if (socket->bytesToWrite() > 0)
            socket->waitForBytesWritten(kLastAnswerMs);
    }
    // Closes once everything is written; a caller that stops reading is dropped as idle.
    socket->disconnectFromServer();
}
