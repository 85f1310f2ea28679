// The binding check against a check endpoint on loopback that verifies the request's hash on its
// own (Python's hashlib), and the two outcomes the controller acts upon.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>

#include "controller/BindingCheck.h"
#include "controller/CWork.h"
#include "controller/RegistrationPoll.h"
#include "session/RegistrationCode.h"
#include "support/FakeClock.h"
#include "support/FakeTaskSteps.h"
#include "support/HttpTestServer.h"
#include "support/MemorySettingsStore.h"
#include "support/RecordingView.h"

namespace {

using httptest::Folder;
using httptest::ReadText;

const std::string kProxyId = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kClientKey = "abcdefgh12345678";
const std::string kRegistrationKey = "rK4v9PzQ2mLx7Tw1";
constexpr int64_t kNow = 1715086800;  // 2024-05-07 13:00:00 UTC

// Gives a case-changed copy of the proxy id, to show that the id comparison is case-sensitive.
std::string Upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::string Json(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

TEST(BindingCheckRequest, NonceHashAndHeaderLines)
{
    // The second number is written first, then the first: 41 and 18467 give "1846741".
    EXPECT_EQ(CheckNonce(41, 18467), "1846741");
    EXPECT_EQ(CheckNonce(0, 0), "00");
    EXPECT_EQ(CheckNonce(32767, 32767), "3276732767");
    // Two numbers from 0 to 32767 joined give 2 to 10 digits; 200 draws check that range.
    for (int i = 0; i < 200; ++i) {
        const std::string nonce = MakeCheckNonce();
        ASSERT_GE(nonce.size(), 2u);
        ASSERT_LE(nonce.size(), 10u);
        ASSERT_TRUE(std::all_of(nonce.begin(), nonce.end(), ::isdigit)) << nonce;
    }

    // MD5 over the four texts joined without separators (RFC 1321 test vector "abc").
    EXPECT_EQ(CheckHash("a", "", "b", "c"), "900150983cd24fb0d6963f7d28e17f72");

    // The header lines come in a fixed order, each ending in a newline, the last one included.
    EXPECT_EQ(CheckHeaders("id", "1846741", "1715086800", "hash"),
              "User-Agent: OrvoPrintService 1.0\n"
              "ORVO_CLIENT_ID: id\n"
              "ORVO_NONCE: 1846741\n"
              "ORVO_TIMESTAMP: 1715086800\n"
              "ORVO_HASH: hash\n");

    // With only the host set, the endpoint gets port 30806 and the fixed check path.
    ServiceSettings service;
    service.checkHost = "check.example.com";
    EXPECT_EQ(CheckEndpoint(service), "http://check.example.com:30806/orvoprintservice/check");

    // Spaces, tabs, CR and LF are stripped from both ends only; inner whitespace stays.
    const struct {
        const char* text;
        const char* trimmed;
    } trims[] = {{"id", "id"},   {" \r\nid\r\n ", "id"}, {"\r\n", ""},    {"", ""},
                 {"a b", "a b"}, {"\tid\t", "id"},       {" \t\r\n", ""}, {"a\tb\n", "a\tb"}};
    for (const auto& row : trims)
        EXPECT_EQ(TrimAnswer(row.text), row.trimmed) << row.text;
}

class BindingCheckTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Clears proxy settings from the environment, so the loopback request goes straight to the
        // test server.
        unsetenv("http_proxy");
        unsetenv("no_proxy");
        s_tableFolder = new Folder();
        // One server serves the whole suite; it reads its answers from table.json, which Answer
        // rewrites between requests.
        s_server = new httptest::Server({"--check-table", *s_tableFolder / "table.json"});
        s_started = s_server->Start();
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        delete s_tableFolder;
    }

    void SetUp() override
    {
        // A server that failed to start fails every test here, and the message shows why.
        ASSERT_TRUE(s_started) << s_server->Log();
        // Points the check at the loopback server; the tests that expect a failed request change
        // the port to 1.
        store.service.checkHost = "127.0.0.1";
        store.service.checkPort = s_server->Port();
        store.service.registrationKey = kRegistrationKey;
    }
    void TearDown() override
    {
        // On failure, prints the server's log and the agent's WEB log to help find the cause.
        if (HasFailure())
            std::cout << s_server->Log() << "--- WEB log ---\n" << ReadText(WebLogPath());
    }

    // What the endpoint answers to kProxyId from now on.
    void Answer(int status, const std::string& body)
    {
        // The table keys on the proxy id and holds the registration code the endpoint must
        // receive, along with the status and body it should reply with.
        httptest::WriteText(
            *s_tableFolder / "table.json",
            "{" + Json(kProxyId) +
                ": {\"code\": " + Json(RegistrationCode(kRegistrationKey, kProxyId, kClientKey)) +
                ", \"status\": " + std::to_string(status) + ", \"body\": " + Json(body) + "}}");
    }
    BindingAnswer Check()
    {
        // Sends the same code that Answer put in the table; the clock fixes the timestamp header
        // and the log file's date.
        return CheckBinding(store.service, kProxyId,
                            RegistrationCode(kRegistrationKey, kProxyId, kClientKey),
                            m_logFolder.Path(), m_clock);
    }
    // The log file is named after the fake clock's day.
    std::string WebLogPath() const { return m_logFolder / "WEB_2024-05-07.log"; }

    static httptest::Server* s_server;
    static Folder* s_tableFolder;
    static bool s_started;
    MemorySettingsStore store;
    FakeClock m_clock{kNow};
    Folder m_logFolder;
};

httptest::Server* BindingCheckTest::s_server = nullptr;
Folder* BindingCheckTest::s_tableFolder = nullptr;
bool BindingCheckTest::s_started = false;

TEST_F(BindingCheckTest, ReadsTheAnswerOfTheEndpoint)
{
    // A response counts as bound only with status 200 and a trimmed body exactly equal to the
    // proxy id. It counts as removed only with status 400 or 401 and the same exact body. An empty
    // or different body, or any other status, gives neither.
    const struct {
        int status;
        std::string body;
        bool bound;
        bool removed;
    } cases[] = {
        {200, kProxyId + "\r\n", true, false},
        {200, " \r\n" + kProxyId + " \n ", true, false},
        {200, Upper(kProxyId), false, false},
        {200, "", false, false},
        {401, kProxyId, false, true},
        {400, "\n" + kProxyId + "\r\n", false, true},
        {401, "", false, false},
        {401, kProxyId + "x", false, false},
        {404, kProxyId, false, false},
        {500, kProxyId, false, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::to_string(row.status) + " " + Json(row.body));
        Answer(row.status, row.body);
        const BindingAnswer answer = Check();
        EXPECT_EQ(answer.completed, 1);
        EXPECT_EQ(answer.status, row.status);  // 403 would mean the endpoint refused our hash
        EXPECT_EQ(answer.body, TrimAnswer(row.body));
        EXPECT_EQ(AnswerSaysBound(answer, kProxyId), row.bound);
        EXPECT_EQ(AnswerSaysRemoved(answer, kProxyId), row.removed);
    }
}

TEST_F(BindingCheckTest, SendsTheFiveHeaderLinesInOrder)
{
    Answer(200, kProxyId);
    ASSERT_TRUE(AnswerSaysBound(Check(), kProxyId));
    const std::string requests = s_server->Requests();
    // Searches backward so the match is in the latest request. Each find below starts at the
    // previous match, so all five being found proves their order.
    const size_t agent = requests.rfind("[\"User-Agent\", \"OrvoPrintService 1.0\"]");
    const size_t client = requests.find("[\"ORVO_CLIENT_ID\", \"" + kProxyId + "\"]", agent);
    const size_t nonce = requests.find("[\"ORVO_NONCE\", \"", client);
    const size_t timestamp = requests.find("[\"ORVO_TIMESTAMP\", \"1715086800\"]", nonce);
    const size_t hash = requests.find("[\"ORVO_HASH\", \"", timestamp);
    EXPECT_NE(agent, std::string::npos) << requests;
    EXPECT_NE(client, std::string::npos) << requests;
    EXPECT_NE(nonce, std::string::npos) << requests;
    EXPECT_NE(timestamp, std::string::npos) << requests;
    EXPECT_NE(hash, std::string::npos) << requests;
    EXPECT_NE(requests.find("\"target\": \"/orvoprintservice/check\""), std::string::npos);
}

TEST_F(BindingCheckTest, LogsARequestThatDoesNotComplete)
{
    // Nothing listens on port 1, so the request never completes.
    store.service.checkPort = 1;
    const BindingAnswer answer = Check();
    EXPECT_EQ(answer.completed, 0);
    EXPECT_FALSE(AnswerSaysBound(answer, kProxyId));
    EXPECT_FALSE(AnswerSaysRemoved(answer, kProxyId));
    const std::string log = ReadText(WebLogPath());
    EXPECT_NE(log.find("|GET|http://127.0.0.1:1/orvoprintservice/check|FAILED|InternetConnect "),
              std::string::npos)
        << log;
}

// The controller's side: the dialog's poll, and the removal after a refused connection.
class BindingCheckWorkTest : public BindingCheckTest {
protected:
    void SetUp() override
    {
        BindingCheckTest::SetUp();
        // An identity and one printer are stored before CWork is built, so Start has something to
        // load.
        store.SaveIdentity(kProxyId, kClientKey);
        PrinterConfig printer;
        printer.key = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
        printer.localName = "Office";
        printer.remoteName = "前台";
        store.SavePrinter(printer);
        work = std::make_unique<CWork>(view, store, steps, m_app / "data", m_clock);
        work->Start();  // no session: loads the identity and printers only
    }
    void TearDown() override
    {
        work.reset();
        BindingCheckTest::TearDown();
    }

    RecordingView view;
    FakeTaskSteps steps;
    Folder m_app;
    std::unique_ptr<CWork> work;
};

TEST_F(BindingCheckWorkTest, ThePollSeesTheConfirmedBindingAndRemovesNothing)
{
    // The same check the registration dialog polls with, built from the work's service settings
    // and log folder.
    const RegistrationPoll::Check check =
        RegistrationPoll::ServiceCheck(work->Service(), work->Board().LogFolder(), m_clock);
    const SessionCredentials id = work->Identity().Credentials();
    const std::string code = RegistrationCode(id.registrationKey, id.proxyId, id.clientKey);
    StopSignal stop;
    auto bound = [&] { return AnswerSaysBound(check(kProxyId, code, stop), kProxyId); };
    Answer(200, kProxyId + "\r\n");
    EXPECT_TRUE(bound());
    Answer(200, Upper(kProxyId));
    EXPECT_FALSE(bound());
    Answer(401, kProxyId);
    EXPECT_FALSE(bound());
    // The 401 answer is still in place, so this call finds the binding removed. The three poll
    // calls above it had not acted on it.
    EXPECT_EQ(work->Connection().CheckBindingRemoved(),
              1);  // the poll itself never removes anything
}

TEST_F(BindingCheckWorkTest, RemovalForgetsIdentityAndPrinters)
{
    // A 401 with an empty body does not say removed, so the identity, the printers and the view
    // are left as they were.
    Answer(401, "");
    EXPECT_EQ(work->Connection().CheckBindingRemoved(), 0);
    EXPECT_TRUE(view.registerRequests.empty());
    EXPECT_EQ(store.stored.proxyId, kProxyId);
    EXPECT_EQ(store.printers.size(), 1u);

    Answer(200, kProxyId);
    EXPECT_EQ(work->Connection().CheckBindingRemoved(), 0);
    EXPECT_EQ(store.stored.proxyId, kProxyId);

    // Only a 400 or 401 whose trimmed body is the proxy id clears the identity and printers, asks
    // the view to register again and leaves the connection unregistered.
    Answer(401, kProxyId + "\r\n");
    EXPECT_EQ(work->Connection().CheckBindingRemoved(), 1);
    EXPECT_EQ(store.stored.proxyId, "");
    EXPECT_TRUE(store.printers.empty());
    EXPECT_EQ(view.registerRequests, std::vector<int>{kRegisterAfterRemoval});
    EXPECT_EQ(work->Connection().RegistrationState(), RegistrationState::Unregistered);
}

TEST_F(BindingCheckWorkTest, WritesItsLogIntoTheLogFolder)
{
    // A second CWork that reads this unreachable port at construction; its failed check must keep
    // the stored identity and write its log into its own log folder.
    store.service.checkPort = 1;
    CWork unreachable(view, store, steps, m_app / "data", m_clock);
    unreachable.Start();
    EXPECT_EQ(unreachable.Connection().CheckBindingRemoved(), 0);
    const std::string log = ReadText(unreachable.Board().LogFolder() + "/WEB_2024-05-07.log");
    EXPECT_NE(log.find("|GET|http://127.0.0.1:1/orvoprintservice/check|FAILED|"), std::string::npos)
        << log;
    EXPECT_EQ(store.stored.proxyId, kProxyId);
}

}  // namespace
