// The control channel end to end in one process: the command line's client on a thread of its
// own, the agent's server on the event loop with a handler of ours, over a real local socket.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QTextStream>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/control/ControlClient.h"
#include "app/control/ControlHandler.h"
#include "app/control/ControlProtocol.h"
#include "app/control/ControlServer.h"
#include "support/TempDir.h"
#include "support/TestApp.h"
#include "util/UniqueFd.h"

namespace {

// Answers from a fixed state and records what it was asked to change.
class ScriptedHandler : public ControlHandler {
public:
    ControlStatus status() override
    {
        return {QStringLiteral("已连接，消息正常"),
                true,
                true,
                QStringLiteral("鹭岑汽修"),
                QStringLiteral("城东店"),
                QStringLiteral("headless"),
                4242};
    }
    QList<ControlTask> tasks() override { return taskRows; }
    // A busy day: rows with long titles in characters outside ASCII and outside the BMP.
    void fillTasks(int count)
    {
        taskRows.clear();
        for (int i = 0; i < count; ++i) {
            taskRows.append({i + 1, QString("%1_").arg(i + 1) + kTitleWords.repeated(12),
                             "前台打印机", 1715086800 + i, "失败,文件下载失败", true});
        }
    }
    static inline const QString kTitleWords = QStringLiteral("鹭岑汽修城东店𠮷维修结算单据");
    QList<ControlPrinter> printers() override
    {
        return {{1, "7c9e6679-7425-40de-944b-e07fc1f90ae7", "前台", "Office", "添加成功"}};
    }
    ControlResult reprintTask(int number, const QString& printer) override
    {
        calls.append(QString("reprint %1 %2").arg(number).arg(printer).trimmed());
        if (number != 2)
            return {1, "任务不在列表中"};
        if (!printer.isEmpty() && printer != "后台")
            return {1, "打印机不在列表中"};
        return {0, "已重新打印"};
    }
    ControlRecords records() override
    {
        RecordSpace space;
        space.days = {{"2026-05-06", "/r/2026-05/06", 1536, 2},
                      {"2026-05-07", "/r/2026-05/07", 3 * 1024 * 1024 + 512 * 1024, 5}};
        space.otherBytes = 300;
        space.otherFiles = 1;
        return {"/data/record", keepDays, space};
    }
    ControlResult availablePrinters(QStringList& queues) override
    {
        if (!noPrintSystem.isEmpty())
            return {1, noPrintSystem};
        queues = {"Office", "Back room"};
        return {};
    }
    void addPrinter(const QString& localQueue, const QString& displayName, Done done) override
    {
        calls << "add " + localQueue + " " + displayName;
        if (displayName == "later")  // the service answers after a while
            QTimer::singleShot(50, [done] { done({0, "添加成功"}); });
        else if (displayName.size() > 16)
            done({1, QString("打印机名称不能超过16个字(当前%1个字)").arg(displayName.size())});
        else
            done({0, "已提交，等待服务器确认"});
    }
    void removePrinter(const QString& printer, Done done) override
    {
        calls << "remove " + printer;
        done(printer == "前台" ? ControlResult{0, "删除成功"} : ControlResult{1, "没有这台打印机"});
    }
    ControlResult registrationCode() override { return registration; }
    void quit() override { ++quits; }

    // Oldest first, as the controller keeps them.
    QList<ControlTask> taskRows = {{7, "1_维修单", "前台", 1715086800, "成功", true},
                                   {8, "2_结算单", "前台", 1715086860, "失败,文件下载失败", true}};
    QStringList calls;
    QString noPrintSystem;  // the refusal of availablePrinters(), when set
    ControlResult registration{0, "0f8fad5b-d9cb-469f-a165-70867728950e|abcdefgh12345678|sig"};
    int quits = 0;
    int keepDays = 30;
};

struct Outcome {
    int code = -1;
    QString out;
    QString err;
};

sockaddr_un addressOf(const QString& path)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = path.toLocal8Bit();
    std::memcpy(address.sun_path, encoded.constData(), encoded.size());
    return address;
}

// An agent that is not ours on the wire: it takes one connection, reads the request line and
// sends what it was given, then closes.
class WireAgent {
public:
    // answer is sent times times in a row.
    WireAgent(const QString& path, QByteArray answer, int times = 1)
        : m_listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        const sockaddr_un address = addressOf(path);
        if (bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 4) != 0)
            throw std::runtime_error("cannot listen as a foreign agent");
        m_thread = std::thread([this, answer = std::move(answer), times] {
            const int peer = accept(m_listener, nullptr, nullptr);
            char c = 0;
            while (recv(peer, &c, 1, 0) == 1 && c != '\n') {
            }
            // The command line may stop reading first: that ends the sending, not the test.
            for (int i = 0; i < times; ++i) {
                for (qsizetype sent = 0; sent < answer.size();) {
                    const ssize_t n =
                        send(peer, answer.constData() + sent, answer.size() - sent, MSG_NOSIGNAL);
                    if (n <= 0) {
                        i = times;
                        break;
                    }
                    sent += n;
                }
            }
            close(peer);
        });
    }
    ~WireAgent()
    {
        m_thread.join();
        close(m_listener);
    }
    WireAgent(const WireAgent&) = delete;
    WireAgent& operator=(const WireAgent&) = delete;

private:
    int m_listener;
    std::thread m_thread;
};

// Runs the event loop, and with it the server, until done() or 10 s have passed.
template <class Done>
bool pumpUntil(Done done)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.hasExpired(10000))
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// A caller on a bare socket, driven from the test's thread between turns of the event loop.
class RawCaller {
public:
    // Connects at once: a local connection waits in the listener's backlog until it is taken.
    explicit RawCaller(const QString& path)
        : m_fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0))
    {
        const sockaddr_un address = addressOf(path);
        if (m_fd &&
            connect(m_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            m_fd.reset();
    }
    bool connected() const { return bool(m_fd); }

    void send(const QByteArray& bytes)
    {
        qsizetype sent = 0;
        pumpUntil([&] {
            const ssize_t n =
                ::send(m_fd.get(), bytes.constData() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            sent += std::max<ssize_t>(n, 0);
            return sent == bytes.size() || (n < 0 && errno != EAGAIN);
        });
    }
    // Whether the agent closed its end; what it sent before may still be unread.
    bool hungUp() const
    {
        pollfd p = {m_fd.get(), POLLRDHUP, 0};
        return poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP)) != 0;
    }
    bool waitForHangUp() const
    {
        return pumpUntil([this] { return hungUp(); });
    }
    // What arrived so far.
    QByteArray received()
    {
        char buffer[65536];
        for (ssize_t n; (n = recv(m_fd.get(), buffer, sizeof buffer, 0)) > 0;)
            m_received.append(buffer, n);
        return m_received;
    }
    // The answer line, once it is whole or the agent hung up.
    QJsonObject answer()
    {
        pumpUntil([this] { return received().endsWith('\n') || hungUp(); });
        return QJsonDocument::fromJson(received()).object();
    }

private:
    UniqueFd m_fd;
    QByteArray m_received;
};

// The highest descriptor the process has open.
int highestOpenDescriptor()
{
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    return highest;
}

// Lowers the process's descriptor limit to spare above the highest one open, and puts it back.
class DescriptorLimit {
public:
    explicit DescriptorLimit(int spare)
    {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit low = m_saved;
        low.rlim_cur = highestOpenDescriptor() + 1 + spare;
        m_lowered = setrlimit(RLIMIT_NOFILE, &low) == 0;
    }
    ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &m_saved); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;
    bool lowered() const { return m_lowered; }

private:
    rlimit m_saved = {};
    bool m_lowered = false;
};

// The warnings Qt's log receives while it lives, passed on to the log as well.
class Warnings {
public:
    Warnings()
    {
        const std::lock_guard lock(mutex());
        lines().clear();
        previous() = qInstallMessageHandler(&Warnings::record);
    }
    ~Warnings() { qInstallMessageHandler(previous()); }
    Warnings(const Warnings&) = delete;
    Warnings& operator=(const Warnings&) = delete;
    bool contains(const QString& text) const
    {
        const std::lock_guard lock(mutex());
        return std::any_of(lines().begin(), lines().end(),
                           [&](const QString& line) { return line.contains(text); });
    }

private:
    // Qt may log from any thread.
    static std::mutex& mutex()
    {
        static std::mutex instance;
        return instance;
    }
    static QStringList& lines()
    {
        static QStringList instance;
        return instance;
    }
    static QtMessageHandler& previous()
    {
        static QtMessageHandler instance = nullptr;
        return instance;
    }
    static void record(QtMsgType type, const QMessageLogContext& context, const QString& line)
    {
        {
            const std::lock_guard lock(mutex());
            lines().append(line);
        }
        if (previous())
            previous()(type, context, line);
    }
};

class ControlChannelTest : public testing::Test {
protected:
    // The command line's own texts below are its English ones, whatever the tester's locale.
    static void SetUpTestSuite() { setenv("LC_ALL", "C.UTF-8", 1); }
    ControlChannelTest() { TestApp(); }

    // Runs the command line on its own thread while the event loop serves it.
    Outcome run(const QStringList& args, const QString& path,
                const std::optional<control::Terminal>& terminal = std::nullopt)
    {
        Outcome outcome;
        std::atomic<bool> finished{false};
        std::thread client([&] {
            QTextStream out(&outcome.out);
            QTextStream err(&outcome.err);
            outcome.code = control::RunControlCommand(args, out, err, path, 10000, terminal);
            out.flush();
            err.flush();
            finished = true;
        });
        while (!finished)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        client.join();
        return outcome;
    }
    Outcome run(const QStringList& args) { return run(args, m_path); }

    TempDir m_dir{"orvo-ctl"};
    QString m_path = QString::fromStdString(m_dir.path()) + "/OrvoPrintService.ctl";
    ScriptedHandler m_handler;
};

TEST_F(ControlChannelTest, CommandLines)
{
    ControlServer server(m_handler);
    QString error;
    ASSERT_TRUE(server.listen(m_path, &error)) << error.toStdString();
    const QString usage = control::Usage();

    const struct {
        QStringList args;
        int code;
        QString out = {};   // part of stdout
        QString err = {};   // part of stderr
        QString call = {};  // what the handler was asked to change, if anything
    } cases[] = {
        {{"status"},
         0,
         "状态：已连接，消息正常\n注册：已注册\n连接：已连接\n企业：鹭岑汽修/城东店\n"
         "运行：后台服务（无窗口），进程 4242\n"},
        {{"tasks"}, 0, "标题\t打印机名称\t创建时间\t信息\n2_结算单\t前台\t"},
        {{"printers"}, 0, "前台\tOffice\t添加成功\t7c9e6679-7425-40de-944b-e07fc1f90ae7\n"},
        {{"printers", "available"}, 0, "Office\nBack room\n"},
        {{"printers", "add", "Office", "前台"},
         0,
         "已提交，等待服务器确认\n",
         {},
         "add Office 前台"},
        {{"printers", "add", "Office", "later"}, 0, "添加成功\n", {}, "add Office later"},
        {{"printers", "add", "Office", "一二三四五六七八九十一二三四五六七"},
         1,
         {},
         "打印机名称不能超过16个字(当前17个字)\n",
         "add Office 一二三四五六七八九十一二三四五六七"},
        {{"printers", "remove", "前台"}, 0, "删除成功\n", {}, "remove 前台"},
        {{"printers", "remove", "后台"}, 1, {}, "没有这台打印机\n", "remove 后台"},
        {{"tasks", "reprint", "2"}, 0, "已重新打印\n", {}, "reprint 2"},
        {{"tasks", "reprint", "9"}, 1, {}, "任务不在列表中\n", "reprint 9"},
        {{"tasks", "reprint", "2", "后台"}, 0, "已重新打印\n", {}, "reprint 2 后台"},
        {{"tasks", "reprint", "2", "库房"}, 1, {}, "打印机不在列表中\n", "reprint 2 库房"},
        // Oldest day first, then what lies outside the day folders, then the total.
        {{"records"},
         0,
         "record folder: /data/record\nkept: the last 30 days\nday\tsize\tfiles\n"
         "2026-05-06\t1.5 KB\t2\n2026-05-07\t3.5 MB\t5\njournals and other logs\t300 B\t1\n"
         "total\t3.5 MB\t8\n"},
        {{"register"}, 0, "0f8fad5b-d9cb-469f-a165-70867728950e|abcdefgh12345678|sig\n"},
        // Refused before anything reaches the agent.
        {{}, 2, {}, usage},
        {{"--json"}, 2, {}, usage},
        {{"stat"}, 2, {}, usage},
        {{"status", "now"}, 2, {}, usage},
        {{"printers", "list"}, 2, {}, usage},
        {{"printers", "add", "Office"}, 2, {}, usage},
        {{"printers", "add", "Office", "前台", "extra"}, 2, {}, usage},
        {{"printers", "remove"}, 2, {}, usage},
        {{"tasks", "reprint"}, 2, {}, usage},
        {{"tasks", "reprint", "2_结算单"}, 2, {}, usage},
        {{"tasks", "reprint", "0"}, 2, {}, usage},
        {{"tasks", "reprint", "2", "后台", "extra"}, 2, {}, usage},
        {{"records", "2026-05"}, 2, {}, usage},
        {{"status", "--json"}, 2, {}, usage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        m_handler.calls.clear();
        const Outcome o = run(c.args);
        EXPECT_EQ(o.code, c.code);
        EXPECT_TRUE(o.out.contains(c.out)) << o.out.toStdString();
        EXPECT_TRUE(o.err.contains(c.err)) << o.err.toStdString();
        if (c.err.isEmpty()) {
            EXPECT_EQ(o.err, "");
        }
        EXPECT_EQ(m_handler.calls, c.call.isEmpty() ? QStringList() : QStringList{c.call});
    }
    // Newest task first, as in the window.
    const QString tasks = run({"tasks"}).out;
    EXPECT_LT(tasks.indexOf("2_结算单"), tasks.indexOf("1_维修单"));
    // A pipe gets the code alone; a terminal gets it first, for copying, then its picture, last
    // so that the shell's prompt does not push its top out of view, or why there is none.
    const QString code = m_handler.registration.text;
    EXPECT_EQ(run({"register"}).out, code + "\n");
    const QString shown = run({"register"}, m_path, control::Terminal{{80, 24}, true}).out;
    EXPECT_TRUE(shown.startsWith(code + "\n")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("████ ▄▄▄▄▄ █")) << "the finder pattern inside the quiet zone";
    const QString lastLine = shown.section('\n', -2, -2);
    EXPECT_TRUE(lastLine.contains("▀") || lastLine.contains("█")) << shown.toStdString();
    EXPECT_LE(shown.count('\n'), 24);
    EXPECT_EQ(run({"register"}, m_path, control::Terminal{{30, 24}, true}).out.toStdString(),
              code.toStdString() +
                  "\nthe QR code does not fit this terminal (it needs 37 columns by 20 rows, "
                  "there are 30 by 24): enlarge the window and run this command again, or "
                  "open the picture whose path the agent printed\n");
    EXPECT_EQ(run({"register"}, m_path, control::Terminal{{80, 24}, false}).out.toStdString(),
              code.toStdString() +
                  "\nthis terminal's character set cannot draw the QR code: run this command "
                  "on a UTF-8 terminal, or open the picture whose path the agent printed\n");
    m_handler.registration = {1, "已注册"};
    const Outcome registered = run({"register"});
    EXPECT_EQ(registered.code, 1);
    EXPECT_EQ(registered.err, "已注册\n");
    // A print system that cannot be asked is a refusal with its reason, not an empty list.
    m_handler.noPrintSystem = QStringLiteral("打印系统没有响应：Host is down (127.0.0.1:1)");
    const Outcome noQueues = run({"printers", "available"});
    EXPECT_EQ(noQueues.code, 1);
    EXPECT_EQ(noQueues.out, "");
    EXPECT_EQ(noQueues.err, m_handler.noPrintSystem + "\n");
    EXPECT_EQ(m_handler.quits, 0);
}

TEST_F(ControlChannelTest, JsonAnswers)
{
    ControlServer server(m_handler);
    ASSERT_TRUE(server.listen(m_path));
    auto json = [&](const QStringList& args, int wantCode) {
        const Outcome o = run(QStringList{"--json"} + args);
        EXPECT_EQ(o.code, wantCode);
        EXPECT_TRUE(o.out.endsWith('\n'));
        EXPECT_EQ(o.out.count('\n'), 1) << "one line";
        return QJsonDocument::fromJson(o.out.toUtf8()).object();
    };
    const QJsonObject status = json({"status"}, 0);
    EXPECT_EQ(status["code"].toInt(), 0);
    EXPECT_EQ(status["data"]["statusText"].toString(), "已连接，消息正常");
    EXPECT_EQ(status["data"]["branch"].toString(), "城东店");
    EXPECT_EQ(status["data"]["face"].toString(), "headless");
    EXPECT_EQ(status["data"]["pid"].toInteger(), 4242);

    const QJsonArray tasks = json({"tasks"}, 0)["data"].toArray();
    ASSERT_EQ(tasks.size(), 2);
    EXPECT_EQ(tasks[1]["info"].toString(), "失败,文件下载失败");
    EXPECT_EQ(tasks[1]["createTime"].toInteger(), 1715086860);
    EXPECT_TRUE(tasks[1]["finished"].toBool());

    EXPECT_EQ(json({"printers"}, 0)["data"][0]["localQueue"].toString(), "Office");
    EXPECT_EQ(json({"printers", "available"}, 0)["data"][1].toString(), "Back room");
    const QJsonObject refused = json({"printers", "remove", "后台"}, 1);
    EXPECT_EQ(refused["code"].toInt(), 1);
    EXPECT_EQ(refused["text"].toString(), "没有这台打印机");
}

TEST_F(ControlChannelTest, ALongTaskListArrivesWhole)
{
    // About 600 KiB of answer, many times the longest request.
    m_handler.fillTasks(1000);
    const QString words = ScriptedHandler::kTitleWords;
    ControlServer server(m_handler);
    ASSERT_TRUE(server.listen(m_path));

    const Outcome json = run({"--json", "tasks"});
    ASSERT_EQ(json.code, 0) << json.err.toStdString();
    EXPECT_GT(json.out.toUtf8().size(), 10 * control::kMaxRequestBytes);
    const QJsonArray rows = QJsonDocument::fromJson(json.out.toUtf8())["data"].toArray();
    ASSERT_EQ(rows.size(), 1000);
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(rows[i]["title"].toString(), m_handler.taskRows[i].title) << i;
        EXPECT_EQ(rows[i]["createTime"].toInteger(), 1715086800 + i) << i;
    }

    const Outcome people = run({"tasks"});
    ASSERT_EQ(people.code, 0) << people.err.toStdString();
    const QStringList lines = people.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1001);
    EXPECT_TRUE(lines[1].startsWith("1000_" + words)) << lines[1].toStdString();
    EXPECT_TRUE(lines[1000].startsWith("1_" + words)) << lines[1000].toStdString();
}

TEST_F(ControlChannelTest, AnAnswerThatCannotBeReadIsNotAMissingAgent)
{
    const QByteArray chunk(1024 * 1024, 'x');
    const struct {
        const char* name;
        QByteArray answer;
        int times;
        int code;
        QString err;
    } cases[] = {
        {"closed without a word", "", 1, 3, "gave no answer"},
        {"broken off", "{\"code\":0,\"text\":\"\",\"data\":[", 1, 4, "broke off after 28 bytes"},
        {"not JSON", "Bad request\n", 1, 4, "not JSON"},
        {"a JSON array", "[0]\n", 1, 4, "not JSON"},
        {"endless", chunk, static_cast<int>(control::kMaxAnswerBytes / chunk.size()) + 2, 4,
         "longer than 64 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(m_path);
        WireAgent agent(m_path, c.answer, c.times);
        const Outcome o = run({"status"});
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.out, "");
        EXPECT_TRUE(o.err.contains(c.err)) << o.err.toStdString();
    }
}

TEST_F(ControlChannelTest, ConnectionsEndAfterTheAnswerOrWhenIdle)
{
    m_handler.fillTasks(1000);  // more than the socket's buffers hold
    ControlServer::Limits limits;
    limits.idleMs = 200;
    ControlServer server(m_handler, limits);
    ASSERT_TRUE(server.listen(m_path));
    enum Answer { Nothing, Whole, Part };
    const struct {
        const char* name;
        QByteArray request;
        Answer answer;
    } cases[] = {
        {"says nothing", "", Nothing},
        {"half a request", "{\"op\":", Nothing},
        {"a whole request", "{\"op\":\"status\"}\n", Whole},
        {"stops reading a long answer", "{\"op\":\"tasks\"}\n", Part},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawCaller caller(m_path);
        ASSERT_TRUE(caller.connected());
        caller.send(c.request);
        // Nothing is read until the agent has hung up.
        ASSERT_TRUE(caller.waitForHangUp());
        const QByteArray received = caller.received();
        switch (c.answer) {
            case Nothing:
                EXPECT_EQ(received, "");
                break;
            case Whole:
                EXPECT_TRUE(received.endsWith('\n'));
                EXPECT_EQ(QJsonDocument::fromJson(received)["code"].toInt(-1), 0);
                break;
            case Part:
                EXPECT_GT(received.size(), 0);
                EXPECT_FALSE(received.endsWith('\n'));
                break;
        }
    }
    EXPECT_EQ(run({"status"}).code, 0);
}

TEST_F(ControlChannelTest, ConnectionsPastTheCapAreClosedAtOnce)
{
    ControlServer::Limits limits;
    limits.maxConnections = 4;
    limits.idleMs = 60000;
    ControlServer server(m_handler, limits);
    ASSERT_TRUE(server.listen(m_path));
    std::vector<std::unique_ptr<RawCaller>> inside;
    for (int i = 0; i < limits.maxConnections; ++i) {
        inside.push_back(std::make_unique<RawCaller>(m_path));
        ASSERT_TRUE(inside.back()->connected());
    }
    // The backlog is first come, first served: the fifth is the one past the cap.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        RawCaller past(m_path);
        ASSERT_TRUE(past.connected());
        ASSERT_TRUE(past.waitForHangUp());
        EXPECT_EQ(past.received(), "");
    }
    EXPECT_EQ(run({"status"}).code, 3);
    for (const auto& caller : inside) {
        EXPECT_FALSE(caller->hungUp());
        caller->send("{\"op\":\"printers\"}\n");
        EXPECT_EQ(caller->answer()["data"][0]["displayName"].toString(), "前台");
    }
    // Their places are free again once they are answered.
    EXPECT_EQ(run({"status"}).code, 0);
}

TEST_F(ControlChannelTest, TheSocketOutlivesRunningOutOfDescriptors)
{
    ControlServer::Limits limits;
    limits.idleMs = 60000;  // the callers below keep their places until they are let go
    limits.retryMs = 50;
    ControlServer server(m_handler, limits);
    ASSERT_TRUE(server.listen(m_path));
    Warnings warnings;
    std::vector<std::unique_ptr<RawCaller>> callers;
    std::unique_ptr<RawCaller> waiting;
    {
        DescriptorLimit limit(16);
        ASSERT_TRUE(limit.lowered());
        // Every descriptor is taken; the callers get the last few back, and the agent takes its
        // end of their connections while there are any left.
        std::vector<UniqueFd> taken;
        for (UniqueFd fd(dup(0)); fd; fd = UniqueFd(dup(0)))
            taken.push_back(std::move(fd));
        ASSERT_EQ(errno, EMFILE);
        ASSERT_GT(taken.size(), 9u);
        taken.resize(taken.size() - 8);
        for (;;) {
            auto caller = std::make_unique<RawCaller>(m_path);
            if (!caller->connected())
                break;
            callers.push_back(std::move(caller));
            for (int i = 0; i < 5; ++i)
                QCoreApplication::processEvents();
        }
        ASSERT_EQ(errno, EMFILE);
        ASSERT_FALSE(callers.empty());
        // One more caller with the very last descriptor: the agent has none left to take it.
        taken.pop_back();
        waiting = std::make_unique<RawCaller>(m_path);
        ASSERT_TRUE(waiting->connected());
        // Until the agent has met the limit, or its socket file is gone.
        ASSERT_TRUE(pumpUntil(
            [&] { return warnings.contains("cannot accept") || !QFileInfo::exists(m_path); }));
        struct stat info = {};
        ASSERT_EQ(stat(m_path.toLocal8Bit().constData(), &info), 0) << "the socket file is gone";
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        EXPECT_FALSE(waiting->hungUp());
        // Descriptors come back as the callers go.
        callers.clear();
    }
    // The caller that waited in the backlog is served, and so is a new one.
    waiting->send("{\"op\":\"status\"}\n");
    EXPECT_EQ(waiting->answer()["code"].toInt(-1), 0);
    EXPECT_EQ(run({"status"}).code, 0);
    EXPECT_EQ(server.path(), m_path);
}

TEST_F(ControlChannelTest, AFailedListeningSocketIsReplacedOnTheSamePath)
{
    ControlServer::Limits limits;
    limits.retryMs = 50;
    ControlServer server(m_handler, limits);
    ASSERT_TRUE(server.listen(m_path));
    // The one listening socket of the process with a name.
    int listener = -1;
    for (int fd = 0; fd <= highestOpenDescriptor(); ++fd) {
        int accepting = 0;
        socklen_t size = sizeof accepting;
        sockaddr_un address = {};
        socklen_t length = sizeof address;
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &size) == 0 && accepting &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            address.sun_family == AF_UNIX && address.sun_path[0] != '\0') {
            ASSERT_EQ(listener, -1);
            listener = fd;
        }
    }
    ASSERT_GE(listener, 0);
    // Something that is no socket in its place: accept() fails there for good.
    const UniqueFd null(open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(dup2(null.get(), listener), listener);
    EXPECT_TRUE(pumpUntil([&] { return run({"status"}).code == 0; }));
    EXPECT_TRUE(QFileInfo::exists(m_path));
    EXPECT_EQ(server.path(), m_path);
    server.close();
    EXPECT_FALSE(QFileInfo::exists(m_path));
}

TEST_F(ControlChannelTest, QuitIsAnsweredBeforeTheAgentGoes)
{
    ControlServer server(m_handler);
    ASSERT_TRUE(server.listen(m_path));
    const Outcome o = run({"quit"});
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(m_handler.quits, 1);
}

TEST_F(ControlChannelTest, WithoutAnAgentNothingIsStarted)
{
    // No socket at all, then the socket file of a killed agent.
    const Outcome none = run({"status"});
    EXPECT_EQ(none.code, 3);
    EXPECT_TRUE(none.err.contains("not running")) << none.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(m_path));

    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = addressOf(m_path);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    close(fd);
    ASSERT_TRUE(QFileInfo::exists(m_path));
    const Outcome stale = run({"--json", "quit"});
    EXPECT_EQ(stale.code, 3);
    EXPECT_TRUE(stale.err.contains("not running")) << stale.err.toStdString();

    // An agent starting afterwards takes the stale socket over.
    ControlServer server(m_handler);
    QString error;
    ASSERT_TRUE(server.listen(m_path, &error)) << error.toStdString();
    EXPECT_EQ(run({"status"}).code, 0);
}

TEST_F(ControlChannelTest, TheSocketIsTheUsersAndALiveOneIsKept)
{
    ControlServer first(m_handler);
    ASSERT_TRUE(first.listen(m_path));
    struct stat info = {};
    ASSERT_EQ(stat(m_path.toLocal8Bit().constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & (S_IRWXG | S_IRWXO), 0u) << std::oct << info.st_mode;

    ScriptedHandler other;
    ControlServer second(other);
    QString error;
    EXPECT_FALSE(second.listen(m_path, &error));
    EXPECT_TRUE(error.contains("another agent")) << error.toStdString();
    EXPECT_EQ(run({"printers", "remove", "前台"}).code, 0);
    EXPECT_EQ(m_handler.calls, QStringList{"remove 前台"});
    EXPECT_TRUE(other.calls.isEmpty());

    first.close();
    EXPECT_FALSE(QFileInfo::exists(m_path));
}

TEST_F(ControlChannelTest, RequestsTheServerDoesNotUnderstand)
{
    ControlServer server(m_handler);
    ASSERT_TRUE(server.listen(m_path));
    const struct {
        const char* name;
        QByteArray line;
        QString text;
    } cases[] = {
        {"not JSON", "status\n", "not a request"},
        {"not an object", "[\"status\"]\n", "not a request"},
        {"unknown operation", "{\"op\":\"reboot\"}\n", "unknown request"},
        {"argument missing", "{\"op\":\"addPrinter\",\"localQueue\":\"Office\"}\n",
         "missing argument"},
        {"argument of the wrong type", "{\"op\":\"removePrinter\",\"printer\":7}\n",
         "missing argument"},
        {"too long", QByteArray(control::kMaxRequestBytes + 10, 'x'), "request too long"},
        {"too long, with its end", QByteArray(control::kMaxRequestBytes, ' ') + "{}\n",
         "request too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray answer;
        std::atomic<bool> finished{false};
        std::thread client([&] {
            QLocalSocket socket;
            socket.connectToServer(m_path);
            if (socket.waitForConnected(2000)) {
                socket.write(c.line);
                socket.waitForBytesWritten(2000);
                while (!socket.canReadLine() && socket.waitForReadyRead(5000)) {
                }
                answer = socket.readLine();
            }
            finished = true;
        });
        while (!finished)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        client.join();
        const QJsonObject reply = QJsonDocument::fromJson(answer).object();
        EXPECT_EQ(reply["code"].toInt(), 2) << answer.toStdString();
        EXPECT_EQ(reply["text"].toString(), c.text);
    }
    EXPECT_TRUE(m_handler.calls.isEmpty());
    EXPECT_EQ(m_handler.quits, 0);
}

}  // namespace
