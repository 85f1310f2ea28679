#include "app/control/ControlServer.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocalSocket>
#include <QPointer>
#include <QSocketNotifier>
#include <cstring>

#include "app/control/ControlHandler.h"
#include "app/control/ControlProtocol.h"

namespace {

// How long the answer to "quit" may take to leave before the agent goes.
constexpr int kLastAnswerMs = 1000;
// Callers that wait to be taken while the agent is busy or out of descriptors.
constexpr int kBacklog = 64;

// false when path does not fit a socket address.
bool socketAddress(const QByteArray& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || static_cast<size_t>(path.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.constData(), path.size());
    return true;
}

enum class Probe { Free, Taken, Failed };

// Whether an agent answers at address. A socket file that a killed agent left refuses the
// connection; an agent too busy to take it has a full backlog, and is an agent all the same.
Probe probe(const sockaddr_un& address, QString& reason)
{
    const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
        reason = qt_error_string(errno);
        return Probe::Failed;
    }
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return Probe::Taken;
    switch (errno) {
        case ENOENT:
        case ECONNREFUSED:
            return Probe::Free;
        case EAGAIN:
        case EINPROGRESS:
            return Probe::Taken;
        default:
            reason = qt_error_string(errno);
            return Probe::Failed;
    }
}

}  // namespace

ControlServer::ControlServer(ControlHandler& handler, QObject* parent)
    : ControlServer(handler, Limits(), parent)
{
}

ControlServer::ControlServer(ControlHandler& handler, const Limits& limits, QObject* parent)
    : QObject(parent), m_handler(handler), m_limits(limits)
{
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &ControlServer::onRetry);
}

ControlServer::~ControlServer()
{
    close();
}

bool ControlServer::listen(const QString& path, QString* error)
{
    close();
    QString reason;
    if (open(path, reason) == Opened::Yes) {
        m_path = path;
        return true;
    }
    if (error)
        *error = reason;
    return false;
}

// The socket is bound under a name of its own beside path, made the user's alone and renamed
// over path: the path never lacks a socket, not even while one that a killed agent left, or a
// broken one of ours, is replaced.
ControlServer::Opened ControlServer::open(const QString& path, QString& reason)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temporary = target + '.' + QByteArray::number(::getpid());
    sockaddr_un address;
    sockaddr_un bound;
    if (!socketAddress(target, address) || !socketAddress(temporary, bound)) {
        reason = QStringLiteral("cannot listen on %1: the path is too long for a socket").arg(path);
        return Opened::Failed;
    }
    QString why;
    switch (probe(address, why)) {
        case Probe::Free:
            break;
        case Probe::Taken:
            reason = QStringLiteral("another agent answers on %1").arg(path);
            return Opened::Taken;
        case Probe::Failed:
            reason = QStringLiteral("cannot probe %1 for another agent: %2").arg(path, why);
            return Opened::Failed;
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
        reason = QStringLiteral("cannot listen on %1: %2").arg(path, qt_error_string(errno));
        return Opened::Failed;
    }
    // One left by a killed agent that had our process id.
    ::unlink(temporary.constData());
    struct stat file = {};
    const char* step = nullptr;
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0)
        step = "bind";
    else if (::chmod(temporary.constData(), S_IRUSR | S_IWUSR) != 0)
        step = "chmod";
    else if (::listen(fd.get(), kBacklog) != 0)
        step = "listen";
    else if (::lstat(temporary.constData(), &file) != 0)
        step = "lstat";
    else if (::rename(temporary.constData(), target.constData()) != 0)
        step = "rename";
    if (step) {
        reason = QStringLiteral("cannot listen on %1 (%2): %3")
                     .arg(path, QLatin1String(step), qt_error_string(errno));
        ::unlink(temporary.constData());
        return Opened::Failed;
    }
    m_fileDevice = file.st_dev;
    m_fileInode = file.st_ino;
    m_listener = std::move(fd);
    m_notifier = new QSocketNotifier(m_listener.get(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ControlServer::acceptPending);
    return Opened::Yes;
}

void ControlServer::stopListening()
{
    if (m_notifier) {
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    m_listener.reset();
}

void ControlServer::close()
{
    m_retry.stop();
    stopListening();
    if (m_path.isEmpty())
        return;
    const QByteArray file = QFile::encodeName(m_path);
    struct stat info = {};
    if (::lstat(file.constData(), &info) == 0 && info.st_dev == m_fileDevice &&
        info.st_ino == m_fileInode)
        ::unlink(file.constData());
    m_path.clear();
}

void ControlServer::acceptPending()
{
    while (m_listener) {
        const int fd = ::accept4(m_listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            m_reported = false;
            take(fd);
            continue;
        }
        const int error = errno;
        switch (error) {
            case EAGAIN:
                return;
            case EINTR:
            case ECONNABORTED:
            case EPROTO:
                continue;
            case EMFILE:
            case ENFILE:
            case ENOBUFS:
            case ENOMEM:
                // Callers wait in the backlog while connections end and free descriptors; the
                // socket stays readable meanwhile, so it is not watched until the next try.
                if (!m_reported) {
                    qWarning("cannot accept a control connection on %s: %s; trying every %d ms",
                             qPrintable(m_path), qPrintable(qt_error_string(error)),
                             m_limits.retryMs);
                }
                m_reported = true;
                m_notifier->setEnabled(false);
                m_retry.start(m_limits.retryMs);
                return;
            default:
                qWarning("the control socket %s failed: %s; listening again in %d ms",
                         qPrintable(m_path), qPrintable(qt_error_string(error)), m_limits.retryMs);
                stopListening();
                m_retry.start(m_limits.retryMs);
                return;
        }
    }
}

void ControlServer::onRetry()
{
    if (m_listener) {
        // Fires at once when callers are waiting.
        m_notifier->setEnabled(true);
        return;
    }
    QString reason;
    switch (open(m_path, reason)) {
        case Opened::Yes:
            qInfo("listening on %s again", qPrintable(m_path));
            m_reported = false;
            return;
        case Opened::Taken:
            // Someone replaced our file and answers there: the path is theirs now.
            qWarning("%s; this agent stops listening", qPrintable(reason));
            m_path.clear();
            return;
        case Opened::Failed:
            if (!m_reported)
                qWarning("%s; trying every %d ms", qPrintable(reason), m_limits.retryMs);
            m_reported = true;
            m_retry.start(m_limits.retryMs);
            return;
    }
}

void ControlServer::take(int fd)
{
    if (m_connections.size() >= m_limits.maxConnections) {
        // The caller sees the connection closed without an answer, as from a busy agent.
        ::close(fd);
        return;
    }
    auto* socket = new QLocalSocket(this);
    if (!socket->setSocketDescriptor(fd)) {
        ::close(fd);
        delete socket;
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
    const Operation* operation = FindOperation(request.value("op").toString());
    if (!operation) {
        answer(socket, Reply(kReplyBadRequest, QStringLiteral("unknown request")));
        return;
    }
    // The arguments as the table names them: a number, a string, or a string left out.
    QJsonArray arguments;
    for (int i = 0; i < operation->argumentCount(); ++i) {
        const Argument& argument = operation->arguments[i];
        const QJsonValue value = request.value(QLatin1String(argument.name));
        const bool fits = argument.kind == Kind::Number ? value.isDouble()
                          : argument.kind == Kind::OptionalText
                              ? value.isString() || value.isUndefined()
                              : value.isString();
        if (!fits) {
            answer(socket, Reply(kReplyBadRequest, QStringLiteral("missing argument")));
            return;
        }
        arguments.append(value);
    }
    // The answer of an operation that may take time.
    QPointer<QLocalSocket> target(socket);
    auto done = [this, target, once = std::make_shared<bool>(false)](const ControlResult& r) {
        if (*once || !target)
            return;
        *once = true;
        answer(target, Reply(r.code, r.text));
    };
    switch (operation->op) {
        case Op::Status:
            answer(socket, Reply(kReplyDone, {}, StatusJson(m_handler.status())));
            return;
        case Op::Tasks: {
            QJsonArray tasks;
            for (const ControlTask& task : m_handler.tasks())
                tasks.append(TaskJson(task));
            answer(socket, Reply(kReplyDone, {}, tasks));
            return;
        }
        case Op::ReprintTask: {
            const ControlResult result =
                m_handler.reprintTask(arguments[0].toInt(), arguments[1].toString());
            answer(socket, Reply(result.code, result.text));
            return;
        }
        case Op::Printers: {
            QJsonArray printers;
            for (const ControlPrinter& printer : m_handler.printers())
                printers.append(PrinterJson(printer));
            answer(socket, Reply(kReplyDone, {}, printers));
            return;
        }
        case Op::AvailablePrinters: {
            QStringList queues;
            const ControlResult result = m_handler.availablePrinters(queues);
            answer(socket, result.code == kReplyDone
                               ? Reply(kReplyDone, {}, QJsonArray::fromStringList(queues))
                               : Reply(result.code, result.text));
            return;
        }
        case Op::AddPrinter:
            m_handler.addPrinter(arguments[0].toString(), arguments[1].toString(), done);
            return;
        case Op::RemovePrinter:
            m_handler.removePrinter(arguments[0].toString(), done);
            return;
        case Op::Records:
            answer(socket, Reply(kReplyDone, {}, RecordsJson(m_handler.records())));
            return;
        case Op::RegistrationCode: {
            const ControlResult result = m_handler.registrationCode();
            answer(socket, Reply(result.code, result.text));
            return;
        }
        case Op::Quit:
            answer(socket, Reply(kReplyDone, {}), true);
            m_handler.quit();
            return;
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
