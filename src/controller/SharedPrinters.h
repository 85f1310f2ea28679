// The printers shared with the service and their workers, under one lock: the records are plain
// values that the store and the windows copy; the workers stay here, keyed by printer key, and so
// do the removals asked of the service and not yet answered. Keys are unique in the list: an offer
// with a listed key is refused and the store keeps one record per key.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "print/PrinterConfig.h"
#include "print/PrinterWorkers.h"

class CPrintTask;
class CTaskThread;
class TaskHost;
class TaskSteps;

class SharedPrinters {
public:
    SharedPrinters(TaskHost& host, TaskSteps& steps);
    // Stops the workers still running.
    ~SharedPrinters();
    SharedPrinters(const SharedPrinters&) = delete;
    SharedPrinters& operator=(const SharedPrinters&) = delete;

    // Appends stored printers; their workers start with their first task.
    void Load(std::vector<PrinterConfig> printers);
    std::vector<PrinterConfig> List() const;
    // The listed printers the service accepted (stored ones), less those whose removal was asked:
    // where a reprint may go.
    std::vector<PrinterConfig> AcceptedList() const;

    // The printer with that key gets the text; its id, 0 when it is not listed.
    int SetStatusByKey(const std::string& key, const std::string& text);
    // The remote name of the printer with that key, when it is listed.
    std::optional<std::string> RemoteNameOf(const std::string& key) const;

    // Lists a printer offered to the service (it is stored once the service accepts).
    void AddPendingPrinter(const PrinterConfig& printer);
    // The same, unless a listed printer clashes with it (SharingConflict): then that clash's
    // message, with the list unchanged; empty when the printer was added.
    std::string OfferPrinter(const PrinterConfig& printer);
    // Sets the printer's "being deleted" text and calls sendDelete with its key, still under the
    // lock so that a quick reply finds the deleting record. sendDelete returns why the request
    // could not be sent, empty when it was; the printer then reads "删除失败, " and that reason.
    // A request sent leaves the printer awaiting removal until the service answers (its text may
    // change meanwhile: the worker shows what it prints). 1 when it was listed.
    int MarkPrinterDeleting(int printerId,
                            const std::function<std::string(const std::string& key)>& sendDelete);

    // The service accepted the printer with that key: it is "添加成功" and its worker starts once
    // save stored it; a printer that could not be stored would be gone at the next start, so it
    // reads as a failed addition instead.
    void ConfirmPrinter(const std::string& key,
                        const std::function<bool(const PrinterConfig&)>& save);
    // The service confirmed the removal asked for: the worker is asked to stop (not waited for)
    // and the record leaves the list after remove has dropped it from the store. false when no
    // printer with that key awaits removal: a reply nobody asked for removes nothing.
    bool RemovePrinter(const std::string& key,
                       const std::function<void(const PrinterConfig&)>& remove);
    // The service refused the removal asked for: the printer reads text and awaits no removal.
    // false when no printer with that key awaits removal; nothing changes then.
    bool RefuseRemoval(const std::string& key, const std::string& text);

    // Queues the task on the worker of the printer with that key, making and starting the worker
    // when there is none. false when the printer is not listed.
    bool AddTask(const std::string& key, const CPrintTask& task);

    // Empties the list; the workers are asked to stop, not waited for.
    void ForgetAll();
    // Stops every worker, those already asked to stop included, and waits for them: at exit. The
    // wait runs once the lock is released: a busy worker takes it to report its printer's
    // activity before it can end.
    void StopWorkers();

private:
    mutable std::mutex m_mutex;
    std::vector<PrinterConfig> m_printers;
    PrinterWorkers m_workers;
    // Keys of listed printers whose removal was asked of the service and not yet answered.
    std::set<std::string> m_removalsAsked;
    // Keys of listed printers that are stored: loaded, or confirmed by the service.
    std::set<std::string> m_accepted;
};
