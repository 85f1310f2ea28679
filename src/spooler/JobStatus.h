// How a spooler job reads to the job wait: the job's status as bits, tested in a fixed order, and
// the state and status text that the first bit found gives.
#pragma once

#include <string>
#include <vector>

#include "spooler/Spooler.h"

// The status bits the job wait understands; any other bit is ignored.
enum JobStatusBit : unsigned {
    JobStatusPaused = 0x001,
    JobStatusError = 0x002,
    JobStatusDeleting = 0x004,
    JobStatusSpooling = 0x008,
    JobStatusPrinting = 0x010,
    JobStatusOffline = 0x020,
    JobStatusPaperOut = 0x040,
    JobStatusPrinted = 0x080,
    JobStatusDeleted = 0x100,
};

// One job as the job wait sees it.
struct JobEntry {
    enum State { Failed = -1, InProgress = 1, Printed = 2 };

    int jobId = 0;
    std::string documentName;
    int state = Failed;       // Failed also while the job has no recognised status yet
    std::string statusText;   // empty when no recognised bit is set
    bool active = false;      // still in the printer's queue
    bool connecting = false;  // the spooler is still trying to reach the printer
    // What the spooler itself says, for the waits its status bits do not tell apart: a held job
    // prints once released, and a pending one once its queue runs.
    SpoolerJob::State spoolerState = SpoolerJob::State::Pending;
    bool heldForAuthentication = false;
    // The spooler aborted the job before it ever began to process it: the printer never saw it.
    bool abortedUnstarted = false;
    std::vector<std::string> stateReasons{};  // the spooler's job-state-reasons
};

// CUPS job states as status bits: held is paused, processing is printing, stopped and aborted are
// errors (offline and paper out added from the printer's reasons), canceled is deleted, completed
// is printed; a pending job has no bit. A pending or processing job whose printer is offline is
// offline.
unsigned JobStatusBits(const SpoolerJob& job);

// The state and status text of a job with these status bits, e.g. "错误 - 缺纸" or "已暂停".
JobEntry MakeJobEntry(const std::string& documentName, unsigned statusBits);
