// What a printer says of itself (its printer-state-reasons keywords), in the words a front desk
// reads: 打印机缺纸 rather than media-empty-error.
#pragma once

#include <string>
#include <vector>

class Spooler;
struct SpoolerQueue;

// The printer's conditions in words, each list in a fixed order and without repeats.
struct PrinterConditions {
    // Conditions that stop the printer: nothing prints until someone acts (paper, jam, cover,
    // toner out, offline, a paused queue).
    std::vector<std::string> blocking;
    // Conditions worth knowing that do not stop it (toner low, a warning or report of the above).
    std::vector<std::string> advisory;

    bool empty() const { return blocking.empty() && advisory.empty(); }
    // The blocking words, joined with "、"; empty when nothing stops the printer.
    std::string blockingText() const;
    // Every word, blocking first, joined with "、"; empty when the printer reports nothing.
    std::string text() const;
};

// The conditions of these printer-state-reasons keywords. A keyword counts with its severity
// suffix (-error, -warning, -report) or without one, which IPP reads as an error. Offline and a
// paused printer stop it whatever the suffix (the network backends report an unreachable printer
// as offline-report); toner low never does. Keywords with no words of ours are left out.
PrinterConditions DescribePrinterReasons(const std::vector<std::string>& reasons);

// The conditions of a queue: its printer's reasons, and a paused or stopped queue.
PrinterConditions DescribeQueue(const SpoolerQueue& queue);

// What the spooler says of the printer now, in words ("打印机缺纸、墨粉不足"); empty when it
// reports nothing or cannot be asked (the lists then show what they know without it).
std::string ReadPrinterConditions(Spooler& spooler, const std::string& printer);

// A shared printer's status as the lists show it: what the agent is doing with it ("3_单据,正在
//处理...") and what the printer reports, each when there is any. A worker watching a job already
// names the printer's conditions in its text; they are not said twice.
std::string PrinterStatusLine(const std::string& activity, const std::string& conditions);
