// The HTTP client against a real HTTP(S) server on loopback: file naming from the response,
// error pages and the size and time limits (also as the print steps set them), the WEB log, refused
// URLs and names, certificate checks, the text body of GetToMemory and a stop from another thread.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "print/HttpGet.h"
#include "print/PrintSteps.h"
#include "print/Records.h"
#include "support/FakeClock.h"
#include "support/HttpTestServer.h"
#include "util/StopSignal.h"
#include "util/Utf8.h"

namespace {

using httptest::Folder;
using httptest::ReadText;

std::string Encode(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// base + path + "?k=v&..." with the values percent-encoded.
std::string Url(const std::string& base, const std::string& path,
                const std::vector<std::pair<std::string, std::string>>& query)
{
    std::string url = base + path;
    char separator = '?';
    for (const auto& [key, value] : query) {
        url += separator + key + "=" + Encode(value);
        separator = '&';
    }
    return url;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Files in folder, names only.
std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Polls until done() holds, for up to 10 seconds (a sixth of the client's own time-outs).
bool WaitUntil(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

struct Socket {
    explicit Socket(int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
        : fd(descriptor)
    {
    }
    ~Socket()
    {
        if (fd >= 0)
            close(fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd;
};

// A loopback peer that never answers. Its listening queue holds one connection; with
// queueFilled the queue is taken at once, so that a client's connection stays in its opening
// handshake.
class SilentPeer {
public:
    explicit SilentPeer(bool queueFilled)
    {
        m_address.sin_family = AF_INET;
        m_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof m_address;
        auto* address = reinterpret_cast<sockaddr*>(&m_address);
        m_ready = bind(m_listener.fd, address, length) == 0 && listen(m_listener.fd, 0) == 0 &&
                  getsockname(m_listener.fd, address, &length) == 0 &&
                  (!queueFilled || connect(m_filler.fd, address, length) == 0);
    }

    bool Ready() const { return m_ready; }
    std::string Url() const
    {
        return "http://127.0.0.1:" + std::to_string(ntohs(m_address.sin_port)) + "/doc";
    }
    // True while some socket of this machine is opening a connection to the peer.
    bool SomeoneConnecting() const
    {
        char port[8];
        std::snprintf(port, sizeof port, ":%04X", ntohs(m_address.sin_port));
        std::ifstream table("/proc/net/tcp");
        std::string line;
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (remote.ends_with(port) && state == "02")  // SYN_SENT
                return true;
        }
        return false;
    }
    // Takes the waiting connection and reads until its request's header ends: true when a whole
    // request arrived, which then waits for an answer that never comes.
    bool ReadRequest()
    {
        pollfd waiting{m_listener.fd, POLLIN, 0};
        if (poll(&waiting, 1, 10000) != 1)
            return false;
        m_accepted.fd = accept4(m_listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
        std::string request;
        pollfd reading{m_accepted.fd, POLLIN, 0};
        while (request.find("\r\n\r\n") == std::string::npos) {
            char buffer[1024];
            if (poll(&reading, 1, 10000) != 1)
                return false;
            const ssize_t got = read(m_accepted.fd, buffer, sizeof buffer);
            if (got <= 0)
                return false;
            request.append(buffer, static_cast<size_t>(got));
        }
        return true;
    }

private:
    sockaddr_in m_address{};
    Socket m_listener;
    Socket m_filler;
    Socket m_accepted{-1};
    bool m_ready = false;
};

const char kRequested[] = "3_T_A17";
const char kRejected[] = "Error: can only use URLs beginning with http:// or https://";

class HttpGetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Loopback servers must be reached directly whatever the machine's proxy settings are.
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                 "ALL_PROXY", "no_proxy", "NO_PROXY"})
            unsetenv(name);
        setenv("TZ", "CST-8", 1);
        tzset();
        s_server = new httptest::Server();
        s_started = s_server->Start();
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_started) << s_server->Log();
        m_http.SetFolder(m_folder.Path());
    }
    void TearDown() override
    {
        if (HasFailure())
            std::cout << s_server->Log() << "--- WEB log ---\n" << WebLog();
    }

    std::string Doc(const std::vector<std::pair<std::string, std::string>>& query)
    {
        return Url(s_server->Base(), "/doc", query);
    }
    std::string WebLog() { return ReadText(m_http.LogPath()); }
    // The log lines without their time column.
    std::vector<std::string> LogMessages()
    {
        std::vector<std::string> messages;
        for (const std::string& line : Lines(WebLog()))
            messages.push_back(line.size() > 9 ? line.substr(9) : line);
        return messages;
    }

    static httptest::Server* s_server;
    static bool s_started;
    FakeClock m_clock{LocalEpoch(2024, 5, 7, 10, 11, 12)};
    Folder m_folder;
    CHttpGet m_http{m_clock};
};

httptest::Server* HttpGetTest::s_server = nullptr;
bool HttpGetTest::s_started = false;

TEST(HttpGetNaming, DispositionAndContentTypeRules)
{
    const struct {
        const char* disposition;
        const char* name;
    } dispositions[] = {
        {"attachment; filename=\"report.pdf\"", "report.pdf"},
        {"attachment; filename=a b.pdf; size=10", "ab.pdfsize10"},
        {"attachment; filename*=UTF-8''r%C3%A9.pdf", ""},
        {"attachment; FILENAME=x.pdf", ""},
        {"inline; filename=\"../../etc/passwd\"", "....etcpasswd"},
        {"attachment; filename=\"\xe6\x8a\xa5\xe5\x91\x8a.pdf\"", ".pdf"},
    };
    for (const auto& row : dispositions)
        EXPECT_EQ(CHttpGet::FileNameFromDisposition(row.disposition), row.name) << row.disposition;

    const struct {
        const char* contentType;
        const char* extension;
    } types[] = {
        {"application/pdf", "pdf"},
        {"image/jpeg", "jpg"},
        {"image/X-PNG", "png"},
        {"application/xhtml+xml", "xhtml"},
        {"text/html; charset=utf-8", "html; charset=utf-8"},
        {"pdf", ""},
        {"", ""},
    };
    for (const auto& row : types)
        EXPECT_EQ(CHttpGet::ExtensionFromContentType(row.contentType), row.extension)
            << row.contentType;
}

std::string Repeat(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// A name too long is cut where it matters least: the title and the name the server gave first,
// each from its centre and the longer before the shorter, then the extension, the order id and
// last the sequence; never inside a character.
TEST(HttpGetNaming, LongNamesLoseTheCentreOfTheirTitleFirst)
{
    const struct {
        const char* what;
        std::string requested, suffix;
        size_t maxBytes;
        std::string fitted;
    } cases[] = {
        {"fits", "3_T_A17", ".pdf", 11, "3_T_A17.pdf"},
        {"one byte over", "3_abcdefgh_A17", ".pdf", 17, "3_abcdfgh_A17.pdf"},
        // 一 to 五 are 3 bytes each: 6 bytes must go, and so do two whole characters.
        {"Chinese title", "3_一二三四五_A17", ".pdf", 20, "3_一四五_A17.pdf"},
        // 😀 is 4 bytes: 5 bytes must go, and with them b and a whole 😀.
        {"emoji title", "3_a😀b😀c_A17", ".pdf", 16, "3_a😀c_A17.pdf"},
        {"the server's longer name first", "3_Title_A17", "_report.pdf", 20,
         "3_Title_A17_rert.pdf"},
        {"the longer title first", "3_Title_A17", "_r.pdf", 15, "3_Tie_A17_r.pdf"},
        {"then both alike", "3_Title_A17", "_report.pdf", 14, "3_Te_A17_t.pdf"},
        {"then the extension", "3_T_A17", "_r.pdfxyz", 12, "3__A17.pdxyz"},
        {"an extension of 40 bytes is none", "3_Title_A17", "." + std::string(40, 'x'), 40,
         "3_Title_A17." + std::string(28, 'x')},
        {"then the order id", "3_T_A1718", ".p", 6, "3__A18"},
        {"then the sequence", "1234_T_A17", "", 3, "12_"},
        {"an order id with a _ of its own keeps it", "3_一二三四五六_AB_17", ".pdf", 22,
         "3_一二六_AB_17.pdf"},
        {"no _ at all: all of it is title", "abcdefghij", ".pdf", 10, "abchij.pdf"},
        {"only one _: the rest is title", "3_abcdefghij", ".pdf", 12, "3_abchij.pdf"},
        {"nothing left", "3_T_A17", ".pdf", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string fitted = CHttpGet::FitFileName(c.requested, c.suffix, c.maxBytes);
        EXPECT_EQ(fitted, c.fitted);
        EXPECT_LE(fitted.size(), c.maxBytes);
    }

    // Every limit, so that every cut falls once inside each kind of character.
    const std::string requested = "42_前台😀é打印x机_9876";
    const std::string suffix = "_doc.pdf";
    for (size_t limit = 0; limit <= requested.size() + suffix.size(); ++limit) {
        SCOPED_TRACE(limit);
        const std::string fitted = CHttpGet::FitFileName(requested, suffix, limit);
        EXPECT_LE(fitted.size(), limit);
        // Each of the two first cut leaves at most 3 bytes of a character unused.
        EXPECT_GE(fitted.size() + 6, limit);
        EXPECT_TRUE(IsWellFormedUtf8(fitted)) << fitted;
        if (limit >= 3 + 5 + 4) {
            EXPECT_TRUE(fitted.starts_with("42_") && fitted.ends_with(".pdf")) << fitted;
            EXPECT_NE(fitted.find("_9876"), std::string::npos) << fitted;
        }
    }
}

// What the saved file is called for each kind of answer, with the log lines the download leaves.
TEST_F(HttpGetTest, NamesTheSavedFileFromTheResponse)
{
    const std::string missingHeader =
        std::string("|") + kRequested + "|FAILED|HttpQueryInfo " + std::to_string(CURLHE_MISSING);
    const struct {
        const char* disposition;  // nullptr: no header
        const char* contentType;  // nullptr: no header
        const char* saved;
        int missingHeaders;  // headers looked up in vain, one failure line each
    } cases[] = {
        {"attachment; filename=\"report.pdf\"", "application/pdf", "3_T_A17_report.pdf", 0},
        {"attachment; filename=a b.pdf; size=10", "application/pdf", "3_T_A17_ab.pdfsize10", 0},
        {"attachment; filename*=UTF-8''r.pdf", "application/pdf", "3_T_A17.pdf", 0},
        {"attachment; filename=\".pdf\"", "application/pdf", "3_T_A17.pdf", 0},
        {nullptr, "application/pdf", "3_T_A17.pdf", 1},
        {nullptr, "text/html; charset=utf-8", "3_T_A17.html; charset=utf-8", 1},
        {nullptr, "image/jpeg", "3_T_A17.jpg", 1},
        {nullptr, nullptr, "3_T_A17", 2},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.saved);
        Folder folder;
        m_http.SetFolder(folder.Path());
        std::vector<std::pair<std::string, std::string>> query{{"body", "%PDF-1.4 body"}};
        if (row.disposition)
            query.emplace_back("cd", row.disposition);
        if (row.contentType)
            query.emplace_back("ct", row.contentType);
        const std::string url = Doc(query);

        std::string filePath;
        ASSERT_EQ(m_http.GetToFile(url, kRequested, filePath), 1);
        EXPECT_EQ(filePath, folder / row.saved);
        EXPECT_EQ(ReadText(filePath), "%PDF-1.4 body");
        EXPECT_EQ(m_http.SavedName(), row.saved);

        // Each failure line becomes the start of the next line.
        std::string line = "GET|" + url;
        std::vector<std::string> expected;
        for (int i = 0; i < row.missingHeaders; ++i) {
            line += missingHeader;
            expected.push_back(line);
        }
        expected.push_back(line + "|" + row.saved + "|OK");
        EXPECT_EQ(LogMessages(), expected);
    }
}

// Only a document is saved: the final answer a success (redirects followed), its body within the
// size limit and all of it in time. Anything else fails with 0, leaves no file and logs one line
// that says why. GetToMemory keeps the same limits but hands any status to its caller.
TEST_F(HttpGetTest, SavesOnlyASuccessWithinTheLimits)
{
    m_http.SetLimits({64 * 1024, 1});
    // With a usable name no header is looked up in vain, so a download logs exactly one line.
    auto route = [](const std::string& path,
                    std::vector<std::pair<std::string, std::string>> query) {
        query.emplace_back("cd", "attachment; filename=doc.pdf");
        return Url(s_server->Base(), path, std::move(query));
    };
    auto redirect = [](const std::string& to) {
        return Url(s_server->Base(), "/redirect", {{"to", to}});
    };
    const std::string large = "the document is larger than 65536 bytes";
    const std::string late = "the document did not arrive within 1 s";
    const std::string answerLarge = "the answer is larger than 65536 bytes";
    const std::string answerLate = "the answer did not arrive within 1 s";
    const std::string notFound = "the server answered with status 404";
    const struct {
        const char* name;
        std::string url;
        std::string failure;        // of GetToFile; empty when it saves the document
        std::string memoryFailure;  // of GetToMemory; empty when it reads the answer
        int status;                 // what GetToMemory reports
        size_t bytes = 0;           // of the saved document
    } cases[] = {
        {"declared length at the limit", route("/big", {{"bytes", "65536"}}), "", "", 200, 65536},
        {"undeclared length at the limit", route("/big", {{"bytes", "65536"}, {"undeclared", "1"}}),
         "", "", 200, 65536},
        // Refused before the body: this short one never arrives.
        {"declared length past the limit",
         route("/doc", {{"length", "65537"}, {"body", "%PDF-1.4 short"}}), large, answerLarge, 200},
        {"undeclared length past the limit",
         route("/big", {{"bytes", "1000000"}, {"undeclared", "1"}}), large, answerLarge, 200},
        {"a trickle past the time limit",
         route("/trickle", {{"bytes", "100"}, {"interval", "0.2"}}), late, answerLate, 200},
        {"silence past the time limit", route("/stall", {}), late, answerLate, 0},
        {"not found", route("/doc", {{"status", "404"}, {"body", "gone"}}), notFound, "", 404},
        {"server error", route("/doc", {{"status", "500"}, {"body", "oops"}}),
         "the server answered with status 500", "", 500},
        {"an empty error page", route("/doc", {{"status", "404"}}), notFound, "", 404},
        {"redirected to an error page", redirect(route("/doc", {{"status", "404"}})), notFound, "",
         404},
        {"redirected to a document", redirect(route("/doc", {{"body", "%PDF-1.4 moved"}})), "", "",
         200, 14},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        Folder folder;
        m_http.SetFolder(folder.Path());
        const std::string webLog = "WEB_2024-05-07.log";

        std::string filePath = "unchanged";
        const int saved = m_http.GetToFile(row.url, kRequested, filePath);
        if (row.failure.empty()) {
            EXPECT_EQ(saved, 1);
            EXPECT_EQ(filePath, folder / "3_T_A17_doc.pdf");
            EXPECT_EQ(ReadText(filePath).size(), row.bytes);
            EXPECT_EQ(LogMessages(),
                      std::vector<std::string>{"GET|" + row.url + "|3_T_A17_doc.pdf|OK"});
        } else {
            EXPECT_EQ(saved, 0);
            EXPECT_EQ(filePath, "unchanged");
            EXPECT_EQ(FilesIn(folder.Path()), std::vector<std::string>{webLog});
            EXPECT_EQ(LogMessages(), std::vector<std::string>{"GET|" + row.url + "|" + kRequested +
                                                              "|FAILED|" + row.failure});
        }

        std::string body;
        int status = 0;
        const int read = m_http.GetToMemory(row.url, "", body, status);
        EXPECT_EQ(status, row.status);
        if (row.memoryFailure.empty()) {
            EXPECT_EQ(read, 1);
        } else {
            EXPECT_EQ(read, 0);
            EXPECT_EQ(body, "");
            EXPECT_EQ(LogMessages().back(), "GET|" + row.url + "|FAILED|" + row.memoryFailure);
        }
    }
}

// The print steps hand their limits to every download they make.
TEST_F(HttpGetTest, PrintStepsDownloadWithinTheirLimits)
{
    PrintSteps steps({}, {}, m_clock, RenderChild::DefaultExecutable(), {}, {1000, 1});
    const struct {
        std::string url;
        const char* failure;
    } cases[] = {
        {Url(s_server->Base(), "/big", {{"bytes", "1001"}}),
         "the document is larger than 1000 bytes"},
        {Url(s_server->Base(), "/stall", {}), "the document did not arrive within 1 s"},
    };
    StopSignal stop;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.failure);
        Folder folder;
        m_http.SetFolder(folder.Path());  // to read the log the download writes there
        std::string filePath = "unchanged";
        EXPECT_EQ(steps.Download(row.url, folder.Path(), kRequested, filePath, stop), 0);
        EXPECT_EQ(filePath, "unchanged");
        EXPECT_EQ(LogMessages(), std::vector<std::string>{"GET|" + row.url + "|" + kRequested +
                                                          "|FAILED|" + row.failure});
    }
}

TEST_F(HttpGetTest, SavesAnEmptyBody)
{
    std::string filePath;
    ASSERT_EQ(m_http.GetToFile(Doc({{"ct", "application/pdf"}}), kRequested, filePath), 1);
    EXPECT_EQ(ReadText(filePath), "");
    EXPECT_EQ(FilesIn(m_folder.Path()),
              (std::vector<std::string>{"3_T_A17.pdf", "WEB_2024-05-07.log"}));
}

// Names made from the order's title and id, or from the server's Content-Type: characters some
// file system forbids become "_" (a date or a plate in the title must not fail the download), and
// what is left never reaches outside the folder.
TEST_F(HttpGetTest, MendsNamesThatAreNotPlainFileNames)
{
    const struct {
        std::string requested;
        const char* contentType;
        std::string saved;
    } cases[] = {
        {"3_2024/12/07_A17", "application/pdf", "3_2024_12_07_A17.pdf"},
        {"3_../../x_A17", "application/pdf", "3_.._.._x_A17.pdf"},
        {"3_京A:12345_A17", "application/pdf", "3_京A_12345_A17.pdf"},
        {"3_a?*\"<>|b_A17", "application/pdf", "3_a______b_A17.pdf"},
        {"3_a\\b_A17", "application/pdf", "3_a_b_A17.pdf"},
        {std::string("3_a\tb\x7f\n_A17"), "application/pdf", "3_a_b___A17.pdf"},
        {kRequested, "a/../../escape", "3_T_A17..._.._escape"},
    };
    Folder parent;
    const std::string folder = parent / "day";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    m_http.SetFolder(folder);
    std::vector<std::string> saved{"WEB_2024-05-07.log"};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.saved);
        const std::string url = Doc({{"body", "x"}, {"ct", row.contentType}});
        std::string filePath;
        ASSERT_EQ(m_http.GetToFile(url, row.requested, filePath), 1) << m_http.ErrorText();
        EXPECT_EQ(filePath, folder + "/" + row.saved);
        EXPECT_EQ(ReadText(filePath), "x");
        EXPECT_TRUE(LogMessages().back().ends_with("|" + row.saved + "|OK"));
        saved.push_back(row.saved);
    }
    std::sort(saved.begin(), saved.end());
    EXPECT_EQ(FilesIn(folder), saved);
    EXPECT_EQ(FilesIn(parent.Path()), std::vector<std::string>{"day"});
}

// A title of a hundred Chinese characters is 300 bytes, more than a file name may hold: the name
// is cut to the folder's limit and the document is saved, the sequence still at its start, the
// order id and extension at its end.
TEST_F(HttpGetTest, CutsNamesTooLongForTheFileSystem)
{
    const std::string orderId = "1715050272123";
    const struct {
        const char* what;
        std::string title;
        std::string disposition;  // empty: no header
        std::string end;          // what the saved name ends with
    } cases[] = {
        {"100 Chinese characters", Repeat("维修工单", 25), "", "_" + orderId + ".pdf"},
        {"70 emoji", Repeat("🖨", 70), "", "_" + orderId + ".pdf"},
        {"300 ASCII characters", Repeat("Invoice-", 38).substr(0, 300), "", "_" + orderId + ".pdf"},
        {"Chinese title, long name from the server", Repeat("维修工单", 25),
         "attachment; filename=\"report-2024-05-07-very-long.pdf\"",
         "_" + orderId + "_report20240507verylong.pdf"},
        {"a 300-byte name from the server", "发票",
         "attachment; filename=\"" + Repeat("r", 300) + ".pdf\"", "rrrr.pdf"},
        {"a 300-byte extension from the server", "发票",
         "attachment; filename=\"a." + Repeat("x", 300) + "\"", "xxxx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        m_http.SetFolder(folder.Path());
        std::vector<std::pair<std::string, std::string>> query{{"body", "%PDF-1.4 long"},
                                                               {"ct", "application/pdf"}};
        if (!c.disposition.empty())
            query.emplace_back("cd", c.disposition);
        const std::string requested = "12_" + c.title + "_" + orderId;

        std::string filePath;
        ASSERT_EQ(m_http.GetToFile(Doc(query), requested, filePath), 1) << m_http.ErrorText();
        const std::string saved = m_http.SavedName();
        EXPECT_EQ(filePath, folder / saved);
        EXPECT_EQ(ReadText(filePath), "%PDF-1.4 long");
        EXPECT_LE(saved.size(), 255u);
        EXPECT_GE(saved.size(), 252u);  // cut only as far as needed
        EXPECT_TRUE(IsWellFormedUtf8(saved)) << saved;
        EXPECT_TRUE(saved.starts_with("12_" + c.title.substr(0, 6))) << saved;
        EXPECT_TRUE(saved.ends_with(c.end)) << saved;
        EXPECT_TRUE(LogMessages().back().ends_with("|" + saved + "|OK"));
    }
}

// A name with nothing left to mend that still is no file name is never created.
TEST_F(HttpGetTest, RefusesNamesThatNameNoFile)
{
    Folder parent;
    const std::string folder = parent / "day";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    m_http.SetFolder(folder);
    for (const std::string requested : {"", ".", ".."}) {
        SCOPED_TRACE(requested);
        std::string filePath = "unchanged";
        EXPECT_EQ(m_http.GetToFile(Doc({{"body", "x"}}), requested, filePath), 0);
        EXPECT_EQ(filePath, "unchanged");
        const std::vector<std::string> messages = LogMessages();
        ASSERT_FALSE(messages.empty());
        EXPECT_TRUE(messages.back().ends_with("|FAILED|Create File " + requested + ", FAILED: 22"))
            << messages.back();
    }
    EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"WEB_2024-05-07.log"});
    EXPECT_EQ(FilesIn(parent.Path()), std::vector<std::string>{"day"});
}

TEST_F(HttpGetTest, FailsWhenTheFolderIsMissing)
{
    m_http.SetFolder(m_folder / "missing");
    std::string filePath = "unchanged";
    EXPECT_EQ(m_http.GetToFile(Doc({{"ct", "application/pdf"}}), kRequested, filePath), 0);
    EXPECT_EQ(filePath, "unchanged");
    EXPECT_EQ(FilesIn(m_folder.Path()), std::vector<std::string>{});
}

TEST_F(HttpGetTest, RejectsUrlsThatAreNotWebAddresses)
{
    const std::string requestsBefore = s_server->Requests();
    for (const std::string url : {"127.0.0.1/doc", "www.example.com/a.pdf", "ftp://127.0.0.1/a.pdf",
                                  "file:///etc/hostname", "gopher://127.0.0.1/", ""}) {
        SCOPED_TRACE(url);
        std::string filePath = "unchanged";
        EXPECT_EQ(m_http.GetToFile(url, kRequested, filePath), 0);
        EXPECT_EQ(filePath, "unchanged");
        EXPECT_EQ(m_http.ErrorText(), kRejected);
        EXPECT_EQ(LogMessages().back(), "GET|" + url + "|" + kRequested + "|FAILED|" + kRejected);

        std::string body;
        int status = -5;
        EXPECT_EQ(m_http.GetToMemory(url, "", body, status), 0);
        EXPECT_EQ(status, -5);
        EXPECT_EQ(LogMessages().back(), "GET|" + url + "|FAILED|" + kRejected);
    }
    EXPECT_EQ(s_server->Requests(), requestsBefore);
}

TEST_F(HttpGetTest, FollowsRedirectsToWebAddressesOnly)
{
    // The redirect's own Content-Disposition must not name the file: the final answer does.
    const std::string target = Doc({{"ct", "application/pdf"}, {"body", "moved doc"}});
    std::string filePath;
    ASSERT_EQ(m_http.GetToFile(Url(s_server->Base(), "/redirect",
                                   {{"to", target}, {"cd", "attachment; filename=wrong.txt"}}),
                               kRequested, filePath),
              1);
    EXPECT_EQ(filePath, m_folder / "3_T_A17.pdf");
    EXPECT_EQ(ReadText(filePath), "moved doc");

    const std::string refused =
        "|FAILED|HttpQueryInfo " + std::to_string(CURLE_UNSUPPORTED_PROTOCOL);
    for (const std::string to : {"ftp://127.0.0.1:1/a.pdf", "file:///etc/hostname"}) {
        SCOPED_TRACE(to);
        const std::string url = Url(s_server->Base(), "/redirect", {{"to", to}});
        filePath = "unchanged";
        EXPECT_EQ(m_http.GetToFile(url, kRequested, filePath), 0);
        EXPECT_EQ(filePath, "unchanged");
        EXPECT_EQ(LogMessages().back(), "GET|" + url + "|" + kRequested + refused);

        std::string body;
        int status = 0;
        EXPECT_EQ(m_http.GetToMemory(url, "", body, status), 0);
        EXPECT_EQ(LogMessages().back(), "GET|" + url + refused);
    }
}

TEST_F(HttpGetTest, ReportsADocumentCutShortAsAFailure)
{
    const std::string url =
        Doc({{"cd", "attachment; filename=part.pdf"}, {"body", "only part"}, {"length", "100000"}});
    std::string filePath = "unchanged";
    EXPECT_EQ(m_http.GetToFile(url, kRequested, filePath), 0);
    EXPECT_EQ(filePath, "unchanged");
    EXPECT_EQ(LogMessages().back(), "GET|" + url + "|" + kRequested + "|FAILED|InternetReadFile " +
                                        std::to_string(CURLE_PARTIAL_FILE));
    EXPECT_EQ(FilesIn(m_folder.Path()), std::vector<std::string>{"WEB_2024-05-07.log"});

    std::string body = "kept";
    int status = 0;
    EXPECT_EQ(m_http.GetToMemory(url, "", body, status), 0);
    EXPECT_EQ(body, "kept");
    EXPECT_EQ(LogMessages().back(),
              "GET|" + url + "|FAILED|InternetReadFile " + std::to_string(CURLE_PARTIAL_FILE));
}

TEST_F(HttpGetTest, LogsARefusedConnection)
{
    httptest::Server closed;  // never started: take a port nobody listens on
    const std::string url = "http://127.0.0.1:1/doc";
    std::string filePath = "unchanged";
    EXPECT_EQ(m_http.GetToFile(url, kRequested, filePath), 0);
    EXPECT_EQ(LogMessages().back(), "GET|" + url + "|" + kRequested + "|FAILED|InternetConnect " +
                                        std::to_string(CURLE_COULDNT_CONNECT));
    std::string body;
    int status = 0;
    EXPECT_EQ(m_http.GetToMemory(url, "", body, status), 0);
    EXPECT_EQ(LogMessages().back(),
              "GET|" + url + "|FAILED|InternetConnect " + std::to_string(CURLE_COULDNT_CONNECT));
}

TEST_F(HttpGetTest, GetToMemoryReadsStatusAndTextBody)
{
    std::string body = "before:";
    int status = 0;
    ASSERT_EQ(
        m_http.GetToMemory(Doc({{"status", "401"}, {"body", "denied\r\n"}}),
                           "User-Agent: OrvoPrintService 1.0\nX_ONE: 1\nX_TWO: 2\n", body, status),
        1);
    EXPECT_EQ(status, 401);
    EXPECT_EQ(body, "before:denied\r\n");
    EXPECT_EQ(WebLog(), "");  // success is not logged

    // One request, HTTP/1.0, every type accepted, nothing from a cache, the caller's lines in
    // order.
    const std::string requests = s_server->Requests();
    EXPECT_NE(requests.find("\"version\": \"HTTP/1.0\""), std::string::npos) << requests;
    EXPECT_NE(requests.find("[\"Accept\", \"*/*\"]"), std::string::npos) << requests;
    EXPECT_NE(requests.find("[\"Pragma\", \"no-cache\"]"), std::string::npos) << requests;
    EXPECT_NE(requests.find("[\"User-Agent\", \"OrvoPrintService 1.0\"], [\"X_ONE\", \"1\"], "
                            "[\"X_TWO\", \"2\"]"),
              std::string::npos)
        << requests;
}

// Addresses with blanks or non-ASCII file names are sent percent-encoded, not refused.
TEST_F(HttpGetTest, EncodesBlanksAndNonAsciiInTheAddress)
{
    std::string body;
    int status = 0;
    ASSERT_EQ(m_http.GetToMemory(s_server->Base() + "/doc?body=维修 单", "", body, status), 1);
    EXPECT_EQ(body, "维修 单");
    EXPECT_NE(s_server->Requests().find("/doc?body=%e7%bb%b4%e4%bf%ae+%e5%8d%95"),
              std::string::npos);
}

// Each chunk of 4,095 bytes is taken as text: it ends at its first NUL byte.
TEST_F(HttpGetTest, GetToMemoryStopsAChunkAtANulByte)
{
    std::string bytes = std::string(10, 'A') + '\0' + std::string(4095 - 11, 'B') +
                        std::string(100, 'C') + '\0' + "D";
    std::string hex;
    for (unsigned char c : bytes) {
        static const char kHex[] = "0123456789abcdef";
        hex += kHex[c >> 4];
        hex += kHex[c & 15];
    }
    std::string body;
    int status = 0;
    ASSERT_EQ(m_http.GetToMemory(Doc({{"hexbody", hex}}), "", body, status), 1);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, std::string(10, 'A') + std::string(100, 'C'));
}

TEST_F(HttpGetTest, UsesTheProxyOfTheEnvironment)
{
    setenv("http_proxy", s_server->Base().c_str(), 1);
    std::string body;
    int status = 0;
    const int result =
        m_http.GetToMemory("http://printdocs.invalid/doc?body=via%20proxy", "", body, status);
    unsetenv("http_proxy");
    ASSERT_EQ(result, 1);
    EXPECT_EQ(body, "via proxy");
    EXPECT_NE(s_server->Requests().find("\"target\": \"http://printdocs.invalid/doc?"),
              std::string::npos);
}

// A request kept waiting by a silent peer ends soon after its stop is set, long before the
// client's own time-outs: while connecting and while waiting for the answer. It is logged as
// stopped, saves nothing, and a cleared stop holds no later request.
TEST_F(HttpGetTest, AStopEndsARequestThatWaitsOnASilentPeer)
{
    const struct {
        const char* name;
        bool connecting;
        bool toFile;
    } cases[] = {
        {"connecting", true, false},
        {"awaiting the answer", false, false},
        {"awaiting the document", false, true},
    };
    StopSignal stop;
    m_http.SetStopSignal(&stop);
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        SilentPeer peer(row.connecting);
        ASSERT_TRUE(peer.Ready());
        const std::string url = peer.Url();
        std::string filePath = "unchanged";
        std::atomic<int> result{-1};
        std::thread request([&] {
            std::string body;
            int status = 0;
            result = row.toFile ? m_http.GetToFile(url, kRequested, filePath)
                                : m_http.GetToMemory(url, "", body, status);
        });
        const bool waiting = row.connecting ? WaitUntil([&] { return peer.SomeoneConnecting(); })
                                            : peer.ReadRequest();
        stop.Stop();
        const bool ended = WaitUntil([&] { return result != -1; });
        request.join();
        stop.Reset();

        EXPECT_TRUE(waiting);
        EXPECT_TRUE(ended);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(filePath, "unchanged");
        EXPECT_EQ(LogMessages().back(),
                  "GET|" + url + (row.toFile ? std::string("|") + kRequested : "") + "|STOPPED");
    }
    EXPECT_EQ(FilesIn(m_folder.Path()), std::vector<std::string>{"WEB_2024-05-07.log"});

    std::string body;
    int status = 0;
    ASSERT_EQ(m_http.GetToMemory(Doc({{"body", "after the stop"}}), "", body, status), 1);
    EXPECT_EQ(body, "after the stop");
}

// The WEB log: one line per call, time column, carriage returns and line feeds removed, files
// per local day, appended to.
TEST_F(HttpGetTest, WriteLogAppendsOneLinePerMessage)
{
    m_http.WriteLog("first");
    m_http.WriteLog("a\r\nb\nc\r");
    m_clock.Set(LocalEpoch(2024, 5, 7, 9, 0, 1));
    m_http.WriteLog("third");
    EXPECT_EQ(ReadText(m_folder / "WEB_2024-05-07.log"),
              "10:11:12|first\n10:11:12|abc\n09:00:01|third\n");

    m_clock.Set(LocalEpoch(2024, 5, 8, 0, 0, 0));
    m_http.WriteLog("next day");
    EXPECT_EQ(ReadText(m_folder / "WEB_2024-05-08.log"), "00:00:00|next day\n");

    CHttpGet noFolder(m_clock);
    EXPECT_EQ(noFolder.LogPath(), "");
    noFolder.WriteLog("dropped");  // must not throw or write anywhere of ours
}

// Clients on several threads append to the same file; every line arrives whole.
TEST_F(HttpGetTest, ConcurrentClientsKeepTheirLinesWhole)
{
    constexpr int kThreads = 4;
    constexpr int kLines = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            CHttpGet client(m_clock);
            client.SetFolder(m_folder.Path());
            for (int i = 0; i < kLines; ++i)
                client.WriteLog(std::string(10000, static_cast<char>('a' + t)));
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    const std::vector<std::string> lines = Lines(WebLog());
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    for (const std::string& line : lines) {
        ASSERT_EQ(line.size(), 9u + 10000u);
        ASSERT_EQ(line.find_first_not_of(line[9], 9), std::string::npos);
    }
}

// A task that arrived just before midnight is filed under its own day; the download's log lines
// go to the log of the day it ran, in that same folder.
TEST_F(HttpGetTest, DownloadAfterMidnightStaysInTheTasksDay)
{
    Folder app;
    ASSERT_EQ(mkdir(RecordFolder(app.Path()).c_str(), 0700), 0);
    const int64_t created = LocalEpoch(2024, 5, 7, 23, 59, 58);
    const std::string day = RecordDayFolder(app.Path(), created);
    EXPECT_EQ(day, app.Path() + "/record/2024-05/07");

    m_clock.Set(LocalEpoch(2024, 5, 8, 0, 0, 5));
    m_http.SetFolder(day);
    const std::string url = Doc({{"ct", "application/pdf"}, {"body", "%PDF"}});
    std::string filePath;
    ASSERT_EQ(m_http.GetToFile(url, kRequested, filePath), 1);
    EXPECT_EQ(filePath, day + "/3_T_A17.pdf");
    const std::string missing = "|3_T_A17|FAILED|HttpQueryInfo " + std::to_string(CURLHE_MISSING);
    EXPECT_EQ(ReadText(day + "/WEB_2024-05-08.log"), "00:00:05|GET|" + url + missing + "\n" +
                                                         "00:00:05|GET|" + url + missing +
                                                         "|3_T_A17.pdf|OK\n");
}

class HttpsTest : public HttpGetTest {
protected:
    static void SetUpTestSuite()
    {
        HttpGetTest::SetUpTestSuite();
        s_pki = new Folder();
        const Folder& pki = *s_pki;
        const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
        auto issue = [&](const std::string& name, const std::string& altNames) {
            return "openssl req -new " + ec + "-keyout " + (pki / name) + ".key -out " +
                   (pki / name) + ".csr -subj /CN=" + name + " 2>/dev/null && " +
                   "printf 'subjectAltName=" + altNames + "\\n' > " + (pki / name) + ".ext && " +
                   "openssl x509 -req -in " + (pki / name) + ".csr -CA " + (pki / "ca.pem") +
                   " -CAkey " + (pki / "ca.key") + " -CAcreateserial -days 2 -extfile " +
                   (pki / name) + ".ext -out " + (pki / name) + ".pem 2>/dev/null";
        };
        const std::string command = "openssl req -x509 " + ec + "-keyout " + (pki / "ca.key") +
                                    " -out " + (pki / "ca.pem") +
                                    " -days 2 -subj '/CN=Orvo Test Authority' 2>/dev/null && " +
                                    issue("server", "IP:127.0.0.1,DNS:localhost") + " && " +
                                    issue("elsewhere", "DNS:documents.example.com");
        s_pkiMade = std::system(command.c_str()) == 0;
        s_tls = new httptest::Server({"--tls", pki / "server.pem", pki / "server.key"});
        s_wrongHost = new httptest::Server({"--tls", pki / "elsewhere.pem", pki / "elsewhere.key"});
        s_tlsStarted = s_pkiMade && s_tls->Start() && s_wrongHost->Start();
    }
    static void TearDownTestSuite()
    {
        delete s_tls;
        delete s_wrongHost;
        delete s_pki;
        HttpGetTest::TearDownTestSuite();
    }
    void SetUp() override
    {
        HttpGetTest::SetUp();
        ASSERT_TRUE(s_pkiMade) << "openssl could not make the test authority";
        ASSERT_TRUE(s_tlsStarted) << s_tls->Log() << s_wrongHost->Log();
    }
    void TearDown() override
    {
        if (HasFailure())
            std::cout << s_tls->Log() << s_wrongHost->Log();
        HttpGetTest::TearDown();
    }

    static Folder* s_pki;
    static bool s_pkiMade;
    static httptest::Server* s_tls;
    static httptest::Server* s_wrongHost;
    static bool s_tlsStarted;
};

Folder* HttpsTest::s_pki = nullptr;
bool HttpsTest::s_pkiMade = false;
httptest::Server* HttpsTest::s_tls = nullptr;
httptest::Server* HttpsTest::s_wrongHost = nullptr;
bool HttpsTest::s_tlsStarted = false;

TEST_F(HttpsTest, TrustsTheShopsAuthorityOnlyWhenConfigured)
{
    const std::string url =
        Url(s_tls->Base("https"), "/doc", {{"ct", "application/pdf"}, {"body", "secure doc"}});
    const std::string untrusted =
        "|FAILED|HttpQueryInfo " + std::to_string(CURLE_PEER_FAILED_VERIFICATION);

    std::string filePath = "unchanged";
    EXPECT_EQ(m_http.GetToFile(url, kRequested, filePath), 0);
    EXPECT_EQ(filePath, "unchanged");
    EXPECT_EQ(LogMessages().back(), "GET|" + url + "|" + kRequested + untrusted);
    std::string body;
    int status = 0;
    EXPECT_EQ(m_http.GetToMemory(url, "", body, status), 0);
    EXPECT_EQ(LogMessages().back(), "GET|" + url + untrusted);

    m_http.SetExtraCaFile(*s_pki / "ca.pem");
    ASSERT_EQ(m_http.GetToFile(url, kRequested, filePath), 1);
    EXPECT_EQ(ReadText(filePath), "secure doc");
    ASSERT_EQ(m_http.GetToMemory(url, "", body, status), 1);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, "secure doc");
}

TEST_F(HttpsTest, RefusesACertificateForAnotherHost)
{
    m_http.SetExtraCaFile(*s_pki / "ca.pem");
    const std::string url = Url(s_wrongHost->Base("https"), "/doc", {{"body", "x"}});
    std::string body;
    int status = 0;
    EXPECT_EQ(m_http.GetToMemory(url, "", body, status), 0);
    EXPECT_EQ(LogMessages().back(), "GET|" + url + "|FAILED|HttpQueryInfo " +
                                        std::to_string(CURLE_PEER_FAILED_VERIFICATION));
}

TEST_F(HttpsTest, NamesAnUnreadableAuthorityFileInTheLog)
{
    m_http.SetExtraCaFile(m_folder / "no-such-ca.pem");
    const std::string url = Url(s_tls->Base("https"), "/doc", {{"body", "x"}});
    std::string body;
    int status = 0;
    EXPECT_EQ(m_http.GetToMemory(url, "", body, status), 0);
    EXPECT_EQ(LogMessages().back(),
              "GET|" + url + "|FAILED|HttpQueryInfo " + std::to_string(CURLE_SSL_CACERT_BADFILE));
}

}  // namespace
