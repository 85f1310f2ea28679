/*
 * Wraps the in-process PDF printing call so that a renderer process reports while it works. A
 * progress object turns stage texts into page-count, page-start and stage events. A spooler
 * wrapper forwards every call to the real spooler, sends the job id as soon as a job exists, and
 * runs the checkpoint before each write and before the finish. RenderJob builds both around one
 * report, prints, runs the checkpoint once more, then sends the End event with the last stage
 * texts and the success flag.
 */
#include "print/render/RenderJob.h"

#include <charconv>
#include <string_view>

#include "print/PdfPrinter.h"
#include "print/PrintProgress.h"
#include "printers/Spooler.h"

namespace {

// The number a stage text starts or ends with around a fixed part, as in "3页文档准备打印".
bool numberAround(std::string_view text, std::string_view prefix, std::string_view suffix,
                  int& number)
{
    // The number must not be empty, so a text that is exactly prefix plus suffix is rejected.
    // Example: "3页文档准备打印" with an empty prefix leaves "3", which parses to 3.
    if (text.size() <= prefix.size() + suffix.size() || !text.starts_with(prefix) ||
        !text.ends_with(suffix))
        return false;
    text = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    // Characters after the digits reject the text: "3a页文档准备打印" leaves "3a", where from_chars stops
    // at 'a', so it does not count as 3.
    return ec == std::errc() && end == text.data() + text.size();
}

// Reports the stages as the renderer shows them; the page count and each page's start are read
// from their texts. The final texts go out with the outcome.
class StageReport : public PrintProgress {
public:
    StageReport(RenderReport& report, void (*checkpoint)())
        : m_report(report), m_checkpoint(checkpoint)
    {
    }

    // Only stores the texts; nothing goes out until Refresh, and the detail reaches the worker
    // only in the End event.
    void SetStage(const std::string& stage, const std::string& detail) override
    {
        m_stage = stage;
        m_detail = detail;
    }
    void Refresh() override
    {
        // Runs before anything is sent, so a checkpoint that ends the process does so before this
        // stage is reported.
        m_checkpoint();
        RenderEvent event;
        // A Pages or Page event goes out before the plain Stage event for the same text, so the
        // reader sees the number first.
        if (numberAround(m_stage, "", "页文档准备打印", event.number)) {
            event.kind = RenderEvent::Kind::Pages;
            m_report.send(event);
        } else if (numberAround(m_stage, "正在打印", "页", event.number)) {
            event.kind = RenderEvent::Kind::Page;
            m_report.send(event);
        }
        // Sent on every Refresh, also when the text carried a number.
        m_report.send({RenderEvent::Kind::Stage, m_stage, {}, 0});
    }
    // Rendering never waits; the worker ends the renderer by killing it.
    int SleepOrStop(int) override { return 1; }

    const std::string& stage() const { return m_stage; }
    const std::string& detail() const { return m_detail; }

private:
    RenderReport& m_report;
    void (*m_checkpoint)();
    std::string m_stage;
    std::string m_detail;
};

// Tells the worker of a job the moment it exists, so that a renderer that dies halfway never
// leaves a job the spooler would hold for good.
class JobReportingSpooler : public Spooler {
public:
    JobReportingSpooler(Spooler& spooler, const PrinterDevice* device, RenderReport& report,
                        void (*checkpoint)())
        : m_spooler(spooler), m_device(device), m_report(report), m_checkpoint(checkpoint)
    {
    }

    int printerNames(std::vector<std::string>& names, std::string& why) override
    {
        return m_spooler.printerNames(names, why);
    }
    int openPrinter(const std::string& printer) override { return m_spooler.openPrinter(printer); }
    int printerDevice(const std::string& printer, PrinterDevice& device) override
    {
        // A device learnt before the socket filter answers without a new request to the scheduler;
        // null falls through to the real spooler.
        if (m_device) {
            device = *m_device;
            return 1;
        }
        return m_spooler.printerDevice(printer, device);
    }
    int createJob(const std::string& printer, const std::string& name, const std::string& media,
                  int& jobId) override
    {
        const int ok = m_spooler.createJob(printer, name, media, jobId);
        // Sent right after creation, before the document starts, so the worker knows the id even
        // if rendering dies while writing.
        if (ok)
            m_report.send({RenderEvent::Kind::Job, {}, {}, jobId});
        return ok;
    }
    int startDocument(const std::string& printer, int jobId, const std::string& name,
                      const std::string& format) override
    {
        return m_spooler.startDocument(printer, jobId, name, format);
    }
    int writeDocument(const void* data, size_t size) override
    {
        // Checked before each piece, so a page left incomplete by a failed allocation is never
        // handed to the spooler.
        m_checkpoint();
        return m_spooler.writeDocument(data, size);
    }
    int finishDocument(const std::string& printer) override
    {
        // Also checked before the finish, so a document whose last pieces followed a failed
        // allocation is not completed.
        m_checkpoint();
        return m_spooler.finishDocument(printer);
    }
    int cancelJob(const std::string& printer, int jobId) override
    {
        return m_spooler.cancelJob(printer, jobId);
    }
    int jobs(const std::string& printer, std::vector<SpoolerJob>& jobs) override
    {
        return m_spooler.jobs(printer, jobs);
    }

private:
    Spooler& m_spooler;
    const PrinterDevice* m_device;
    RenderReport& m_report;
    void (*m_checkpoint)();
};

}  // namespace

int RenderJob(const std::string& document, const std::string& queue, const std::string& jobName,
              Spooler& spooler, const PrinterDevice* device, RenderReport& report,
              void (*checkpoint)())
{
    StageReport stages(report, checkpoint);
    JobReportingSpooler reporting(spooler, device, report, checkpoint);
    // The printing code sees only the two wrappers, which hold references to report and spooler
    // for the length of this call.
    const PrintResult result = ::PrintPdf(document, queue, jobName, reporting, stages);
    // A last check after printing returns: an allocation that failed late still ends the process
    // before the outcome goes out.
    checkpoint();
    // End carries the final stage and detail texts, with result.success as its number.
    report.send({RenderEvent::Kind::End, stages.stage(), stages.detail(), result.success});
    return result.success;
}
