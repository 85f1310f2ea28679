// The control channel's wire form: over a local socket the command line sends one request, a
// JSON object on one line, and the agent answers with one JSON object on one line:
//   {"op": "status" | "tasks" | "printers" | "availablePrinters" | "registrationCode" | "quit"}
//   {"op": "addPrinter", "localQueue": "...", "displayName": "..."}
//   {"op": "removePrinter", "printer": "<display name or key>"}
//   {"op": "reprintTask", "number": <n>, "printer": "<display name>" (optional)}
//   {"op": "records"}
// answered by
//   {"code": 0 | 1 | 2, "text": "...", "data": <what the operation returns, or null>}
// where code 1 is a refusal by the agent's checks (or a print system that cannot be asked) and 2 a
// request it does not understand.
// A request is short and bounded; an answer is as long as what it lists (a day's task list can
// run to megabytes), so only the command line bounds it, generously.
#pragma once

#include <QJsonObject>
#include <QString>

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
