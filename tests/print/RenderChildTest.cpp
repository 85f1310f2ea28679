// Documents converted by the renderer in its child process: what it hands the worker, what it
// may not do, and how a renderer that crashes, runs past a limit, is killed or is stopped ends its
// task and, on a private CUPS scheduler, its job.
#include <arpa/inet.h>
#include <cups/cups.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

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
#include "print/PdfPrinter.h"
#include "print/PrintSteps.h"
#include "print/RenderChild.h"
#include "spooler/CupsSpooler.h"
#include "spooler/PrintFormat.h"
#include "support/FakeClock.h"
#include "support/InProcessConverter.h"
#include "support/PrivateCups.h"
#include "support/RasterReader.h"
#include "support/RecordingProgress.h"
#include "support/RecordingTaskHost.h"
#include "support/TempDir.h"
#include "support/TestPdf.h"
#include "util/UniqueFd.h"

namespace {

namespace fs = std::filesystem;

// What the worker hears from a conversion; a test may act on a page's start (kill the renderer,
// stop it) or on the first look at the renderer after its start.
class Listener : public ConvertListener {
public:
    bool pageCount(int count) override
    {
        pages = count;
        return takePages;
    }
    void pageStarted(int index) override
    {
        started.push_back(index);
        if (onPage)
            onPage(index);
    }
    int writeDocument(const void* data, size_t size) override
    {
        bytes.append(static_cast<const char*>(data), size);
        return 1;
    }
    bool stopRequested() override
    {
        if (onFirstLook)
            std::exchange(onFirstLook, nullptr)();
        return stop;
    }

    int pages = 0;
    bool takePages = true;
    std::vector<int> started;
    std::string bytes;
    std::function<void(int)> onPage;
    std::function<void()> onFirstLook;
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

// A printer taking PWG raster in colour and grey at 100 dpi, its tray face up.
PrinterDevice smallPwgPrinter()
{
    PrinterDevice device;
    device.printerFormats = {kPwgRasterFormat};
    device.pwgRasterTypes = {"srgb_8", "sgray_8"};
    device.pwgRasterDpi = {100};
    device.lastPageFirst = true;
    return device;
}

// The renderer's memory runs out on the first page of this document under a 256 MiB limit: an
// 8192 × 8192 picture whose file is 65 KB.
RenderLimits smallMemory()
{
    RenderLimits limits;
    limits.addressSpaceBytes = size_t{256} << 20;
    return limits;
}

class RenderChildTest : public ::testing::Test {
protected:
    std::string threePages()
    {
        const std::string pdf = m_tmp.path() + "/three.pdf";
        EXPECT_TRUE(WriteTestPdf(pdf, {TestPage{}, TestPage{}, TestPage{}}));
        return pdf;
    }
    // A stand-in renderer: a bash script.
    std::string script(const std::string& name, const std::string& body)
    {
        const std::string path = m_tmp.path() + "/" + name;
        std::ofstream(path) << "#!/bin/bash\n" << body;
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    TempDir m_tmp{"orvo-render"};
};

// The renderer's bytes are the conversion's, unchanged by the pipe: the same as converting in the
// worker's own process, with the page count and each page's start (last page first, for the
// face-up tray) reported as they come.
TEST_F(RenderChildTest, HandsOverTheConversionUnchanged)
{
    const PrintPlan plan = PlanPrint(smallPwgPrinter());
    const std::string document = threePages();
    Listener child;
    const ConvertOutcome outcome =
        RenderChild(ORVO_RENDER_EXECUTABLE).convert(document, plan, child);
    ASSERT_EQ(outcome.end, ConvertEnd::Done) << outcome.failure << " " << outcome.messages;
    EXPECT_EQ(child.pages, 3);
    EXPECT_EQ(child.started, (std::vector<int>{2, 1, 0}));
    EXPECT_GT(outcome.peakRssKb, 0);

    Listener here;
    ASSERT_EQ(InProcessConverter().convert(document, plan, here).end, ConvertEnd::Done);
    EXPECT_EQ(child.bytes.size(), here.bytes.size());
    EXPECT_TRUE(child.bytes == here.bytes);
    std::vector<RasterPage> pages;
    ASSERT_TRUE(ReadRasterPages(child.bytes, pages));
    EXPECT_EQ(pages.size(), 3u);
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
    listener.onPage = [&](int index) {
        if (index != 0)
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
    const ConvertOutcome outcome =
        RenderChild(ORVO_RENDER_EXECUTABLE)
            .convert(threePages(), PlanPrint(smallPwgPrinter()), listener);
    close(inherited);
    EXPECT_EQ(outcome.end, ConvertEnd::Done) << outcome.failure;
    ASSERT_FALSE(links.empty());
    for (const std::string& link : links)
        EXPECT_EQ(link.find(marker), std::string::npos) << link;
    EXPECT_EQ(seccomp, "Seccomp:\t2");
}

// The filter is there before the renderer's first instruction: a renderer that tries to connect
// at once, before anything of its own could have put a filter in, is refused, and the port it
// tries hears nothing.
TEST_F(RenderChildTest, RendererCannotConnectFromItsFirstInstruction)
{
    UniqueFd server(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(bind(server.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(server.get(), 1), 0);
    ASSERT_EQ(getsockname(server.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string renderer =
        script("connecting-renderer", "exec 5<>/dev/tcp/127.0.0.1/" +
                                          std::to_string(ntohs(address.sin_port)) +
                                          " && echo connected >&2\n");

    Listener listener;
    const ConvertOutcome outcome =
        RenderChild(renderer).convert(threePages(), PlanPrint(smallPwgPrinter()), listener);
    EXPECT_EQ(outcome.end, ConvertEnd::Failed);
    EXPECT_THAT(outcome.messages, testing::HasSubstr("Operation not permitted"));
    EXPECT_THAT(outcome.messages, testing::Not(testing::HasSubstr("connected")));
    EXPECT_LT(accept(server.get(), nullptr, nullptr), 0);
    EXPECT_EQ(errno, EAGAIN);
}

// A renderer reports only what its document allows; anything else ends it, however it goes on.
TEST_F(RenderChildTest, ReportsOutsideTheProtocolEndTheRenderer)
{
    // A renderer left to go on past its sleep leaves this file; the convert waits for its end.
    const std::string wentOn = m_tmp.path() + "/went-on";
    const std::string goOn = "sleep 5; touch '" + wentOn + "'\n";
    struct Case {
        const char* name;
        std::string body;
        const char* failure;
    } cases[] = {
        {"unknown line", "printf 'stage\\tx\\n' >&3; " + goOn, "an unreadable report line"},
        {"page beyond the document", "printf 'pages\\t1\\npage\\t1\\n' >&3; " + goOn,
         "a page beyond its document's"},
        {"page before the count", "printf 'page\\t0\\n' >&3; " + goOn,
         "a page beyond its document's"},
        {"second count", "printf 'pages\\t1\\npages\\t2\\n' >&3; " + goOn, "a second page count"},
        {"done before the count", "printf 'end\\tdone\\n' >&3\n", "an end before its page count"},
        // A process it left behind still holds the output open: the document may not be whole.
        {"output left open",
         "sleep 2 & printf 'pages\\t1\\npage\\t0\\nend\\tdone\\n' >&3; exit 0\n",
         "an end with its output still open"},
        {"no end", "printf 'pages\\t1\\n' >&3; exit 0\n", "exit status 0 before its end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Listener listener;
        const ConvertOutcome outcome =
            RenderChild(script("renderer", c.body))
                .convert(threePages(), PlanPrint(smallPwgPrinter()), listener);
        EXPECT_EQ(outcome.end, ConvertEnd::Failed);
        EXPECT_EQ(outcome.failure, c.failure);
        // Killed at once, not waited for.
        EXPECT_FALSE(std::filesystem::exists(wentOn));
    }
}

// The renderer's own ends are taken as it says them.
TEST_F(RenderChildTest, RendererSaysWhyItCouldNotConvert)
{
    const std::string empty = m_tmp.path() + "/empty.pdf";
    ASSERT_TRUE(WriteEmptyPdf(empty));
    const std::string notPdf = m_tmp.path() + "/not.pdf";
    std::ofstream(notPdf) << "this is not a PDF\n";
    PrinterDevice takesNothing;
    struct Case {
        const char* name;
        std::string document;
        PrinterDevice device;
        ConvertEnd end;
    } cases[] = {
        {"no pages", empty, smallPwgPrinter(), ConvertEnd::Empty},
        {"not a PDF", notPdf, smallPwgPrinter(), ConvertEnd::Unreadable},
        {"no form for the printer", threePages(), takesNothing, ConvertEnd::Unwritable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Listener listener;
        const ConvertOutcome outcome =
            RenderChild(ORVO_RENDER_EXECUTABLE).convert(c.document, PlanPrint(c.device), listener);
        EXPECT_EQ(outcome.end, c.end) << outcome.failure;
        EXPECT_EQ(outcome.failure, "");
        EXPECT_TRUE(listener.bytes.empty());
    }
}

// A renderer that crashes, runs past a limit, cannot be started or goes silent is killed (when
// it still runs), and the outcome says what ended it.
TEST_F(RenderChildTest, RendererEndingWithoutSayingHowFails)
{
    RenderLimits noCpu;
    noCpu.cpuSecondsPerPage = 0;
    struct Case {
        const char* name;
        RenderLimits limits;
        std::string executable;
        int signal;  // sent at the worker's first look at the renderer (a crash in the library)
        int64_t clockJump;  // the seconds the clock moves on at that look
        const char* failure;
        const char* messages;
    } cases[] = {
        {"aborted", {}, ORVO_RENDER_EXECUTABLE, SIGABRT, 0, "signal 6", ""},
        {"crashed", {}, ORVO_RENDER_EXECUTABLE, SIGSEGV, 0, "signal 11", ""},
        // Where the limit strikes depends on how quickly this machine draws a page.
        {"CPU time", noCpu, ORVO_RENDER_EXECUTABLE, 0, 0, "the CPU time limit of 0 s", ""},
        // Two minutes pass on the clock before the renderer says anything.
        {"silence", {}, ORVO_RENDER_EXECUTABLE, 0, 121, "no report for 120 s", ""},
        {"no renderer",
         {},
         m_tmp.path() + "/no-such-renderer",
         0,
         0,
         "exit status 127",
         "cannot start the renderer"},
    };
    const std::string document = threePages();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock(1715086800);
        Listener listener;
        listener.onFirstLook = [&] {
            if (c.signal)
                kill(runningRenderer(), c.signal);
            clock.Advance(c.clockJump);
        };
        const ConvertOutcome outcome =
            RenderChild(c.executable, c.limits, clock)
                .convert(document, PlanPrint(smallPwgPrinter()), listener);
        EXPECT_EQ(outcome.end, ConvertEnd::Failed);
        EXPECT_THAT(outcome.failure, testing::HasSubstr(c.failure));
        EXPECT_THAT(outcome.messages, testing::HasSubstr(c.messages));
    }
}

class RenderChildCupsTest : public PrivateCupsTest {
protected:
    std::string threePages()
    {
        const std::string pdf = m_tmp.path() + "/three.pdf";
        EXPECT_TRUE(WriteTestPdf(pdf, {TestPage{}, TestPage{}, TestPage{}}));
        return pdf;
    }

    TempDir m_tmp{"orvo-render"};
};

// Progress whose row refreshes a test may act on.
class ActingProgress : public RecordingProgress {
public:
    void Refresh() override
    {
        RecordingProgress::Refresh();
        if (onStage)
            onStage(task.stage);
    }
    void JobCreated(int id) override { jobId = id; }

    std::function<void(const std::string&)> onStage;
    int jobId = 0;
};

// The jobs CUPS has not finished, as lpstat -o lists them: whether it lists job jobId of queue.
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

// The state CUPS gives a job of the colour queue now; none once CUPS no longer knows it.
std::optional<SpoolerJob::State> jobState(const std::string& server, const std::string& queue,
                                          int jobId)
{
    CupsSpooler spooler(server);
    std::vector<SpoolerJob> jobs;
    spooler.jobs(queue, jobs);
    auto job =
        std::find_if(jobs.begin(), jobs.end(), [&](const SpoolerJob& j) { return j.id == jobId; });
    if (job == jobs.end())
        return std::nullopt;
    return job->state;
}

// A renderer that is killed, runs past its memory or CPU limit, cannot start, or is stopped fails
// its document, not the printer; the job it was feeding, if any, is cancelled by the worker before
// the print returns, so that CUPS lists it no longer. A document the scheduler refuses midway (its
// job deleted under it) stays the printer's failure.
TEST_F(RenderChildCupsTest, RendererEndedWithoutItsDocumentLeavesNoJob)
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
        std::string executable;
        Act act;
        const char* lastStage;
        const char* detail;
        const char* logged;
    } cases[] = {
        {"not started",
         threePages(),
         {},
         m_tmp.path() + "/no-such-renderer",
         Nothing,
         "正在解析文档",
         "文件解析失败",
         "cannot start the renderer"},
        {"killed",
         threePages(),
         {},
         ORVO_RENDER_EXECUTABLE,
         Kill,
         "正在打印1页",
         "文件解析失败",
         "signal 9"},
        {"stopped",
         threePages(),
         {},
         ORVO_RENDER_EXECUTABLE,
         Stop,
         "正在打印1页",
         "文件解析失败",
         "the worker's stop"},
        {"out of memory", picture, smallMemory(), ORVO_RENDER_EXECUTABLE, Nothing, "正在打印0页",
         "文件解析失败", "address-space limit of 256 MiB"},
        {"out of CPU time", slow, oneCpuSecond, ORVO_RENDER_EXECUTABLE, Nothing, "正在打印0页",
         "文件解析失败", "CPU time limit of 1 s on page 0"},
        {"refused",
         threePages(),
         {},
         ORVO_RENDER_EXECUTABLE,
         DeleteJob,
         "正在打印0页",
         "关联打印机异常",
         "the scheduler refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ActingProgress progress;
        progress.task.daySeq = 7;
        progress.task.title = "render test";
        progress.onStage = [&](const std::string& stage) {
            if (stage != "正在打印1页")
                return;
            if (c.act == Stop)
                progress.stop.Stop();
            if (c.act == Kill)
                kill(runningRenderer(), SIGKILL);
            if (c.act == DeleteJob)
                cupsCancelJob2(CUPS_HTTP_DEFAULT, s_cups->ippQueue().c_str(), progress.jobId, 1);
        };
        CupsSpooler spooler(s_cups->server());
        const PrintOutcome outcome =
            PrintPdf(c.document, s_cups->ippQueue(), progress.task.DocName(), spooler,
                     RenderChild(c.executable, c.limits), progress);
        EXPECT_EQ(outcome.success, 0);
        EXPECT_EQ(progress.task.InfoText(), std::string("失败,") + c.detail);
        EXPECT_EQ(progress.infos.back(), c.lastStage);
        EXPECT_EQ(outcome.printerInQuestion, c.act == DeleteJob);
        EXPECT_THAT(outcome.log, testing::HasSubstr(c.logged));
        EXPECT_THAT(outcome.log, testing::HasSubstr(c.document));
        if (c.executable != ORVO_RENDER_EXECUTABLE) {
            EXPECT_EQ(outcome.jobId, 0);
            continue;
        }
        ASSERT_GT(outcome.jobId, 0);
        EXPECT_THAT(outcome.log, testing::HasSubstr("job " + std::to_string(outcome.jobId)));

        // Cancelled before the print returned; the scheduler is given a generous while to say so.
        bool listed = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((listed = listedByLpstat(s_cups->ippQueue(), outcome.jobId)) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(listed);
        if (c.act != DeleteJob) {
            EXPECT_EQ(jobState(s_cups->server(), s_cups->ippQueue(), outcome.jobId),
                      SpoolerJob::State::Canceled);
        }
    }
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
TEST_F(RenderChildCupsTest, DocumentThatBringsTheRendererDownFailsItsTaskOnly)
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
    EXPECT_TRUE(crashHost.waitPublished(3));
    EXPECT_TRUE(goodHost.waitPublished(1));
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
