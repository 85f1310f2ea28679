#include "app/control/ControlProtocol.h"

#include <QJsonDocument>
#include <QStandardPaths>

namespace control {

QString DefaultSocketPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
           QStringLiteral("/OrvoPrintService.ctl");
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
            {"finished", task.finished}};
}

QJsonObject PrinterJson(const ControlPrinter& printer)
{
    return {{"id", printer.id},
            {"key", printer.key},
            {"displayName", printer.displayName},
            {"localQueue", printer.localQueue},
            {"status", printer.status}};
}

QJsonObject Reply(int code, const QString& text, const QJsonValue& data)
{
    return {{"code", code}, {"text", text}, {"data", data}};
}

QByteArray Line(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

bool ParseLine(const QByteArray& line, QJsonObject& object)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    object = document.object();
    return true;
}

}  // namespace control
