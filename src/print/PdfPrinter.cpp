// The failure texts follow the cause: a document the renderer cannot read or render (whatever
// ended the renderer: a crash, a limit, a stop) is the document's failure, 文件解析失败; what the
// scheduler or the printer's settings refuse is the printer's; a spool file that cannot be
// written is neither's, and says whether room was wanting.
#include "print/PdfPrinter.h"

#include <memory>

#include "print/DocumentConverter.h"
#include "print/DocumentSpool.h"
#include "spooler/CPrinterHelp.h"
#include "spooler/PrintFormat.h"

namespace {

constexpr char kNoDevice[] = "打印设备打开失败";
constexpr char kUnreadable[] = "文件解析失败";
constexpr char kNoPages[] = "文件解析为空页";
constexpr char kNoRoom[] = "设备参数获取异常";
constexpr char kNoJob[] = "打印DC创建失败";
constexpr char kPrinterFault[] = "关联打印机异常";
// A long document's spool file cannot be written: for want of room, or otherwise.
constexpr char kNoDiskRoom[] = "磁盘空间不足";
constexpr char kSpoolFailed[] = "打印数据缓存失败";

// The spooled document goes to its job in pieces of this size, a stop looked for between them.
constexpr size_t kSpoolPiece = 256 * 1024;

void showStage(PrintProgress& progress, const std::string& text)
{
    progress.SetStage(text);
    progress.Refresh();
}

// The spooler job a conversion feeds: made once the document is known to have pages, its
// document written as the bytes come; or, for a document too long to stream within the spooler's
// limit, made once the document is whole in a spool file, and sent the file. Whatever it refuses
// ends the conversion, with the reason kept.
class JobFeed : public ConvertListener {
public:
    JobFeed(const std::string& printer, const std::string& docName, const PrintPlan& plan,
            int limitSeconds, const SpoolRule& spool, Spooler& spooler, PrintProgress& progress)
        : m_printer(printer),
          m_docName(docName),
          m_plan(plan),
          m_limitSeconds(limitSeconds),
          m_spool(spool),
          m_spooler(spooler),
          m_progress(progress)
    {
    }

    bool pageCount(int count) override
    {
        m_pages = count;
        showStage(m_progress, std::to_string(count) + "页文档准备打印");
        const PrintFormat& format = m_plan.format;
        if (format.kind != PrintFormat::Kind::None && !m_plan.placeable())
            return refuse(kNoRoom, "the printer's page leaves no room for one");
        if (format.kind == PrintFormat::Kind::None)
            return refuse(kNoJob, "the queue takes no form we make");
        if (m_spool.wanted(count, m_limitSeconds)) {
            m_file = std::make_unique<SpoolFile>(m_spool.folder, m_spool.reserveBytes);
            return m_file->ok() || refuseSpool();
        }
        return openJob();
    }
    void pageStarted(int index) override
    {
        showStage(m_progress, "正在打印" + std::to_string(index) + "页");
    }
    int writeDocument(const void* data, size_t size) override
    {
        if (m_file)
            return m_file->write(data, size) || refuseSpool() ? 1 : 0;
        if (m_open && m_spooler.writeDocument(data, size))
            return 1;
        if (!*m_detail)
            refuse(kPrinterFault, "the scheduler refused part of the document");
        return 0;
    }
    bool stopRequested() override { return !m_progress.SleepOrStop(0); }

    // A spooled document, rendered whole: its job is made and sent the file, which goes then
    // whether it was sent or not. true when sent, or when nothing was spooled.
    bool sendSpooled()
    {
        if (!m_file)
            return true;
        std::unique_ptr<SpoolFile> file = std::move(m_file);
        if (!openJob())
            return false;
        bool stopped = false;
        const bool sent = file->readBack(kSpoolPiece, [&](const char* data, size_t size) {
            stopped = stopRequested();
            return !stopped && m_spooler.writeDocument(data, size);
        });
        if (sent)
            return true;
        if (stopped)
            return refuse(kPrinterFault, "the worker stopped while the spooled document was sent",
                          false);
        if (!file->ok())
            return refuse(kSpoolFailed, "the document could not be spooled: " + file->error(),
                          false);
        return refuse(kPrinterFault, "the scheduler refused part of the spooled document");
    }

    int jobId() const { return m_jobId; }
    int pages() const { return m_pages; }
    // What the feed refused, if anything: the task's detail and the reason, and whether the
    // printer may be the cause.
    const char* detail() const { return m_detail; }
    const std::string& reason() const { return m_reason; }
    bool printerSide() const { return m_printerSide; }

private:
    bool openJob()
    {
        if (!m_spooler.createJob(m_printer, m_docName, kA4Media, m_jobId))
            return refuse(kNoJob, "the scheduler made no job");
        m_progress.JobCreated(m_jobId);
        const std::string& format = m_plan.format.format;
        if (!m_spooler.startDocument(m_printer, m_jobId, m_docName, format))
            return refuse(kPrinterFault, "the scheduler refused a document of " + format);
        m_open = true;
        return true;
    }
    // Nothing of a document that cannot be spooled whole is printed.
    bool refuseSpool()
    {
        refuse(m_file->outOfRoom() ? kNoDiskRoom : kSpoolFailed,
               "the document could not be spooled: " + m_file->error(), false);
        m_file.reset();
        return false;
    }
    bool refuse(const char* detail, const std::string& reason, bool printerSide = true)
    {
        m_detail = detail;
        m_reason = reason;
        m_printerSide = printerSide;
        m_open = false;
        return false;
    }

    const std::string& m_printer;
    const std::string& m_docName;
    const PrintPlan& m_plan;
    const int m_limitSeconds;
    const SpoolRule& m_spool;
    Spooler& m_spooler;
    PrintProgress& m_progress;
    std::unique_ptr<SpoolFile> m_file;  // while a spooled document is rendered
    int m_jobId = 0;
    int m_pages = 0;
    bool m_open = false;
    const char* m_detail = "";
    std::string m_reason;
    bool m_printerSide = true;
};

// What the conversion's own end means for the task: its detail (empty for a document sent whole),
// why, for the log, and whether the printer may be the cause.
const char* endDetail(const ConvertOutcome& converted, std::string& reason, bool& printerSide)
{
    printerSide = false;
    switch (converted.end) {
        case ConvertEnd::Done:
            break;
        case ConvertEnd::Unreadable:
            reason = "it cannot be read as a PDF";
            return kUnreadable;
        case ConvertEnd::Empty:
            reason = "it has no pages";
            return kNoPages;
        case ConvertEnd::Unwritable:
            reason = "its pages cannot be written in the planned form";
            printerSide = true;
            return kPrinterFault;
        case ConvertEnd::Undrawable:
            reason = "a page of it could not be drawn whole";
            return kUnreadable;
        case ConvertEnd::Failed:
            reason = "the renderer was ended by " + converted.failure;
            return kUnreadable;
    }
    return "";
}

}  // namespace

PrintOutcome PrintPdf(const std::string& filePath, const std::string& printer,
                      const std::string& docName, Spooler& spooler,
                      const DocumentConverter& converter, PrintProgress& progress,
                      const SpoolRule& spool)
{
    PrintOutcome outcome;
    const std::string where = "printing " + filePath + " on " + printer;
    showStage(progress, "准备打印");

    PrinterDevice device;
    if (!GetPrinterDevice(spooler, printer, device)) {
        progress.SetStage("失败", kNoDevice);
        outcome.detail = kNoDevice;
        outcome.printerInQuestion = true;
        outcome.log = where + " failed: the printer's settings cannot be read";
        return outcome;
    }
    const PrintPlan plan = PlanPrint(device);
    outcome.format = plan.format.format;
    outcome.fallbackReason = plan.format.fallbackReason;

    showStage(progress, "正在解析文档");
    JobFeed feed(printer, docName, plan, device.multipleOperationTimeOut, spool, spooler, progress);
    const ConvertOutcome converted = converter.convert(filePath, plan, feed);
    if (converted.end == ConvertEnd::Done && !*feed.detail())
        feed.sendSpooled();
    outcome.jobId = feed.jobId();
    outcome.pages = feed.pages();
    outcome.rendererPeakRssKb = converted.peakRssKb;

    // The feed's refusal ended the conversion, whatever the converter says of its end.
    std::string reason = feed.reason();
    bool printerSide = feed.printerSide();
    const char* detail = *feed.detail() ? feed.detail() : endDetail(converted, reason, printerSide);
    if (!*detail && !spooler.finishDocument(printer)) {
        detail = kPrinterFault;
        reason = "the scheduler refused the end of the document";
        printerSide = true;
    }
    if (!*detail) {
        showStage(progress, "打印数据已发送到设备");
        outcome.success = 1;
        return outcome;
    }

    progress.SetStage("失败", detail);
    outcome.detail = detail;
    outcome.printerInQuestion = printerSide;
    outcome.log = where + " failed: " + reason;
    // A job whose document did not arrive whole would be held by the spooler for good.
    if (outcome.jobId > 0) {
        outcome.log +=
            "; job " + std::to_string(outcome.jobId) +
            (spooler.cancelJob(printer, outcome.jobId) ? " cancelled" : " could not be cancelled");
    }
    if (!converted.messages.empty())
        outcome.log += "; the renderer said: " + converted.messages;
    return outcome;
}
