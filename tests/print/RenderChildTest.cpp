// Documents printed by the renderer in its child process, on a private CUPS scheduler: what it
// reports, and how a renderer that crashes, runs past a limit, is killed or is stopped ends its
// task and its job.
#include <cups/cups.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "print/CTaskThread.h"
#include "print/JobWait.h"
#include "print/PrintSteps.h"
#include "print/RenderChild.h"
#include "printers/CupsSpooler.h"
#include "printers/PageStream.h"
#include "support/PrivateCups.h"
#include "support/RecordingTaskHost.h"
#include "support/TempDir.h"
#include "support/TestPdf.h"

namespace {

namespace fs = std::filesystem;

// Stages as the worker would show them; a test may act on one (kill the renderer, stop it).
class Listener : public RenderListener {
public:
    void stage(const std::string& text) override
    {
        stages.push_back(text);
        if (onStage)
            onStage(text);
    }
    bool stopRequested() override { return stop; }
    void jobCreated(int id) override { jobId = id; }

    std::vector<std::string> stages;
    int jobId = 0;
    std::function<void(const std::string&)> onStage;
    bool stop = false;
};

// The renderer this thread started (the one running now).
pid_t runningRenderer()
{
    std::ifstream children("/proc/thread-self/children");
    pid_t pid = 0;
    children >> pid;
    return pid;
}

class RenderChildTest : public PrivateCupsTest {
protected:
    RenderOutcome render(const std::string& document, Listener& listener, RenderLimits limits = {},
                         const std::string& queue = {})
    {
        RenderChild child(ORVO_RENDER_EXECUTABLE, limits);
        CupsSpooler spooler(s_cups->server());
        return child.run({document, queue.empty() ? s_cups->ippQueue() : queue, "7_render test",
                          s_cups->server()},
                         listener, spooler);
    }

    // The state CUPS gives the job now; none once CUPS no longer knows it.
    static std::optional<SpoolerJob::State> jobState(int jobId)
    {
        CupsSpooler spooler(s_cups->server());
        std::vector<SpoolerJob> jobs;
        spooler.jobs(s_cups->ippQueue(), jobs);
        auto job = std::find_if(jobs.begin(), jobs.end(),
                                [&](const SpoolerJob& j) { return j.id == jobId; });
        if (job == jobs.end())
            return std::nullopt;
        return job->state;
    }

    std::string threePages()
    {
        const std::string pdf = m_tmp.path() + "/three.pdf";
        EXPECT_TRUE(WriteTestPdf(pdf, {TestPage{}, TestPage{}, TestPage{}}));
        return pdf;
    }

    TempDir m_tmp{"orvo-render"};
};

TEST_F(RenderChildTest, ReportsEveryStageAndTheJobThatPrints)
{
    Listener listener;
    const RenderOutcome outcome = render(threePages(), listener);
    ASSERT_TRUE(outcome.success) << outcome.failure << " " << outcome.detail;
    // Last page first: the colour printer's tray is face up.
    EXPECT_EQ(listener.stages, (std::vector<std::string>{
                                   "准备打印", "正在解析文档", "3页文档准备打印", "正在打印2页",
                                   "正在打印1页", "正在打印0页", "打印数据已发送到设备"}));
    EXPECT_EQ(outcome.stage, "打印数据已发送到设备");
    EXPECT_EQ(outcome.detail, "");
    EXPECT_GT(outcome.peakRssKb, 0);
    ASSERT_GT(outcome.jobId, 0);

    CupsSpooler spooler(s_cups->server());
    std::vector<SpoolerJob> jobs;
    ASSERT_EQ(spooler.jobs(s_cups->ippQueue(), jobs), 1);
    auto job = std::find_if(jobs.begin(), jobs.end(),
                            [&](const SpoolerJob& j) { return j.id == outcome.jobId; });
    ASSERT_NE(job, jobs.end());
    EXPECT_EQ(job->name, "7_render test");
}

// While it reads the document, the renderer holds none of the worker's descriptors (only its
// pipes and what it opened itself) and runs under its socket filter.
TEST_F(RenderChildTest, RendererHoldsNothingOfTheWorker)
{
    const std::string marker = m_tmp.path() + "/worker-file";
    const int inherited = open(marker.c_str(), O_CREAT | O_RDWR, 0600);  // no O_CLOEXEC
    ASSERT_GE(inherited, 0);
    std::vector<std::string> links;
    std::string seccomp;
    Listener listener;
    listener.onStage = [&](const std::string& text) {
        if (text != "正在打印0页")
            return;
        const std::string proc = "/proc/" + std::to_string(runningRenderer());
        for (const auto& entry : fs::directory_iterator(proc + "/fd"))
            links.push_back(fs::read_symlink(entry.path()).string());
        std::ifstream status(proc + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Seccomp:", 0) == 0)
                seccomp = line;
        }
    };
    const RenderOutcome outcome = render(threePages(), listener);
    close(inherited);
    EXPECT_TRUE(outcome.success) << outcome.failure;
    ASSERT_FALSE(links.empty());
    for (const std::string& link : links)
        EXPECT_EQ(link.find(marker), std::string::npos) << link;
    EXPECT_EQ(seccomp, "Seccomp:\t2");
}

// The renderer's own failures keep their texts.
TEST_F(RenderChildTest, OwnFailuresKeepTheirTexts)
{
    const std::string empty = m_tmp.path() + "/empty.pdf";
    ASSERT_TRUE(WriteEmptyPdf(empty));
    const std::string notPdf = m_tmp.path() + "/not.pdf";
    std::ofstream(notPdf) << "this is not a PDF\n";
    struct Case {
        const char* name;
        std::string document;
        std::string queue;
        const char* detail;
    } cases[] = {
        {"no pages", empty, {}, "文件解析为空页"},
        {"not a PDF", notPdf, {}, "文件解析失败"},
        {"unknown queue", threePages(), "no-such-queue", "打印设备打开失败"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Listener listener;
        const RenderOutcome outcome = render(c.document, listener, {}, c.queue);
        EXPECT_FALSE(outcome.success);
        EXPECT_EQ(outcome.failure, "");
        EXPECT_EQ(outcome.stage, "失败");
        EXPECT_EQ(outcome.detail, c.detail);
        EXPECT_EQ(outcome.jobId, 0);
    }
}

// The renderer's memory runs out on the first page of this document under a 256 MiB limit: an
// 8192 × 8192 picture whose file is 65 KB.
RenderLimits smallMemory()
{
    RenderLimits limits;
    limits.addressSpaceBytes = size_t{256} << 20;
    return limits;
}

// A renderer that ends without an outcome before any job exists: the document could not be
// rendered, and the log names why.
TEST_F(RenderChildTest, RendererEndedBeforeItsJobFailsTheDocument)
{
    RenderLimits noCpu;
    noCpu.cpuSecondsPerPage = 0;
    RenderLimits noSilence;
    noSilence.silentSeconds = 0;
    struct Case {
        const char* name;
        RenderLimits limits;
        std::string executable;
        int signal;  // sent while the document is parsed (a crash in the library)
        const char* logged;
    } cases[] = {
        {"aborted", {}, ORVO_RENDER_EXECUTABLE, SIGABRT, "signal 6"},
        {"crashed", {}, ORVO_RENDER_EXECUTABLE, SIGSEGV, "signal 11"},
        {"CPU time", noCpu, ORVO_RENDER_EXECUTABLE, 0, "CPU time limit of 0 s"},
        {"silence", noSilence, ORVO_RENDER_EXECUTABLE, 0, "no report for 0 s"},
        {"no renderer", {}, m_tmp.path() + "/no-such-renderer", 0, "cannot start"},
    };
    const std::string document = threePages();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Listener listener;
        listener.onStage = [&](const std::string& text) {
            if (c.signal && text == "正在解析文档")
                kill(runningRenderer(), c.signal);
        };
        RenderChild child(c.executable, c.limits);
        CupsSpooler spooler(s_cups->server());
        const RenderOutcome outcome =
            child.run({document, s_cups->ippQueue(), "7_bad", s_cups->server()}, listener, spooler);
        const std::string& log = outcome.log;
        EXPECT_FALSE(outcome.success);
        EXPECT_EQ(outcome.stage, "失败");
        EXPECT_EQ(outcome.detail, "文件解析失败");
        EXPECT_EQ(outcome.jobId, 0);
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_NE(log.find(document), std::string::npos) << log;
    }
}

// Whether lpstat -o, which lists the jobs CUPS has not finished, lists job jobId of queue.
bool listedByLpstat(const std::string& queue, int jobId)
{
    std::unique_ptr<FILE, int (*)(FILE*)> lpstat(popen(("lpstat -o " + queue).c_str(), "r"),
                                                 pclose);
    const std::string id = queue + "-" + std::to_string(jobId) + " ";
    char line[1024];
    while (lpstat && std::fgets(line, sizeof(line), lpstat.get())) {
        if (std::string(line).rfind(id, 0) == 0)
            return true;
    }
    return false;
}

// Once its job exists, a renderer that is killed, runs past its memory or CPU limit, or is stopped
// fails its document, not the printer, and leaves no job behind: the worker cancels it (the
// renderer cannot, its socket filter refusing the connection a cancel needs), so that lpstat lists
// it no longer within a second. A document the spooler refuses (its job cancelled under it) stays
// the printer's failure.
TEST_F(RenderChildTest, RendererEndedWithinItsJobLeavesNoJob)
{
    const std::string picture = m_tmp.path() + "/picture.pdf";
    ASSERT_TRUE(WriteImagePdf(picture, 8192, 8192, size_t{8192} * 8192));
    const std::string slow = m_tmp.path() + "/slow.pdf";
    ASSERT_TRUE(WriteSlowPagePdf(slow));
    RenderLimits oneCpuSecond;
    oneCpuSecond.cpuSecondsPerPage = 1;
    // What happens from outside once the second page sent is under way. The spooler refuses the
    // rest of a document whose job was deleted (a job merely cancelled still takes it).
    enum Act { Nothing, Kill, Stop, DeleteJob };
    struct Case {
        const char* name;
        std::string document;
        RenderLimits limits;
        Act act;
        const char* lastStage;
        const char* detail;
        const char* logged;
    } cases[] = {
        {"killed", threePages(), {}, Kill, "正在打印1页", "文件解析失败", "signal 9"},
        {"stopped", threePages(), {}, Stop, "正在打印1页", "文件解析失败", "the worker's stop"},
        {"out of memory", picture, smallMemory(), Nothing, "正在打印0页", "文件解析失败",
         "address-space limit of 256 MiB"},
        {"out of CPU time", slow, oneCpuSecond, Nothing, "正在打印0页", "文件解析失败",
         "CPU time limit of 1 s on page 0"},
        {"refused", threePages(), {}, DeleteJob, "正在打印0页", "关联打印机异常", "failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Listener listener;
        listener.onStage = [&](const std::string& text) {
            if (text != "正在打印1页")
                return;
            listener.stop = c.act == Stop;
            if (c.act == Kill)
                kill(runningRenderer(), SIGKILL);
            if (c.act == DeleteJob)
                cupsCancelJob2(CUPS_HTTP_DEFAULT, s_cups->ippQueue().c_str(), listener.jobId, 1);
        };
        const RenderOutcome outcome = render(c.document, listener, c.limits);
        const std::string& log = outcome.log;
        EXPECT_FALSE(outcome.success);
        EXPECT_EQ(outcome.stage, "失败");
        EXPECT_EQ(outcome.detail, c.detail);
        ASSERT_GT(outcome.jobId, 0);
        EXPECT_EQ(listener.jobId, outcome.jobId);
        EXPECT_EQ(listener.stages.back(), c.lastStage);
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_NE(log.find("job " + std::to_string(outcome.jobId)), std::string::npos) << log;

        bool listed = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while ((listed = listedByLpstat(s_cups->ippQueue(), outcome.jobId)) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(listed);
        if (c.act != DeleteJob)
            EXPECT_EQ(jobState(outcome.jobId), SpoolerJob::State::Canceled);
    }
}

// A renderer that reports a failure of its own once its job exists (the spooler refused part of
// the document) cannot cancel the job itself; the worker does. The renderer here is a script that
// reports a job the test made, whose document never came.
TEST_F(RenderChildTest, OwnFailureOnceTheJobExistsHasTheWorkerCancelIt)
{
    CupsSpooler spooler(s_cups->server());
    int jobId = 0;
    ASSERT_EQ(spooler.createJob(s_cups->ippQueue(), "7_render test", kA4Media, jobId), 1)
        << spooler.lastError();
    ASSERT_TRUE(listedByLpstat(s_cups->ippQueue(), jobId));
    const std::string renderer = m_tmp.path() + "/refused-renderer";
    std::ofstream(renderer) << "#!/bin/sh\n"
                            << "printf 'stage\\t准备打印\\njob\\t" << jobId
                            << "\\nend\\t0\\t失败\\t关联打印机异常\\n' >&3\n";
    fs::permissions(renderer, fs::perms::owner_all);

    Listener listener;
    RenderChild child(renderer);
    const RenderOutcome outcome = child.run(
        {threePages(), s_cups->ippQueue(), "7_render test", s_cups->server()}, listener, spooler);
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.stage, "失败");
    EXPECT_EQ(outcome.detail, "关联打印机异常");
    EXPECT_EQ(outcome.jobId, jobId);
    EXPECT_NE(outcome.log.find("job " + std::to_string(jobId) + " cancelled"), std::string::npos)
        << outcome.log;
    EXPECT_FALSE(listedByLpstat(s_cups->ippQueue(), jobId));
    EXPECT_EQ(jobState(jobId), SpoolerJob::State::Canceled);
}

// Task steps that take the document from a local file instead of downloading it.
class LocalSteps : public PrintSteps {
public:
    LocalSteps(std::string server, std::map<std::string, std::string> documents)
        : PrintSteps({}, std::move(server), Clock::System(), ORVO_RENDER_EXECUTABLE, smallMemory()),
          m_documents(std::move(documents))
    {
    }
    int Download(const std::string& url, const std::string&, const std::string&,
                 std::string& filePath, const StopSignal&) override
    {
        filePath = m_documents.at(url);
        return 1;
    }

private:
    std::map<std::string, std::string> m_documents;
};

// A document that brings the renderer down fails its own task only: the worker takes its next
// task, and another printer's worker prints meanwhile.
TEST_F(RenderChildTest, DocumentThatBringsTheRendererDownFailsItsTaskOnly)
{
    // An image declared 2147483647 pixels wide: some builds of the PDF library abort on it, others
    // leave it out; either way only its own task is concerned.
    const std::string wide = m_tmp.path() + "/wide.pdf";
    ASSERT_TRUE(WriteImagePdf(wide, 2147483647, 1, 4096));
    const std::string picture = m_tmp.path() + "/picture.pdf";
    ASSERT_TRUE(WriteImagePdf(picture, 8192, 8192, size_t{8192} * 8192));
    s_cups->setFailMode("print");
    LocalSteps steps(s_cups->server(),
                     {{"wide", wide}, {"picture", picture}, {"good", threePages()}});
    RecordingTaskHost crashHost;
    RecordingTaskHost goodHost;
    CTaskThread crashing("a", s_cups->ippQueue(), crashHost, steps);
    CTaskThread printing("b", s_cups->failQueue(), goodHost, steps);
    auto order = [](const char* url) {
        CPrintTask task;
        task.contentType = "url/pdf";
        task.content = url;
        task.title = url;
        task.daySeq = 1;
        return task;
    };
    crashing.AddTask(order("wide"));
    crashing.AddTask(order("picture"));
    crashing.AddTask(order("good"));
    printing.AddTask(order("good"));
    crashing.Start();
    printing.Start();
    for (int i = 0; i < 1200 && (crashHost.published().size() < 3 || goodHost.published().empty());
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    crashing.Stop();
    printing.Stop();

    const std::vector<CPrintTask> crashed = crashHost.published();
    ASSERT_EQ(crashed.size(), 3u);
    ASSERT_EQ(goodHost.published().size(), 1u);
    EXPECT_THAT(crashed[0].InfoText(), testing::AnyOf("打印完成", "失败,文件解析失败"));
    EXPECT_EQ(crashed[1].InfoText(), "失败,文件解析失败");
    EXPECT_EQ(crashed[2].InfoText(), "打印完成");
    EXPECT_EQ(goodHost.published()[0].InfoText(), "打印完成");
}

}  // namespace
