// Task steps that print nothing: each step's outcome is set by the test, and a step can be held
// at a gate to keep a worker busy.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "print/CPrintTask.h"
#include "print/TaskSteps.h"
#include "util/StopSignal.h"

// Stands in for the task steps with outcomes the test sets, and prints nothing. One mutex and
// condition variable guard the hold flag and the download records, so a test can call WaitStarted
// to see a download begin and then end it with Release or by stopping its worker. PrintPdf fails
// with printDetail when that is set, and otherwise reports a fixed job. WaitJobResult finishes at
// once unless waitForStop makes it wait for its stop.
class FakeTaskSteps : public TaskSteps {
public:
    int Download(const std::string& url, const std::string& folder,
                 const std::string& requestedName, std::string& filePath,
                 const StopSignal& stop) override
    {
        std::unique_lock lock(mutex);
        downloads.push_back(requestedName);
        folders.push_back(folder);
        ++started;
        changed.notify_all();
        // A held download ends like a real one when its worker is stopped.
        while (holdDownloads && (holdThroughStop || !stop.Stopped()))
            changed.wait_for(lock, std::chrono::milliseconds(10));
        // Still held here means the loop ended on a stop, so the download fails without setting
        // filePath.
        if (holdDownloads)
            return 0;
        // For example, folder "/tmp" and name "a" give "/tmp/a.pdf"; a url containing "fail"
        // returns 0 with the path already set.
        filePath = folder + "/" + requestedName + ".pdf";
        return url.find("fail") == std::string::npos;
    }
    PrintOutcome PrintPdf(const CPrintTask&, const std::string&, PrintProgress& progress) override
    {
        PrintOutcome outcome;
        if (!printDetail.empty()) {
            progress.SetStage("失败", printDetail);
            outcome.detail = printDetail;
            return outcome;
        }
        progress.SetStage("打印数据已发送到设备");
        progress.Refresh();
        outcome.success = 1;
        outcome.jobId = 17;
        outcome.pages = 2;
        outcome.format = "image/pwg-raster";
        return outcome;
    }
    Resume ResumeJob(const CPrintTask&, const std::string&, int jobId) override
    {
        std::lock_guard lock(mutex);
        resumedJobs.push_back(jobId);
        return resume;
    }
    PrintResult WaitJobResult(const CPrintTask&, const std::string&, int jobId,
                              PrintProgress& progress) override
    {
        if (waitForStop) {
            // Spins while SleepOrStop returns nonzero, then reports failure with the same job id.
            while (progress.SleepOrStop(1000)) {
            }
            return {0, {}, jobId};
        }
        progress.SetStage("打印完成");
        return {1, {}, jobId};
    }

    void Release()
    {
        {
            std::lock_guard lock(mutex);
            holdDownloads = false;
        }
        changed.notify_all();
    }
    bool WaitStarted(int count)
    {
        std::unique_lock lock(mutex);
        // False when fewer than count downloads began within 20 seconds, as a guard against a
        // hang.
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return started >= count; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool holdDownloads = false;
    bool holdThroughStop = false;
    bool waitForStop = false;
    std::string printDetail;
    Resume resume = Resume::Watch;
    std::vector<int> resumedJobs;
    int started = 0;
    std::vector<std::string> downloads;
    std::vector<std::string> folders;
};
