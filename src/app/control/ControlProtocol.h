// The control channel's wire form: over a local socket the command line sends one request, a
// JSON object on one line, and the agent answers with one JSON object on one line:
//   {"op": "<name>", "<argument>": "...", ...}
// with the operations and their arguments of kOperations, answered by
//   {"code": 0 | 1 | 2, "text": "...", "data": <what the operation returns, or null>}
// where code 1 is a refusal by the agent's checks (or a print system that cannot be asked) and 2 a
// request it does not understand.
// A request is short and bounded; an answer is as long as what it lists (a day's task list can
// run to megabytes), so only the command line bounds it, generously.
#pragma once

#include <QJsonObject>
#include <QString>
#include <array>

#include "app/control/ControlHandler.h"

namespace control {

constexpr int kReplyDone = 0;
constexpr int kReplyRefused = 1;
constexpr int kReplyBadRequest = 2;

// How an agent runs, as its status says: with its window, or without one (`--headless`, the
// systemd user service).
inline constexpr char kFaceWindow[] = "window";
inline constexpr char kFaceHeadless[] = "headless";

// A request line longer than this is refused unread: the longest one names a queue and a
// printer.
constexpr qint64 kMaxRequestBytes = 16 * 1024;
// The command line stops reading an answer longer than this; 1000 task rows with long Chinese
// titles take about 1 MiB.
constexpr qint64 kMaxAnswerBytes = 64 * 1024 * 1024;

enum class Op {
    Status,
    Tasks,
    ReprintTask,
    Printers,
    AvailablePrinters,
    AddPrinter,
    RemovePrinter,
    Records,
    RegistrationCode,
    Quit,
};

// What a word of the command line makes of an argument: a string, a whole number above 0, or a
// string that may be left out (the last argument only).
enum class Kind { Text, Number, OptionalText };
struct Argument {
    const char* name = nullptr;  // the request's member; none for no argument
    Kind kind = Kind::Text;
};

// One operation: its name on the wire; the command line's words for it, then the words that fill
// its arguments, members of the request; and its usage line in both languages.
struct Operation {
    Op op;
    const char* name;
    const char* words;
    std::array<Argument, 2> arguments;  // in the words' order
    const char* chineseArguments;       // as the usage names them
    const char* englishArguments;
    const char* chineseText;
    const char* englishText;

    int argumentCount() const { return arguments[0].name ? (arguments[1].name ? 2 : 1) : 0; }
    int requiredCount() const
    {
        int count = 0;
        for (const Argument& argument : arguments)
            count += argument.name && argument.kind != Kind::OptionalText;
        return count;
    }
};

// The table every end of the channel reads: the command line's parser and usage, the server's
// dispatch and its argument checks.
// clang-format off
inline constexpr Operation kOperations[] = {
    {Op::Status, "status", "status", {},
     "", "", "状态、注册、连接、企业", "status, registration, connection, shop"},
    {Op::Tasks, "tasks", "tasks", {},
     "", "", "当天的打印任务", "the day's print tasks"},
    {Op::ReprintTask, "reprintTask", "tasks reprint",
     {{{"number", Kind::Number}, {"printer", Kind::OptionalText}}},
     "<序号> [打印机名称]", "<number> [printer]",
     "重新打印已结束的任务，可换打印机", "prints a finished task again"},
    {Op::Printers, "printers", "printers", {},
     "", "", "共享的打印机", "the shared printers"},
    {Op::AvailablePrinters, "availablePrinters", "printers available", {},
     "", "", "可以共享的本地打印队列", "the local queues that can be shared"},
    {Op::AddPrinter, "addPrinter", "printers add", {{{"localQueue"}, {"displayName"}}},
     "<本地打印队列> <名称>", "<local queue> <name>",
     "以此名称共享打印机", "shares a queue under that name"},
    {Op::RemovePrinter, "removePrinter", "printers remove", {{{"printer"}}},
     "<名称或key>", "<name or key>", "取消共享", "withdraws a shared printer"},
    {Op::Records, "records", "records", {},
     "", "", "记录文件夹占用的空间", "the space the record folders take"},
    {Op::RegistrationCode, "registrationCode", "register", {},
     "", "", "等待绑定的注册码", "the code waiting to be bound"},
    {Op::Quit, "quit", "quit", {},
     "", "", "退出打印服务", "ends the agent"},
};
// clang-format on

// The row of op, and the row named name on the wire (null for a name no row has).
const Operation& OperationOf(Op op);
const Operation* FindOperation(const QString& name);
// The request of op without its arguments: {"op": "<name>"}.
QJsonObject Request(Op op);

// "<runtime folder>/OrvoPrintService.ctl"; the runtime folder is private to the user.
QString DefaultSocketPath();

QJsonObject StatusJson(const ControlStatus& status);
QJsonObject TaskJson(const ControlTask& task);
QJsonObject PrinterJson(const ControlPrinter& printer);
// {"folder", "keepDays", "days": [{"day", "bytes", "files"}], "otherBytes", "otherFiles",
// "totalBytes"}: sizes in bytes, days oldest first.
QJsonObject RecordsJson(const ControlRecords& records);

QJsonObject Reply(int code, const QString& text, const QJsonValue& data = QJsonValue());

// The object as one line of compact JSON with its "\n".
QByteArray Line(const QJsonObject& object);
// A line back into an object; false when it is not a JSON object.
bool ParseLine(const QByteArray& line, QJsonObject& object);

}  // namespace control
