// The spooler on CUPS. One instance holds one connection to the scheduler and is used by one
// thread only: every worker makes its own. The server is the one libcups selects (CUPS_SERVER,
// client.conf or cupsSetServer before the first call).
#pragma once

#include <memory>

#include "printers/Spooler.h"

typedef struct _http_s http_t;

class CupsSpooler : public Spooler {
public:
    CupsSpooler();
    ~CupsSpooler() override;
    CupsSpooler(const CupsSpooler&) = delete;
    CupsSpooler& operator=(const CupsSpooler&) = delete;

    std::vector<std::string> printerNames() override;
    int openPrinter(const std::string& printer) override;
    int printerDevice(const std::string& printer, PrinterDevice& device) override;
    int createJob(const std::string& printer, const std::string& name, const std::string& media,
                  int& jobId) override;
    int startDocument(const std::string& printer, int jobId, const std::string& name,
                      const std::string& format) override;
    int writeDocument(const void* data, size_t size) override;
    int finishDocument(const std::string& printer) override;
    int cancelJob(const std::string& printer, int jobId) override;
    int jobs(const std::string& printer, std::vector<SpoolerJob>& jobs,
             PrinterCondition& condition) override;

private:
    struct HttpDeleter {
        void operator()(http_t* http) const;
    };
    // The connection, made on first use and remade after the scheduler dropped it.
    http_t* connection();

    std::unique_ptr<http_t, HttpDeleter> m_http;
};
