#include "print/PrintSteps.h"

#include "print/CPrintTask.h"
#include "print/HttpGet.h"
#include "print/JobWait.h"
#include "print/PdfPrinter.h"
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
    return ::PrintPdf(task.filePath, printer, task.DocName(), spooler, progress);
}

PrintResult PrintSteps::WaitJobResult(const CPrintTask& task, const std::string& printer, int jobId,
                                      PrintProgress& progress)
{
    CupsSpooler spooler(m_cupsServer);
    return ::WaitJobResult(printer, jobId, task.DocName(), spooler, m_clock, progress);
}
