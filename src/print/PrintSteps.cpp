#include "print/PrintSteps.h"

#include "print/CPrintTask.h"
#include "print/HttpGet.h"
#include "print/JobWait.h"
#include "print/PdfPrinter.h"
#include "print/Records.h"
#include "spooler/CupsSpooler.h"
#include "spooler/PrinterDeviceCache.h"

PrintSteps::PrintSteps(std::string extraCaFile, std::string cupsServer, const Clock& clock,
                       std::string renderExecutable, RenderLimits renderLimits,
                       DownloadLimits downloadLimits, SpoolRule spool)
    : m_extraCaFile(std::move(extraCaFile)),
      m_downloadLimits(downloadLimits),
      m_cupsServer(std::move(cupsServer)),
      m_clock(clock),
      m_devices(std::make_shared<PrinterDeviceCache>()),
      m_renderer(std::move(renderExecutable), renderLimits, clock),
      m_spool(std::move(spool))
{
}

int PrintSteps::Download(const std::string& url, const std::string& folder,
                         const std::string& requestedName, std::string& filePath,
                         const StopSignal& stop)
{
    CHttpGet http(m_clock);
    http.SetFolder(folder);
    http.SetStopSignal(&stop);
    http.SetExtraCaFile(m_extraCaFile);
    http.SetLimits(m_downloadLimits);
    return http.GetToFile(url, requestedName, filePath);
}

// Each step runs on the printer's worker thread with a scheduler connection of its own. The
// document is converted by a child process: a document that crashes the renderer or runs past its
// limits fails its own task only. What the printer takes is read once for all the workers, and
// read again after a failure the printer may have caused: it may have been replaced, or its queue
// set up anew.
PrintOutcome PrintSteps::PrintPdf(const CPrintTask& task, const std::string& printer,
                                  PrintProgress& progress)
{
    CupsSpooler spooler(m_cupsServer, m_devices);
    const PrintOutcome outcome =
        ::PrintPdf(task.filePath, printer, task.DocName(), spooler, m_renderer, progress, m_spool);
    // The order prints, but not as we render it: the log says why.
    if (!outcome.fallbackReason.empty())
        logFailure(task, "format", printer, outcome.format, outcome.fallbackReason);
    if (!outcome.success) {
        if (outcome.printerInQuestion)
            m_devices->forget(printer);
        logFailure(task, "print", printer, outcome.detail, withSpoolerReason(outcome.log, spooler));
    }
    return outcome;
}

TaskSteps::Resume PrintSteps::ResumeJob(const CPrintTask& /*task*/, const std::string& printer,
                                        int jobId)
{
    CupsSpooler spooler(m_cupsServer);
    SpoolerJob job;
    SpoolerQueue queue;
    // A spooler that cannot be asked, or no longer knows the job (its history may be off): the
    // wait decides, as for any job.
    if (spooler.findJob(printer, jobId, job, queue) != JobLookup::Found)
        return Resume::Watch;
    using State = SpoolerJob::State;
    if (job.state == State::Completed || job.state == State::Processing)
        return Resume::Watch;
    // The agent died while it fed the job, so a job that is not printing may lack part of its
    // document; one that ended unprinted never printed. Either way the order prints anew.
    if (job.active())
        spooler.cancelJob(printer, jobId);
    return Resume::PrintAgain;
}

PrintResult PrintSteps::WaitJobResult(const CPrintTask& task, const std::string& printer, int jobId,
                                      PrintProgress& progress)
{
    CupsSpooler spooler(m_cupsServer);
    PrintResult result =
        ::WaitJobResult(printer, jobId, task.DocName(), spooler, m_clock, progress);
    if (!result.detail.empty()) {
        // The job failed at the printer, or could not be followed: what was learnt of the printer
        // may no longer hold.
        m_devices->forget(printer);
        logFailure(task, "wait", printer, result.detail,
                   result.log.empty() ? spooler.lastError() : result.log);
    }
    return result;
}

std::string PrintSteps::withSpoolerReason(const std::string& line, const CupsSpooler& spooler)
{
    return spooler.lastError().empty() ? line
                                       : line + "; the scheduler said: " + spooler.lastError();
}

void PrintSteps::logFailure(const CPrintTask& task, const char* action, const std::string& printer,
                            const std::string& detail, const std::string& reason) const
{
    // Beside the document and the WEB log of its download.
    const size_t slash = task.filePath.rfind('/');
    if (slash == std::string::npos)
        return;
    AppendLogLine(task.filePath.substr(0, slash), "PRINT",
                  std::string(action) + "|" + printer + "|" + detail + "|" + reason, m_clock);
}
