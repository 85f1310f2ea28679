/*
 * Implements the ctl command. The words are matched against kOperations and turned into a JSON
 * request, which is sent as one line over a QLocalSocket; one reply line ending in a newline is
 * read back and printed as JSON or as tables and texts for people. RunControlCommandLine converts
 * argv from the terminal's character set and collects all output in strings. It writes them,
 * converted back, only after the exchange, so nothing appears until then. Exit codes tell a usage
 * error, a refusal, an absent agent and an unreadable answer apart.
 */
#include "app/control/ControlClient.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QLocalSocket>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "app/control/ControlProtocol.h"
#include "app/core/QtTranslations.h"
#include "qr/CQrEncoder.h"
#include "qr/QrTerminalText.h"
#include "spooler/PrinterCondition.h"
#include "util/TerminalText.h"

namespace control {

namespace {

// Bounds both the connect and the write of the request, apart from the answer's timeoutMs.
constexpr int kConnectMs = 2000;

// The command line's own texts in the language the user's locale asks for: Chinese for a zh_*
// locale, English otherwise, which is what an administrator's shell and a script expect. What the
// agent answers is the window's text and stays Chinese.
QString say(const char* chinese, const char* english)
{
    // The locale is asked once per process, and every later call reuses that first answer.
    static const bool wanted = ChineseMessagesWanted();
    return QString::fromUtf8(wanted ? chinese : english);
}

void printStatus(const QJsonObject& status, QTextStream& out)
{
    // These labels stay Chinese whatever the locale, like the agent's own texts.
    out << "状态：" << status.value("statusText").toString() << '\n';
    out << "注册：" << (status.value("registered").toBool() ? "已注册" : "未注册") << '\n';
    out << "连接：" << (status.value("connected").toBool() ? "已连接" : "未连接") << '\n';
    const QString enterprise = status.value("enterprise").toString();
    if (!enterprise.isEmpty())
        out << "企业：" << enterprise << '/' << status.value("branch").toString() << '\n';
    const QString face = status.value("face").toString();
    if (!face.isEmpty()) {
        // Any face other than kFaceHeadless, once set, is shown as the desktop window.
        out << "运行："
            << (face == QLatin1String(kFaceHeadless) ? "后台服务（无窗口）" : "桌面窗口")
            << "，进程 " << status.value("pid").toInteger() << '\n';
    }
}

// The task list's columns, tab-separated, newest first as in the window.
void printTasks(const QJsonArray& tasks, QTextStream& out)
{
    out << "标题\t打印机名称\t创建时间\t信息\n";
    // Walks from the last element back to the first, so the array's last entry prints on top.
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
        // One column joins what the agent does with the printer and what the printer reports of
        // itself.
        const std::string status =
            PrinterStatusLine(printer.value("status").toString().toStdString(),
                              printer.value("condition").toString().toStdString());
        out << printer.value("displayName").toString() << '\t'
            << printer.value("localQueue").toString() << '\t' << QString::fromStdString(status)
            << '\t' << printer.value("key").toString() << '\n';
    }
}

// A size as people read it: bytes below a KiB, else one decimal of the largest unit it reaches.
QString sizeText(qint64 bytes)
{
    // 1536 bytes gives 1.5 and no division in the loop, so "1.5 KB"; 3 GiB goes from 3145728
    // through 3072 to 3, so "3.0 GB".
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
    double size = static_cast<double>(bytes) / 1024;
    int unit = 0;
    // The loop stops at the last unit, so sizes beyond it stay in TB with a larger number.
    for (; size >= 1024 && unit + 1 < static_cast<int>(std::size(kUnits)); ++unit)
        size /= 1024;
    return QStringLiteral("%1 %2").arg(size, 0, 'f', 1).arg(kUnits[unit]);
}

// Each day folder of the records, oldest first, what lies outside them, and the total.
void printRecords(const QJsonObject& records, QTextStream& out)
{
    out << say("记录文件夹：", "record folder: ") << records.value("folder").toString() << '\n';
    const int keepDays = records.value("keepDays").toInt();
    // Zero or a negative value reads as keeping everything.
    out << (keepDays > 0 ? say("保留：最近 %1 天\n", "kept: the last %1 days\n").arg(keepDays)
                         : say("保留：全部\n", "kept: all days\n"));
    out << say("日期\t大小\t文件数\n", "day\tsize\tfiles\n");
    auto row = [&](const QString& name, const QJsonValue& bytes, const QJsonValue& files) {
        out << name << '\t' << sizeText(bytes.toInteger()) << '\t' << files.toInteger() << '\n';
    };
    // The file total starts from the files outside the day folders and adds each day's count,
    // while the byte total is the agent's totalBytes.
    qint64 files = records.value("otherFiles").toInteger();
    for (const QJsonValue& value : records.value("days").toArray()) {
        const QJsonObject day = value.toObject();
        row(day.value("day").toString(), day.value("bytes"), day.value("files"));
        files += day.value("files").toInteger();
    }
    row(say("订单日志和其他日志", "journals and other logs"), records.value("otherBytes"),
        records.value("otherFiles"));
    row(say("合计", "total"), records.value("totalBytes"), files);
}

// The code as text; on a terminal, then as a QR picture for the phone (last, so that the shell's
// prompt does not push its top out of view), or why no picture fits. A pipe or a file gets the
// text alone, which is what a script wants.
void printRegistrationCode(const QString& code, const std::optional<Terminal>& terminal,
                           QTextStream& out)
{
    // The code itself is printed first, also when out is a pipe or a file.
    out << code << '\n';
    if (!terminal)
        return;
    // Without half blocks a hint is printed in place of the picture.
    if (!terminal->halfBlocks) {
        out << say(
            "终端的字符集画不出二维码，请在 UTF-8 终端里运行本命令，或打开代理程序写出的"
            "二维码图片\n",
            "this terminal's character set cannot draw the QR code: run this command on a "
            "UTF-8 terminal, or open the picture whose path the agent printed\n");
        return;
    }
    auto encoder = std::make_unique<CQrEncoder>();
    const QrTerminalPicture picture =
        QrTerminalTextToFit(*encoder, code.toStdString(), terminal->size.columns,
                            terminal->size.rows, QrTextStyle::Colored);
    if (!picture.text.empty()) {
        out << QString::fromStdString(picture.text);
    } else if (picture.columns > 0) {
        out << say("终端窗口放不下二维码（需要%1列%2行，现有%3列%4行），请放大窗口后再运行本命令，"
                   "或打开代理程序写出的二维码图片\n",
                   "the QR code does not fit this terminal (it needs %1 columns by %2 rows, there "
                   "are %3 by %4): enlarge the window and run this command again, or open the "
                   "picture whose path the agent printed\n")
                   .arg(picture.columns)
                   .arg(picture.lines + 1)
                   .arg(terminal->size.columns)
                   .arg(terminal->size.rows);
    }
}

void printForPeople(Op op, const QJsonObject& reply, const std::optional<Terminal>& terminal,
                    QTextStream& out)
{
    // Most operations print data; the registration code prints the reply's text, and the rest fall
    // through to the text below.
    const QJsonValue data = reply.value("data");
    switch (op) {
        case Op::Status:
            printStatus(data.toObject(), out);
            return;
        case Op::Tasks:
            printTasks(data.toArray(), out);
            return;
        case Op::Printers:
            printPrinters(data.toArray(), out);
            return;
        case Op::Records:
            printRecords(data.toObject(), out);
            return;
        case Op::AvailablePrinters:
            for (const QJsonValue& queue : data.toArray())
                out << queue.toString() << '\n';
            return;
        case Op::RegistrationCode:
            printRegistrationCode(reply.value("text").toString(), terminal, out);
            return;
        case Op::ReprintTask:
        case Op::AddPrinter:
        case Op::RemovePrinter:
        case Op::Quit:
            break;
    }
    // Reprint, add, remove and quit print the agent's text as one line, and nothing when it is
    // empty.
    if (!reply.value("text").toString().isEmpty())
        out << reply.value("text").toString() << '\n';
}

// Columns a terminal gives text: two for a CJK character, one for any other.
int displayWidth(const QString& text)
{
    int width = 0;
    for (const QChar c : text)
        width += c.unicode() >= 0x1100 ? 2 : 1;
    return width;
}

// Answered: a whole line arrived; NoAgent: nothing to connect to, or nothing came; BadAnswer:
// bytes came but not a whole line within the limits.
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
        // Not found or refused means no agent listens on the path; any other error is shown with
        // the socket's own text.
        problem = socket.error() == QLocalSocket::ServerNotFoundError ||
                          socket.error() == QLocalSocket::ConnectionRefusedError
                      ? say("打印服务没有运行（%1 无人应答）",
                            "OrvoPrintService is not running (no agent at %1)")
                            .arg(socketPath)
                      : say("连接不上打印服务（%1）：%2", "cannot reach OrvoPrintService at %1: %2")
                            .arg(socketPath, socket.errorString());
        return Exchange::NoAgent;
    }
    socket.write(Line(request));
    socket.waitForBytesWritten(kConnectMs);
    QElapsedTimer elapsed;
    elapsed.start();
    for (;;) {
        // searched is the length before this read, so indexOf looks only at the newly appended
        // bytes.
        const qsizetype searched = line.size();
        line += socket.readAll();
        const qsizetype end = line.indexOf('\n', searched);
        if (end >= 0) {
            // Anything after the first newline is dropped.
            line.truncate(end + 1);
            return Exchange::Answered;
        }
        // Checked only while no newline has been found; once line passes kMaxAnswerBytes without
        // one, reading stops.
        if (line.size() > kMaxAnswerBytes) {
            problem = say("打印服务的应答超过 %1 MiB，没有读取",
                          "OrvoPrintService's answer is longer than %1 MiB; not read")
                          .arg(kMaxAnswerBytes / (1024 * 1024));
            return Exchange::BadAnswer;
        }
        // left shrinks with the total time spent, so timeoutMs bounds the whole answer rather than
        // each wait; once it reaches zero, only bytes already available are taken.
        const qint64 left = timeoutMs - elapsed.elapsed();
        // What came with the close is still to be read before giving up.
        if ((left > 0 && socket.waitForReadyRead(static_cast<int>(left))) ||
            socket.bytesAvailable() > 0)
            continue;
        break;
    }
    // Tells the two endings apart in the message: the agent closed the socket, or the time ran out
    // while it stayed open.
    const bool closed = socket.state() != QLocalSocket::ConnectedState;
    // An agent that sent nothing at all is reported like an absent one and gets kExitNoAgent.
    if (line.isEmpty()) {
        problem = say("打印服务没有应答", "OrvoPrintService gave no answer");
        return Exchange::NoAgent;
    }
    problem = say("打印服务的应答在 %1 字节后中断（%2）",
                  "OrvoPrintService's answer broke off after %1 bytes (%2)")
                  .arg(line.size())
                  .arg(closed ? say("代理程序关闭了连接", "the agent closed the connection")
                              : say("%1 秒内没有结束", "no end within %1 s").arg(timeoutMs / 1000));
    return Exchange::BadAnswer;
}

}  // namespace

QString Usage()
{
    // One line an operation, its text from the 40th column on.
    constexpr int kTextColumn = 40;
    // After the two-space indent, the command is padded by display width so that the text starts
    // at column 40: "status" gets 40 - 2 - 6 = 32 spaces. A command that is too wide still gets
    // one space.
    auto line = [](const QString& command, const QString& text) {
        return QStringLiteral("  ") + command +
               QString(std::max(1, kTextColumn - 2 - displayWidth(command)), u' ') + text;
    };
    QStringList lines = {say("用法：OrvoPrintService ctl [--json] <命令>",
                             "usage: OrvoPrintService ctl [--json] <command>")};
    for (const Operation& operation : kOperations) {
        QString command = QString::fromUtf8(operation.words);
        const QString arguments = say(operation.chineseArguments, operation.englishArguments);
        // An operation without arguments shows its words alone.
        if (!arguments.isEmpty())
            command += u' ' + arguments;
        lines << line(command, say(operation.chineseText, operation.englishText));
    }
    lines << line(QStringLiteral("--json"),
                  say("以 JSON 输出代理程序的应答", "prints the agent's answer as JSON"));
    return lines.join(u'\n');
}

Command ParseCommand(const QStringList& args)
{
    Command command;
    QStringList words = args;
    // --json counts only as the first word; anywhere else it is taken as an operation word or an
    // argument.
    if (!words.isEmpty() && words.first() == "--json") {
        command.json = true;
        words.removeFirst();
    }
    // The operation whose words begin the command and whose arguments make up the rest of it.
    for (const Operation& operation : kOperations) {
        // An operation matches when the words begin with its words and the remaining count lies
        // between its required and total argument counts. The first match in kOperations wins. For
        // "printers remove key1", an operation "printers remove" with one argument has given = 3 -
        // 2 = 1.
        const QStringList opWords = QString::fromUtf8(operation.words).split(u' ');
        const qsizetype given = words.size() - opWords.size();
        if (given < operation.requiredCount() || given > operation.argumentCount() ||
            words.mid(0, opWords.size()) != opWords)
            continue;
        command.op = operation.op;
        command.request = Request(operation.op);
        for (qsizetype i = 0; i < given; ++i) {
            // Arguments are filled in order, so only trailing optional ones can be left off.
            const Argument& argument = operation.arguments[i];
            const QString& word = words.at(opWords.size() + i);
            if (argument.kind == Kind::Number) {
                bool ok = false;
                const int number = word.toInt(&ok);
                // A number that does not parse, or is zero or negative, makes the whole command
                // invalid; no later operation is tried.
                if (!ok || number <= 0)
                    return {};
                command.request.insert(QLatin1String(argument.name), number);
            } else {
                command.request.insert(QLatin1String(argument.name), word);
            }
        }
        command.valid = true;
        return command;
    }
    // No matching operation gives a default Command, whose valid is false.
    return {};
}

int RunControlCommand(const QStringList& args, QTextStream& out, QTextStream& err,
                      const QString& socketPath, int timeoutMs,
                      const std::optional<Terminal>& terminal)
{
    const Command command = ParseCommand(args);
    if (!command.valid) {
        // The usage goes to err and no request is sent.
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
        err << say("打印服务的应答不是 JSON\n",
                   "OrvoPrintService gave an answer that is not JSON\n");
        return kExitBadAnswer;
    }
    // A reply without a code reads as kReplyBadRequest and so ends in kExitUsage.
    const int code = reply.value("code").toInt(kReplyBadRequest);
    if (command.json)
        out << QString::fromUtf8(Line(reply));
    else if (code == kReplyDone)
        printForPeople(command.op, reply, terminal, out);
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
    // The reason in problem is dropped: an absent agent and an unreadable answer both give just
    // false.
    return exchange(socketPath, request, timeoutMs, line, problem) == Exchange::Answered &&
           ParseLine(line, reply);
}

int RunControlCommandLine(int argc, char** argv)
{
    // Qt's own translations are installed only for a Chinese locale.
    if (ChineseMessagesWanted())
        InstallQtChinese(*QCoreApplication::instance());
    QString outText, errText;
    int code = kExitUsage;
    QStringList args;
    for (int i = 0; i < argc; ++i) {
        const std::optional<std::string> word = TerminalToUtf8(argv[i]);
        // The first word that is not text of the terminal's character set stops the loop. No
        // request is sent, code stays kExitUsage and the message numbers that word from 1.
        if (!word) {
            errText = say("第%1个参数不是%2文字\n", "argument %1 is no %2 text\n")
                          .arg(i + 1)
                          .arg(QString::fromStdString(TerminalCharset()));
            break;
        }
        args << QString::fromStdString(*word);
    }
    if (errText.isEmpty()) {
        QTextStream out(&outText);
        QTextStream err(&errText);
        std::optional<Terminal> terminal;
        // Only when stdout is a terminal are its size and character set read, and only then can
        // the registration code get a picture.
        if (isatty(STDOUT_FILENO))
            terminal = Terminal{TerminalSizeOf(STDOUT_FILENO), TerminalIsUtf8()};
        code = RunControlCommand(args, out, err, DefaultSocketPath(), kAnswerTimeoutMs, terminal);
    }
    // JSON is UTF-8 whatever the locale (RFC 8259 section 8.1).
    const bool json = !args.isEmpty() && args.first() == QLatin1String("--json");
    const std::string outBytes =
        json ? outText.toStdString() : Utf8ToTerminal(outText.toStdString());
    // err is always converted to the terminal's character set, even with --json.
    const std::string errBytes = Utf8ToTerminal(errText.toStdString());
    // All of out is written before any of err.
    std::fwrite(outBytes.data(), 1, outBytes.size(), stdout);
    std::fwrite(errBytes.data(), 1, errBytes.size(), stderr);
    return code;
}

}  // namespace control
