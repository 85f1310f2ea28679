// The spooler on CUPS. One instance holds one connection to the scheduler and serves one thread at
// a time: every worker owns its own. The scheduler is the one given here or, by default, the one
// libcups selects from CUPS_SERVER or client.conf.
#pragma once

#include <cups/http.h>

#include <memory>
#include <string>

#include "spooler/Spooler.h"
#include "util/CHandle.h"

class PrinterDeviceCache;

class CupsSpooler : public Spooler {
public:
    // server: a host name, "host:port" or a domain socket path; empty means libcups' choice.
    // devices: where what was learnt of each queue's printer is kept between spoolers (none:
    // every printerDevice() asks again).
    explicit CupsSpooler(std::string server = {},
                         std::shared_ptr<PrinterDeviceCache> devices = nullptr);
    ~CupsSpooler() override;
    CupsSpooler(const CupsSpooler&) = delete;
    CupsSpooler& operator=(const CupsSpooler&) = delete;

    int printerNames(std::vector<std::string>& names, std::string& why) override;
    int printerDevice(const std::string& printer, PrinterDevice& device) override;
    int createJob(const std::string& printer, const std::string& name, const std::string& media,
                  int& jobId) override;
    int startDocument(const std::string& printer, int jobId, const std::string& name,
                      const std::string& format) override;
    int writeDocument(const void* data, size_t size) override;
    int finishDocument(const std::string& printer) override;
    int cancelJob(const std::string& printer, int jobId) override;
    int jobs(const std::string& printer, std::vector<SpoolerJob>& jobs) override;
    int printerState(const std::string& printer, SpoolerQueue& queue) override;
    // Asks for the printer's state and then for the one job (Get-Job-Attributes); a failed look
    // drops the connection, so the next one connects again.
    JobLookup findJob(const std::string& printer, int jobId, SpoolerJob& job,
                      SpoolerQueue& queue) override;

    // What the scheduler or libcups said about the last failed call, for diagnostics.
    const std::string& lastError() const { return m_lastError; }

private:
    using HttpPtr = CHandle<http_t, httpClose>;

    // The connection, made on first use and made again after a document was abandoned halfway
    // (its request would otherwise still be open on the wire).
    http_t* connection();
    // A new connection to the scheduler; null, with the error recorded, when none could be made.
    HttpPtr connect();
    std::string printerUri(const std::string& printer) const;
    // The scheduler as the user names it: "host:port", or a domain socket's path.
    std::string serverName() const;
    // What the queue's PPD says of the printer behind it; nothing for a queue without one. false
    // when the PPD could not be read (what is known then may change).
    bool readPpd(const std::string& printer, PrinterDevice& device);
    // Records what failed (action, naming its object: "create a job on queue \"x\"") with the
    // scheduler and libcups' last error on this thread; returns 0 for the caller to pass on.
    int fail(const std::string& action);
    // "queue \"name\"", the object of most actions.
    static std::string queueName(const std::string& printer);

    std::string m_host;
    int m_port = 0;
    std::shared_ptr<PrinterDeviceCache> m_devices;
    HttpPtr m_http;
    bool m_inDocument = false;
    std::string m_lastError;
};
