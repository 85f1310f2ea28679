// The registration dialog offscreen: a fresh identity per opening with the printers forgotten,
// the poll against a real check endpoint on loopback, the picture's placement, and the picture
// read back by an independent QR decoder (zbarimg).
#include <gtest/gtest.h>

#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <set>

#include "app/desktop/CQrCtrl.h"
#include "app/desktop/CQrDlg.h"
#include "session/RegistrationCode.h"
#include "support/CoreRig.h"
#include "support/FakeClock.h"
#include "support/HttpTestServer.h"
#include "support/LoopbackPort.h"
#include "support/RecordingView.h"
#include "support/TempDir.h"

namespace {

// The text zbarimg reads in a PNG; empty when it finds no code.
std::string decode(const QString& png)
{
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), png});
    zbar.waitForFinished(30000);
    return zbar.readAllStandardOutput().trimmed().toStdString();
}

TEST(CQrCtrlTest, TheSymbolIsTheLargestCentredSquareWithSharpModules)
{
    EXPECT_EQ(CQrCtrl::SymbolRect({350, 300}), QRect(25, 0, 300, 300));
    EXPECT_EQ(CQrCtrl::SymbolRect({300, 350}), QRect(0, 25, 300, 300));
    EXPECT_EQ(CQrCtrl::SymbolRect({201, 200}), QRect(0, 0, 200, 200));

    CQrCtrl control;
    ASSERT_EQ(control.SetQrText(3, 1, 1, 7, "HELLO"), 1);
    EXPECT_EQ(control.BitmapSide(), 21 + 8);
    control.resize(350, 300);
    const QImage shot = control.grab().toImage();
    const QColor background = shot.pixelColor(5, 150);
    EXPECT_NE(background, QColor(Qt::white));
    EXPECT_EQ(shot.pixelColor(24, 150), background);
    EXPECT_EQ(shot.pixelColor(25 + 2, 2), QColor(Qt::white));  // quiet zone
    // The finder pattern's outer ring starts 4 modules in; each module is 300/29 pixels.
    EXPECT_EQ(shot.pixelColor(25 + int(4.5 * 300 / 29), int(4.5 * 300 / 29)), QColor(Qt::black));
    std::set<QRgb> colours;
    for (int y = 0; y < 300; ++y) {
        for (int x = 25; x < 325; ++x)
            colours.insert(shot.pixel(x, y));
    }
    EXPECT_EQ(colours.size(), 2u) << "a smoothed stretch would blend module edges";

    // A text no symbol can hold leaves a blank picture.
    EXPECT_EQ(control.SetQrText(3, 1, 1, 7, std::string(4000, 'x')), 0);
    EXPECT_TRUE(control.Bitmap().allGray());
    EXPECT_EQ(control.Bitmap().pixelIndex(14, 14), 0);
}

class CQrDlgTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        unsetenv("http_proxy");
        s_table = new httptest::Folder();
        s_server = new httptest::Server({"--check-table", *s_table / "table.json"});
        s_started = s_server->Start();
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        delete s_table;
    }
    static ServiceSettings checkService()
    {
        ServiceSettings service = LoopbackService();
        service.checkPort = s_server ? s_server->Port() : 9;
        return service;
    }
    void SetUp() override { ASSERT_TRUE(s_started) << s_server->Log(); }
    void TearDown() override
    {
        if (HasFailure())
            std::cout << s_server->Log();
    }

    // What the endpoint answers to the dialog's identity.
    void answer(const CQrDlg& dialog, int status, const std::string& body)
    {
        QJsonObject entry{{"code", QString::fromStdString(dialog.Code())},
                          {"status", status},
                          {"body", QString::fromStdString(body)}};
        QJsonObject table{{QString::fromStdString(rig.work.Identity().ProxyId()), entry}};
        httptest::WriteText(*s_table / "table.json", QJsonDocument(table).toJson().toStdString());
    }
    // The dialog's poll answered count checks; it waits on the fake clock, which never holds it.
    static bool waitForChecks(const CQrDlg& dialog, int count)
    {
        return QTest::qWaitFor([&] { return dialog.ChecksAnswered() >= count; }, 20000);
    }

    static httptest::Folder* s_table;
    static httptest::Server* s_server;
    static bool s_started;
    RecordingView view;
    FakeClock clock{LocalEpoch(2026, 5, 7, 10, 0, 0)};
    CoreRig rig{view, clock, checkService()};
};

httptest::Folder* CQrDlgTest::s_table = nullptr;
httptest::Server* CQrDlgTest::s_server = nullptr;
bool CQrDlgTest::s_started = false;

TEST_F(CQrDlgTest, EachOpeningMakesANewIdentityAndForgetsThePrinters)
{
    rig.List("k1", "Office", "前台");
    PrinterConfig stored;
    stored.key = "k1";
    rig.store.SavePrinter(stored);
    rig.work.Identity().SetIdentity("old-id", "old-key");

    CQrDlg first(rig.work.Connection(), nullptr, {}, clock);
    const std::string firstId = rig.work.Identity().ProxyId();
    const std::string firstKey = rig.work.Identity().ClientKey();
    EXPECT_NE(firstId, "old-id");
    EXPECT_EQ(first.Code(),
              RegistrationCode(rig.work.Service().registrationKey, firstId, firstKey));
    EXPECT_TRUE(rig.work.Printers().List().empty());
    EXPECT_TRUE(rig.store.LoadPrinters().empty());
    EXPECT_EQ(first.PollRunning(), 1);
    EXPECT_EQ(first.windowTitle(), QStringLiteral("扫码注册绑定"));

    // The hidden button redraws the same identity's code.
    const std::string code = first.Code();
    first.OnNewCode();
    EXPECT_EQ(first.Code(), code);

    CQrDlg second(rig.work.Connection(), nullptr, {}, clock);
    EXPECT_NE(rig.work.Identity().ProxyId(), firstId);
    EXPECT_NE(rig.work.Identity().ClientKey(), firstKey);
    EXPECT_NE(second.Code(), first.Code());
    EXPECT_TRUE(rig.work.Printers().List().empty());
}

TEST_F(CQrDlgTest, ThePollConnectsOnlyWhenTheServiceAnswersTheExactProxyId)
{
    struct Case {
        const char* what;
        int status;
        std::string suffix;  // the body is the Proxy ID transformed by the case
        bool upper;
        bool bound;
    };
    const Case cases[] = {
        {"exact", 200, "", false, true},
        {"line break after", 200, "\r\n", false, true},
        {"blanks and line breaks around", 200, " \n", false, true},
        {"other letter case", 200, "", true, false},
        {"empty body", 200, "", false, false},
        {"removed", 401, "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int connects = rig.session.connects;
        auto dialog = std::make_unique<CQrDlg>(rig.work.Connection(), nullptr,
                                               RegistrationPoll::Check{}, clock);
        dialog->show();
        std::string body = rig.work.Identity().ProxyId();
        if (c.upper)
            body = QString::fromStdString(body).toUpper().toStdString();
        if (std::string(c.what) == "empty body")
            body.clear();
        // Checks before the answer is in place find none; two answered after it, one found it.
        const int before = dialog->ChecksAnswered();
        answer(*dialog, c.status, c.suffix + body + c.suffix);
        if (c.bound) {
            // Connected once, then closed.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }, 20000));
            EXPECT_EQ(rig.session.connects - connects, 1);
            EXPECT_EQ(dialog->PollRunning(), 0);
        } else {
            ASSERT_TRUE(waitForChecks(*dialog, before + 2));
            EXPECT_EQ(rig.session.connects - connects, 0);
            EXPECT_TRUE(dialog->isVisible());
            EXPECT_EQ(dialog->PollRunning(), 1);
        }
        dialog.reset();
        EXPECT_EQ(rig.session.connects - connects, c.bound ? 1 : 0);
    }
}

// The check endpoint takes the request and never answers: the check hangs off the user-interface
// thread, which goes on, and closing the dialog ends the check under way.
TEST_F(CQrDlgTest, AnUnansweredCheckKeepsTheWindowResponsive)
{
    LoopbackPort hanging(true);
    ServiceSettings service = LoopbackService();
    service.checkPort = hanging.port();
    CoreRig silent{view, clock, service};
    auto dialog = std::make_unique<CQrDlg>(silent.work.Connection(), nullptr,
                                           RegistrationPoll::Check{}, clock);
    ASSERT_TRUE(hanging.waitForPeer(20));  // the check is under way
    bool ran = false;
    QMetaObject::invokeMethod(
        dialog.get(), [&] { ran = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran; }, 20000));
    const std::string code = dialog->Code();
    dialog->OnNewCode();
    EXPECT_EQ(dialog->Code(), code);
    EXPECT_EQ(dialog->ChecksAnswered(), 0);
    EXPECT_EQ(dialog->PollRunning(), 1);
    dialog.reset();  // waits for the poll's thread, which the stop ends at once
    EXPECT_EQ(silent.session.connects, 0);
}

TEST_F(CQrDlgTest, ItsScreenshotReadsAsTheRegistrationCode)
{
    CQrDlg dialog(rig.work.Connection(), nullptr, {}, clock);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    TempDir folder("orvo-qr");
    const QString png = QString::fromStdString(folder.path() + "/registration.png");
    ASSERT_TRUE(dialog.grab().save(png));
    EXPECT_EQ(decode(png), dialog.Code());
}

TEST(RegistrationScreenshotTest, TheReadmesPictureHoldsASignedRegistrationCode)
{
    const char* source = std::getenv("ORVO_SOURCE_DIR");
    const QString png = QString::fromUtf8(source ? source : ORVO_SOURCE_DIR_DEFAULT) +
                        "/docs/screenshots/registration.png";
    const QStringList parts = QString::fromStdString(decode(png)).split(u'|');
    ASSERT_EQ(parts.size(), 3) << png.toStdString();
    EXPECT_EQ(parts[0].size(), 36);
    EXPECT_EQ(parts[1].size(), 16);
    EXPECT_EQ(RegistrationCode(ServiceSettings().registrationKey, parts[0].toStdString(),
                               parts[1].toStdString()),
              parts.join(u'|').toStdString());
}

}  // namespace
