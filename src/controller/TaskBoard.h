// The task board: the day's print tasks, as the window and the command line list them, and the
// orders on their way to the shared printers' workers. It takes an order in (kept in the journal
// before anything else happens to it), hands it to its printer's worker, and follows the worker's
// reports (TaskHost): the task's texts, its spooler job and its result, which is journalled and
// handed to the report outbox. It also reprints a finished task and purges the day's list and the
// old record folders.
//
// Threads: the TaskHost calls come from the workers (TaskHost.h); AcceptOrder and KnowsOrder from
// the thread that delivers messages; RestoreOrders from the start; the list, the reprint and the
// purge from the user-interface thread (or the headless agent's event loop). None of them waits for
// a worker: a task is queued on its worker, and a report handed to the outbox.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "controller/DayTasks.h"
#include "controller/OrderJournal.h"
#include "print/PrinterConfig.h"
#include "print/RecordKeeping.h"
#include "print/TaskHost.h"
#include "util/Clock.h"

class MainView;
class ReportOutbox;
class SharedPrinters;

class TaskBoard final : public TaskHost {
public:
    // printers' workers report to this board; appFolder is the per-user data folder holding the
    // log and record folders, kept keepRecordDays days (everything when not positive).
    TaskBoard(MainView& view, SharedPrinters& printers, OrderJournal& journal, ReportOutbox& outbox,
              std::string appFolder, int keepRecordDays, const Clock& clock);
    TaskBoard(const TaskBoard&) = delete;
    TaskBoard& operator=(const TaskBoard&) = delete;

    // The orders the journal holds: today's and unfinished ones get their rows; unfinished ones
    // go to their printers' workers again when resume is set (a registered agent), and fail
    // otherwise. Today's numbering goes on after the last of them.
    void RestoreOrders(std::vector<JournalOrder> orders, bool resume);
    // An order with this id arrived before (a redelivery): it is printed and reported once.
    bool KnowsOrder(const std::string& orderId) const;
    // A new order for the shared printer with that key: listed unless its order is listed
    // already, journalled, given its row and queued on the printer's worker. An order for a
    // printer that is not listed (or no longer) fails at once and is reported.
    void AcceptOrder(const std::string& printerKey, CPrintTask task);

    // Prints the finished task taskId again from its kept document, on the shared printer named
    // printerName (its display name) or, without one, on the task's own (a printer the service
    // accepted and that is not being removed), as a new row marked as a reprint that goes through
    // a worker like any order and is not reported to the cloud. Empty when queued; otherwise why
    // not, as the window and the command line show it.
    std::string ReprintTask(int taskId, const std::string& printerName = {});
    // Where a reprint may go: the printers the service accepted, less those being removed.
    std::vector<PrinterConfig> ReprintPrinters() const;

    std::vector<CPrintTask> TaskList() const;
    // Drops one finished task from the list; false when it is not listed or not finished.
    bool RemoveFinishedTask(int taskId);

    // The daily purge, in the 04:00 hour: drops the finished tasks' rows and the record folders
    // older than the shop keeps them, never one a task not finished yet may still write to. What
    // it removes goes to the day's PRINT log.
    void DailyPurge();
    // The space the record folders and logs take.
    RecordSpace MeasureRecordSpace() const;
    int KeepRecordDays() const { return m_keepRecordDays; }
    std::string LogFolder() const;
    std::string RecordFolder() const;

    // TaskHost
    void UpdateTaskInfo(const CPrintTask& task) override;
    void SetPrinterStatus(const std::string& printerKey, const std::string& text) override;
    void MarkTaskFinished(int taskId) override;
    void RecordJob(const CPrintTask& task, int jobId) override;
    int PublishPrintResult(const std::string& printerKey, const CPrintTask& task) override;
    std::string RecordDayFolder(int64_t createTime) override;

private:
    // An order that no worker will carry out: shown failed, kept and reported.
    void failUnrunnable(const std::string& printerKey, CPrintTask& task);

    MainView& m_view;
    SharedPrinters& m_printers;
    OrderJournal& m_journal;
    ReportOutbox& m_outbox;
    const std::string m_appFolder;
    const int m_keepRecordDays;
    const Clock& m_clock;
    DayTasks m_tasks;
};
