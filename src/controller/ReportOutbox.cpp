/*
 * Holds undelivered reports in a map keyed by number, so a resend goes in ascending order. Post,
 * PostJournalled and Flush hand numbers to send. send publishes only while online with a session,
 * and skips entries already sent in the current generation. Flush starts a new generation, so each
 * held entry goes once more per session. Acknowledged removes the entry and journals the
 * acknowledgement only when the entry is durable.
 */
#include "controller/ReportOutbox.h"

#include "session/CloudSession.h"

void ReportOutbox::Restore(std::vector<JournalReport> reports)
{
    std::lock_guard lock(m_mutex);
    for (JournalReport& report : reports) {
        const uint64_t seq = report.seq;
        // Restored reports come from the journal, so they are durable and their acknowledgement is
        // journalled.
        m_entries[seq] = {std::move(report), true, 0};
    }
}

uint64_t ReportOutbox::Post(const std::string& name, const std::string* argument,
                            const PropertyMap& properties)
{
    // Numbered from the journal's sequence, although the report itself stays in memory only
    // (durable false).
    const uint64_t seq = m_journal.NextSeq();
    JournalReport report{seq, name, argument ? std::optional(*argument) : std::nullopt, properties};
    {
        std::lock_guard lock(m_mutex);
        m_entries[seq] = {std::move(report), false, 0};
    }
    send({seq});
    return seq;
}

void ReportOutbox::PostJournalled(JournalReport report)
{
    const uint64_t seq = report.seq;
    {
        std::lock_guard lock(m_mutex);
        m_entries[seq] = {std::move(report), true, 0};
    }
    send({seq});
}

void ReportOutbox::Flush()
{
    std::vector<uint64_t> seqs;
    {
        std::lock_guard lock(m_mutex);
        m_online = true;
        // A new generation makes each held entry eligible again, since no entry's sentInSession
        // equals it yet.
        ++m_generation;
        for (const auto& [seq, entry] : m_entries)
            seqs.push_back(seq);
    }
    send(seqs);
}

void ReportOutbox::SetOffline()
{
    std::lock_guard lock(m_mutex);
    m_online = false;
}

void ReportOutbox::Acknowledged(uint64_t seq)
{
    bool durable = false;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_entries.find(seq);
        if (it == m_entries.end())
            return;  // acknowledged twice: sent again before the first acknowledgement came
        durable = it->second.durable;
        m_entries.erase(it);
    }
    // Only journalled reports record their acknowledgement; memory-only ones simply disappear.
    if (durable)
        m_journal.AppendAcknowledged(seq);
}

std::vector<JournalReport> ReportOutbox::Pending() const
{
    std::lock_guard lock(m_mutex);
    std::vector<JournalReport> reports;
    for (const auto& [seq, entry] : m_entries)
        reports.push_back(entry.report);
    return reports;
}

void ReportOutbox::send(const std::vector<uint64_t>& seqs)
{
    for (const uint64_t seq : seqs) {
        JournalReport report;
        {
            std::lock_guard lock(m_mutex);
            const auto it = m_entries.find(seq);
            // Offline, without a session, already acknowledged or already sent in this generation:
            // skipped.
            if (!m_online || !m_session || it == m_entries.end() ||
                it->second.sentInSession == m_generation)
                continue;
            it->second.sentInSession = m_generation;
            report = it->second.report;
        }
        // The session is called without the lock: its acknowledgement may come back at once.
        const std::string* argument = report.argument ? &*report.argument : nullptr;
        if (!m_session->MqttPublish(report.name, argument, {}, report.properties, seq)) {
            // Refused: the session is going; the next one sends it.
            std::lock_guard lock(m_mutex);
            const auto it = m_entries.find(seq);
            // Cleared, so a later send of this number in the same generation tries it again.
            if (it != m_entries.end())
                it->second.sentInSession = 0;
        }
    }
}
