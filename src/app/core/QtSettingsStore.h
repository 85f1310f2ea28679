// The settings store on QSettings: an INI file per user under the company "Tamsorel", with the
// groups "Machine Key", "Printers/<key>" and "Service".
#pragma once

#include <QString>
#include <memory>

#include "controller/SettingsStore.h"

class QSettings;

class QtSettingsStore : public SettingsStore {
public:
    // application names the settings file; the executable's name in the agent.
    explicit QtSettingsStore(QString application);

    int LoadIdentity(ProxyIdentity& identity) override;
    int SaveIdentity(const std::string& proxyId, const std::string& clientKey) override;
    int DeleteIdentity() override;
    int SavePrinter(const PrinterConfig& printer) override;
    int DeletePrinter(const PrinterConfig& printer) override;
    int DeleteAllPrinters() override;
    std::vector<PrinterConfig> LoadPrinters() override;
    ServiceSettings LoadServiceSettings() override;

private:
    std::unique_ptr<QSettings> open() const;

    QString m_application;
};
