// Orders printed through the renderer process on the private CUPS's colour driver queues: the
// sample DeskJet driver (KCMY, one bit, banded) and an inkjet driver of a Debian package (CMY,
// eight bits, chunky). The scheduler keeps the document it handed the driver; decoded, each page
// is compared with pdftoppm's rendering of the order's PDF, and the driver made its printer's
// language of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "print/CPrintTask.h"
#include "print/JobWait.h"
#include "print/PdfPrinter.h"
#include "print/PrintSteps.h"
#include "spooler/CPrinterHelp.h"
#include "spooler/CupsSpooler.h"
#include "spooler/PrintFormat.h"
#include "support/ColourTestPdf.h"
#include "support/PageDifference.h"
#include "support/PrivateCups.h"
#include "support/RasterReader.h"
#include "support/RecordingProgress.h"
#include "support/TempDir.h"

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class DriverRasterPrintTest : public PrivateCupsTest {
protected:
    // The lines of the PRINT logs beside the documents, past their time stamps.
    std::vector<std::string> printLog() const
    {
        std::vector<std::string> lines;
        for (const auto& entry : std::filesystem::directory_iterator(m_tmp.path())) {
            if (entry.path().filename().string().rfind("PRINT_", 0) != 0)
                continue;
            std::ifstream log(entry.path());
            for (std::string line; std::getline(log, line);)
                lines.push_back(line.substr(std::min<size_t>(line.size(), 9)));
        }
        return lines;
    }

    TempDir m_tmp{"orvo-driver-print"};
};

TEST_F(DriverRasterPrintTest, DriverQueuesPrintTheDocumentInTheirRaster)
{
    const std::string pdf = m_tmp.path() + "/order.pdf";
    ASSERT_TRUE(WriteColourTestPdf(pdf));
    // Pages shrunk to 75 dpi. Measured: the DeskJet's 0.019 (text) and 0.014 (photograph), the
    // CMY inkjet's 0.019 and 0.014.
    constexpr int kComparedDpi = 75;
    constexpr double kLimit = 0.05;
    struct Case {
        const char* name;
        std::string queue;
        std::string output;  // what the driver wrote for its printer
        cups_cspace_t space;
        cups_order_t order;
        unsigned bits;
        unsigned dpi;  // the queue's default
    } cases[] = {
        {"sample DeskJet", s_cups->value("ORVO_CUPS_DESKJET_QUEUE"),
         s_cups->value("ORVO_CUPS_DESKJET_OUTPUT"), CUPS_CSPACE_KCMY, CUPS_ORDER_BANDED, 1, 300},
        {"CMY inkjet", s_cups->value("ORVO_CUPS_CMY_QUEUE"), s_cups->value("ORVO_CUPS_CMY_OUTPUT"),
         CUPS_CSPACE_CMY, CUPS_ORDER_CHUNKED, 8, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.queue.empty());

        // The queue's PPD asks for this raster, and it is written as it is.
        CupsSpooler spooler(s_cups->server());
        PrinterDevice device;
        ASSERT_EQ(GetPrinterDevice(spooler, c.queue, device), 1);
        const PrintFormat format = ChoosePrintFormat(device);
        ASSERT_EQ(format.kind, PrintFormat::Kind::DriverRaster) << format.fallbackReason;

        // Printed as a running worker prints: through the renderer process, then waited for.
        RecordingProgress progress;
        progress.task.daySeq = 2;
        progress.task.title = c.name;
        progress.task.filePath = pdf;
        PrintSteps steps({}, s_cups->server(), Clock::System(), ORVO_RENDER_EXECUTABLE);
        const PrintResult printed = steps.PrintPdf(progress.task, c.queue, progress);
        ASSERT_EQ(printed.success, 1) << progress.task.InfoText();
        EXPECT_EQ(WaitJobResult(c.queue, printed.jobId, progress.task.DocName(), spooler,
                                Clock::System(), progress)
                      .success,
                  1);
        EXPECT_EQ(progress.task.InfoText(), "打印完成");

        char name[32];
        std::snprintf(name, sizeof(name), "/d%05d-001", printed.jobId);
        const std::string sent = readFile(s_cups->value("ORVO_CUPS_JOB_SPOOL") + name);
        const int factor = static_cast<int>(c.dpi) / kComparedDpi;
        std::vector<RgbPage> pages;
        ASSERT_TRUE(DecodeRasterPages(sent, factor, pages));
        ASSERT_EQ(pages.size(), 2u);
        const cups_page_header2_t& h = pages[0].header;
        EXPECT_EQ(h.cupsColorSpace, c.space);
        EXPECT_EQ(h.cupsColorOrder, c.order);
        EXPECT_EQ(h.cupsBitsPerColor, c.bits);
        EXPECT_EQ(h.HWResolution[0], c.dpi);
        EXPECT_EQ(h.HWResolution[1], c.dpi);
        EXPECT_STREQ(h.cupsPageSizeName, "A4");

        // The raster is A4's printable area; the page lies 20 pixels inside it.
        const int width = static_cast<int>(h.cupsWidth);
        const int height = static_cast<int>(h.cupsHeight);
        const PagePlacement place = PlacePage(595, 842, width - 40, height - 40);
        for (int i = 0; i < 2; ++i) {
            RgbPage expected;
            ASSERT_TRUE(RenderPlacedPage(pdf, i + 1, place.width, place.height, place.x, place.y,
                                         width, height, factor, m_tmp.path() + "/expected",
                                         expected));
            const double rmse = PageRmse(pages[i], expected);
            std::printf("%s, page %d: RMSE %.4f\n", c.name, i + 1, rmse);
            EXPECT_LT(rmse, kLimit) << "page " << i + 1;
        }
        EXPECT_GT(std::filesystem::file_size(c.output), 1000u);
    }
    // Printed as they were rendered: nothing to note.
    EXPECT_EQ(printLog(), std::vector<std::string>());
}

// A driver asking for a raster we do not write (its PPD made from the DeskJet's, in CIE Lab): the
// order goes as vector PDF, and the scheduler renders it into the raster the driver asks for (the
// sample driver logs the page header it reads; it makes no dots of Lab, so its output is not
// looked at). The PRINT log says what was sent and why.
TEST_F(DriverRasterPrintTest, RasterWeDoNotWriteGoesAsPdfForTheSchedulerToRender)
{
    const std::string pdf = m_tmp.path() + "/order.pdf";
    ASSERT_TRUE(WriteColourTestPdf(pdf));
    std::string ppd =
        readFile(s_cups->dir() + "/etc/ppd/" + s_cups->value("ORVO_CUPS_DESKJET_QUEUE") + ".ppd");
    const std::string kcmy = "cupsColorSpace 8/cupsColorOrder 1";
    const size_t at = ppd.find(kcmy);
    ASSERT_NE(at, std::string::npos);
    ppd.replace(at, kcmy.size(), "cupsColorSpace 16/cupsColorOrder 0");
    const std::string ppdPath = m_tmp.path() + "/lab.ppd";
    std::ofstream(ppdPath) << ppd;
    const std::string queue = "orvo-lab";
    ASSERT_EQ(s_cups->run("lpadmin -p " + queue + " -E -v file:///dev/null -P " +
                          PrivateCups::quoted(ppdPath)),
              0);

    CupsSpooler spooler(s_cups->server());
    PrinterDevice device;
    ASSERT_EQ(GetPrinterDevice(spooler, queue, device), 1);
    const PrintFormat format = ChoosePrintFormat(device);
    EXPECT_EQ(format.kind, PrintFormat::Kind::VectorPdf);
    EXPECT_NE(format.fallbackReason.find("CIELab"), std::string::npos) << format.fallbackReason;

    RecordingProgress progress;
    progress.task.daySeq = 3;
    progress.task.title = "Lab";
    progress.task.filePath = pdf;
    PrintSteps steps({}, s_cups->server(), Clock::System(), ORVO_RENDER_EXECUTABLE);
    const PrintResult printed = steps.PrintPdf(progress.task, queue, progress);
    ASSERT_EQ(printed.success, 1) << progress.task.InfoText();
    EXPECT_EQ(WaitJobResult(queue, printed.jobId, progress.task.DocName(), spooler, Clock::System(),
                            progress)
                  .success,
              1);
    EXPECT_EQ(progress.task.InfoText(), "打印完成");
    char name[32];
    std::snprintf(name, sizeof(name), "/d%05d-001", printed.jobId);
    EXPECT_EQ(readFile(s_cups->value("ORVO_CUPS_JOB_SPOOL") + name).rfind("%PDF-", 0), 0u);
    const std::string log = readFile(s_cups->value("ORVO_CUPS_ERROR_LOG"));
    EXPECT_NE(log.find("[Job " + std::to_string(printed.jobId) + "] cupsColorSpace = 16"),
              std::string::npos);

    const std::vector<std::string> lines = printLog();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "format|" + queue + "|application/pdf|" + format.fallbackReason);
    EXPECT_NE(lines[0].find("colour space 16 (CIELab)"), std::string::npos) << lines[0];
}

}  // namespace
