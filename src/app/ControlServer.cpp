#include "app/ControlServer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLocalSocket>
#include <QPointer>

#include "app/ControlHandler.h"
#include "app/ControlProtocol.h"

namespace {

// How long a probe waits for an agent that may still listen on the socket.
constexpr int kProbeMs = 500;
// How long the answer to "quit" may take to leave before the agent goes.
constexpr int kLastAnswerMs = 1000;

}  // namespace

ControlServer::ControlServer(ControlHandler& handler, QObject* parent)
    : QObject(parent), m_handler(handler)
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
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

void ControlServer::onReadyRead(QLocalSocket* socket)
{
    if (socket->property("answered").toBool())
        return;
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > control::kMaxRequestBytes) {
            answer(socket,
                   control::Reply(control::kReplyBadRequest, QStringLiteral("request too long")));
        }
        return;
    }
    const QByteArray line = socket->readLine(control::kMaxRequestBytes + 1);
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
    socket->setProperty("answered", true);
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
        answer(socket, Reply(kReplyDone, {}));
        m_handler.quit();
    } else {
        answer(socket, Reply(kReplyBadRequest, QStringLiteral("unknown request")));
    }
}

void ControlServer::answer(QLocalSocket* socket, const QJsonObject& reply)
{
    socket->setProperty("answered", true);
    socket->write(control::Line(reply));
    socket->flush();
    // The agent may be gone right after this answer (quit): let it leave first.
    if (socket->bytesToWrite() > 0)
        socket->waitForBytesWritten(kLastAnswerMs);
    socket->disconnectFromServer();
}
