// A spooler in memory, for unit tests of printing and job watching: printers are declared by the
// test (their jobs, and whether their queue is paused), submitted documents are kept whole, and
// every call can be made to fail.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "spooler/Spooler.h"

class FakeSpooler : public Spooler {
public:
    struct Printer {
        PrinterDevice device;
        std::vector<SpoolerJob> jobs;
        bool stopped = false;  // paused, or stopped on an error
        bool acceptingJobs = true;
        std::vector<std::string> reasons;  // printer-state-reasons, as CUPS words them
    };
    struct Submission {
        int jobId = 0;
        std::string printer;
        std::string name;
        std::string media;
        std::string documentName;
        std::string format;
        std::string data;
        bool finished = false;
        bool canceled = false;
    };

    int printerNames(std::vector<std::string>& names, std::string& why) override
    {
        names.clear();
        if (!unreachable.empty()) {
            why = unreachable;
            return 0;
        }
        for (const auto& entry : printers)
            names.push_back(entry.first);
        return 1;
    }
    int printerDevice(const std::string& printer, PrinterDevice& device) override
    {
        auto it = printers.find(printer);
        if (it == printers.end())
            return 0;
        device = it->second.device;
        return 1;
    }
    int createJob(const std::string& printer, const std::string& name, const std::string& media,
                  int& jobId) override
    {
        if (failCreate || !printers.count(printer))
            return 0;
        Submission submission;
        submission.jobId = jobId = nextJobId++;
        submission.printer = printer;
        submission.name = name;
        submission.media = media;
        submissions.push_back(submission);
        return 1;
    }
    int startDocument(const std::string&, int jobId, const std::string& name,
                      const std::string& format) override
    {
        Submission* submission = find(jobId);
        if (failStart || !submission)
            return 0;
        submission->documentName = name;
        submission->format = format;
        m_open = submission;
        return 1;
    }
    int writeDocument(const void* data, size_t size) override
    {
        if (!m_open)
            return 0;
        if (failWriteAfter >= 0 && m_open->data.size() + size > static_cast<size_t>(failWriteAfter))
            return 0;
        m_open->data.append(static_cast<const char*>(data), size);
        return 1;
    }
    int finishDocument(const std::string&) override
    {
        if (!m_open)
            return 0;
        m_open->finished = true;
        m_open = nullptr;
        return 1;
    }
    int cancelJob(const std::string& printer, int jobId) override
    {
        canceledJobs.push_back(jobId);
        bool found = false;
        if (Submission* submission = find(jobId)) {
            submission->canceled = true;
            m_open = nullptr;
            found = true;
        }
        auto it = printers.find(printer);
        for (SpoolerJob& job : it == printers.end() ? noJobs : it->second.jobs) {
            if (job.id == jobId && job.active()) {
                job.state = SpoolerJob::State::Canceled;
                found = true;
            }
        }
        return found ? 1 : 0;
    }
    int jobs(const std::string& printer, std::vector<SpoolerJob>& jobs) override
    {
        ++jobListReads;
        const Printer* queue = poll(printer);
        if (!queue)
            return 0;
        jobs = queue->jobs;
        return 1;
    }
    JobLookup findJob(const std::string& printer, int jobId, SpoolerJob& job,
                      SpoolerQueue& queue) override
    {
        const Printer* read = poll(printer);
        if (!read)
            return JobLookup::Unreadable;
        const JobLookup found = findJobIn(read->jobs, jobId, job, queue);
        fillQueue(*read, queue);
        return found;
    }
    int printerState(const std::string& printer, SpoolerQueue& queue) override
    {
        auto it = printers.find(printer);
        if (failJobs || it == printers.end())
            return 0;
        SpoolerJob unused;
        findJobIn(it->second.jobs, 0, unused, queue);
        fillQueue(it->second, queue);
        return 1;
    }

    Submission* find(int jobId)
    {
        for (Submission& submission : submissions) {
            if (submission.jobId == jobId)
                return &submission;
        }
        return nullptr;
    }

    std::map<std::string, Printer> printers;
    std::vector<Submission> submissions;
    int nextJobId = 41;
    bool failCreate = false;
    bool failStart = false;
    long failWriteAfter = -1;       // bytes accepted before writes fail; -1 never
    bool failJobs = false;          // jobs() and findJob() fail, as with the scheduler down
    std::string unreachable;        // printerNames() fails with this reason, when set
    int jobPolls = 0;               // reads of jobs, by jobs() or findJob()
    int jobListReads = 0;           // of them, reads of the whole list by jobs()
    std::vector<int> canceledJobs;  // every cancelJob() asked for, in order
    // Called at the start of every jobs() and findJob() with the poll's number (from 1), before
    // it answers.
    std::function<void(int)> onJobs;

private:
    static void fillQueue(const Printer& printer, SpoolerQueue& queue)
    {
        queue.stopped = printer.stopped;
        queue.acceptingJobs = printer.acceptingJobs;
        queue.reasons = printer.reasons;
    }

    // One read of the printer's jobs, whole or one of them: the hook runs, then the printer as it
    // is now, or null when the read fails.
    const Printer* poll(const std::string& printer)
    {
        ++jobPolls;
        if (onJobs)
            onJobs(jobPolls);
        auto it = printers.find(printer);
        return failJobs || it == printers.end() ? nullptr : &it->second;
    }

    Submission* m_open = nullptr;
    std::vector<SpoolerJob> noJobs;
};
