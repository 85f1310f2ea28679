#include "printers/CupsSpooler.h"

#include <cups/cups.h>

void CupsSpooler::HttpDeleter::operator()(http_t* http) const { httpClose(http); }

CupsSpooler::CupsSpooler() = default;
CupsSpooler::~CupsSpooler() = default;

http_t* CupsSpooler::connection()
{
    if (!m_http)
        m_http.reset(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                  30000, nullptr));
    return m_http.get();
}

std::vector<std::string> CupsSpooler::printerNames() { return {}; }
int CupsSpooler::openPrinter(const std::string&) { return 0; }
int CupsSpooler::printerDevice(const std::string&, PrinterDevice&) { return 0; }
int CupsSpooler::createJob(const std::string&, const std::string&, const std::string&, int&) { return 0; }
int CupsSpooler::startDocument(const std::string&, int, const std::string&, const std::string&) { return 0; }
int CupsSpooler::writeDocument(const void*, size_t) { return 0; }
int CupsSpooler::finishDocument(const std::string&) { return 0; }
int CupsSpooler::cancelJob(const std::string&, int) { return 0; }
int CupsSpooler::jobs(const std::string&, std::vector<SpoolerJob>&, PrinterCondition&) { return 0; }
