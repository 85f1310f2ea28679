// The reports that must reach the service: print results, and the printer requests. Each goes out
// with QoS 1 while a session is up and stays here until the broker acknowledges it; a session that
// comes up sends again what is still here, in the order it was made. Print results are in the
// journal before they come here (with the result they tell), so that a restart sends them too.
// Printer requests live in memory only: the printer they offer is stored only once the service
// accepts it, so a request sent by the next process would make the service keep a printer that no
// agent lists.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "controller/OrderJournal.h"

class CloudSession;

class ReportOutbox {
public:
    explicit ReportOutbox(OrderJournal& journal) : m_journal(journal) {}
    ReportOutbox(const ReportOutbox&) = delete;
    ReportOutbox& operator=(const ReportOutbox&) = delete;

    // Set once before use.
    void SetSession(CloudSession* session) { m_session = session; }
    // The reports a previous process left undelivered; they go with the next Flush.
    void Restore(std::vector<JournalReport> reports);

    // Keeps the report in memory and sends it now if a session is up. Returns its number.
    uint64_t Post(const std::string& name, const std::string* argument,
                  const PropertyMap& properties);
    // The same for a report the journal holds already, under its number there; its
    // acknowledgement is journalled.
    void PostJournalled(JournalReport report);
    // A session is ready (subscribed): sends every report still here.
    void Flush();
    // The session is gone: reports wait for the next Flush.
    void SetOffline();
    // The broker acknowledged the report with that number.
    void Acknowledged(uint64_t seq);

    std::vector<JournalReport> Pending() const;

private:
    struct Entry {
        JournalReport report;
        bool durable = false;
        uint64_t sentInSession = 0;  // the session generation that last sent it, 0 for none
    };
    // Sends the entries with these numbers that the current session has not sent yet.
    void send(const std::vector<uint64_t>& seqs);

    OrderJournal& m_journal;
    CloudSession* m_session = nullptr;
    mutable std::mutex m_mutex;
    std::map<uint64_t, Entry> m_entries;
    bool m_online = false;
    uint64_t m_generation = 0;
};
