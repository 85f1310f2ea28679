/*
 * Answers the control requests from the task board, the session controller and the printer
 * sharing, turning their std::string fields into QString rows. Read-only requests answer at once.
 * Adding and removing printers answer through the Done callback and are refused first when no
 * session exists. Reprinting picks a task by its day number. The registration code and quit go to
 * the hooks, and the registration code answers with kNoCodeText when no hook is set.
 */
#include "app/control/AgentControl.h"

#include <QCoreApplication>
#include <algorithm>

#include "controller/PrinterConditionWatch.h"
#include "controller/PrinterSharing.h"
#include "controller/SessionController.h"
#include "controller/TaskBoard.h"
#include "spooler/CPrinterHelp.h"
#include "spooler/PrinterCondition.h"
#include "util/Guid.h"

namespace {

QString fromStd(const std::string& text)
{
    return QString::fromStdString(text);
}

// Not a dialog text: the window shows the registration instead of the printer dialogs.
const char* const kNoSessionText = "打印服务还没有连接到服务器，请先完成注册";
const char* const kUnknownPrinterText = "打印机不在列表中";

}  // namespace

AgentControl::AgentControl(TaskBoard& board, SessionController& connection, PrinterSharing& sharing,
                           const PrinterConditionWatch& conditions, Spooler& spooler, Hooks hooks)
    : m_board(board),
      m_connection(connection),
      m_sharing(sharing),
      m_conditions(conditions),
      m_spooler(spooler),
      m_hooks(std::move(hooks))
{
}

ControlStatus AgentControl::status()
{
    ControlStatus status;
    status.face = m_hooks.face;
    status.pid = QCoreApplication::applicationPid();
    // An unset hook leaves the status line empty.
    status.statusText = m_hooks.statusText ? m_hooks.statusText() : QString();
    status.registered = m_connection.RegistrationState() == RegistrationState::Registered;
    status.connected = m_connection.ConnectionState() == ConnectionState::Connected;
    const BoundShop shop = m_connection.Shop();
    status.enterprise = fromStd(shop.enterpriseName);
    status.branch = fromStd(shop.branchName);
    return status;
}

QList<ControlTask> AgentControl::tasks()
{
    QList<ControlTask> rows;
    for (const CPrintTask& task : m_board.TaskList()) {
        // The braces fill ControlTask in its field order, so this list must follow that struct's
        // order; finished is a number here and any nonzero value reads as true.
        rows.append({task.id, fromStd(task.RowTitle()), fromStd(task.printerName), task.createTime,
                     fromStd(task.InfoText()), task.finished != 0, task.jobId, task.timeline,
                     task.reprintOf});
    }
    return rows;
}

QList<ControlPrinter> AgentControl::printers()
{
    QList<ControlPrinter> rows;
    for (const PrinterConfig& printer : m_sharing.List()) {
        // In ControlPrinter's order: displayName comes from remoteName, localQueue from localName,
        // and the condition words are those the watch reports for the local queue.
        rows.append({printer.id, fromStd(printer.key), fromStd(printer.remoteName),
                     fromStd(printer.localName), fromStd(printer.statusText),
                     fromStd(m_conditions.Conditions(printer.localName))});
    }
    return rows;
}

ControlResult AgentControl::reprintTask(int number, const QString& printer)
{
    // The list may still hold yesterday's rows of that number: the newest is meant.
    int taskId = 0;
    // Each matching row overwrites taskId, so the last match in the list wins; when none matches,
    // id 0 goes to ReprintTask and its answer is returned as is.
    for (const CPrintTask& task : m_board.TaskList()) {
        if (task.daySeq == number)
            taskId = task.id;
    }
    const std::string why = m_board.ReprintTask(taskId, printer.toStdString());
    // An empty reason means done: code 0 with a fixed text; any reason gives code 1 with that
    // reason as the text.
    return {why.empty() ? 0 : 1, why.empty() ? QStringLiteral("已重新打印") : fromStd(why)};
}

ControlRecords AgentControl::records()
{
    return {fromStd(m_board.RecordFolder()), m_board.KeepRecordDays(),
            m_board.MeasureRecordSpace()};
}

ControlResult AgentControl::availablePrinters(QStringList& queues)
{
    std::vector<std::string> names;
    std::string why;
    if (!EnumPrinterNames(m_spooler, names, why))
        return {1, fromStd(NoPrintSystemText(why))};
    for (const std::string& name : names)
        queues.append(fromStd(name));
    // A success returns the default result: code 0 and an empty text.
    return {};
}

bool AgentControl::refusedWithoutSession(const Done& done) const
{
    // Any positive session count lets the request through; with none, done runs here with code 1,
    // and the caller must return without calling it again.
    if (m_connection.SessionCount() > 0)
        return false;
    done({1, QString::fromUtf8(kNoSessionText)});
    return true;
}

void AgentControl::addPrinter(const QString& localQueue, const QString& displayName, Done done)
{
    if (refusedWithoutSession(done))
        return;
    // As in the dialog, only a queue the spooler lists names the printer; one it does not list is
    // named as such, and no queue at all is no printer chosen.
    const std::string queue = TrimWhiteSpace(localQueue.toStdString());
    if (!queue.empty()) {
        std::vector<std::string> listed;
        std::string why;
        if (!EnumPrinterNames(m_spooler, listed, why)) {
            done({1, fromStd(NoPrintSystemText(why))});
            return;
        }
        // The comparison is exact after trimming, so the name must match a listed queue character
        // for character.
        if (std::find(listed.begin(), listed.end(), queue) == listed.end()) {
            done({1, fromStd(NoSuchQueueText(queue))});
            return;
        }
    }
    const ShareOutcome outcome =
        m_sharing.SharePrinter(queue, MakeGuidText(""), displayName.toStdString());
    done({outcome.submitted ? 0 : 1, fromStd(outcome.message)});
}

void AgentControl::removePrinter(const QString& displayNameOrKey, Done done)
{
    if (refusedWithoutSession(done))
        return;
    const std::string wanted = TrimWhiteSpace(displayNameOrKey.toStdString());
    for (const PrinterConfig& printer : m_sharing.List()) {
        // A printer matches by key or by display name, compared with the trimmed word; only the
        // first match in the list is withdrawn.
        if (printer.key != wanted && printer.remoteName != wanted)
            continue;
        const ShareOutcome outcome = m_sharing.UnsharePrinter(printer.id);
        // The break falls through to kUnknownPrinterText below.
        if (outcome.message.empty())
            break;  // gone meanwhile
        done({outcome.submitted ? 0 : 1, fromStd(outcome.message)});
        return;
    }
    // Reached when nothing matched or the match was gone; done runs exactly once on every path
    // through this method.
    done({1, QString::fromUtf8(kUnknownPrinterText)});
}

ControlResult AgentControl::registrationCode()
{
    return m_hooks.registrationCode ? m_hooks.registrationCode()
                                    : ControlResult{1, QString::fromUtf8(kNoCodeText)};
}

void AgentControl::quit()
{
    // Without a quit hook the request does nothing.
    if (m_hooks.quit)
        m_hooks.quit();
}
