// A print order from the mini-program to paper and back: the cloud stand-in's broker and service,
// its document server, a private CUPS with an IPP Everywhere printer, and the whole agent core.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "controller/CWork.h"
#include "print/PrintSteps.h"
#include "session/MqttSession.h"
#include "session/RegistrationCode.h"
#include "support/DevCloud.h"
#include "support/MemorySettingsStore.h"
#include "support/PrivateCups.h"
#include "support/RecordingView.h"
#include "support/TempDir.h"
#include "support/TestPdf.h"
#include "util/Guid.h"
#include "util/RandomText.h"

namespace {

const std::string kPrinterKey = "5f0c7c1e-2f4b-4c53-9a43-3c1bd2a6e001";

class EndToEndTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string output;
        // Any failure to bring the cloud up is reported with its captured output, and the test
        // stops there.
        ASSERT_TRUE(m_cloud.Up(output)) << output;
        // Later steps take the cloud's endpoints from here: the registration key, broker host and
        // port, and the extra CA file.
        m_store.service = m_cloud.Service();

        // An agent bound in the mini-program, sharing the IPP Everywhere queue.
        m_proxyId = MakeGuidText("");
        const std::string clientKey = RandomText(16);
        // The code ties the new proxy id and client key together, so the same pair must be saved
        // as the identity after the bind succeeds.
        const std::string code =
            RegistrationCode(m_store.service.registrationKey, m_proxyId, clientKey);
        ASSERT_EQ(m_cloud.Mini({"bind", code}, &output), 0) << output;
        m_store.SaveIdentity(m_proxyId, clientKey);
        PrinterConfig printer;
        printer.key = kPrinterKey;
        // The order prints to the CUPS IPP Everywhere queue, while the remote name is what the
        // task row shows as its printer name.
        printer.localName = m_cups.ippQueue();
        printer.remoteName = "前台";
        printer.printerType = 101;
        printer.paperType = 1;
        m_store.SavePrinter(printer);
    }

    void TearDown() override
    {
        // Logs from the cloud and from CUPS are printed only for a failed test.
        if (HasFailure())
            std::cerr << m_cloud.Logs() << m_cups.logs();
    }

    // The reports of one name the service received, one JSON object a line.
    std::string reports(const std::string& name, int count, int waitSeconds)
    {
        std::string output;
        // The output is returned whatever the exit status, so an empty or short result shows up in
        // the callers' checks.
        m_cloud.Mini({"reports", "--proxy", m_proxyId, "--report", name, "--count",
                      std::to_string(count), "--wait", std::to_string(waitSeconds)},
                     &output);
        return output;
    }

    PrivateCups m_cups;
    DevCloud m_cloud;
    TempDir m_data{"orvo-e2e"};
    MemorySettingsStore m_store;
    RecordingView m_view;
    std::string m_proxyId;
};

}  // namespace

TEST_F(EndToEndTest, PrintOrderIsDownloadedPrintedAndReported)
{
    PrintSteps steps(m_store.service.extraCaFile, m_cups.server(), Clock::System(),
                     ORVO_RENDER_EXECUTABLE);
    // The agent keeps its journal and saved documents under the temporary folder.
    CWork work(m_view, m_store, steps, m_data.path() + "/data");
    MqttSession session(work.Connection(), work.Commands(), m_store.service.brokerHost,
                        m_store.service.brokerPort);
    // The session must be set before Start, because Start uses it to connect.
    work.SetSession(&session);
    work.Start();
    // The status must say "connected" exactly once; a second time would mean a reconnect.
    ASSERT_TRUE(m_view.WaitFor([&] {
        return std::count(m_view.statusTexts.begin(), m_view.statusTexts.end(),
                          "已连接，消息正常") == 1;
    })) << m_view.LastStatus();

    const std::string docs = m_cloud.StateDir() + "/docs";
    std::filesystem::create_directories(docs);
    // The two-page PDF lies in the folder served by the cloud's document server, which is reached
    // at DOC_HOST and DOC_PORT.
    ASSERT_TRUE(WriteTestPdf(docs + "/order-1.pdf", {TestPage{}, TestPage{}}));
    const std::string url =
        "http://" + m_cloud.Env("DOC_HOST") + ":" + m_cloud.Env("DOC_PORT") + "/order-1.pdf";
    std::string output;
    ASSERT_EQ(m_cloud.Mini({"print", m_proxyId, kPrinterKey, url, "--title", "维修单", "--order-id",
                            "E2E-1"},
                           &output),
              0)
        << output;

    // This waits up to 180 s for one print_result report, which covers the download, rendering and
    // the CUPS job.
    const std::string result = reports("print_result", 1, 180);
    EXPECT_NE(result.find(kPrinterKey), std::string::npos) << result;
    EXPECT_NE(result.find(R"(["code", "0"])"), std::string::npos) << result;
    EXPECT_NE(result.find(R"(["msg", "打印完成"])"), std::string::npos) << result;

    ASSERT_TRUE(
        m_view.WaitFor([&] { return !m_view.rows.empty() && m_view.rows[0].info == "打印完成"; }));
    const std::vector<CPrintTask> tasks = work.Board().TaskList();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].printerName, "前台");
    EXPECT_EQ(tasks[0].title, "维修单");
    // The document lies in the record folder of the day the order arrived.
    const std::string saved =
        work.Board().RecordDayFolder(tasks[0].createTime) + "/" + tasks[0].DocName() + "_E2E-1.pdf";
    EXPECT_TRUE(std::filesystem::is_regular_file(saved)) << saved;
    work.Stop();
}
