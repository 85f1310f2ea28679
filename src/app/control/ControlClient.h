// The command line's end of the control channel: `OrvoPrintService ctl [--json] <command>`
// sends one request to the running agent and prints its answer. It never starts an agent.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

#include "app/control/ControlProtocol.h"
#include "util/TerminalText.h"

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

// How long a command waits for the agent's answer.
constexpr int kAnswerTimeoutMs = 60000;

// The terminal the output goes to, when it goes to one.
struct Terminal {
    TerminalSize size;
    // Whether its character set has the half blocks of the QR picture: UTF-8 does, GBK lacks "▀".
    bool halfBlocks = true;
};

// A command line after "ctl".
struct Command {
    bool valid = false;
    bool json = false;
    Op op = Op::Status;
    QJsonObject request;
};

// The usage, without its last "\n"; in Chinese for a zh_* locale, in English otherwise.
QString Usage();
// args are the words after "ctl": [--json], then an operation's words and its arguments
// (kOperations).
Command ParseCommand(const QStringList& args);

// Parses args, sends the request to the agent at socketPath, prints the answer on out (for
// people, or the reply's JSON with --json) and problems on err; returns the exit code.
// timeoutMs bounds the wait for the answer. The registration code gets its QR picture when out
// goes to a terminal.
int RunControlCommand(const QStringList& args, QTextStream& out, QTextStream& err,
                      const QString& socketPath, int timeoutMs = kAnswerTimeoutMs,
                      const std::optional<Terminal>& terminal = std::nullopt);

// The command line as a terminal gives it: argv[0..argc) are the words after "ctl", in the
// locale's character set; what is printed for people is written in it, JSON in UTF-8. The words
// are refused (kExitUsage) when they are no text of that character set.
int RunControlCommandLine(int argc, char** argv);

// One request from a program rather than a person: the agent's reply into reply; false when no
// agent answers within timeoutMs or its answer cannot be read.
bool AskAgent(const QString& socketPath, const QJsonObject& request, int timeoutMs,
              QJsonObject& reply);

}  // namespace control
