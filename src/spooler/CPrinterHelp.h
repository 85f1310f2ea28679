// The spooler operations the printing side relies on: the printer list of the add-printer dialog,
// the device settings a print is planned from, and the jobs the job wait polls.
#pragma once

#include <string>
#include <vector>

#include "spooler/JobStatus.h"
#include "spooler/PrintSizes.h"
#include "spooler/Spooler.h"

// Every printer of the spooler, in the spooler's order, into names: 1 when the spooler answered
// (names empty when it has none), 0 when it cannot be asked, with why in its own words.
int EnumPrinterNames(Spooler& spooler, std::vector<std::string>& names, std::string& why);

// What the printer dialogs and the command line answer when the spooler cannot be asked for its
// printers (why: its reason), and when the queue asked for is not one of them.
std::string NoPrintSystemText(const std::string& why);
std::string NoSuchQueueText(const std::string& queue);

// The device settings of the printer to plan a print from: the queue's default resolution capped at
// kMaxPrintDpi (kFallbackPrintDpi when it names none), its default media's margins and the formats
// it accepts. 1 on success; 0 with device unchanged when the printer cannot be read.
int GetPrinterDevice(Spooler& spooler, const std::string& printerName, PrinterDevice& device);

// Holds no state: make one on the stack for each use.
class CPrinterHelp {
public:
    explicit CPrinterHelp(Spooler& spooler) : m_spooler(spooler) {}
    virtual ~CPrinterHelp() = default;

    // Appends every job the spooler knows of the printer, in the spooler's order, each read by
    // its status; 1 when the jobs were read (an empty queue included), 0 otherwise.
    int GetJobList(const std::string& printerName, std::vector<JobEntry>& jobs);
    // The job jobId of the printer, read by its status, and the printer's queue, asked of the
    // spooler for that job alone: what Spooler::findJob says, with job and queue filled in as it
    // says.
    JobLookup GetJob(const std::string& printerName, int jobId, JobEntry& job, SpoolerQueue& queue);

private:
    Spooler& m_spooler;
};
