#include "CorpusBench.h"

#include <cairo.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "print/RenderChild.h"
#include "spooler/PrintFormat.h"
#include "spooler/PrintPlan.h"
#include "spooler/Spooler.h"
#include "support/CorpusDocuments.h"
#include "support/CorpusForms.h"
#include "support/CorpusJudge.h"
#include "support/TestPdf.h"

namespace {

constexpr int kDpi = 600;
// The resolution every page is judged at, in every form: CorpusTest's coarse pass.
constexpr int kJudgeDpi = 100;
constexpr int kBlankPages = 20;
// The corpus's plain text manual: pages of nothing but text.
constexpr char kTextDocument[] = "valgrind_manual";

// Processor time of this process's children that have ended, in milliseconds.
double childrenCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// Takes what the renderer sends and keeps none of it.
class Discard : public ConvertListener {
public:
    bool pageCount(int count) override
    {
        pages = count;
        return true;
    }
    void pageStarted(int) override {}
    int writeDocument(const void*, size_t) override { return 1; }
    bool stopRequested() override { return false; }

    int pages = 0;
};

// The plan of a printer taking PWG raster of these types at kDpi.
PrintPlan planFor(std::vector<std::string> types)
{
    PrinterDevice device;
    device.printerFormats = {kPwgRasterFormat};
    device.pwgRasterTypes = std::move(types);
    device.pwgRasterDpi = {kDpi};
    return PlanPrint(device);
}

struct Run {
    bool ok = false;
    int pages = 0;
    double cpuMs = 0;
    double peakRssMb = 0;
};

// One conversion of pdf through the renderer process.
Run render(const std::string& renderer, const std::string& pdf, const PrintPlan& plan)
{
    Discard discard;
    const double before = childrenCpuMs();
    const ConvertOutcome outcome = RenderChild(renderer).convert(pdf, plan, discard);
    Run run;
    run.cpuMs = childrenCpuMs() - before;
    run.ok = outcome.end == ConvertEnd::Done;
    run.pages = discard.pages;
    run.peakRssMb = outcome.peakRssKb / 1024.0;
    if (!run.ok)
        std::fprintf(stderr, "%s: the renderer failed: %s %s\n", pdf.c_str(),
                     outcome.failure.c_str(), outcome.messages.c_str());
    return run;
}

// pdftoppm drawing every page of pdf at kDpi in colour or grey, its output dropped; its
// processor time in milliseconds, or -1.
double pdftoppmCpuMs(const std::string& pdf, bool colour)
{
    const std::string command = "pdftoppm -r " + std::to_string(kDpi) + (colour ? "" : " -gray") +
                                " '" + pdf + "' >/dev/null 2>&1";
    const double before = childrenCpuMs();
    if (std::system(command.c_str()) != 0)
        return -1;
    return childrenCpuMs() - before;
}

// Every page of the corpus's documents (their listed pages) printed in every form at kJudgeDpi
// and judged against pdftoppm's drawing; a pass that stops short counts the pages it did not
// judge as wrong.
void judgeCorpus(const std::vector<CorpusDocument>& documents, const std::string& scratch,
                 CorpusFigures& figures)
{
    const std::vector<CorpusFormCase> forms(std::begin(kCorpusForms), std::end(kCorpusForms));
    int compared = 0;
    int wrong = 0;
    for (const CorpusDocument& document : documents) {
        const std::string folder = scratch + "/judge-" + document.name();
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        CorpusPass pass;
        const bool finished =
            JudgeCorpusPass(document, document.pages, forms, kJudgeDpi, folder, pass);
        for (const std::string& failure : pass.failures)
            std::fprintf(stderr, "printed wrong: %s\n", failure.c_str());
        compared += pass.comparedCount();
        wrong += pass.failedCount();
        if (!finished) {
            const int unjudged = std::max(1, pass.pages * pass.forms - pass.comparedCount());
            std::fprintf(stderr, "corpus: %s (%d pages not judged, counted wrong)\n",
                         pass.error.c_str(), unjudged);
            compared += unjudged;
            wrong += unjudged;
        }
        std::filesystem::remove_all(folder, ignored);
    }
    figures.pagesCompared = compared;
    figures.pagesWrong = wrong;
}

}  // namespace

CorpusFigures MeasureCorpus(const std::string& renderer, const std::string& scratch)
{
    CorpusFigures figures;
    std::string error;
    const std::vector<CorpusDocument> documents = ReadCorpusList(CorpusListPath(), error);
    if (documents.empty()) {
        std::fprintf(stderr, "corpus: %s\n", error.c_str());
        return figures;
    }
    judgeCorpus(documents, scratch, figures);

    const PrintPlan colour = planFor({"srgb_8", "sgray_8", "black_1"});
    const PrintPlan mono = planFor({"black_1", "sgray_8"});

    // Every document of the corpus, its listed pages, on both printers; the colour printer's
    // time beside pdftoppm's in colour.
    double ours = 0;
    double theirs = 0;
    int pages = 0;
    for (const CorpusDocument& document : documents) {
        CorpusFiles files;
        if (!PrepareCorpusFiles(document, document.pages, scratch + "/" + document.name(), files,
                                error)) {
            std::fprintf(stderr, "corpus: %s\n", error.c_str());
            return figures;
        }
        for (const PrintPlan* plan : {&colour, &mono}) {
            const Run run = render(renderer, files.printed, *plan);
            if (!run.ok)
                return figures;
            if (run.peakRssMb > figures.peakRssMbMax) {
                figures.peakRssMbMax = run.peakRssMb;
                figures.peakRssDocument = document.name();
            }
            if (plan != &colour)
                continue;
            const double pdftoppm = pdftoppmCpuMs(files.printed, true);
            std::fprintf(stderr, "%-40s %4d pages: %6.0f ms a page, pdftoppm %6.0f; peak %.1f MB\n",
                         document.name().c_str(), run.pages, run.cpuMs / run.pages,
                         pdftoppm / run.pages, run.peakRssMb);
            if (pdftoppm < 0)
                return figures;
            ours += run.cpuMs;
            theirs += pdftoppm;
            pages += run.pages;
            if (document.name() == kTextDocument) {
                // A page of text on the monochrome printer (one bit), beside pdftoppm in grey.
                const Run text = render(renderer, files.printed, mono);
                figures.textMs = text.cpuMs / text.pages;
                figures.textPdftoppmMs = pdftoppmCpuMs(files.printed, false) / text.pages;
            }
        }
    }
    figures.corpusMs = ours / pages;
    figures.corpusPdftoppmMs = theirs / pages;

    const std::string blank = scratch + "/blank.pdf";
    const TestPage blankPage{595, 842, [](cairo_t*, double, double) {}};
    if (WriteTestPdf(blank, std::vector<TestPage>(kBlankPages, blankPage))) {
        const Run run = render(renderer, blank, mono);
        figures.blankMs = run.ok ? run.cpuMs / kBlankPages : -1;
        figures.blankPdftoppmMs = pdftoppmCpuMs(blank, false) / kBlankPages;
    }
    return figures;
}
