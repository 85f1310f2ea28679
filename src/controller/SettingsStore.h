// The persistent settings of the agent: identity, shared printers and the service's addresses.
#pragma once

#include <string>
#include <vector>

#include "controller/ProxyIdentity.h"
#include "print/DownloadLimits.h"
#include "print/PrinterConfig.h"

// Where the cloud service is and the keys shared with it (group "Service" of the store).
struct ServiceSettings {
    std::string brokerHost = "broker.velkarin.com";
    int brokerPort = 30803;
    // The session to the broker runs through TLS ("Broker TLS"); off, it is plain TCP.
    bool brokerTls = false;
    std::string checkHost = "check.velkarin.com";
    int checkPort = 30806;
    std::string registrationKey = "rK4v9PzQ2mLx7Tw1";
    std::string deletionKey = "dE8nW3qY6tBc0Hs5";
    // A PEM file of certificate authorities trusted besides the system's, for document downloads
    // and for the broker's certificate.
    std::string extraCaFile;
    // The most one document download may take ("Max Document Bytes", "Max Download Seconds").
    DownloadLimits downloads;
    // The MQTT keep-alive, in seconds ("Keep Alive"); a broker silent for one and a half times
    // this long is taken for gone.
    int keepAliveSeconds = 60;
    // How often the connection watchdog runs, in seconds ("Watchdog Interval").
    int watchdogSeconds = 60;
    // How long the broker keeps the agent's session while it is away, in seconds ("Session
    // Expiry"): orders sent meanwhile wait there.
    int sessionExpirySeconds = 86400;
    // How many days of record folders the daily purge keeps, today included ("Keep Record Days");
    // 0 keeps them all.
    int keepRecordDays = 0;
};

class SettingsStore {
public:
    virtual ~SettingsStore() = default;

    // Reads the identity; 1 only when both values are present and the Verification matches.
    // identity is filled in every case.
    virtual int LoadIdentity(ProxyIdentity& identity) = 0;
    virtual int SaveIdentity(const std::string& proxyId, const std::string& clientKey) = 0;
    virtual int DeleteIdentity() = 0;

    virtual int SavePrinter(const PrinterConfig& printer) = 0;
    // Only printer.key is used; 0 when it is not stored.
    virtual int DeletePrinter(const PrinterConfig& printer) = 0;
    virtual int DeleteAllPrinters() = 0;
    // Every complete printer entry, in the store's order; incomplete ones are skipped.
    virtual std::vector<PrinterConfig> LoadPrinters() = 0;

    virtual ServiceSettings LoadServiceSettings() = 0;
};
