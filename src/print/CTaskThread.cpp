#include "print/CTaskThread.h"

#include <filesystem>

#include "print/Records.h"
#include "print/TaskHost.h"
#include "print/TaskSteps.h"

namespace {
constexpr char kPdfContentType[] = "url/pdf";
}

CTaskThread::CTaskThread(std::string printerKey, std::string localName, TaskHost& host,
                         TaskSteps& steps, const Clock& clock)
    : CThreadImpl(clock),
      m_printerKey(std::move(printerKey)),
      m_localName(std::move(localName)),
      m_host(host),
      m_steps(steps)
{
}

CTaskThread::~CTaskThread()
{
    // The thread runs our Run(): it must end before our members go.
    Stop();
}

int CTaskThread::AddTask(const CPrintTask& task)
{
    m_queue.Push(task);
    return 1;
}

int CTaskThread::Start()
{
    return CThreadImpl::Start();
}

void CTaskThread::RequestStop()
{
    m_queue.SignalStop();
    CThreadImpl::RequestStop();
}

int CTaskThread::StartIfIdle()
{
    if (IsRunning())
        return 0;
    return Start();
}

void CTaskThread::Refresh()
{
    m_host.UpdateTaskInfo(m_current);
}

void CTaskThread::SetStage(const std::string& stage, const std::string& detail)
{
    m_current.stage = stage;
    m_current.detail = detail;
}

void CTaskThread::JobCreated(int jobId)
{
    m_jobId = jobId;
    m_current.jobId = jobId;
    m_host.RecordJob(m_current, jobId);
}

void CTaskThread::PrinterConditions(const std::string& words)
{
    // The printer list shows why the printer's task does not come out.
    m_host.SetPrinterStatus(
        m_printerKey, m_current.DocName() + ",正在处理..." + (words.empty() ? "" : "," + words));
}

void CTaskThread::PrinterTookJob()
{
    if (m_current.timeline.printerTook == 0)
        m_current.timeline.printerTook = clock().Now();
}

void CTaskThread::Run()
{
    while (m_queue.Pop(m_current)) {
        m_current.stage = "处理中";
        Refresh();
        m_host.SetPrinterStatus(m_printerKey, m_current.DocName() + ",正在处理...");
        ProcessTask();
        // A task cut short by a stop has no result: the next start takes it up again.
        if (!IsRunning())
            break;
        m_current.timeline.ended = clock().Now();
        // One line a task beside its document: the shop can say later what happened to an order.
        AppendLogLine(m_host.RecordDayFolder(m_current.createTime), "PRINT",
                      m_current.TimelineLogLine(), clock());
        m_host.PublishPrintResult(m_printerKey, m_current);
        Refresh();
        m_host.MarkTaskFinished(m_current.id);
        m_host.SetPrinterStatus(m_printerKey, m_current.DocName() + ",处理完成");
    }
}

void CTaskThread::ProcessTask()
{
    CPrintTask& task = m_current;
    m_jobId = task.jobId;
    if (m_jobId > 0) {
        // Taken up after a restart with its job: only the outcome may be missing.
        if (m_steps.ResumeJob(task, m_localName, m_jobId) == TaskSteps::Resume::Watch) {
            WaitJobResult();
            return;
        }
        m_jobId = task.jobId = 0;
    }
    if (task.contentType != kPdfContentType) {
        task.stage = "失败";
        task.detail = "文档格式不支持";
        Refresh();
        return;
    }

    // A reprint prints the document its order kept: nothing is fetched again.
    if (task.reprintOf == 0 && !DownloadDocument())
        return;
    std::error_code error;
    const auto bytes = std::filesystem::file_size(task.filePath, error);
    task.timeline.downloadBytes = error ? 0 : static_cast<int64_t>(bytes);
    task.format = "pdf";
    if (!IsRunning())
        return;  // stopped as the download ended: nothing goes to the printer

    task.timeline.printStart = clock().Now();
    PrintByFormat();
    task.timeline.printEnd = clock().Now();
    Refresh();
    if (IsRunning())
        WaitJobResult();
}

int CTaskThread::DownloadDocument()
{
    CPrintTask& task = m_current;
    task.stage = "文件下载中...";
    task.timeline.downloadStart = clock().Now();
    Refresh();
    const std::string folder = m_host.RecordDayFolder(task.createTime);
    const std::string requestedName = task.DocName() + "_" + task.orderId;
    std::string filePath;
    const int downloaded =
        m_steps.Download(task.content, folder, requestedName, filePath, StopFlag());
    task.timeline.downloadEnd = clock().Now();
    if (!downloaded) {
        task.stage = "失败";
        task.detail = "文件下载失败";
        Refresh();
        return 0;
    }
    task.stage = "文件下载完成";
    task.filePath = filePath;
    Refresh();
    return 1;
}

int CTaskThread::PrintByFormat()
{
    if (!m_current.detail.empty())
        return 0;
    if (m_current.format == "pdf")
        return PrintPdf();
    return 0;
}

int CTaskThread::PrintPdf()
{
    const PrintOutcome result = m_steps.PrintPdf(m_current, m_localName, *this);
    m_current.timeline.pages = result.pages;
    m_current.timeline.format = result.format;
    if (result.jobId > 0 && result.jobId != m_jobId)
        JobCreated(result.jobId);
    return result.success;
}

int CTaskThread::WaitJobResult()
{
    if (!m_current.detail.empty())
        return 0;  // an earlier step failed: there is no job to watch
    return m_steps.WaitJobResult(m_current, m_localName, m_jobId, *this).success;
}
