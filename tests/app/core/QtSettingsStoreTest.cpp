#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QSettings>
#include <cstdlib>

#include "app/core/QtSettingsStore.h"
#include "support/TempDir.h"

namespace {

class QtSettingsStoreTest : public testing::Test {
protected:
    QtSettingsStoreTest() { setenv("XDG_CONFIG_HOME", m_config.path().c_str(), 1); }

    // The raw settings file, to look at or tamper with what the store wrote.
    std::unique_ptr<QSettings> raw()
    {
        return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, "Tamsorel",
                                           "OrvoPrintService");
    }
    static PrinterConfig printer(const std::string& key, const std::string& remoteName)
    {
        PrinterConfig p;
        p.key = key;
        p.localName = "Local " + remoteName;
        p.remoteName = remoteName;
        p.printerType = 101;
        p.paperType = 1;
        return p;
    }

    TempDir m_config{"orvo-settings"};
    QtSettingsStore store{"OrvoPrintService"};
};

}  // namespace

// The file holds the Client Key: other users of the machine may neither read it nor list its
// folder, whatever the umask.
TEST_F(QtSettingsStoreTest, TheFileAndItsFolderAreTheUsersAlone)
{
    const mode_t previous = umask(022);
    ASSERT_EQ(store.SaveIdentity("0f8fad5b-d9cb-469f-a165-70867728950e", "abcdefgh12345678"), 1);
    ASSERT_EQ(store.SavePrinter(printer("k1", "前台")), 1);
    umask(previous);
    struct stat file {
    }, folder{};
    const std::string path = raw()->fileName().toStdString();
    ASSERT_EQ(stat(path.c_str(), &file), 0) << path;
    ASSERT_EQ(stat(path.substr(0, path.rfind('/')).c_str(), &folder), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    // A file and folder opened up by hand are mended by the next read, as at every start.
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    ASSERT_EQ(chmod(path.substr(0, path.rfind('/')).c_str(), 0755), 0);
    ProxyIdentity identity;
    EXPECT_EQ(store.LoadIdentity(identity), 1);
    ASSERT_EQ(stat(path.c_str(), &file), 0);
    ASSERT_EQ(stat(path.substr(0, path.rfind('/')).c_str(), &folder), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

TEST_F(QtSettingsStoreTest, IdentityRoundTripAndTampering)
{
    ProxyIdentity identity;
    EXPECT_EQ(store.LoadIdentity(identity), 0);
    ASSERT_EQ(store.SaveIdentity("0f8fad5b-d9cb-469f-a165-70867728950e", "abcdefgh12345678"), 1);
    ASSERT_EQ(store.LoadIdentity(identity), 1);
    EXPECT_EQ(identity.proxyId, "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(identity.clientKey, "abcdefgh12345678");
    EXPECT_EQ(identity.verification, VerificationDigest(identity.proxyId, identity.clientKey));
    EXPECT_EQ(raw()->value("Machine Key/Verification").toString().toStdString(),
              identity.verification);

    // An edited Client Key no longer matches its Verification.
    raw()->setValue("Machine Key/Client Key", "abcdefgh12345679");
    EXPECT_EQ(store.LoadIdentity(identity), 0);
    EXPECT_EQ(identity.clientKey, "abcdefgh12345679");  // read in every case

    // Swapping the two values gives another digest.
    raw()->setValue("Machine Key/Proxy ID", "abcdefgh12345678");
    raw()->setValue("Machine Key/Client Key", "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(store.LoadIdentity(identity), 0);

    EXPECT_EQ(store.DeleteIdentity(), 1);
    EXPECT_EQ(store.DeleteIdentity(), 0);
    EXPECT_EQ(store.LoadIdentity(identity), 0);
}

TEST_F(QtSettingsStoreTest, PrintersRoundTripAndIncompleteEntriesAreSkipped)
{
    ASSERT_EQ(store.SavePrinter(printer("k1", "前台")), 1);
    ASSERT_EQ(store.SavePrinter(printer("k2", "后台")), 1);
    ASSERT_EQ(store.SavePrinter(printer("k3", "仓库")), 1);
    raw()->remove("Printers/k2/Paper Type");
    raw()->setValue("Printers/" + QString(64, 'x') + "/Remote Name", "too long");
    raw()->setValue("Printers/" + QString(64, 'x') + "/Local Name", "L");
    raw()->setValue("Printers/" + QString(64, 'x') + "/Printer Type", 101);
    raw()->setValue("Printers/" + QString(64, 'x') + "/Paper Type", 1);

    const auto loaded = store.LoadPrinters();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].key, "k1");
    EXPECT_EQ(loaded[0].remoteName, "前台");
    EXPECT_EQ(loaded[0].localName, "Local 前台");
    EXPECT_EQ(loaded[0].printerType, 101u);
    EXPECT_EQ(loaded[0].paperType, 1u);
    EXPECT_EQ(loaded[1].key, "k3");

    EXPECT_EQ(store.DeletePrinter(printer("k1", "")), 1);
    EXPECT_EQ(store.DeletePrinter(printer("k1", "")), 0);  // not stored
    EXPECT_EQ(store.DeleteAllPrinters(), 1);
    EXPECT_TRUE(store.LoadPrinters().empty());
    EXPECT_FALSE(raw()->childGroups().contains("Printers"));
}

TEST_F(QtSettingsStoreTest, ServiceSettingsDefaultToTheBuiltInValues)
{
    const ServiceSettings defaults;
    ServiceSettings service = store.LoadServiceSettings();
    EXPECT_EQ(service.brokerPort, 30803);
    EXPECT_EQ(service.checkPort, 30806);
    EXPECT_EQ(service.registrationKey, defaults.registrationKey);
    EXPECT_EQ(service.registrationKey.size(), 16u);
    EXPECT_EQ(service.deletionKey.size(), 16u);

    raw()->setValue("Service/Broker Host", "127.0.0.1");
    raw()->setValue("Service/Broker Port", 18830);
    raw()->setValue("Service/Check Port", "not a port");
    raw()->setValue("Service/Deletion Key", "0123456789abcdef");
    service = store.LoadServiceSettings();
    EXPECT_EQ(service.brokerHost, "127.0.0.1");
    EXPECT_EQ(service.brokerPort, 18830);
    EXPECT_EQ(service.checkPort, 30806);
    EXPECT_EQ(service.deletionKey, "0123456789abcdef");
}

// TLS to the broker is off only when the setting is missing or plainly says no: a value that is
// mistyped must not send the session in the clear.
TEST_F(QtSettingsStoreTest, BrokerTlsIsOffOnlyWhenTheSettingSaysNo)
{
    const struct {
        const char* value;  // nullptr: not in the store
        bool tls;
    } cases[] = {
        {nullptr, false}, {"", false},   {"false", false}, {"False", false},
        {"0", false},     {"no", false}, {"off", false},   {"true", true},
        {"1", true},      {"yes", true}, {"on", true},     {"ture", true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.value ? row.value : "(none)");
        raw()->remove("Service");
        if (row.value)
            raw()->setValue("Service/Broker TLS", row.value);
        EXPECT_EQ(store.LoadServiceSettings().brokerTls, row.tls);
    }
}

// The download limits keep their built-in values unless the store holds a positive whole number
// that fits: a typo or a zero must not leave downloads unbounded or refuse every document.
TEST_F(QtSettingsStoreTest, DownloadLimitsFallBackToTheirDefaults)
{
    const char kBytes[] = "Max Document Bytes";
    const char kSeconds[] = "Max Download Seconds";
    const struct {
        const char* name;
        const char* value;  // nullptr: not in the store
        int64_t loaded;
    } cases[] = {
        {kBytes, nullptr, 104857600},
        {kBytes, "2048", 2048},
        {kBytes, "5000000000", 5000000000},  // past 32 bits
        {kBytes, "0", 104857600},
        {kBytes, "-1", 104857600},
        {kBytes, "100MB", 104857600},
        {kBytes, "", 104857600},
        {kSeconds, nullptr, 600},
        {kSeconds, "30", 30},
        {kSeconds, "0", 600},
        {kSeconds, "-30", 600},
        {kSeconds, "1.5", 600},
        {kSeconds, "ten", 600},
        {kSeconds, "5000000000", 600},  // more than the setting can hold
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.name) + "=" + (row.value ? row.value : "(none)"));
        raw()->remove("Service");
        if (row.value)
            raw()->setValue(QString("Service/") + row.name, row.value);
        const DownloadLimits limits = store.LoadServiceSettings().downloads;
        const bool bytes = row.name == std::string(kBytes);
        EXPECT_EQ(bytes ? limits.maxBytes : limits.maxSeconds, row.loaded);
        // The other limit is untouched.
        EXPECT_EQ(bytes ? limits.maxSeconds : limits.maxBytes, bytes ? 600 : 104857600);
    }
}

// The records are kept for good unless the store holds a positive number of days: a typo must
// never clear the shop's documents.
TEST_F(QtSettingsStoreTest, RecordsAreKeptForGoodUnlessADayCountIsSet)
{
    const struct {
        const char* value;  // nullptr: not in the store
        int keepDays;
    } cases[] = {
        {nullptr, 0}, {"30", 30}, {"1", 1}, {"0", 0}, {"-7", 0}, {"thirty", 0}, {"7.5", 0},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.value ? row.value : "(none)");
        raw()->remove("Service");
        if (row.value)
            raw()->setValue("Service/Keep Record Days", row.value);
        EXPECT_EQ(store.LoadServiceSettings().keepRecordDays, row.keepDays);
    }
}
