// An in-memory settings store for tests of the controller and the session.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "controller/SettingsStore.h"

class MemorySettingsStore : public SettingsStore {
public:
    int LoadIdentity(ProxyIdentity& identity) override
    {
        std::lock_guard lock(mutex);
        identity = stored;
        // Returns 1 only when both parts are non-empty and the stored digest matches one
        // recomputed from them; identity is filled even when the result is 0.
        return !stored.proxyId.empty() && !stored.clientKey.empty() &&
               stored.verification == VerificationDigest(stored.proxyId, stored.clientKey);
    }
    int SaveIdentity(const std::string& proxyId, const std::string& clientKey) override
    {
        std::lock_guard lock(mutex);
        // Counts every save, so a test can check how many times the identity was written.
        ++identitySaves;
        stored = {proxyId, clientKey, VerificationDigest(proxyId, clientKey)};
        return 1;
    }
    int DeleteIdentity() override
    {
        std::lock_guard lock(mutex);
        // A second delete in a row returns 0, since the first leaves proxyId empty.
        const bool had = !stored.proxyId.empty();
        stored = {};
        return had;
    }
    int SavePrinter(const PrinterConfig& printer) override
    {
        std::lock_guard lock(mutex);
        // With failPrinterSaves set, every save returns 0 and stores nothing.
        if (failPrinterSaves)
            return 0;
        // A printer with an existing key replaces the earlier one.
        printers[printer.key] = printer;
        return 1;
    }
    int DeletePrinter(const PrinterConfig& printer) override
    {
        std::lock_guard lock(mutex);
        // Returns 0 when no printer has that key.
        return printers.erase(printer.key) == 1;
    }
    int DeleteAllPrinters() override
    {
        std::lock_guard lock(mutex);
        printers.clear();
        return 1;
    }
    std::vector<PrinterConfig> LoadPrinters() override
    {
        std::lock_guard lock(mutex);
        std::vector<PrinterConfig> result;
        // Results come in key order, and only these five fields are copied into each loaded
        // printer.
        for (const auto& [key, printer] : printers) {
            PrinterConfig loaded;
            loaded.key = key;
            loaded.localName = printer.localName;
            loaded.remoteName = printer.remoteName;
            loaded.printerType = printer.printerType;
            loaded.paperType = printer.paperType;
            result.push_back(loaded);
        }
        return result;
    }
    ServiceSettings LoadServiceSettings() override
    {
        std::lock_guard lock(mutex);
        return service;
    }

    // The fields are public so tests can set or inspect them directly.
    std::mutex mutex;
    ProxyIdentity stored;
    std::map<std::string, PrinterConfig> printers;
    ServiceSettings service;
    int identitySaves = 0;
    bool failPrinterSaves = false;
};
