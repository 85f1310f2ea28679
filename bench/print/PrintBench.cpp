// Prints a generated 20-page document (text, vector drawings, photographs) at 600 dpi on a private
// CUPS queue, and rasterises the same document at 600 dpi with pdftoppm and mutool for comparison.
// Then the bytes sent: the document's text alone as one page to the colour printer (and, for
// comparison, in 24-bit colour as every page went before), the document to a printer that takes
// PDF; and the peak memory of a page of 100,000 strokes.
// Figures come last, one a line: print_ms_per_page, pdftoppm_ms_per_page, mutool_ms_per_page,
// print_time_ratio_vs_pdftoppm, print_peak_rss_mb, text_page_kb_colour_printer,
// text_page_kb_srgb, text_pdf_ratio_pdf_printer, stroke_page_peak_rss_mb, agent_rss_growth_mb.
// Every print goes through the renderer process as the agent's do; the peak memory figures are the
// renderer's. Needs root (for the private scheduler).
#include <cairo-pdf.h>
#include <cairo.h>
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
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "print/PdfPrinter.h"
#include "print/PrintProgress.h"
#include "print/RenderChild.h"
#include "printers/CupsSpooler.h"
#include "printers/PageStream.h"
#include "support/FakeSpooler.h"
#include "support/PrivateCups.h"
#include "support/TempDir.h"
#include "support/TestPdf.h"

namespace {

constexpr int kPages = 20;
constexpr int kRuns = 3;
constexpr double kA4Width = 595.28;
constexpr double kA4Height = 841.89;

// A photograph stand-in: smooth light and colour with fine grain, as a camera gives.
cairo_surface_t* makePhoto(int width, int height, unsigned seed)
{
    cairo_surface_t* photo = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    unsigned char* data = cairo_image_surface_get_data(photo);
    const int stride = cairo_image_surface_get_stride(photo);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> grain(-12, 12);
    const double fx = 0.004 + (seed % 7) * 0.001;
    const double fy = 0.006 + (seed % 5) * 0.001;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
        for (int x = 0; x < width; ++x) {
            const double light = 0.5 + 0.25 * std::sin(x * fx + seed) * std::cos(y * fy);
            auto channel = [&](double base) {
                return static_cast<uint32_t>(std::clamp(base * 255 + grain(random), 0.0, 255.0));
            };
            row[x] = (channel(light * 1.1) << 16) |
                     (channel(light * 0.9 + 0.05 * std::sin(y * 0.02)) << 8) |
                     channel(light * 0.7 + 0.2 * std::cos(x * 0.01));
        }
    }
    cairo_surface_mark_dirty(photo);
    return photo;
}

void drawPage(cairo_t* cr, int index, bool textOnly = false)
{
    // Heading and body text, Latin and Chinese.
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, "Noto Sans CJK SC", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 18);
    cairo_move_to(cr, 50, 60);
    const std::string title = "维修工单 Repair order No. " + std::to_string(1000 + index);
    cairo_show_text(cr, title.c_str());
    cairo_select_font_face(cr, "Noto Sans CJK SC", CAIRO_FONT_SLANT_NORMAL,
                           CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 9);
    for (int line = 0; line < 30; ++line) {
        cairo_move_to(cr, 50, 90 + line * 12);
        const std::string text =
            std::to_string(line + 1) +
            ". 更换前刹车片及刹车盘, 检查制动液 - replaced front brake pads and discs, "
            "checked brake fluid level and hoses; 工时 1.5 h, 配件 2 × 460.00";
        cairo_show_text(cr, text.c_str());
    }
    // A table grid and a few curves and gradients.
    cairo_set_line_width(cr, 0.6);
    for (int row = 0; row <= 8; ++row) {
        cairo_move_to(cr, 50, 470 + row * 14);
        cairo_line_to(cr, 545, 470 + row * 14);
    }
    for (int col = 0; col <= 5; ++col) {
        cairo_move_to(cr, 50 + col * 99, 470);
        cairo_line_to(cr, 50 + col * 99, 582);
    }
    cairo_stroke(cr);
    if (textOnly)
        return;
    cairo_pattern_t* gradient = cairo_pattern_create_linear(50, 600, 300, 700);
    cairo_pattern_add_color_stop_rgb(gradient, 0, 0.9, 0.3, 0.1);
    cairo_pattern_add_color_stop_rgb(gradient, 1, 0.1, 0.4, 0.9);
    cairo_set_source(cr, gradient);
    cairo_move_to(cr, 50, 700);
    cairo_curve_to(cr, 120, 590 + index, 220, 760, 300, 610);
    cairo_line_to(cr, 300, 700);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_pattern_destroy(gradient);
    cairo_pattern_t* radial = cairo_pattern_create_radial(420, 650, 5, 420, 650, 60);
    cairo_pattern_add_color_stop_rgb(radial, 0, 1, 1, 0.6);
    cairo_pattern_add_color_stop_rgb(radial, 1, 0.2, 0.5, 0.2);
    cairo_set_source(cr, radial);
    cairo_arc(cr, 420, 650, 60, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_pattern_destroy(radial);

    // Two photographs of the car, each 8 × 6 cm.
    for (int i = 0; i < 2; ++i) {
        cairo_surface_t* photo = makePhoto(800, 600, static_cast<unsigned>(index * 2 + i + 1));
        cairo_save(cr);
        cairo_translate(cr, 50 + i * 250, 720 - 0);
        cairo_rectangle(cr, 0, 0, 227, 100);
        cairo_clip(cr);
        cairo_scale(cr, 227.0 / 800, 170.0 / 600);
        cairo_set_source_surface(cr, photo, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_surface_destroy(photo);
    }
}

// Ends a PDF written through cr onto surface, freeing both; true when it was written whole.
bool finishDocument(cairo_surface_t* surface, cairo_t* cr)
{
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

// The benchmark document; with textOnly, its first page's text and table alone.
bool makeDocument(const std::string& path, bool textOnly = false)
{
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), kA4Width, kA4Height);
    cairo_t* cr = cairo_create(surface);
    for (int page = 0; page < (textOnly ? 1 : kPages); ++page) {
        drawPage(cr, page, textOnly);
        cairo_show_page(cr);
    }
    return finishDocument(surface, cr);
}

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

// Lets the printer take the job before the next measurement, so that it does not compete.
void waitForJob(const std::string& server, const std::string& queue, int jobId)
{
    CupsSpooler spooler(server);
    for (int i = 0; i < 600; ++i) {
        std::vector<SpoolerJob> jobs;
        if (!spooler.jobs(queue, jobs))
            return;
        auto job = std::find_if(jobs.begin(), jobs.end(),
                                [&](const SpoolerJob& j) { return j.id == jobId; });
        if (job == jobs.end() || !job->active())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--print") == 0)
        return printChild(argv[2], argv[3], argv[4]);
    if (argc == 3 && std::strcmp(argv[1], "--make-document") == 0)  // for a look with a profiler
        return makeDocument(argv[2]) ? 0 : 1;

    TempDir dir("orvo-bench-print");
    const std::string pdf = dir.path() + "/document.pdf";
    if (!makeDocument(pdf)) {
        std::fprintf(stderr, "cannot make the benchmark document\n");
        return 1;
    }
    std::unique_ptr<PrivateCups> cups;
    try {
        cups = std::make_unique<PrivateCups>();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }

    std::vector<double> printMs, pdftoppmMs, mutoolMs, rss;
    for (int run = 0; run < kRuns; ++run) {
        RunResult print =
            runChild({"/proc/self/exe", "--print", pdf, cups->server(), cups->ippQueue()}, false);
        if (!print.ok) {
            std::fprintf(stderr, "printing failed\n%s", cups->logs().c_str());
            return 1;
        }
        printMs.push_back(print.ms / kPages);
        rss.push_back(rendererPeakMb(print));
        waitForJob(cups->server(), cups->ippQueue(), std::atoi(print.output.c_str()));
        // The printer keeps what it receives (about 300 MB a run): not needed here.
        std::error_code ignored;
        for (const auto& kept : std::filesystem::directory_iterator(cups->ippSpool(), ignored))
            std::filesystem::remove(kept.path(), ignored);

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

    // What the printers are sent: the text page on the colour printer, the document on the PDF
    // printer (the job's file as the scheduler received it).
    const std::string textPdf = dir.path() + "/text.pdf";
    const std::string strokesPdf = dir.path() + "/strokes.pdf";
    if (!makeDocument(textPdf, true) || !WriteStrokesPdf(strokesPdf, 100000)) {
        std::fprintf(stderr, "cannot make the benchmark pages\n");
        return 1;
    }
    auto newest = [](const std::string& folder) {
        std::filesystem::path found;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
            if (found.empty() || entry.last_write_time() > std::filesystem::last_write_time(found))
                found = entry.path();
        }
        return found;
    };
    RunResult text =
        runChild({"/proc/self/exe", "--print", textPdf, cups->server(), cups->ippQueue()}, false);
    const int textJob = std::atoi(text.output.c_str());
    waitForJob(cups->server(), cups->ippQueue(), textJob);
    // The printer may still be writing what it keeps when the scheduler's job has ended: read its
    // size once it stops growing.
    const std::filesystem::path textKept = newest(cups->ippSpool());
    std::error_code keptError;
    uintmax_t keptBytes = 0;
    for (int i = 0; i < 100 && !textKept.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const uintmax_t now = std::filesystem::file_size(textKept, keptError);
        if (!keptError && now > 0 && now == keptBytes)
            break;
        keptBytes = keptError ? 0 : now;
    }
    const double textKb = text.ok && keptBytes > 0 ? keptBytes / 1024.0 : -1;
    const double srgbKb = srgbBytes(textPdf) / 1024.0;

    const std::string pdfQueue = cups->value("ORVO_CUPS_PDF_QUEUE");
    RunResult vector =
        runChild({"/proc/self/exe", "--print", pdf, cups->server(), pdfQueue}, false);
    const int vectorJob = std::atoi(vector.output.c_str());
    waitForJob(cups->server(), pdfQueue, vectorJob);
    char jobFile[32];
    std::snprintf(jobFile, sizeof(jobFile), "/d%05d-001", vectorJob);
    std::error_code sizeError;
    const auto sent =
        std::filesystem::file_size(cups->value("ORVO_CUPS_JOB_SPOOL") + jobFile, sizeError);
    const double pdfRatio =
        vector.ok && !sizeError ? static_cast<double>(sent) / std::filesystem::file_size(pdf) : -1;

    RunResult strokes = runChild(
        {"/proc/self/exe", "--print", strokesPdf, cups->server(), cups->ippQueue()}, false);
    std::fprintf(stderr, "stroke page: %s in %.0f ms, peak %.1f MB\n",
                 strokes.ok ? "printed" : "FAILED", strokes.ms, rendererPeakMb(strokes));

    // This process stands for the agent: printing the document through the renderer must not
    // leave the agent any bigger.
    const double agentBefore = residentMb();
    const PrintOutcome agentPrint = printThroughRenderer(pdf, cups->server(), cups->ippQueue());
    waitForJob(cups->server(), cups->ippQueue(), agentPrint.jobId);
    const double agentGrowthMb = agentPrint.success ? residentMb() - agentBefore : -1.0;

    const double ours = median(printMs);
    const double poppler = median(pdftoppmMs);
    std::fflush(stderr);
    std::printf("print_ms_per_page: %.0f\n", ours);
    std::printf("pdftoppm_ms_per_page: %.0f\n", poppler);
    std::printf("mutool_ms_per_page: %.0f\n", median(mutoolMs));
    std::printf("print_time_ratio_vs_pdftoppm: %.3f\n", poppler > 0 ? ours / poppler : -1.0);
    std::printf("print_peak_rss_mb: %.1f\n", *std::max_element(rss.begin(), rss.end()));
    std::printf("text_page_kb_colour_printer: %.0f\n", textKb);
    std::printf("text_page_kb_srgb: %.0f\n", srgbKb);
    std::printf("text_pdf_ratio_pdf_printer: %.2f\n", pdfRatio);
    std::printf("stroke_page_peak_rss_mb: %.1f\n", rendererPeakMb(strokes));
    std::printf("agent_rss_growth_mb: %.1f\n", agentGrowthMb);
    return 0;
}
