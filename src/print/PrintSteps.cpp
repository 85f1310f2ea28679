#include "print/PrintSteps.h"

#include "print/CTaskThread.h"
#include "print/HttpGet.h"
#include "print/JobWait.h"
#include "printers/CupsSpooler.h"
#include "printers/PrinterDeviceCache.h"

namespace {

// The renderer's stages shown on the worker's task row.
class WorkerListener : public RenderListener {
public:
    explicit WorkerListener(CTaskThread& worker) : m_worker(worker) {}
    void stage(const std::string& text) override
    {
        m_worker.CurrentTask().stage = text;
        m_worker.Refresh();
    }
    bool stopRequested() override { return !m_worker.IsRunning(); }

private:
    CTaskThread& m_worker;
};

}  // namespace

PrintSteps::PrintSteps(std::string extraCaFile, std::string cupsServer, const Clock& clock,
                       std::string renderExecutable, RenderLimits renderLimits)
    : m_extraCaFile(std::move(extraCaFile)),
      m_cupsServer(std::move(cupsServer)),
      m_clock(clock),
      m_devices(std::make_shared<PrinterDeviceCache>()),
      m_renderer(std::move(renderExecutable), renderLimits)
{
}

int PrintSteps::Download(const std::string& url, const std::string& folder,
                         const std::string& requestedName, std::string& filePath)
{
    CHttpGet http(m_clock);
    http.SetFolder(folder);
    http.SetExtraCaFile(m_extraCaFile);
    return http.GetToFile(url, requestedName, filePath);
}

// Each step runs on the printer's worker thread with a scheduler connection of its own. The
// document is rendered by a child process: a document that crashes the renderer or runs past its
// limits fails its own task only.
int PrintSteps::PrintPdf(CTaskThread& worker)
{
    CPrintTask& task = worker.CurrentTask();
    WorkerListener listener(worker);
    CupsSpooler spooler(m_cupsServer, m_devices);
    const RenderOutcome outcome = m_renderer.run(
        {task.filePath, worker.LocalName(), task.DocName(), m_cupsServer}, listener, spooler);
    task.stage = outcome.stage;
    task.detail = outcome.detail;
    if (outcome.jobId > 0)
        worker.SetJobId(outcome.jobId);
    return outcome.success ? 1 : 0;
}

int PrintSteps::WaitJobResult(CTaskThread& worker)
{
    CupsSpooler spooler(m_cupsServer);
    return ::WaitJobResult(worker, spooler, m_clock);
}
