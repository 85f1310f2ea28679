/*
 * Keeps the identity, the printers and the service settings in a per-user INI file through
 * QSettings. Each operation opens the file afresh through open(), which also makes the folder and
 * the file readable by their owner only. Every write ends in synced(), so a save or delete returns
 * 1 only when the file was written and its permissions set, and returns 0 when that failed or
 * there was nothing to do. Loads skip or default whatever is missing or malformed.
 */
#include "app/core/QtSettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <limits>
#include <memory>
#include <type_traits>

namespace {

const QString kOrganization = QStringLiteral("Tamsorel");
const QString kMachineKey = QStringLiteral("Machine Key");
const QString kPrinters = QStringLiteral("Printers");
const QString kService = QStringLiteral("Service");
// Printer keys of this length or more are not ours and are skipped at load.
constexpr int kMaxPrinterKeyLength = 63;

// The explicit size keeps embedded NUL bytes and needs no terminator.
QString fromStd(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string toStd(const QString& text)
{
    return text.toUtf8().toStdString();
}

// Writes reach the file at sync(), which replaces it atomically; the status tells whether it did.
// The file holds the Client Key: it is the user's alone, as is its folder, so that the moment
// between the replacement and the chmod shows nothing to other users either.
bool synced(QSettings& settings)
{
    settings.sync();
    if (settings.status() != QSettings::NoError)
        return false;
    return QFile::setPermissions(settings.fileName(),
                                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

}  // namespace

QtSettingsStore::QtSettingsStore(QString application) : m_application(std::move(application)) {}

// Every operation opens the settings afresh: the store is used from several threads.
std::unique_ptr<QSettings> QtSettingsStore::open() const
{
    // With IniFormat and UserScope, QSettings on Linux uses ~/.config/Tamsorel/<application>.ini.
    auto settings = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                                kOrganization, m_application);
    const QString folder = QFileInfo(settings->fileName()).absolutePath();
    // mkpath also succeeds when the folder exists, so its mode is set to owner-only on every open.
    if (QDir().mkpath(folder))
        QFile::setPermissions(
            folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // A file made by hand or by an older agent is mended at the first read, not at the next write.
    if (QFile::exists(settings->fileName()))
        QFile::setPermissions(settings->fileName(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return settings;
}

int QtSettingsStore::LoadIdentity(ProxyIdentity& identity)
{
    const auto opened = open();
    QSettings& settings = *opened;
    settings.beginGroup(kMachineKey);
    identity.proxyId = toStd(settings.value("Proxy ID").toString());
    identity.clientKey = toStd(settings.value("Client Key").toString());
    identity.verification = toStd(settings.value("Verification").toString());
    // The fields are filled even when the check fails. The result is 1 only when both values are
    // present and the stored digest matches a fresh one, so editing the id or key without the
    // digest makes the identity count as absent.
    return !identity.proxyId.empty() && !identity.clientKey.empty() &&
           identity.verification == VerificationDigest(identity.proxyId, identity.clientKey);
}

int QtSettingsStore::SaveIdentity(const std::string& proxyId, const std::string& clientKey)
{
    const auto opened = open();
    QSettings& settings = *opened;
    settings.beginGroup(kMachineKey);
    settings.setValue("Proxy ID", fromStd(proxyId));
    settings.setValue("Client Key", fromStd(clientKey));
    settings.setValue("Verification", fromStd(VerificationDigest(proxyId, clientKey)));
    settings.endGroup();
    return synced(settings);
}

int QtSettingsStore::DeleteIdentity()
{
    const auto opened = open();
    QSettings& settings = *opened;
    // With no such group, 0 is returned and the file is not rewritten.
    if (!settings.childGroups().contains(kMachineKey))
        return 0;
    settings.remove(kMachineKey);
    return synced(settings);
}

int QtSettingsStore::SavePrinter(const PrinterConfig& printer)
{
    // An empty key has no group of its own, so nothing is written and 0 is returned.
    if (printer.key.empty())
        return 0;
    const auto opened = open();
    QSettings& settings = *opened;
    settings.beginGroup(kPrinters + "/" + fromStd(printer.key));
    settings.setValue("Remote Name", fromStd(printer.remoteName));
    settings.setValue("Local Name", fromStd(printer.localName));
    settings.setValue("Printer Type", printer.printerType);
    settings.setValue("Paper Type", printer.paperType);
    settings.endGroup();
    return synced(settings);
}

int QtSettingsStore::DeletePrinter(const PrinterConfig& printer)
{
    const auto opened = open();
    QSettings& settings = *opened;
    settings.beginGroup(kPrinters);
    const QString key = fromStd(printer.key);
    // An empty or unknown key returns 0 without writing the file.
    if (key.isEmpty() || !settings.childGroups().contains(key))
        return 0;
    settings.remove(key);
    settings.endGroup();
    return synced(settings);
}

int QtSettingsStore::DeleteAllPrinters()
{
    const auto opened = open();
    QSettings& settings = *opened;
    // Removes the whole group, with every printer in it.
    settings.remove(kPrinters);
    return synced(settings);
}

std::vector<PrinterConfig> QtSettingsStore::LoadPrinters()
{
    const auto opened = open();
    QSettings& settings = *opened;
    settings.beginGroup(kPrinters);
    std::vector<PrinterConfig> printers;
    for (const QString& key : settings.childGroups()) {
        // Only keys longer than the limit are skipped: a 64-character key is dropped, a
        // 63-character one is kept.
        if (key.size() > kMaxPrinterKeyLength)
            continue;
        settings.beginGroup(key);
        const QVariant remoteName = settings.value("Remote Name");
        const QVariant localName = settings.value("Local Name");
        const QVariant printerType = settings.value("Printer Type");
        const QVariant paperType = settings.value("Paper Type");
        settings.endGroup();
        // A printer missing any of its four values is left out entirely rather than loaded with
        // defaults.
        if (!remoteName.isValid() || !localName.isValid() || !printerType.isValid() ||
            !paperType.isValid())
            continue;
        PrinterConfig printer;
        printer.key = toStd(key);
        printer.remoteName = toStd(remoteName.toString());
        printer.localName = toStd(localName.toString());
        // toUInt gives 0 for text that is not a number.
        printer.printerType = printerType.toUInt();
        printer.paperType = paperType.toUInt();
        printers.push_back(std::move(printer));
    }
    return printers;
}

ServiceSettings QtSettingsStore::LoadServiceSettings()
{
    const auto opened = open();
    QSettings& settings = *opened;
    settings.beginGroup(kService);
    ServiceSettings service;
    // The field's current value is the default, so a missing key keeps ServiceSettings' own
    // default.
    auto text = [&](const char* name, std::string& value) {
        value = toStd(settings.value(name, fromStd(value)).toString());
    };
    auto number = [&](const char* name, int& value) {
        bool ok = false;
        // Only 1 to 65535 is accepted; "70000", "0", "-5" or "abc" keeps the default.
        const int read = settings.value(name, value).toInt(&ok);
        if (ok && read > 0 && read < 65536)
            value = read;
    };
    text("Broker Host", service.brokerHost);
    number("Broker Port", service.brokerPort);
    // Only a value that plainly says no turns TLS off: a mistyped "ture" must not send the
    // session in the clear.
    const QString tls = settings.value("Broker TLS").toString().trimmed().toLower();
    // "TRUE", "1", "yes" and "ture" all turn TLS on, while a missing or empty value counts as off,
    // as do false, 0, no and off in any case.
    service.brokerTls =
        !(tls.isEmpty() || tls == "false" || tls == "0" || tls == "no" || tls == "off");
    text("Check Host", service.checkHost);
    number("Check Port", service.checkPort);
    text("Registration Key", service.registrationKey);
    text("Deletion Key", service.deletionKey);
    text("Extra CA File", service.extraCaFile);
    // A limit that is missing, not a whole number, out of range or not positive keeps its default.
    auto limit = [&](const char* name, auto& value) {
        bool ok = false;
        // No default is passed here, so a missing key gives an invalid value and ok stays false.
        const qlonglong read = settings.value(name).toLongLong(&ok);
        using Value = std::remove_reference_t<decltype(value)>;
        // The upper bound is the field's own type: for an int field, 3000000000 exceeds the
        // maximum and the default stays.
        if (ok && read > 0 && read <= std::numeric_limits<Value>::max())
            value = static_cast<Value>(read);
    };
    limit("Max Document Bytes", service.downloads.maxBytes);
    limit("Max Download Seconds", service.downloads.maxSeconds);
    limit("Keep Alive", service.keepAliveSeconds);
    limit("Watchdog Interval", service.watchdogSeconds);
    limit("Session Expiry", service.sessionExpirySeconds);
    limit("Keep Record Days", service.keepRecordDays);
    return service;
}
