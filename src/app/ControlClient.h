// The command line's end of the control channel: `OrvoPrintService ctl [--json] <command>`
// sends one request to the running agent and prints its answer. It never starts an agent.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

class QTextStream;

namespace control {

// Exit codes of a control command.
constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;  // the agent refused (a check failed); its text is printed
constexpr int kExitUsage = 2;    // unknown command or arguments; the usage line is printed
constexpr int kExitNoAgent = 3;  // no agent answers, or it went away without an answer
// The agent began an answer that cannot be read: it broke off, ran past kMaxAnswerBytes or is
// not JSON. The agent is there, so this is not kExitNoAgent.
constexpr int kExitBadAnswer = 4;

// A command line after "ctl".
struct Command {
    bool valid = false;
    bool json = false;
    QJsonObject request;
};

// The usage line, without its "\n".
QString Usage();
// args are the words after "ctl": [--json] status | tasks | printers | printers available |
// printers add <local queue> <display name> | printers remove <display name or key> | register |
// quit.
Command ParseCommand(const QStringList& args);

// Parses args, sends the request to the agent at socketPath, prints the answer on out (for
// people, or the reply's JSON with --json) and problems on err; returns the exit code.
// timeoutMs bounds the wait for the answer.
int RunControlCommand(const QStringList& args, QTextStream& out, QTextStream& err,
                      const QString& socketPath, int timeoutMs = 60000);

// One request from a program rather than a person: the agent's reply into reply; false when no
// agent answers within timeoutMs or its answer cannot be read.
bool AskAgent(const QString& socketPath, const QJsonObject& request, int timeoutMs,
              QJsonObject& reply);

}  // namespace control
