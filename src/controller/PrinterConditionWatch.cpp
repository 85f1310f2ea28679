/*
 * Polls the spooler on a thread of its own for the conditions of each shared printer's local
 * queue, and keeps the text per queue under a mutex for Conditions to read. Start launches run,
 * which makes a round and then waits on the clock until the period ends or Stop is signalled. Stop
 * signals the thread and joins it; the destructor calls Stop. After each round, the view is told
 * about every printer whose queue's text changed.
 */
#include "controller/PrinterConditionWatch.h"

#include <algorithm>

#include "controller/MainView.h"
#include "controller/PrinterSharing.h"
#include "spooler/PrinterCondition.h"
#include "spooler/Spooler.h"

PrinterConditionWatch::PrinterConditionWatch(Spooler& spooler, const PrinterSharing& sharing,
                                             MainView& view, const Clock& clock, int periodMs)
    : m_spooler(spooler), m_sharing(sharing), m_view(view), m_clock(clock), m_periodMs(periodMs)
{
}

PrinterConditionWatch::~PrinterConditionWatch()
{
    Stop();
}

void PrinterConditionWatch::Start()
{
    // Once Stop has been called, Start never starts the thread again; a second Start while the
    // thread is running does nothing.
    if (!m_thread.joinable() && !m_stop.Stopped())
        m_thread = std::thread(&PrinterConditionWatch::run, this);
}

void PrinterConditionWatch::Stop()
{
    m_stop.Stop();
    if (m_thread.joinable())
        m_thread.join();
}

std::string PrinterConditionWatch::Conditions(const std::string& queue) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_conditions.find(queue);
    return it == m_conditions.end() ? std::string() : it->second;
}

void PrinterConditionWatch::run()
{
    do
        ReadRound();
    while (m_clock.SleepOrStop(m_periodMs, m_stop) == 1);
}

void PrinterConditionWatch::ReadRound()
{
    const std::vector<PrinterConfig> printers = m_sharing.List();
    std::map<std::string, std::string> read;
    for (const PrinterConfig& printer : printers) {
        // A Stop during the round leaves the cache as the last complete round left it.
        if (m_stop.Stopped())
            return;
        // A queue shared by several printers in the list is asked only once per round.
        if (!read.count(printer.localName))
            read[printer.localName] = ReadPrinterConditions(m_spooler, printer.localName);
    }
    std::vector<std::string> changed;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [queue, text] : read) {
            const auto it = m_conditions.find(queue);
            // A queue read for the first time counts as changed only when it reports something.
            // Queues no longer in the list drop out of the cache without a notice.
            if (it == m_conditions.end() ? !text.empty() : it->second != text)
                changed.push_back(queue);
        }
        m_conditions = std::move(read);
    }
    // The view is told outside the lock, once for each printer whose queue changed.
    for (const PrinterConfig& printer : printers) {
        if (std::find(changed.begin(), changed.end(), printer.localName) != changed.end())
            m_view.NotifyPrinterDialog(printer.id);
    }
}
