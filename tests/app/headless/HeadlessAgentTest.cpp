// The real program without a display against the cloud stand-in and a private CUPS: registration
// by the PNG it writes, printer sharing and tasks through its command line, a second start, and
// the way out through `ctl quit`.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonObject>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "support/DevCloud.h"
#include "support/HeadlessAgentProcess.h"
#include "support/PrivateCups.h"
#include "support/TestPdf.h"

namespace {

using Outcome = HeadlessAgentProcess::Outcome;

class HeadlessAgentTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string output;
        ASSERT_TRUE(m_cloud.Up(output)) << output;
        m_agent = std::make_unique<HeadlessAgentProcess>(m_cloud.Service());
    }
    void TearDown() override
    {
        if (HasFailure() && m_agent)
            std::cerr << "---- agent\n" << m_agent->output() << m_cloud.Logs() << m_cups.logs();
    }

    Outcome ctl(const std::vector<std::string>& args) const { return m_agent->ctl(args); }
    QJsonValue ctlData(const std::vector<std::string>& args) const
    {
        return m_agent->ctlData(args);
    }
    std::string agentOutput() const { return m_agent->output(); }

    PrivateCups m_cups;
    DevCloud m_cloud;
    std::unique_ptr<HeadlessAgentProcess> m_agent;
};

TEST_F(HeadlessAgentTest, RegistersSharesPrintsAndQuitsThroughTheCommandLine)
{
    ASSERT_TRUE(m_agent->start());

    // The picture's path is printed; the code itself is not.
    std::string error;
    const HeadlessAgentProcess::ShownCode registration = m_agent->shownCode(error);
    ASSERT_FALSE(registration.code.empty()) << error;
    const std::string& png = registration.picture;
    const std::string& code = registration.code;
    struct stat info {};
    ASSERT_EQ(stat(png.c_str(), &info), 0) << png;
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(agentOutput().find(code), std::string::npos);
    // `register` shows it on request.
    const Outcome shown = ctl({"register"});
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_NE(shown.output.find(code), std::string::npos) << shown.output;

    // Before a session the printers cannot be changed.
    const std::string queue = m_cups.ippQueue();
    EXPECT_EQ(ctl({"printers", "add", queue, "前台"}).exitCode, 1);

    const std::string proxyId = HeadlessAgentProcess::BindCode(m_cloud, code, error);
    ASSERT_FALSE(proxyId.empty()) << error;
    ASSERT_TRUE(Eventually([&] { return m_agent->connected(); }));
    EXPECT_FALSE(std::filesystem::exists(png));
    EXPECT_EQ(ctl({"register"}).exitCode, 1);

    // Refused commands: the dialog's texts, code 1, or the usage line, code 2; nothing changes.
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string text;
    } refused[] = {
        {{"printers", "add", "no-such-queue", "前台"}, 1, "打印机队列不存在：no-such-queue"},
        {{"printers", "add", " ", "前台"}, 1, "未选中打印机"},
        {{"printers", "add", queue, "  "}, 1, "名称不能为空"},
        {{"printers", "add", queue, "一二三四五六七八九十一二三四五六七"},
         1,
         "名称长度不能大于16个字,当前为17字"},
        {{"printers", "remove", "前台"}, 1, "打印机不在列表中"},
        {{"printers", "add", queue}, 2, "usage: OrvoPrintService ctl"},
        {{"print"}, 2, "usage: OrvoPrintService ctl"},
    };
    for (const auto& c : refused) {
        const Outcome outcome = ctl(c.args);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << c.text;
        EXPECT_NE(outcome.output.find(c.text), std::string::npos) << outcome.output;
    }
    EXPECT_TRUE(ctlData({"printers"}).toArray().isEmpty());
    EXPECT_TRUE(
        ctlData({"printers", "available"}).toArray().contains(QString::fromStdString(queue)));

    const Outcome added = ctl({"printers", "add", queue, "前台"});
    EXPECT_EQ(added.exitCode, 0);
    EXPECT_NE(added.output.find("处理已提交，等待结果返回..."), std::string::npos) << added.output;
    ASSERT_TRUE(Eventually(
        [&] { return m_agent->printerNamed("前台").value("status").toString() == "添加成功"; }));
    const Outcome again = ctl({"printers", "add", queue, "后台"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.output.find("打印机已在列表中"), std::string::npos) << again.output;
    const std::string key = m_agent->printerNamed("前台").value("key").toString().toStdString();

    const std::string docs = m_cloud.StateDir() + "/docs";
    std::filesystem::create_directories(docs);
    ASSERT_TRUE(WriteTestPdf(docs + "/order-1.pdf", {TestPage{}}));
    const std::string url =
        "http://" + m_cloud.Env("DOC_HOST") + ":" + m_cloud.Env("DOC_PORT") + "/order-1.pdf";
    std::string output;
    ASSERT_EQ(m_cloud.Mini({"print", proxyId, key, url, "--title", "维修单", "--order-id", "H-1"},
                           &output),
              0)
        << output;
    QJsonObject task;
    ASSERT_TRUE(Eventually(
        [&] {
            const QJsonArray tasks = m_agent->tasks();
            task = tasks.isEmpty() ? QJsonObject() : tasks.first().toObject();
            return task.value("info").toString() == "打印完成" && task.value("finished").toBool();
        },
        180));
    EXPECT_EQ(task.value("title").toString(), "1_维修单");
    EXPECT_EQ(task.value("printerName").toString(), "前台");
    EXPECT_TRUE(task.value("finished").toBool());
    // Its timeline: every step reached, in order, and the document's size.
    const QJsonObject timeline = task.value("timeline").toObject();
    EXPECT_GT(task.value("jobId").toInt(), 0);
    int64_t before = timeline.value("arrived").toInteger();
    EXPECT_EQ(before, task.value("createTime").toInteger());
    for (const char* step :
         {"downloadStart", "downloadEnd", "printStart", "printEnd", "printerTook", "ended"}) {
        SCOPED_TRACE(step);
        const int64_t at = timeline.value(step).toInteger();
        EXPECT_GE(at, before);
        before = at;
    }
    EXPECT_EQ(timeline.value("downloadBytes").toInteger(),
              static_cast<int64_t>(std::filesystem::file_size(docs + "/order-1.pdf")));
    // What went to the printer: the document's one page, in the raster the printer takes.
    EXPECT_EQ(timeline.value("pages").toInt(), 1);
    const std::string format = timeline.value("format").toString().toStdString();
    EXPECT_TRUE(format == "image/pwg-raster" || format == "image/urf") << format;
    // And its line in the day's PRINT log, beside the document.
    std::string printLog;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_agent->profile())) {
        if (entry.path().filename().string().rfind("PRINT_", 0) == 0)
            printLog += HeadlessAgentProcess::ReadFile(entry.path().string());
    }
    EXPECT_NE(printLog.find("|timeline|前台|1_维修单|H-1|打印完成|job " +
                            std::to_string(task.value("jobId").toInt()) + "|"),
              std::string::npos)
        << printLog;
    EXPECT_NE(printLog.find(" pages 1 " + format + "|"), std::string::npos) << printLog;
    // Printed again from the kept document: a new row marked as a reprint, printed like an order.
    const Outcome reprinted = ctl({"tasks", "reprint", "1"});
    EXPECT_EQ(reprinted.exitCode, 0) << reprinted.output;
    QJsonObject reprint;
    ASSERT_TRUE(Eventually(
        [&] {
            const QJsonArray tasks = m_agent->tasks();
            for (const QJsonValue& row : tasks) {
                if (row.toObject().value("reprintOf").toInt() == task.value("id").toInt())
                    reprint = row.toObject();
            }
            return reprint.value("finished").toBool();
        },
        180));
    EXPECT_EQ(reprint.value("title").toString(), "2_维修单（重新打印）");
    EXPECT_EQ(reprint.value("info").toString(), "打印完成");
    EXPECT_NE(reprint.value("jobId").toInt(), task.value("jobId").toInt());
    EXPECT_EQ(reprint.value("timeline").toObject().value("downloadStart").toInteger(), 0);
    EXPECT_EQ(ctl({"tasks", "reprint", "7"}).exitCode, 1);  // no such row
    // The space the records take: the day's folder holds the document and the day's logs.
    const QJsonObject records = ctlData({"records"}).toObject();
    EXPECT_TRUE(records.value("folder").toString().endsWith("/record"));
    EXPECT_EQ(records.value("keepDays").toInt(), 0);
    const QJsonArray days = records.value("days").toArray();
    ASSERT_EQ(days.size(), 1) << QJsonDocument(records).toJson().toStdString();
    EXPECT_GT(days[0]["bytes"].toInteger(),
              static_cast<int64_t>(std::filesystem::file_size(docs + "/order-1.pdf")));
    const Outcome space = ctl({"records"});
    EXPECT_EQ(space.exitCode, 0);
    EXPECT_NE(space.output.find("kept: all days\nday\tsize\tfiles\n" +
                                days[0]["day"].toString().toStdString() + "\t"),
              std::string::npos)
        << space.output;
    EXPECT_NE(space.output.find("\ntotal\t"), std::string::npos) << space.output;
    // The output shows the task's row, waiting, before any of its updates; the first order of a
    // start is task 1, as README.md shows it.
    const std::string lines = agentOutput();
    EXPECT_EQ(task.value("id").toInt(), 1);
    EXPECT_LT(lines.find("[任务 1] 新增 1_维修单 打印机：前台 信息：等待打印\n"),
              lines.find("[任务 1] 信息："))
        << lines;

    EXPECT_EQ(ctl({"printers", "remove", key}).exitCode, 0);
    ASSERT_TRUE(Eventually([&] { return ctlData({"printers"}).toArray().isEmpty(); }));

    // A second start, asked for or without a display, says the agent runs and leaves it be. It
    // ends with 0, which a service unit does not restart.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--headless"}, std::vector<std::string>{}}) {
        const std::string out = m_agent->profile() + "/second.out";
        const pid_t second = m_agent->spawn(args, out);
        ASSERT_GT(second, 0);
        int status = 0;
        waitpid(second, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const std::string said = HeadlessAgentProcess::ReadFile(out);
        EXPECT_NE(said.find("打印服务已在后台运行（进程 " + std::to_string(m_agent->pid()) +
                            "），不再启动第二个"),
                  std::string::npos)
            << said;
        if (args.empty()) {
            EXPECT_NE(said.find("no display can be opened"), std::string::npos);
        }
    }
    EXPECT_EQ(ctl({"status"}).exitCode, 0);

    EXPECT_EQ(ctl({"quit"}).exitCode, 0);
    const HeadlessAgentProcess::Exit exit = m_agent->waitForExit(60);
    ASSERT_TRUE(exit.exited);
    EXPECT_TRUE(exit.exitedWith(0));
    // Nothing answers now, and asking starts nothing.
    const Outcome gone = ctl({"status"});
    EXPECT_EQ(gone.exitCode, 3);
    EXPECT_NE(gone.output.find("not running"), std::string::npos) << gone.output;
}

// With "Broker TLS" on, the session runs through the broker's TLS listener, whose certificate the
// stand-in's own authority ("Extra CA File") vouches for, and an order is printed as in the clear.
TEST_F(HeadlessAgentTest, PrintsThroughTheBrokersTlsListener)
{
    m_agent = std::make_unique<HeadlessAgentProcess>(m_cloud.Service(true));
    ASSERT_TRUE(m_agent->start());
    std::string error;
    const std::string proxyId = m_agent->bind(m_cloud, error);
    ASSERT_FALSE(proxyId.empty()) << error;
    // The broker saw the agent on its TLS listener, which speaks nothing else.
    const std::string tlsPort = m_cloud.Env("BROKER_TLS_PORT");
    const std::string brokerLog =
        HeadlessAgentProcess::ReadFile(m_cloud.StateDir() + "/mosquitto.log");
    EXPECT_NE(brokerLog.find("on port " + tlsPort + "."), std::string::npos) << brokerLog;
    EXPECT_NE(brokerLog.find("as " + proxyId), std::string::npos) << brokerLog;

    ASSERT_EQ(ctl({"printers", "add", m_cups.ippQueue(), "前台"}).exitCode, 0);
    ASSERT_TRUE(Eventually(
        [&] { return m_agent->printerNamed("前台").value("status").toString() == "添加成功"; }));
    const std::string key = m_agent->printerNamed("前台").value("key").toString().toStdString();
    const std::string docs = m_cloud.StateDir() + "/docs";
    std::filesystem::create_directories(docs);
    ASSERT_TRUE(WriteTestPdf(docs + "/order-tls.pdf", {TestPage{}}));
    const std::string url =
        "http://" + m_cloud.Env("DOC_HOST") + ":" + m_cloud.Env("DOC_PORT") + "/order-tls.pdf";
    std::string output;
    ASSERT_EQ(m_cloud.Mini({"print", proxyId, key, url, "--title", "维修单", "--order-id", "T-1"},
                           &output),
              0)
        << output;
    ASSERT_TRUE(Eventually(
        [&] {
            const QJsonArray tasks = m_agent->tasks();
            const QJsonObject task = tasks.isEmpty() ? QJsonObject() : tasks.first().toObject();
            return task.value("info").toString() == "打印完成" && task.value("finished").toBool();
        },
        180));
    ASSERT_TRUE(Eventually([&] {
        std::string reports;
        m_cloud.Mini({"reports", "--proxy", proxyId, "--report", "print_result"}, &reports);
        return reports.find(R"(["code", "0"])") != std::string::npos;
    }));
}

// A print system that does not answer is said to be one, with libcups' reason, and `ctl` exits 1:
// neither the queues nor a printer to share may look like a spooler without printers.
TEST_F(HeadlessAgentTest, APrintSystemThatDoesNotAnswerIsNamed)
{
    // Nothing listens on a port just freed.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    close(probe);
    const std::string closed = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    setenv("CUPS_SERVER", closed.c_str(), 1);
    const bool started = m_agent->start();
    setenv("CUPS_SERVER", m_cups.server().c_str(), 1);
    ASSERT_TRUE(started);
    ASSERT_TRUE(Eventually([&] { return ctl({"status"}).exitCode == 0; }));

    const Outcome available = ctl({"printers", "available"});
    EXPECT_EQ(available.exitCode, 1);
    EXPECT_EQ(available.output.rfind("打印系统没有响应：", 0), 0u) << available.output;
    EXPECT_NE(available.output.find(closed), std::string::npos) << available.output;

    std::string error;
    ASSERT_FALSE(m_agent->bind(m_cloud, error).empty()) << error;
    const Outcome added = ctl({"printers", "add", m_cups.ippQueue(), "前台"});
    EXPECT_EQ(added.exitCode, 1);
    EXPECT_EQ(added.output.rfind("打印系统没有响应：", 0), 0u) << added.output;
    EXPECT_TRUE(ctlData({"printers"}).toArray().isEmpty());
}

// The names of the jobs the private CUPS completed on queue, as ipptool shows them
// ("job-name (nameWithoutLanguage) = ..."); asked as their owner, since CUPS tells a job's name
// to its owner only.
std::string completedJobs(const PrivateCups& cups, const std::string& queue,
                          const std::string& folder)
{
    const std::string test = folder + "/completed-jobs.test";
    std::ofstream(test) << "{\n OPERATION Get-Jobs\n GROUP operation-attributes-tag\n"
                           " ATTR charset attributes-charset utf-8\n"
                           " ATTR language attributes-natural-language en\n"
                           " ATTR uri printer-uri $uri\n"
                           " ATTR name requesting-user-name $user\n"
                           " ATTR keyword which-jobs completed\n"
                           " ATTR keyword requested-attributes job-name\n"
                           " STATUS successful-ok\n DISPLAY job-name\n}\n";
    const std::string command =
        "ipptool -t ipp://" + cups.server() + "/printers/" + queue + " " + test + " 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string text;
    char buffer[4096];
    size_t n;
    while (pipe && (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
        text.append(buffer, n);
    return text;
}

// Under a GBK locale every text still travels and is kept as the UTF-8 it is: a name typed on the
// command line in GBK, as a GBK terminal gives it, reaches the service, the settings and the task
// rows as UTF-8; a title from the service reaches CUPS as the job's name, and the result goes back,
// as the same UTF-8 bytes. Only what the command line prints for people is GBK, its own texts in
// Chinese; the agent's output, a file here, stays UTF-8.
TEST_F(HeadlessAgentTest, AGbkLocaleChangesNoTextOnItsWay)
{
    const std::string testLocale = std::setlocale(LC_ALL, nullptr);
    const bool haveGbk = std::setlocale(LC_ALL, "zh_CN.GBK") != nullptr;
    std::setlocale(LC_ALL, testLocale.c_str());
    if (!haveGbk)
        GTEST_SKIP() << "no zh_CN.GBK locale (scripts/setup makes it)";
    const std::string gbkFrontDesk = "\xc7\xb0\xcc\xa8";              // 前台
    const std::string gbkRepairOrder = "\xce\xac\xd0\xde\xb5\xa5";    // 维修单
    const std::string gbkAdded = "\xcc\xed\xbc\xd3\xb3\xc9\xb9\xa6";  // 添加成功
    const std::string gbkUsage = "\xd3\xc3\xb7\xa8\xa3\xba";          // 用法：
    m_agent->setLocale("zh_CN.GBK");
    ASSERT_TRUE(m_agent->start());
    std::string error;
    const std::string proxyId = m_agent->bind(m_cloud, error);
    ASSERT_FALSE(proxyId.empty()) << error;

    const std::string queue = m_cups.ippQueue();
    const Outcome added = ctl({"printers", "add", queue, gbkFrontDesk});
    ASSERT_EQ(added.exitCode, 0) << added.output;
    ASSERT_TRUE(Eventually(
        [&] { return m_agent->printerNamed("前台").value("status").toString() == "添加成功"; }));
    std::string reports;
    ASSERT_EQ(m_cloud.Mini({"reports", "--report", "printer_add"}, &reports), 0) << reports;
    EXPECT_NE(reports.find("[\"name\", \"前台\"]"), std::string::npos) << reports;
    EXPECT_NE(HeadlessAgentProcess::ReadFile(m_agent->settingsFile()).find("=前台\n"),
              std::string::npos);
    const Outcome listed = ctl({"printers"});
    EXPECT_NE(listed.output.find(gbkFrontDesk + "\t" + queue + "\t" + gbkAdded), std::string::npos)
        << listed.output;

    const std::string key = m_agent->printerNamed("前台").value("key").toString().toStdString();
    const std::string docs = m_cloud.StateDir() + "/docs";
    std::filesystem::create_directories(docs);
    ASSERT_TRUE(WriteTestPdf(docs + "/gbk.pdf", {TestPage{}}));
    const std::string url =
        "http://" + m_cloud.Env("DOC_HOST") + ":" + m_cloud.Env("DOC_PORT") + "/gbk.pdf";
    std::string output;
    ASSERT_EQ(m_cloud.Mini({"print", proxyId, key, url, "--title", "维修单", "--order-id", "G-1"},
                           &output),
              0)
        << output;
    ASSERT_TRUE(Eventually(
        [&] {
            const QJsonArray tasks = m_agent->tasks();
            return !tasks.isEmpty() && tasks.first()["finished"].toBool();
        },
        180));
    const QJsonObject task = m_agent->tasks().first().toObject();
    EXPECT_EQ(task.value("title").toString(), "1_维修单");
    EXPECT_EQ(task.value("info").toString(), "打印完成");
    ASSERT_EQ(m_cloud.Mini({"reports", "--report", "print_result", "--wait", "30"}, &reports), 0)
        << reports;
    EXPECT_NE(reports.find("[\"msg\", \"打印完成\"]"), std::string::npos) << reports;
    const std::string jobs = completedJobs(m_cups, queue, m_agent->profile());
    EXPECT_NE(jobs.find("= 1_维修单\n"), std::string::npos) << jobs;
    EXPECT_NE(agentOutput().find("新增 1_维修单 打印机：前台"), std::string::npos) << agentOutput();
    EXPECT_NE(ctl({"tasks"}).output.find("1_" + gbkRepairOrder + "\t" + gbkFrontDesk),
              std::string::npos);

    // The command line's own texts follow the locale; words that are no GBK text are refused.
    const Outcome usage = ctl({"print"});
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_EQ(usage.output.rfind(gbkUsage + "OrvoPrintService ctl", 0), 0u) << usage.output;
    const std::string gbkRecordFolder = "\xbc\xc7\xc2\xbc\xce\xc4\xbc\xfe\xbc\xd0\xa3\xba";
    EXPECT_EQ(ctl({"records"}).output.rfind(gbkRecordFolder, 0), 0u);  // 记录文件夹：
    const Outcome cut = ctl({"printers", "add", queue, "\xc7\xb0\xcc"});
    EXPECT_EQ(cut.exitCode, 2) << cut.output;
    EXPECT_EQ(m_agent->ctlData({"printers"}).toArray().size(), 1);
}

TEST_F(HeadlessAgentTest, SigtermEndsTheAgentLikeTheTraysExit)
{
    ASSERT_TRUE(m_agent->start());
    ASSERT_TRUE(Eventually([&] { return ctl({"status"}).exitCode == 0; }));
    const HeadlessAgentProcess::Exit exit = m_agent->stop(SIGTERM, std::chrono::seconds(60));
    ASSERT_TRUE(exit.exited);
    EXPECT_TRUE(exit.exitedWith(0));
    EXPECT_FALSE(std::filesystem::exists(m_agent->profile() + "/runtime/OrvoPrintService.ctl"));
}

}  // namespace
