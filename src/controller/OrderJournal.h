// The journal of orders and reports: every order the agent acknowledged to the broker, how far it
// got, its result, and the reports the broker has not yet acknowledged. A crash, a kill or a power
// cut between any two steps of an order leaves enough here for the next start to finish what was
// begun without printing anything twice, and to send every result that was not delivered.
//
// One file per local day, "journal_<YYYY-MM-DD>.log" in the record folder beside the month
// folders, readable by the user only. Each line is one event, its fields separated by tabs and
// escaped (backslash, tab, CR and LF as \\, \t, \r, \n):
//
//   O  order-id  printer-key  day-seq  create-time  title  content-type  url  printer-name
//   J  order-id  job-id                 the spooler job of the order exists
//   R  order-id  stage  detail  seq  report  argument|-  name  value ...
//                                       the order's result, with the report that tells it: the
//                                       order is finished and report seq is to deliver
//   P  seq  report  argument|-  name  value  name  value ...     a report to deliver
//   A  seq                              the broker acknowledged report seq
//
// A result and its report are one line, so that a crash leaves both or neither: never a finished
// order whose result nobody is told. (R lines of four fields, without a report, and P lines are
// read as older journals wrote them.)
// The stages in between are not kept: a restart takes an order up again from its job, or from the
// start. Lines that decide what a restart does (O, J, R, P) are synced to the disk before the call
// returns; a torn last line, as a crash leaves it, is ignored. Journals older than kKeepDays are
// deleted at load.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "print/CPrintTask.h"
#include "session/Topics.h"

class Clock;

// A report as it goes to the broker.
struct JournalReport {
    uint64_t seq = 0;
    std::string name;
    std::optional<std::string> argument;
    PropertyMap properties;
};

// An order as the journal knows it.
struct JournalOrder {
    std::string printerKey;
    // orderId, daySeq, createTime, title, contentType, content, printerName, jobId once a job
    // exists; finished, with its final stage and detail, once its result is written. It takes
    // an id when it becomes a row again.
    CPrintTask task{CPrintTask::Unnumbered{}};
};

class OrderJournal {
public:
    static constexpr int kKeepDays = 31;

    // folder: the record folder. Nothing is read or written before Load.
    OrderJournal(std::string folder, const Clock& clock);
    OrderJournal(const OrderJournal&) = delete;
    OrderJournal& operator=(const OrderJournal&) = delete;

    struct Contents {
        // Every order of the journals kept, oldest first; finished ones included.
        std::vector<JournalOrder> orders;
        // Reports not acknowledged, in the order they were made.
        std::vector<JournalReport> reports;
    };
    // Reads the journals kept (deleting older ones) and remembers their order ids and report
    // numbers. Once, before anything is appended.
    Contents Load();

    // true when an order with this id was journalled (loaded or appended).
    bool Knows(const std::string& orderId) const;

    // Appends the order (task's fields and the printer key) and syncs it. false when it could not
    // be written: the order then lives in memory only.
    bool AppendOrder(const std::string& printerKey, const CPrintTask& task);
    bool AppendJob(const CPrintTask& task, int jobId);
    // Appends the task's result together with the report that tells it, numbered with the next
    // report number, and syncs the line; returns the number. A result that could not be written
    // keeps its number and lives in memory only.
    uint64_t AppendResult(const CPrintTask& task, const std::string& report,
                          const std::string* argument, const PropertyMap& properties);
    // The next report number, for a report that is not to outlive the process.
    uint64_t NextSeq();
    void AppendAcknowledged(uint64_t seq);

    // The file of today, for tests and the README.
    std::string TodayPath() const;

    // The escaping of one field, exposed for tests.
    static std::string Escape(const std::string& field);
    static bool Unescape(const std::string& field, std::string& out);

private:
    bool append(const std::vector<std::string>& fields, bool sync);

    const std::string m_folder;
    const Clock& m_clock;
    mutable std::mutex m_mutex;
    std::set<std::string> m_orderIds;
    uint64_t m_lastSeq = 0;
};
