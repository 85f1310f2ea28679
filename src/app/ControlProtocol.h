// The control channel's wire form: over a local socket the command line sends one request, a
// JSON object on one line, and the agent answers with one JSON object on one line:
//   {"op": "status" | "tasks" | "printers" | "availablePrinters" | "registrationCode" | "quit"}
//   {"op": "addPrinter", "localQueue": "...", "displayName": "..."}
//   {"op": "removePrinter", "printer": "<display name or key>"}
// answered by
//   {"code": 0 | 1 | 2, "text": "...", "data": <what the operation returns, or null>}
// where code 1 is a refusal by the agent's checks and 2 a request it does not understand.
#pragma once

#include <QJsonObject>
#include <QString>

#include "app/ControlHandler.h"

namespace control {

constexpr int kReplyDone = 0;
constexpr int kReplyRefused = 1;
constexpr int kReplyBadRequest = 2;

// A request or reply line longer than this is refused unread.
constexpr qint64 kMaxLineBytes = 64 * 1024;

// "<runtime folder>/OrvoPrintService.ctl"; the runtime folder is private to the user.
QString DefaultSocketPath();

QJsonObject StatusJson(const ControlStatus& status);
QJsonObject TaskJson(const ControlTask& task);
QJsonObject PrinterJson(const ControlPrinter& printer);

QJsonObject Reply(int code, const QString& text, const QJsonValue& data = QJsonValue());

// The object as one line of compact JSON with its "\n".
QByteArray Line(const QJsonObject& object);
// A line back into an object; false when it is not a JSON object.
bool ParseLine(const QByteArray& line, QJsonObject& object);

}  // namespace control
