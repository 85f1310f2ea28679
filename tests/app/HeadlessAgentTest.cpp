// The real program without a display against the cloud stand-in and a private CUPS: registration
// by the PNG it writes, printer sharing and tasks through its command line, a second start, and
// the way out through `ctl quit`.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "cloud/DevCloud.h"
#include "support/PrivateCups.h"
#include "support/TempDir.h"
#include "support/TestPdf.h"
#include "support/Zbar.h"

extern char** environ;

namespace {

struct Outcome {
    int exitCode = -1;
    std::string output;  // stdout and stderr
};

std::string program()
{
    const char* binary = std::getenv("ORVO_BINARY_DIR");
    return std::string(binary ? binary : ".") + "/src/app/OrvoPrintService";
}

std::string readFile(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Polls until ready() holds; a guard against a hang, not a speed check.
bool eventually(const std::function<bool()>& ready, int seconds = 120)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (ready())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return ready();
}

class HeadlessAgentTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string output;
        ASSERT_TRUE(m_cloud.Up(output)) << output;
        // A fresh profile, and no display of any kind.
        for (const char* folder : {"config", "data", "runtime"})
            std::filesystem::create_directories(m_profile.path() + "/" + folder);
        chmod((m_profile.path() + "/runtime").c_str(), 0700);
        setenv("XDG_CONFIG_HOME", (m_profile.path() + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_profile.path() + "/data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (m_profile.path() + "/runtime").c_str(), 1);
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            unsetenv(name);
        const ServiceSettings service = m_cloud.Service();
        QSettings settings(
            QString::fromStdString(m_profile.path() + "/config/Tamsorel/OrvoPrintService.ini"),
            QSettings::IniFormat);
        settings.beginGroup("Service");
        settings.setValue("Broker Host", QString::fromStdString(service.brokerHost));
        settings.setValue("Broker Port", service.brokerPort);
        settings.setValue("Check Host", QString::fromStdString(service.checkHost));
        settings.setValue("Check Port", service.checkPort);
        settings.setValue("Registration Key", QString::fromStdString(service.registrationKey));
        settings.setValue("Deletion Key", QString::fromStdString(service.deletionKey));
    }
    void TearDown() override
    {
        if (m_agent > 0) {
            kill(m_agent, SIGKILL);
            waitpid(m_agent, nullptr, 0);
        }
        if (HasFailure())
            std::cerr << "---- agent\n" << agentOutput() << m_cloud.Logs() << m_cups.logs();
    }

    // The program with arguments in this environment, its output in a file of the profile.
    pid_t start(const std::vector<std::string>& args, const std::string& outputFile)
    {
        std::vector<std::string> argv = {program()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> raw;
        for (std::string& arg : argv)
            raw.push_back(arg.data());
        raw.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }
    std::string agentOutput() const { return readFile(m_profile.path() + "/agent.out"); }

    static Outcome ctl(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {program(), "ctl"};
        argv.insert(argv.end(), args.begin(), args.end());
        Outcome outcome;
        outcome.exitCode = DevCloud::Run(argv, &outcome.output);
        return outcome;
    }
    // The "data" of a `ctl --json` answer.
    static QJsonValue ctlData(const std::vector<std::string>& args)
    {
        std::vector<std::string> json = {"--json"};
        json.insert(json.end(), args.begin(), args.end());
        const Outcome outcome = ctl(json);
        const QJsonDocument reply =
            QJsonDocument::fromJson(QByteArray::fromStdString(outcome.output));
        return outcome.exitCode == 0 ? reply.object().value("data") : QJsonValue();
    }
    static QJsonObject printerNamed(const QString& name)
    {
        for (const QJsonValue& printer : ctlData({"printers"}).toArray()) {
            if (printer.toObject().value("displayName").toString() == name)
                return printer.toObject();
        }
        return {};
    }

    PrivateCups m_cups;
    DevCloud m_cloud;
    TempDir m_profile{"orvo-headless"};
    pid_t m_agent = 0;
};

TEST_F(HeadlessAgentTest, RegistersSharesPrintsAndQuitsThroughTheCommandLine)
{
    m_agent = start({"--headless"}, m_profile.path() + "/agent.out");

    // The picture's path is printed; the code itself is not.
    const std::string marker = "[注册] 二维码图片：";
    std::string png;
    ASSERT_TRUE(eventually([&] {
        const std::string out = agentOutput();
        const auto at = out.find(marker);
        if (at == std::string::npos)
            return false;
        png = out.substr(at + marker.size(), out.find('\n', at) - at - marker.size());
        return true;
    }));
    struct stat info {};
    ASSERT_EQ(stat(png.c_str(), &info), 0) << png;
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const ZbarResult decoded = DecodeWithZbar(png);
    ASSERT_EQ(decoded.exitCode, 0);
    const std::string code = decoded.output.substr(0, decoded.output.find('\n'));
    EXPECT_EQ(agentOutput().find(code), std::string::npos);
    // `register` shows it on request.
    const Outcome shown = ctl({"register"});
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_NE(shown.output.find(code), std::string::npos) << shown.output;

    // Before a session the printers cannot be changed.
    const std::string queue = m_cups.ippQueue();
    EXPECT_EQ(ctl({"printers", "add", queue, "前台"}).exitCode, 1);

    std::string output;
    ASSERT_EQ(m_cloud.Mini({"bind", code}, &output), 0) << output;
    const std::string proxyId = output.substr(output.find("bound ") + 6, 36);
    ASSERT_TRUE(
        eventually([] { return ctlData({"status"}).toObject().value("connected").toBool(); }));
    EXPECT_FALSE(std::filesystem::exists(png));
    EXPECT_EQ(ctl({"register"}).exitCode, 1);

    // Refused commands: the dialog's texts, code 1, or the usage line, code 2; nothing changes.
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string text;
    } refused[] = {
        {{"printers", "add", "no-such-queue", "前台"}, 1, "未选中打印机"},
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
    ASSERT_TRUE(
        eventually([&] { return printerNamed("前台").value("status").toString() == "添加成功"; }));
    const Outcome again = ctl({"printers", "add", queue, "后台"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.output.find("打印机已在列表中"), std::string::npos) << again.output;
    const std::string key = printerNamed("前台").value("key").toString().toStdString();

    const std::string docs = m_cloud.StateDir() + "/docs";
    std::filesystem::create_directories(docs);
    ASSERT_TRUE(WriteTestPdf(docs + "/order-1.pdf", {TestPage{}}));
    const std::string url =
        "http://" + m_cloud.Env("DOC_HOST") + ":" + m_cloud.Env("DOC_PORT") + "/order-1.pdf";
    ASSERT_EQ(m_cloud.Mini({"print", proxyId, key, url, "--title", "维修单", "--order-id", "H-1"},
                           &output),
              0)
        << output;
    QJsonObject task;
    ASSERT_TRUE(eventually(
        [&] {
            const QJsonArray tasks = ctlData({"tasks"}).toArray();
            task = tasks.isEmpty() ? QJsonObject() : tasks.first().toObject();
            return task.value("info").toString() == "打印完成";
        },
        180));
    EXPECT_EQ(task.value("title").toString(), "1_维修单");
    EXPECT_EQ(task.value("printerName").toString(), "前台");
    EXPECT_TRUE(task.value("finished").toBool());
    // The output shows the task's row before any of its updates.
    const std::string lines = agentOutput();
    const std::string label = "[任务 " + std::to_string(task.value("id").toInt()) + "] ";
    EXPECT_LT(lines.find(label + "新增 1_维修单 打印机：前台"), lines.find(label + "信息："))
        << lines;

    EXPECT_EQ(ctl({"printers", "remove", key}).exitCode, 0);
    ASSERT_TRUE(eventually([] { return ctlData({"printers"}).toArray().isEmpty(); }));

    // A second start, asked for or without a display, says the agent runs and leaves it be.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--headless"}, std::vector<std::string>{}}) {
        const std::string out = m_profile.path() + "/second.out";
        const pid_t second = start(args, out);
        int status = 0;
        waitpid(second, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
        EXPECT_NE(readFile(out).find("存在已运行程序，请从任务栏系统托盘里查看"), std::string::npos)
            << readFile(out);
        if (args.empty()) {
            EXPECT_NE(readFile(out).find("no display can be opened"), std::string::npos);
        }
    }
    EXPECT_EQ(ctl({"status"}).exitCode, 0);

    EXPECT_EQ(ctl({"quit"}).exitCode, 0);
    int status = -1;
    ASSERT_TRUE(eventually([&] { return waitpid(m_agent, &status, WNOHANG) == m_agent; }, 60));
    m_agent = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Nothing answers now, and asking starts nothing.
    const Outcome gone = ctl({"status"});
    EXPECT_EQ(gone.exitCode, 3);
    EXPECT_NE(gone.output.find("not running"), std::string::npos) << gone.output;
}

TEST_F(HeadlessAgentTest, SigtermEndsTheAgentLikeTheTraysExit)
{
    m_agent = start({"--headless"}, m_profile.path() + "/agent.out");
    ASSERT_TRUE(eventually([] { return ctl({"status"}).exitCode == 0; }));
    kill(m_agent, SIGTERM);
    int status = -1;
    ASSERT_TRUE(eventually([&] { return waitpid(m_agent, &status, WNOHANG) == m_agent; }, 60));
    m_agent = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(std::filesystem::exists(m_profile.path() + "/runtime/OrvoPrintService.ctl"));
}

}  // namespace
