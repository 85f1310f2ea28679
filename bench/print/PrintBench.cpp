// Prints a generated 20-page document (text, vector drawings, photographs) at 600 dpi on a private
// CUPS queue, and rasterises the same document at 600 dpi with pdftoppm and mutool for comparison;
// then a 40-page colour manual with a photograph on every page, for the peak memory. Then the bytes
// sent: the document's text alone as one page to the colour printer and to the monochrome printer
// (and, for comparison, in 24-bit colour as every page went before), the document to a printer
// that takes PDF; the peak memory of a page of 100,000 strokes; and how long an order takes from
// its rendering until the agent knows it printed, beside lp of the same PDF until CUPS completed
// it, for manuals of 1, 17 and 113 pages on the colour and the PDF printer.
// Then the corpus of real documents (CorpusBench.h): pages printed wrong, the renderer's peak
// memory at 600 dpi, and its processor time beside pdftoppm's.
// Figures come last, one a line: print_ms_per_page, pdftoppm_ms_per_page, mutool_ms_per_page,
// print_time_ratio_vs_pdftoppm_generated (on the generated document), print_peak_rss_mb,
// manual_peak_rss_mb, text_page_kb_colour_printer, text_page_kb_mono_printer, text_page_kb_srgb,
// text_pdf_ratio_pdf_printer, stroke_page_peak_rss_mb, agent_rss_growth_mb,
// order_to_done_ratio_vs_lp_<colour|pdf>_<1|17|113>, corpus_pages_wrong, corpus_pages_compared,
// corpus_peak_rss_mb_max, blank_page_cpu_ms, blank_page_pdftoppm_cpu_ms, text_page_cpu_ms,
// text_page_pdftoppm_cpu_ms, and print_time_ratio_vs_pdftoppm (processor time a page over the
// corpus at 600 dpi).
// Every print goes through the renderer process as the agent's do; the peak memory figures are the
// renderer's. Bytes sent are read from the scheduler's copy of each job's document, complete once
// the submission returns, so no printer's pace enters them. Needs root (for the private
// scheduler).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchDocuments.h"
#include "CorpusBench.h"
#include "OrderToDone.h"
#include "print/PdfPrinter.h"
#include "print/PrintProgress.h"
#include "print/PrintSteps.h"
#include "print/RenderChild.h"
#include "spooler/CupsSpooler.h"
#include "spooler/PrintFormat.h"
#include "support/FakeSpooler.h"
#include "support/PrivateCups.h"
#include "support/TempDir.h"
#include "support/TestPdf.h"
#include "util/Clock.h"

namespace {

constexpr int kPages = 20;
constexpr int kRuns = 3;

// A step's progress, not shown anywhere.
class NoProgress : public PrintProgress {
public:
    void SetStage(const std::string& stage, const std::string& detail) override
    {
        m_info = detail.empty() ? stage : stage + "," + detail;
    }
    void Refresh() override {}
    int SleepOrStop(int) override { return 1; }
    const std::string& info() const { return m_info; }

private:
    std::string m_info;
};

// Prints the document once through the renderer process, as a worker does.
PrintOutcome printThroughRenderer(const std::string& pdf, const std::string& server,
                                  const std::string& queue)
{
    NoProgress progress;
    CupsSpooler spooler(server);
    PrintOutcome outcome =
        PrintPdf(pdf, queue, "1_bench", spooler, RenderChild(ORVO_RENDER_EXECUTABLE), progress);
    if (!outcome.success)
        outcome.log = progress.info() + " (" + outcome.log + ")";
    return outcome;
}

// The child: prints the document once; exit status 0 when it was sent whole. Prints the job id
// and the renderer's peak resident memory in kB.
int printChild(const std::string& pdf, const std::string& server, const std::string& queue)
{
    const PrintOutcome outcome = printThroughRenderer(pdf, server, queue);
    if (!outcome.success) {
        std::fprintf(stderr, "print failed: %s\n", outcome.log.c_str());
        return 1;
    }
    std::printf("%d %ld\n", outcome.jobId, outcome.rendererPeakRssKb);
    return 0;
}

// This process's resident memory now, in megabytes.
double residentMb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    }
    return -1;
}

// Bytes of the document in 24-bit PWG raster at 600 dpi, the form every page took before the
// printer's own forms were learnt.
size_t srgbBytes(const std::string& pdf)
{
    NoProgress progress;
    FakeSpooler spooler;
    spooler.printers["p"].device.xDpi = spooler.printers["p"].device.yDpi = 600;
    spooler.printers["p"].device.documentFormats = {kPwgRasterFormat};
    if (!PrintPdf(pdf, "p", "1_bench", spooler, RenderChild(ORVO_RENDER_EXECUTABLE), progress)
             .success ||
        spooler.submissions.empty())
        return 0;
    return spooler.submissions.back().data.size();
}

struct RunResult {
    bool ok = false;
    double ms = 0;
    double peakRssMb = 0;
    std::string output;
};

// The peak memory of the renderer a --print child ran, as the child reported it after the job id.
double rendererPeakMb(const RunResult& print)
{
    const char* peak = std::strchr(print.output.c_str(), ' ');
    return print.ok && peak ? std::atof(peak) / 1024.0 : -1.0;
}

// Runs argv to its end with its output captured (or discarded), timing it and reading its peak RSS.
RunResult runChild(const std::vector<std::string>& args, bool discardOutput)
{
    RunResult result;
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return result;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (discardOutput) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
        } else {
            dup2(pipeFds[1], STDOUT_FILENO);
        }
        close(pipeFds[0]);
        close(pipeFds[1]);
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    char buffer[256];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof(buffer))) > 0)
        result.output.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    result.ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    result.peakRssMb = usage.ru_maxrss / 1024.0;
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

// Lets the printer take the job before the next measurement, so that it does not compete. A
// loaded machine takes minutes for a job of hundreds of megabytes: the limit is far above that,
// and a job still not done at it is said on stderr.
void waitForJob(const std::string& server, const std::string& queue, int jobId)
{
    constexpr int kLimitSeconds = 1800;
    CupsSpooler spooler(server);
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(kLimitSeconds)) {
        SpoolerJob job;
        SpoolerQueue ignored;
        const JobLookup found = spooler.findJob(queue, jobId, job, ignored);
        if (found == JobLookup::NotFound || (found == JobLookup::Found && !job.active()))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::fprintf(stderr, "job %d on %s not done in %d s\n", jobId, queue.c_str(), kLimitSeconds);
}

// Kilobytes of a job's document as the scheduler keeps it (its printer receives these bytes
// untouched); -1, said on stderr, when there is none.
double jobDocumentKb(const PrivateCups& cups, int jobId)
{
    char name[32];
    std::snprintf(name, sizeof(name), "/d%05d-001", jobId);
    std::error_code error;
    const auto bytes = std::filesystem::file_size(cups.value("ORVO_CUPS_JOB_SPOOL") + name, error);
    if (jobId <= 0 || error) {
        std::fprintf(stderr, "no document kept for job %d\n", jobId);
        return -1;
    }
    return bytes / 1024.0;
}

// Prints pdf on queue through the renderer in a child process and waits until the printer has
// the job; the child's result (job id and renderer's peak memory in its output).
RunResult printAndWait(const PrivateCups& cups, const std::string& pdf, const std::string& queue)
{
    RunResult print = runChild({"/proc/self/exe", "--print", pdf, cups.server(), queue}, false);
    if (print.ok)
        waitForJob(cups.server(), queue, std::atoi(print.output.c_str()));
    else
        std::fprintf(stderr, "printing %s on %s failed\n", pdf.c_str(), queue.c_str());
    return print;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--print") == 0)
        return printChild(argv[2], argv[3], argv[4]);
    // For a look with a profiler.
    if (argc == 3 && std::strcmp(argv[1], "--make-document") == 0)
        return WriteOrderDocument(argv[2], kPages) ? 0 : 1;
    if (argc == 4 && std::strcmp(argv[1], "--make-manual") == 0)
        return WriteManual(argv[2], std::atoi(argv[3])) ? 0 : 1;

    TempDir dir("orvo-bench-print");
    const std::string pdf = dir.path() + "/document.pdf";
    const std::string manualPdf = dir.path() + "/manual-40.pdf";
    const std::string textPdf = dir.path() + "/text.pdf";
    const std::string strokesPdf = dir.path() + "/strokes.pdf";
    const int orderPages[] = {1, 17, 113};
    auto orderPdf = [&](int pages) {
        return dir.path() + "/order-" + std::to_string(pages) + ".pdf";
    };
    bool made = WriteOrderDocument(pdf, kPages) && WriteManual(manualPdf, 40) &&
                WriteTextPage(textPdf) && WriteStrokesPdf(strokesPdf, 100000);
    for (int pages : orderPages)
        made = made && WriteManual(orderPdf(pages), pages, 4);
    if (!made) {
        std::fprintf(stderr, "cannot make the benchmark documents\n");
        return 1;
    }
    std::unique_ptr<PrivateCups> cups;
    try {
        cups = std::make_unique<PrivateCups>();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const std::string colourQueue = cups->ippQueue();
    const std::string monoQueue = cups->value("ORVO_CUPS_MONO_QUEUE");
    const std::string pdfQueue = cups->value("ORVO_CUPS_PDF_QUEUE");
    // The printers keep what they receive (hundreds of megabytes a document): not needed here.
    auto clearKept = [&] {
        std::error_code ignored;
        for (const char* spool :
             {"ORVO_CUPS_IPP_SPOOL", "ORVO_CUPS_MONO_SPOOL", "ORVO_CUPS_PDF_SPOOL"})
            for (const auto& kept :
                 std::filesystem::directory_iterator(cups->value(spool), ignored))
                std::filesystem::remove(kept.path(), ignored);
    };

    std::vector<double> printMs, pdftoppmMs, mutoolMs, rss;
    for (int run = 0; run < kRuns; ++run) {
        RunResult print = printAndWait(*cups, pdf, colourQueue);
        if (!print.ok) {
            std::fprintf(stderr, "%s", cups->logs().c_str());
            return 1;
        }
        printMs.push_back(print.ms / kPages);
        rss.push_back(rendererPeakMb(print));
        clearKept();

        RunResult pdftoppm = runChild({"pdftoppm", "-r", "600", pdf}, true);
        if (pdftoppm.ok)
            pdftoppmMs.push_back(pdftoppm.ms / kPages);
        RunResult mutool = runChild(
            {"mutool", "draw", "-q", "-r", "600", "-F", "ppm", "-o", "/dev/null", pdf}, true);
        if (mutool.ok)
            mutoolMs.push_back(mutool.ms / kPages);
        std::fprintf(
            stderr, "run %d: print %.0f ms/page (peak %.1f MB), pdftoppm %.0f, mutool %.0f\n",
            run + 1, print.ms / kPages, rendererPeakMb(print),
            pdftoppm.ok ? pdftoppm.ms / kPages : -1.0, mutool.ok ? mutool.ms / kPages : -1.0);
    }

    const RunResult manual = printAndWait(*cups, manualPdf, colourQueue);
    clearKept();
    const double manualPeakMb = rendererPeakMb(manual);
    std::fprintf(stderr, "manual, 40 pages: %.0f ms a page, peak %.1f MB\n", manual.ms / 40,
                 manualPeakMb);

    // What the printers are sent: the text page on the colour and the monochrome printer, the
    // document on the PDF printer.
    const RunResult colourText = printAndWait(*cups, textPdf, colourQueue);
    const double colourTextKb =
        colourText.ok ? jobDocumentKb(*cups, std::atoi(colourText.output.c_str())) : -1;
    const RunResult monoText = printAndWait(*cups, textPdf, monoQueue);
    const double monoTextKb =
        monoText.ok ? jobDocumentKb(*cups, std::atoi(monoText.output.c_str())) : -1;
    const double srgbKb = srgbBytes(textPdf) / 1024.0;
    const RunResult vector = printAndWait(*cups, pdf, pdfQueue);
    const double vectorKb = vector.ok ? jobDocumentKb(*cups, std::atoi(vector.output.c_str())) : -1;
    const double pdfRatio = vectorKb > 0 ? vectorKb * 1024 / std::filesystem::file_size(pdf) : -1;
    clearKept();

    const RunResult strokes = printAndWait(*cups, strokesPdf, colourQueue);
    clearKept();
    std::fprintf(stderr, "stroke page: %s in %.0f ms, peak %.1f MB\n",
                 strokes.ok ? "printed" : "FAILED", strokes.ms, rendererPeakMb(strokes));

    // This process stands for the agent: printing the document through the renderer must not
    // leave the agent any bigger.
    const double agentBefore = residentMb();
    const PrintOutcome agentPrint = printThroughRenderer(pdf, cups->server(), colourQueue);
    waitForJob(cups->server(), colourQueue, agentPrint.jobId);
    clearKept();
    const double agentGrowthMb = agentPrint.success ? residentMb() - agentBefore : -1.0;

    // Order to completion, beside lp. One print each way first, untimed: the agent learns the
    // queue's printer once in its life, and CUPS loads its filters.
    PrintSteps steps({}, cups->server(), Clock::System(), ORVO_RENDER_EXECUTABLE);
    struct Ratio {
        std::string name;
        double value;
    };
    std::vector<Ratio> ratios;
    for (const auto& [name, queue] :
         {std::pair<std::string, std::string>{"colour", colourQueue}, {"pdf", pdfQueue}}) {
        TimeOrderToDone(steps, cups->server(), queue, orderPdf(1), 1, clearKept);
        for (int pages : orderPages) {
            const OrderToDone timed = TimeOrderToDone(steps, cups->server(), queue, orderPdf(pages),
                                                      pages > 20 ? 1 : 3, clearKept);
            std::fprintf(stderr, "order to done, %s, %d pages: agent %.2f s, lp %.2f s\n",
                         name.c_str(), pages, timed.agentMs / 1000, timed.lpMs / 1000);
            ratios.push_back({name + "_" + std::to_string(pages), timed.ratio()});
        }
    }

    // The corpus of real documents, with the private CUPS no longer busy.
    cups.reset();
    const std::string corpusScratch = dir.path() + "/corpus";
    std::filesystem::create_directories(corpusScratch);
    const CorpusFigures corpus = MeasureCorpus(ORVO_RENDER_EXECUTABLE, corpusScratch);
    std::fprintf(stderr, "corpus peak memory on %s\n", corpus.peakRssDocument.c_str());

    const double ours = median(printMs);
    const double poppler = median(pdftoppmMs);
    std::fflush(stderr);
    std::printf("print_ms_per_page: %.0f\n", ours);
    std::printf("pdftoppm_ms_per_page: %.0f\n", poppler);
    std::printf("mutool_ms_per_page: %.0f\n", median(mutoolMs));
    std::printf("print_time_ratio_vs_pdftoppm_generated: %.3f\n",
                poppler > 0 ? ours / poppler : -1.0);
    std::printf("print_peak_rss_mb: %.1f\n",
                std::max(*std::max_element(rss.begin(), rss.end()), manualPeakMb));
    std::printf("manual_peak_rss_mb: %.1f\n", manualPeakMb);
    std::printf("text_page_kb_colour_printer: %.0f\n", colourTextKb);
    std::printf("text_page_kb_mono_printer: %.0f\n", monoTextKb);
    std::printf("text_page_kb_srgb: %.0f\n", srgbKb);
    std::printf("text_pdf_ratio_pdf_printer: %.2f\n", pdfRatio);
    std::printf("stroke_page_peak_rss_mb: %.1f\n", rendererPeakMb(strokes));
    std::printf("agent_rss_growth_mb: %.1f\n", agentGrowthMb);
    for (const Ratio& ratio : ratios)
        std::printf("order_to_done_ratio_vs_lp_%s: %.2f\n", ratio.name.c_str(), ratio.value);
    std::printf("corpus_pages_wrong: %d\n", corpus.pagesWrong);
    std::printf("corpus_pages_compared: %d\n", corpus.pagesCompared);
    std::printf("corpus_peak_rss_mb_max: %.1f\n", corpus.peakRssMbMax);
    std::printf("blank_page_cpu_ms: %.1f\n", corpus.blankMs);
    std::printf("blank_page_pdftoppm_cpu_ms: %.1f\n", corpus.blankPdftoppmMs);
    std::printf("text_page_cpu_ms: %.1f\n", corpus.textMs);
    std::printf("text_page_pdftoppm_cpu_ms: %.1f\n", corpus.textPdftoppmMs);
    std::printf("print_time_ratio_vs_pdftoppm: %.3f\n", corpus.corpusPdftoppmMs > 0
                                                           ? corpus.corpusMs / corpus.corpusPdftoppmMs
                                                           : -1.0);
    return 0;
}
