#include "print/PrintSteps.h"

#include "print/CPrintTask.h"
#include "print/HttpGet.h"
#include "print/JobWait.h"
#include "print/PdfPrinter.h"
#include "print/Records.h"
#include "printers/CupsSpooler.h"

PrintSteps::PrintSteps(std::string extraCaFile, std::string cupsServer, const Clock& clock)
    : m_extraCaFile(std::move(extraCaFile)), m_cupsServer(std::move(cupsServer)), m_clock(clock)
{
}

int PrintSteps::Download(const std::string& url, const std::string& folder,
                         const std::string& requestedName, std::string& filePath)
{
    CHttpGet http(m_clock);
    http.SetFolder(folder);
    http.SetExtraCaFile(m_extraCaFile);
    return http.GetToFile(url, requestedName, filePath);
}

// Each step runs on the printer's worker thread with a scheduler connection of its own.
PrintResult PrintSteps::PrintPdf(const CPrintTask& task, const std::string& printer,
                                 PrintProgress& progress)
{
    CupsSpooler spooler(m_cupsServer);
    PrintResult result = ::PrintPdf(task.filePath, printer, task.DocName(), spooler, progress);
    if (!result.success)
        logFailure(task, "print", printer, result.detail, spooler.lastError());
    return result;
}

PrintResult PrintSteps::WaitJobResult(const CPrintTask& task, const std::string& printer, int jobId,
                                      PrintProgress& progress)
{
    CupsSpooler spooler(m_cupsServer);
    PrintResult result =
        ::WaitJobResult(printer, jobId, task.DocName(), spooler, m_clock, progress);
    if (!result.detail.empty())
        logFailure(task, "wait", printer, result.detail, spooler.lastError());
    return result;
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
