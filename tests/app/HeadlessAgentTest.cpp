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
#include <filesystem>

#include "cloud/DevCloud.h"
#include "support/HeadlessAgentProcess.h"
#include "support/PrivateCups.h"
#include "support/TestPdf.h"
#include "support/Zbar.h"

namespace {

using Outcome = HeadlessAgentProcess::Outcome;

// m_agent is destroyed first, then m_cloud, then m_cups, the reverse of their declaration.
class HeadlessAgentTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string output;
        // The cloud's startup output becomes the failure message when it does not come up.
        ASSERT_TRUE(m_cloud.Up(output)) << output;
        m_agent = std::make_unique<HeadlessAgentProcess>(m_cloud.Service());
    }
    void TearDown() override
    {
        // On failure, the agent's output and the cloud's and print system's logs go to stderr,
        // beside the expectations that failed.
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
    const std::string png = m_agent->registrationPicture();
    // An empty path means the agent printed no picture.
    ASSERT_FALSE(png.empty());
    struct stat info {};
    ASSERT_EQ(stat(png.c_str(), &info), 0) << png;
    // Only the owner may read or write the picture, because it holds the registration code.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const ZbarResult decoded = DecodeWithZbar(png);
    ASSERT_EQ(decoded.exitCode, 0);
    // The first line of the decoder's output is taken as the code.
    const std::string code = decoded.output.substr(0, decoded.output.find('\n'));
    // The agent's output may name the picture's path but must never contain the code itself.
    EXPECT_EQ(agentOutput().find(code), std::string::npos);
    // `register` shows it on request.
    const Outcome shown = ctl({"register"});
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_NE(shown.output.find(code), std::string::npos) << shown.output;

    // Before a session the printers cannot be changed.
    const std::string queue = m_cups.ippQueue();
    // Exit code 1 is a refusal by the agent. Code 2 below is a usage error from the command line.
    EXPECT_EQ(ctl({"printers", "add", queue, "前台"}).exitCode, 1);

    std::string error;
    // Binding the code on the cloud side yields the proxy id that the print request needs later.
    const std::string proxyId = HeadlessAgentProcess::BindCode(m_cloud, code, error);
    ASSERT_FALSE(proxyId.empty()) << error;
    ASSERT_TRUE(Eventually([&] { return m_agent->connected(); }));
    // Once connected, the agent has deleted the picture, and register is refused with 1.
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
    // Each refused command is checked both by its exit code and by a part of its output.
    for (const auto& c : refused) {
        const Outcome outcome = ctl(c.args);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << c.text;
        EXPECT_NE(outcome.output.find(c.text), std::string::npos) << outcome.output;
    }
    // None of the refused adds created a printer, while the queue is still offered as available.
    EXPECT_TRUE(ctlData({"printers"}).toArray().isEmpty());
    EXPECT_TRUE(
        ctlData({"printers", "available"}).toArray().contains(QString::fromStdString(queue)));

    const Outcome added = ctl({"printers", "add", queue, "前台"});
    EXPECT_EQ(added.exitCode, 0);
    // add returns once the request is submitted; its result is polled for below through the
    // printer's status.
    EXPECT_NE(added.output.find("处理已提交，等待结果返回..."), std::string::npos) << added.output;
    ASSERT_TRUE(Eventually(
        [&] { return m_agent->printerNamed("前台").value("status").toString() == "添加成功"; }));
    // A queue that is already shared is refused, even under another name.
    const Outcome again = ctl({"printers", "add", queue, "后台"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.output.find("打印机已在列表中"), std::string::npos) << again.output;
    // The key names the printer in the print request and later in remove.
    const std::string key = m_agent->printerNamed("前台").value("key").toString().toStdString();

    const std::string docs = m_cloud.StateDir() + "/docs";
    std::filesystem::create_directories(docs);
    ASSERT_TRUE(WriteTestPdf(docs + "/order-1.pdf", {TestPage{}}));
    const std::string url =
        "http://" + m_cloud.Env("DOC_HOST") + ":" + m_cloud.Env("DOC_PORT") + "/order-1.pdf";
    std::string output;
    // Runs a print command on the cloud side with the proxy id, the printer key and the document's
    // URL, plus a title and an order id.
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
    // The title gets the day's sequence number as a prefix: 1 for the first task.
    EXPECT_EQ(task.value("title").toString(), "1_维修单");
    EXPECT_EQ(task.value("printerName").toString(), "前台");
    EXPECT_TRUE(task.value("finished").toBool());
    // Its timeline: every step reached, in order, and the document's size.
    const QJsonObject timeline = task.value("timeline").toObject();
    EXPECT_GT(task.value("jobId").toInt(), 0);
    // The steps are checked as a chain. Each one must be no earlier than the one before, starting
    // from arrived, which must equal createTime.
    int64_t before = timeline.value("arrived").toInteger();
    EXPECT_EQ(before, task.value("createTime").toInteger());
    for (const char* step :
         {"downloadStart", "downloadEnd", "printStart", "printEnd", "printerTook", "ended"}) {
        SCOPED_TRACE(step);
        const int64_t at = timeline.value(step).toInteger();
        EXPECT_GE(at, before);
        before = at;
    }
    // downloadBytes must equal the PDF's size on disk.
    EXPECT_EQ(timeline.value("downloadBytes").toInteger(),
              static_cast<int64_t>(std::filesystem::file_size(docs + "/order-1.pdf")));
    // And its line in the day's PRINT log, beside the document.
    std::string printLog;
    // Every file under the profile whose name starts with PRINT_ is read, so the search does not
    // depend on the log's folder or date.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_agent->profile())) {
        if (entry.path().filename().string().rfind("PRINT_", 0) == 0)
            printLog += HeadlessAgentProcess::ReadFile(entry.path().string());
    }
    // The expected line joins its fields with |: marker, printer, title, order id, result and job
    // id.
    EXPECT_NE(printLog.find("|timeline|前台|1_维修单|H-1|打印完成|job " +
                            std::to_string(task.value("jobId").toInt()) + "|"),
              std::string::npos)
        << printLog;
    // Printed again from the kept document: a new row marked as a reprint, printed like an order.
    const Outcome reprinted = ctl({"tasks", "reprint", "1"});
    EXPECT_EQ(reprinted.exitCode, 0) << reprinted.output;
    QJsonObject reprint;
    ASSERT_TRUE(Eventually(
        [&] {
            const QJsonArray tasks = m_agent->tasks();
            for (const QJsonValue& row : tasks) {
                // A reprint row is recognised by its reprintOf holding the original task's id.
                if (row.toObject().value("reprintOf").toInt() == task.value("id").toInt())
                    reprint = row.toObject();
            }
            return reprint.value("finished").toBool();
        },
        180));
    // The reprint takes the next sequence number, 2, and the reprint suffix.
    EXPECT_EQ(reprint.value("title").toString(), "2_维修单（重新打印）");
    EXPECT_EQ(reprint.value("info").toString(), "打印完成");
    EXPECT_NE(reprint.value("jobId").toInt(), task.value("jobId").toInt());
    // A downloadStart of 0 shows that the kept document was used without a new download.
    EXPECT_EQ(reprint.value("timeline").toObject().value("downloadStart").toInteger(), 0);
    EXPECT_EQ(ctl({"tasks", "reprint", "7"}).exitCode, 1);  // no such row
    // The output shows the task's row before any of its updates.
    const std::string lines = agentOutput();
    const std::string label = "[任务 " + std::to_string(task.value("id").toInt()) + "] ";
    // The task's add line must appear before its first info line.
    EXPECT_LT(lines.find(label + "新增 1_维修单 打印机：前台"), lines.find(label + "信息："))
        << lines;

    // Removal takes the printer's key here, not only its display name.
    EXPECT_EQ(ctl({"printers", "remove", key}).exitCode, 0);
    ASSERT_TRUE(Eventually([&] { return ctlData({"printers"}).toArray().isEmpty(); }));

    // A second start, asked for or without a display, says the agent runs and leaves it be. It
    // ends with 0, which a service unit does not restart.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--headless"}, std::vector<std::string>{}}) {
        // Both starts write to the same file, and it is read only after waitpid, so the whole
        // output is there.
        const std::string out = m_agent->profile() + "/second.out";
        const pid_t second = m_agent->spawn(args, out);
        ASSERT_GT(second, 0);
        int status = 0;
        waitpid(second, &status, 0);
        // Exit status 0, as the comment above requires.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const std::string said = HeadlessAgentProcess::ReadFile(out);
        EXPECT_NE(said.find("打印服务已在后台运行（进程 " + std::to_string(m_agent->pid()) +
                            "），不再启动第二个"),
                  std::string::npos)
            << said;
        // Without --headless, the second start must also report that no display can be opened.
        if (args.empty()) {
            EXPECT_NE(said.find("no display can be opened"), std::string::npos);
        }
    }
    EXPECT_EQ(ctl({"status"}).exitCode, 0);

    EXPECT_EQ(ctl({"quit"}).exitCode, 0);
    // Waits up to 60 for the agent to end after quit was answered.
    const HeadlessAgentProcess::Exit exit = m_agent->waitForExit(60);
    ASSERT_TRUE(exit.exited);
    EXPECT_TRUE(exit.exitedWith(0));
    // Nothing answers now, and asking starts nothing.
    const Outcome gone = ctl({"status"});
    // 3 means no agent answers, which keeps it apart from the refusals (1) and usage errors (2).
    EXPECT_EQ(gone.exitCode, 3);
    EXPECT_NE(gone.output.find("not running"), std::string::npos) << gone.output;
}

// A print system that does not answer is said to be one, with libcups' reason, and `ctl` exits 1:
// neither the queues nor a printer to share may look like a spooler without printers.
TEST_F(HeadlessAgentTest, APrintSystemThatDoesNotAnswerIsNamed)
{
    // Nothing listens on a port just freed.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, so bind lets the kernel pick a free port.
    // getsockname reads that port, and close frees it, leaving a loopback address where nothing
    // listens.
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    close(probe);
    const std::string closed = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    // The closed address is set only around start, so the agent inherits it while the rest of the
    // test gets m_cups's server back.
    setenv("CUPS_SERVER", closed.c_str(), 1);
    const bool started = m_agent->start();
    setenv("CUPS_SERVER", m_cups.server().c_str(), 1);
    ASSERT_TRUE(started);
    // status is polled until the agent answers at all, so the checks below meet a running agent.
    ASSERT_TRUE(Eventually([&] { return ctl({"status"}).exitCode == 0; }));

    const Outcome available = ctl({"printers", "available"});
    EXPECT_EQ(available.exitCode, 1);
    // rfind at position 0 checks that the output begins with the text.
    EXPECT_EQ(available.output.rfind("打印系统没有响应：", 0), 0u) << available.output;
    // The reason must name the unreachable address.
    EXPECT_NE(available.output.find(closed), std::string::npos) << available.output;

    std::string error;
    // The agent is bound first; without a session, add would be refused for that reason instead of
    // the print system.
    ASSERT_FALSE(m_agent->bind(m_cloud, error).empty()) << error;
    const Outcome added = ctl({"printers", "add", m_cups.ippQueue(), "前台"});
    EXPECT_EQ(added.exitCode, 1);
    EXPECT_EQ(added.output.rfind("打印系统没有响应：", 0), 0u) << added.output;
    // The failed add left no printer behind.
    EXPECT_TRUE(ctlData({"printers"}).toArray().isEmpty());
}

TEST_F(HeadlessAgentTest, SigtermEndsTheAgentLikeTheTraysExit)
{
    ASSERT_TRUE(m_agent->start());
    ASSERT_TRUE(Eventually([&] { return ctl({"status"}).exitCode == 0; }));
    // stop sends SIGTERM and waits up to 60 seconds for the exit.
    const HeadlessAgentProcess::Exit exit = m_agent->stop(SIGTERM, std::chrono::seconds(60));
    ASSERT_TRUE(exit.exited);
    EXPECT_TRUE(exit.exitedWith(0));
    // The control socket file must be gone after this exit.
    EXPECT_FALSE(std::filesystem::exists(m_agent->profile() + "/runtime/OrvoPrintService.ctl"));
}

}  // namespace
