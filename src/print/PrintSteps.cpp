#include "print/PrintSteps.h"

#include "print/HttpGet.h"
#include "print/JobWait.h"
#include "print/PdfPrinter.h"
#include "printers/CupsSpooler.h"
#include "printers/PrinterDeviceCache.h"

PrintSteps::PrintSteps(std::string extraCaFile, std::string cupsServer, const Clock& clock)
    : m_extraCaFile(std::move(extraCaFile)),
      m_cupsServer(std::move(cupsServer)),
      m_clock(clock),
      m_devices(std::make_shared<PrinterDeviceCache>())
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
int PrintSteps::PrintPdf(CTaskThread& worker)
{
    CupsSpooler spooler(m_cupsServer, m_devices);
    return ::PrintPdf(worker, spooler);
}

int PrintSteps::WaitJobResult(CTaskThread& worker)
{
    CupsSpooler spooler(m_cupsServer);
    return ::WaitJobResult(worker, spooler, m_clock);
}
