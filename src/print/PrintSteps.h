// The real steps of a print task: the download over HTTP(S), the PDF converted for a CUPS queue's
// printer by a renderer in a child process and sent as a job, and the wait for that job's outcome.
#pragma once

#include <memory>
#include <string>

#include "print/DocumentSpool.h"
#include "print/DownloadLimits.h"
#include "print/RenderChild.h"
#include "print/TaskSteps.h"
#include "util/Clock.h"

class CupsSpooler;
class PrinterDeviceCache;

class PrintSteps : public TaskSteps {
public:
    // extraCaFile: certificate authorities trusted for downloads besides the system's (may be
    // empty). cupsServer: the scheduler to print on; empty means libcups' own choice.
    // renderExecutable: the orvo-render program that converts each document. downloadLimits:
    // the most each document's download may take. spool: where and when a long document is
    // rendered whole before its job is made (by default never).
    PrintSteps(std::string extraCaFile, std::string cupsServer = {},
               const Clock& clock = Clock::System(),
               std::string renderExecutable = RenderChild::DefaultExecutable(),
               RenderLimits renderLimits = {}, DownloadLimits downloadLimits = {},
               SpoolRule spool = {});

    int Download(const std::string& url, const std::string& folder,
                 const std::string& requestedName, std::string& filePath,
                 const StopSignal& stop) override;
    PrintOutcome PrintPdf(const CPrintTask& task, const std::string& printer,
                          PrintProgress& progress) override;
    Resume ResumeJob(const CPrintTask& task, const std::string& printer, int jobId) override;
    PrintResult WaitJobResult(const CPrintTask& task, const std::string& printer, int jobId,
                              PrintProgress& progress) override;

private:
    // line, and what the scheduler said of the last request it refused, if anything.
    static std::string withSpoolerReason(const std::string& line, const CupsSpooler& spooler);
    // One line of the PRINT log: the step, the queue, the task's detail (for the format, what the
    // job is sent as) and the spooler's reason.
    void logFailure(const CPrintTask& task, const char* action, const std::string& printer,
                    const std::string& detail, const std::string& reason) const;

    const std::string m_extraCaFile;
    const DownloadLimits m_downloadLimits;
    const std::string m_cupsServer;
    const Clock& m_clock;
    // What each queue's printer takes, learnt once for all the workers and forgotten when a print
    // on it fails for a reason the printer may have caused.
    const std::shared_ptr<PrinterDeviceCache> m_devices;
    const RenderChild m_renderer;
    const SpoolRule m_spool;
};
