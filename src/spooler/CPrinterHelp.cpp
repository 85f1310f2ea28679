/*
 * Adapts the Spooler interface to what the printing side reads. Each SpoolerJob is copied field by
 * field into a JobEntry that also carries its status bits. The job-list and single-job calls pass
 * the spooler's own result through. GetPrinterDevice clamps a queue's resolution and margins
 * before handing them out.
 */
#include "spooler/CPrinterHelp.h"

#include <algorithm>

namespace {

JobEntry entryOf(const SpoolerJob& job)
{
    JobEntry entry = MakeJobEntry(job.name, JobStatusBits(job));
    entry.jobId = job.id;
    entry.active = job.active();
    entry.connecting = job.connecting;
    entry.spoolerState = job.state;
    entry.heldForAuthentication = job.heldForAuthentication;
    // An aborted job counts as aborted-unstarted only when the spooler also reports it never
    // started; otherwise this stays false.
    entry.abortedUnstarted = job.state == SpoolerJob::State::Aborted && job.neverStarted;
    entry.stateReasons = job.stateReasons;
    return entry;
}

}  // namespace

int EnumPrinterNames(Spooler& spooler, std::vector<std::string>& names, std::string& why)
{
    return spooler.printerNames(names, why);
}

std::string NoPrintSystemText(const std::string& why)
{
    return "打印系统没有响应：" + why;
}

std::string NoSuchQueueText(const std::string& queue)
{
    return "打印机队列不存在：" + queue;
}

int GetPrinterDevice(Spooler& spooler, const std::string& printerName, PrinterDevice& device)
{
    PrinterDevice queue;
    // Read into a local so that device stays untouched on any failure; an empty name fails without
    // asking the spooler.
    if (printerName.empty() || !spooler.printerDevice(printerName, queue))
        return 0;
    // A non-positive value on either axis replaces both, keeping them square: 600x0 becomes
    // kFallbackPrintDpi on both axes, and both are then capped at kMaxPrintDpi.
    if (queue.xDpi <= 0 || queue.yDpi <= 0)
        queue.xDpi = queue.yDpi = kFallbackPrintDpi;
    queue.xDpi = std::min(queue.xDpi, kMaxPrintDpi);
    queue.yDpi = std::min(queue.yDpi, kMaxPrintDpi);
    // Negative margins are raised to 0; positive ones pass unchanged.
    queue.leftMargin = std::max(queue.leftMargin, 0);
    queue.topMargin = std::max(queue.topMargin, 0);
    queue.rightMargin = std::max(queue.rightMargin, 0);
    queue.bottomMargin = std::max(queue.bottomMargin, 0);
    device = std::move(queue);
    return 1;
}

int CPrinterHelp::GetJobList(const std::string& printerName, std::vector<JobEntry>& jobs)
{
    // Reading the jobs is the open: a printer that is not there, or whose jobs may not be read,
    // fails it, so one poll costs no extra round trip.
    std::vector<SpoolerJob> spooled;
    if (!m_spooler.jobs(printerName, spooled))
        return 0;
    for (const SpoolerJob& job : spooled)
        jobs.push_back(entryOf(job));
    return 1;
}

JobLookup CPrinterHelp::GetJob(const std::string& printerName, int jobId, JobEntry& job,
                               SpoolerQueue& queue)
{
    SpoolerJob spooled;
    const JobLookup found = m_spooler.findJob(printerName, jobId, spooled, queue);
    // job is written only for Found; any other result leaves it as it was, and queue is left as
    // findJob filled it.
    if (found == JobLookup::Found)
        job = entryOf(spooled);
    return found;
}
