/*
 * Turns the words after "ctl" into one JSON request, sends it to the running agent over a local
 * socket and reports the answer. ParseCommand checks each command's exact word count and
 * arguments. RunControlCommand then calls exchange, which connects, writes one line and reads up
 * to the first newline. ParseLine and the reply's code then decide what is printed and the exit
 * status. With --json the reply is printed raw; otherwise it is shown as tables or text on
 * success, or its text on err. AskAgent uses the same exchange for programs and reports only
 * success.
 */
#include "app/ControlClient.h"

#include <unistd.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QLocalSocket>
#include <QTextStream>
#include <memory>

#include "app/ControlProtocol.h"
#include "printers/PrinterCondition.h"
#include "qr/CQrEncoder.h"
#include "qr/QrTerminalText.h"

namespace control {

namespace {

// Bounds the connection attempt and the wait for the request to be written; waiting for the answer
// is bounded by timeoutMs instead.
constexpr int kConnectMs = 2000;

QJsonObject request(const char* op)
{
    return {{"op", op}};
}

void printStatus(const QJsonObject& status, QTextStream& out)
{
    out << "状态：" << status.value("statusText").toString() << '\n';
    out << "注册：" << (status.value("registered").toBool() ? "已注册" : "未注册") << '\n';
    out << "连接：" << (status.value("connected").toBool() ? "已连接" : "未连接") << '\n';
    const QString enterprise = status.value("enterprise").toString();
    if (!enterprise.isEmpty())
        out << "企业：" << enterprise << '/' << status.value("branch").toString() << '\n';
    const QString face = status.value("face").toString();
    if (!face.isEmpty()) {
        out << "运行："
            << (face == QLatin1String(kFaceHeadless) ? "后台服务（无窗口）" : "桌面窗口")
            << "，进程 " << status.value("pid").toInteger() << '\n';
    }
}

// The task list's columns, tab-separated, newest first as in the window.
void printTasks(const QJsonArray& tasks, QTextStream& out)
{
    out << "标题\t打印机名称\t创建时间\t信息\n";
    // Walks the array from its last element down, so the agent's last task is printed first; an
    // empty array prints only the header.
    for (qsizetype i = tasks.size() - 1; i >= 0; --i) {
        const QJsonObject task = tasks.at(i).toObject();
        const QDateTime created =
            QDateTime::fromSecsSinceEpoch(static_cast<qint64>(task.value("createTime").toDouble()));
        out << task.value("title").toString() << '\t' << task.value("printerName").toString()
            << '\t' << created.toString("HH:mm:ss") << '\t' << task.value("info").toString()
            << '\n';
    }
}

// The printer dialog's columns and the key, which `printers remove` also takes.
void printPrinters(const QJsonArray& printers, QTextStream& out)
{
    out << "名称\t打印机\t状态\tkey\n";
    for (const QJsonValue& value : printers) {
        const QJsonObject printer = value.toObject();
        const std::string status =
            PrinterStatusLine(printer.value("status").toString().toStdString(),
                              printer.value("condition").toString().toStdString());
        out << printer.value("displayName").toString() << '\t'
            << printer.value("localQueue").toString() << '\t' << QString::fromStdString(status)
            << '\t' << printer.value("key").toString() << '\n';
    }
}

// The code as a QR picture for the phone, then as text.
void printRegistrationCode(const QString& code, QTextStream& out)
{
    const QByteArray bytes = code.toUtf8();
    auto encoder = std::make_unique<CQrEncoder>();
    // When encoding fails no picture is printed and the code still follows as text.
    if (encoder->Encode(3, 1, 1, 7, bytes.constData(), static_cast<int>(bytes.size()))) {
        // A terminal gets the colored form; output sent to a file or pipe gets the plain block
        // form.
        const QrTextStyle style =
            isatty(STDOUT_FILENO) ? QrTextStyle::Colored : QrTextStyle::LightBlocks;
        out << QString::fromStdString(QrTerminalText(*encoder, style));
    }
    out << code << '\n';
}

// The request's op, not the reply, picks the layout; any other op prints the reply's text when it
// has some, and nothing otherwise.
void printForPeople(const QJsonObject& request, const QJsonObject& reply, QTextStream& out)
{
    const QString op = request.value("op").toString();
    const QJsonValue data = reply.value("data");
    if (op == "status") {
        printStatus(data.toObject(), out);
    } else if (op == "tasks") {
        printTasks(data.toArray(), out);
    } else if (op == "printers") {
        printPrinters(data.toArray(), out);
    } else if (op == "availablePrinters") {
        for (const QJsonValue& queue : data.toArray())
            out << queue.toString() << '\n';
    } else if (op == "registrationCode") {
        printRegistrationCode(reply.value("text").toString(), out);
    } else if (!reply.value("text").toString().isEmpty()) {
        out << reply.value("text").toString() << '\n';
    }
}

// Answered: a whole line ending in "\n" is in hand. NoAgent: nothing arrived. BadAnswer: a partial
// or oversized answer.
enum class Exchange { Answered, NoAgent, BadAnswer };

// Sends request and reads the answer line, with its "\n", into line; otherwise the reason is in
// problem. The answer is taken as it arrives and only the part just read is searched for its end,
// so a long answer costs no more than its length.
Exchange exchange(const QString& socketPath, const QJsonObject& request, int timeoutMs,
                  QByteArray& line, QString& problem)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(kConnectMs)) {
        problem =
            socket.error() == QLocalSocket::ServerNotFoundError ||
                    socket.error() == QLocalSocket::ConnectionRefusedError
                ? QStringLiteral("OrvoPrintService is not running (no agent at %1)").arg(socketPath)
                : QStringLiteral("cannot reach OrvoPrintService at %1: %2")
                      .arg(socketPath, socket.errorString());
        return Exchange::NoAgent;
    }
    socket.write(Line(request));
    socket.waitForBytesWritten(kConnectMs);
    QElapsedTimer elapsed;
    elapsed.start();
    for (;;) {
        // Example: with 10 bytes held and 6 new ones, the search starts at index 10, so earlier
        // bytes are not scanned again.
        const qsizetype searched = line.size();
        line += socket.readAll();
        const qsizetype end = line.indexOf('\n', searched);
        if (end >= 0) {
            // Bytes the agent sent after the first newline are dropped; one answer line is kept.
            line.truncate(end + 1);
            return Exchange::Answered;
        }
        // Checked after each read that found no newline, so the buffer grows by at most one read
        // past the limit before the exchange gives up.
        if (line.size() > kMaxAnswerBytes) {
            problem = QStringLiteral("OrvoPrintService's answer is longer than %1 MiB; not read")
                          .arg(kMaxAnswerBytes / (1024 * 1024));
            return Exchange::BadAnswer;
        }
        // Counted from when the request was written, so each wait is shorter than the last and the
        // whole read stays within timeoutMs.
        const qint64 left = timeoutMs - elapsed.elapsed();
        // What came with the close is still to be read before giving up.
        if ((left > 0 && socket.waitForReadyRead(static_cast<int>(left))) ||
            socket.bytesAvailable() > 0)
            continue;
        break;
    }
    // Read after the loop to tell a connection the agent closed from one that only ran out of
    // time.
    const bool closed = socket.state() != QLocalSocket::ConnectedState;
    // No byte at all counts as no agent, as when the agent aborts a connection past its limit
    // without answering.
    if (line.isEmpty()) {
        problem = QStringLiteral("OrvoPrintService gave no answer");
        return Exchange::NoAgent;
    }
    // Example: 120 bytes with the socket still open and a 60000 ms timeout give "broke off after
    // 120 bytes (no end within 60 s)".
    problem = QStringLiteral("OrvoPrintService's answer broke off after %1 bytes (%2)")
                  .arg(line.size())
                  .arg(closed ? QStringLiteral("the agent closed the connection")
                              : QStringLiteral("no end within %1 s").arg(timeoutMs / 1000));
    return Exchange::BadAnswer;
}

}  // namespace

QString Usage()
{
    return QStringLiteral(
        "usage: OrvoPrintService ctl [--json] status | tasks | tasks reprint <number> | printers | "
        "printers available | "
        "printers add <local queue> <display name> | printers remove <display name or key> | "
        "register | quit");
}

Command ParseCommand(const QStringList& args)
{
    Command command;
    QStringList words = args;
    // --json is recognised only as the first word; anywhere else it is an extra word that makes
    // the command invalid.
    if (!words.isEmpty() && words.first() == "--json") {
        command.json = true;
        words.removeFirst();
    }
    const qsizetype n = words.size();
    const QString verb = n > 0 ? words.at(0) : QString();
    const QString sub = n > 1 ? words.at(1) : QString();
    // Each command needs its exact word count, so "status extra" or "printers add q" falls through
    // to the invalid branch.
    if (n == 1 && verb == "status") {
        command.request = request("status");
    } else if (n == 1 && verb == "tasks") {
        command.request = request("tasks");
    } else if (n == 3 && verb == "tasks" && sub == "reprint") {
        bool ok = false;
        const int number = words.at(2).toInt(&ok);
        // toInt fails on words like "2a", and number <= 0 rejects "0" and "-1"; both give a
        // Command whose valid is false.
        if (!ok || number <= 0)
            return {};
        command.request = request("reprintTask");
        command.request.insert("number", number);
    } else if (n == 1 && verb == "printers") {
        command.request = request("printers");
    } else if (n == 2 && verb == "printers" && sub == "available") {
        command.request = request("availablePrinters");
    } else if (n == 4 && verb == "printers" && sub == "add") {
        command.request = request("addPrinter");
        command.request.insert("localQueue", words.at(2));
        command.request.insert("displayName", words.at(3));
    } else if (n == 3 && verb == "printers" && sub == "remove") {
        command.request = request("removePrinter");
        command.request.insert("printer", words.at(2));
    } else if (n == 1 && verb == "register") {
        command.request = request("registrationCode");
    } else if (n == 1 && verb == "quit") {
        command.request = request("quit");
    } else {
        return {};
    }
    command.valid = true;
    return command;
}

int RunControlCommand(const QStringList& args, QTextStream& out, QTextStream& err,
                      const QString& socketPath, int timeoutMs)
{
    const Command command = ParseCommand(args);
    if (!command.valid) {
        err << Usage() << '\n';
        return kExitUsage;
    }
    QByteArray line;
    QString problem;
    QJsonObject reply;
    switch (exchange(socketPath, command.request, timeoutMs, line, problem)) {
        case Exchange::Answered:
            break;
        case Exchange::NoAgent:
            err << problem << '\n';
            return kExitNoAgent;
        case Exchange::BadAnswer:
            err << problem << '\n';
            return kExitBadAnswer;
    }
    if (!ParseLine(line, reply)) {
        err << "OrvoPrintService gave an answer that is not JSON\n";
        return kExitBadAnswer;
    }
    // A reply without a numeric code counts as kReplyBadRequest and so ends as kExitUsage.
    const int code = reply.value("code").toInt(kReplyBadRequest);
    // With --json the whole reply goes to out whatever its code; the exit status below still
    // follows the code.
    if (command.json)
        out << QString::fromUtf8(Line(reply));
    else if (code == kReplyDone)
        printForPeople(command.request, reply, out);
    else
        err << reply.value("text").toString() << '\n';
    // An agent that does not understand the request (an older one) is a usage problem too.
    return code == kReplyDone ? kExitOk : code == kReplyRefused ? kExitRefused : kExitUsage;
}

bool AskAgent(const QString& socketPath, const QJsonObject& request, int timeoutMs,
              QJsonObject& reply)
{
    QByteArray line;
    QString problem;
    // The problem text is discarded: a program learns only whether a JSON object came back, not
    // why it failed.
    return exchange(socketPath, request, timeoutMs, line, problem) == Exchange::Answered &&
           ParseLine(line, reply);
}

}  // namespace control
