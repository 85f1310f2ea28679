/*
 * Builds and reads the control channel's messages. It maps between Op values, wire names and rows
 * of kOperations, and turns the handler's status, task, printer and record structures into JSON
 * objects. Line frames each object as one compact JSON line, and ParseLine turns such a line back
 * into an object. A compile-time check keeps the table's rows in enum order, so OperationOf can
 * index it directly.
 */
#include "app/control/ControlProtocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>

namespace control {

QString DefaultSocketPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
           QStringLiteral("/OrvoPrintService.ctl");
}

namespace {

// Row i must carry the Op whose value is i, so a row out of place or listed twice fails the build
// instead of making OperationOf return the wrong row.
constexpr bool inEnumOrder()
{
    for (size_t i = 0; i < std::size(kOperations); ++i) {
        if (kOperations[i].op != static_cast<Op>(i))
            return false;
    }
    return true;
}
static_assert(inEnumOrder(), "kOperations lists every Op once, in its order");

}  // namespace

const Operation& OperationOf(Op op)
{
    return kOperations[static_cast<size_t>(op)];
}

// This is a linear, case-sensitive scan of the table. An unknown or missing "op" yields null,
// which the server answers as an unknown request.
const Operation* FindOperation(const QString& name)
{
    for (const Operation& operation : kOperations) {
        if (name == QLatin1String(operation.name))
            return &operation;
    }
    return nullptr;
}

QJsonObject Request(Op op)
{
    return {{"op", QLatin1String(OperationOf(op).name)}};
}

// When the task went through each step, in seconds since the epoch; 0 for a step not reached.
QJsonObject TimelineJson(const ControlTask& task)
{
    const TaskTimeline& t = task.timeline;
    // Converting to qint64 lets QJsonValue's 64-bit integer constructor be chosen; a plain int64_t
    // may match none of its overloads exactly.
    auto at = [](int64_t seconds) { return static_cast<qint64>(seconds); };
    return {{"arrived", task.createTime},
            {"downloadStart", at(t.downloadStart)},
            {"downloadEnd", at(t.downloadEnd)},
            {"downloadBytes", at(t.downloadBytes)},
            {"printStart", at(t.printStart)},
            {"printEnd", at(t.printEnd)},
            {"pages", t.pages},
            {"format", QString::fromStdString(t.format)},
            {"printerTook", at(t.printerTook)},
            {"ended", at(t.ended)}};
}

QJsonObject StatusJson(const ControlStatus& status)
{
    return {{"face", status.face},
            {"pid", status.pid},
            {"statusText", status.statusText},
            {"registered", status.registered},
            {"connected", status.connected},
            {"enterprise", status.enterprise},
            {"branch", status.branch}};
}

QJsonObject TaskJson(const ControlTask& task)
{
    return {{"id", task.id},
            {"title", task.title},
            {"printerName", task.printerName},
            {"createTime", task.createTime},
            {"info", task.info},
            {"finished", task.finished},
            {"jobId", task.jobId},
            {"timeline", TimelineJson(task)},
            {"reprintOf", task.reprintOf}};
}

QJsonObject PrinterJson(const ControlPrinter& printer)
{
    return {{"id", printer.id},
            {"key", printer.key},
            {"displayName", printer.displayName},
            {"localQueue", printer.localQueue},
            {"status", printer.status},
            {"condition", printer.condition}};
}

QJsonObject RecordsJson(const ControlRecords& records)
{
    QJsonArray days;
    // Days keep the order of records.space.days. Byte counts become qint64, and JSON numbers hold
    // them exactly only up to 2^53.
    for (const RecordDay& day : records.space.days) {
        days.append(QJsonObject{{"day", QString::fromStdString(day.day)},
                                {"bytes", static_cast<qint64>(day.bytes)},
                                {"files", day.files}});
    }
    return {{"folder", records.folder},
            {"keepDays", records.keepDays},
            {"days", days},
            {"otherBytes", static_cast<qint64>(records.space.otherBytes)},
            {"otherFiles", records.space.otherFiles},
            {"totalBytes", static_cast<qint64>(records.space.totalBytes())}};
}

QJsonObject Reply(int code, const QString& text, const QJsonValue& data)
{
    return {{"code", code}, {"text", text}, {"data", data}};
}

QByteArray Line(const QJsonObject& object)
{
    // The compact form has no line breaks inside, so the trailing '\n' alone ends a message; for
    // example, Request(Op::Status) becomes {"op":"status"} followed by a newline.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

bool ParseLine(const QByteArray& line, QJsonObject& object)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    // The trailing newline is whitespace to the parser. Valid JSON that is an array or a scalar is
    // still refused.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    object = document.object();
    return true;
}

}  // namespace control
