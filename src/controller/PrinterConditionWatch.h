// The shared printers' conditions (out of paper, jammed, offline, paused ...) as the printer lists
// show them, read from the spooler on a thread of its own every few seconds. The lists read them
// here and never ask the spooler on their own thread, where a scheduler that does not answer
// would hold the window or the command line.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "util/Clock.h"
#include "util/StopSignal.h"

class MainView;
class PrinterSharing;
class Spooler;

class PrinterConditionWatch {
public:
    static constexpr int kPeriodMs = 5000;

    // Watches the local queues of the printers in sharing's list, each round asking spooler,
    // which serves this watch alone; a printer whose conditions changed is shown again in view's
    // printer dialog (NotifyPrinterDialog). All must outlive the watch.
    PrinterConditionWatch(Spooler& spooler, const PrinterSharing& sharing, MainView& view,
                          const Clock& clock = Clock::System(), int periodMs = kPeriodMs);
    ~PrinterConditionWatch();
    PrinterConditionWatch(const PrinterConditionWatch&) = delete;
    PrinterConditionWatch& operator=(const PrinterConditionWatch&) = delete;

    // The first round at once, then one every period.
    void Start();
    // No round after this; waits for a spooler call under way (libcups bounds it), so it is not
    // called on the user-interface thread.
    void Stop();
    // One round on the calling thread, as the watch's thread makes one each period.
    void ReadRound();

    // The queue's conditions in words ("打印机缺纸、墨粉不足") as last read; empty when it
    // reports none, cannot be asked, or was not read yet.
    std::string Conditions(const std::string& queue) const;

private:
    void run();

    Spooler& m_spooler;
    const PrinterSharing& m_sharing;
    MainView& m_view;
    const Clock& m_clock;
    const int m_periodMs;

    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_conditions;
    StopSignal m_stop;
    std::thread m_thread;
};
