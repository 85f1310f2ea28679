/*
 * Keeps the shared printer records and their workers behind one mutex, which every public method
 * takes, so each call sees and leaves the list consistent. A printer enters the list through Load,
 * AddPendingPrinter or OfferPrinter; ConfirmPrinter stores it and starts its worker. A removal is
 * asked through MarkPrinterDeleting and settled by RemovePrinter or RefuseRemoval. Two key sets
 * travel beside the records: m_accepted for stored printers and m_removalsAsked for removals
 * awaiting an answer. The callbacks passed in run while the lock is held, so they must not call
 * back into this object.
 */
#include "controller/SharedPrinters.h"

#include <algorithm>

#include "controller/PrinterSharing.h"
#include "print/CTaskThread.h"

namespace {

// The first printer with that key; the list's lock is held.
template <typename Printers>
auto findByKey(Printers& printers, const std::string& key)
{
    return std::find_if(printers.begin(), printers.end(),
                        [&](const PrinterConfig& printer) { return printer.key == key; });
}

}  // namespace

SharedPrinters::SharedPrinters(TaskHost& host, TaskSteps& steps) : m_workers(host, steps) {}

SharedPrinters::~SharedPrinters()
{
    StopWorkers();
}

void SharedPrinters::Load(std::vector<PrinterConfig> printers)
{
    std::lock_guard lock(m_mutex);
    for (PrinterConfig& printer : printers) {
        // Loaded printers are already stored, so they count as accepted at once; no worker is made
        // until a task arrives.
        m_accepted.insert(printer.key);
        m_printers.push_back(std::move(printer));
    }
}

std::vector<PrinterConfig> SharedPrinters::List() const
{
    std::lock_guard lock(m_mutex);
    return m_printers;
}

std::vector<PrinterConfig> SharedPrinters::AcceptedList() const
{
    std::lock_guard lock(m_mutex);
    std::vector<PrinterConfig> accepted;
    for (const PrinterConfig& printer : m_printers) {
        // A loaded printer whose delete request was sent is in both sets, so it is left out.
        if (m_accepted.count(printer.key) && !m_removalsAsked.count(printer.key))
            accepted.push_back(printer);
    }
    return accepted;
}

int SharedPrinters::SetStatusByKey(const std::string& key, const std::string& text)
{
    std::lock_guard lock(m_mutex);
    const auto it = findByKey(m_printers, key);
    if (it == m_printers.end())
        return 0;
    it->statusText = text;
    return it->id;
}

std::optional<std::string> SharedPrinters::RemoteNameOf(const std::string& key) const
{
    std::lock_guard lock(m_mutex);
    const auto it = findByKey(m_printers, key);
    if (it == m_printers.end())
        return std::nullopt;
    return it->remoteName;
}

void SharedPrinters::AddPendingPrinter(const PrinterConfig& printer)
{
    std::lock_guard lock(m_mutex);
    m_printers.push_back(printer);
}

std::string SharedPrinters::OfferPrinter(const PrinterConfig& printer)
{
    std::lock_guard lock(m_mutex);
    for (const PrinterConfig& existing : m_printers) {
        // The first clash found wins: its message is returned and nothing is appended.
        std::string conflict = SharingConflict(existing, printer);
        if (!conflict.empty())
            return conflict;
    }
    m_printers.push_back(printer);
    return {};
}

int SharedPrinters::MarkPrinterDeleting(
    int printerId, const std::function<std::string(const std::string&)>& sendDelete)
{
    std::lock_guard lock(m_mutex);
    for (PrinterConfig& printer : m_printers) {
        if (printer.id == printerId) {
            printer.statusText = "正在删除...";
            // A reply handled on another thread waits for this lock, so it only sees the key once
            // it is in m_removalsAsked.
            const std::string failure = sendDelete(printer.key);
            if (failure.empty()) {
                m_removalsAsked.insert(printer.key);
            } else {
                printer.statusText = "删除失败, " + failure;
                // An earlier request still counts: its answer may yet come.
            }
            return 1;
        }
    }
    return 0;
}

void SharedPrinters::ConfirmPrinter(const std::string& key,
                                    const std::function<bool(const PrinterConfig&)>& save)
{
    std::lock_guard lock(m_mutex);
    // Every record with the key is visited rather than only the first; a failed save leaves that
    // record out of m_accepted and without a worker.
    for (PrinterConfig& printer : m_printers) {
        if (printer.key != key)
            continue;
        if (!save(printer)) {
            printer.statusText = "添加失败, 保存打印机设置失败";
            continue;
        }
        printer.statusText = "添加成功";
        m_accepted.insert(key);
        m_workers.CreateThread(printer);
    }
}

bool SharedPrinters::RemovePrinter(const std::string& key,
                                   const std::function<void(const PrinterConfig&)>& remove)
{
    std::lock_guard lock(m_mutex);
    const auto it = findByKey(m_printers, key);
    // set::erase returns how many keys it removed; 0 means no removal was asked, so the printer
    // stays listed.
    if (it == m_printers.end() || m_removalsAsked.erase(key) == 0)
        return false;
    // The worker is retired and remove called while the iterator is still valid; m_printers.erase
    // comes last because it invalidates it.
    m_workers.RetireThread(key);
    remove(*it);
    m_printers.erase(it);
    m_accepted.erase(key);
    return true;
}

bool SharedPrinters::RefuseRemoval(const std::string& key, const std::string& text)
{
    std::lock_guard lock(m_mutex);
    const auto it = findByKey(m_printers, key);
    if (it == m_printers.end() || m_removalsAsked.erase(key) == 0)
        return false;
    it->statusText = text;
    return true;
}

bool SharedPrinters::AddTask(const std::string& key, const CPrintTask& task)
{
    std::lock_guard lock(m_mutex);
    const auto it = findByKey(m_printers, key);
    // Short-circuits: an unlisted key never reaches the workers, and only a return of 1 from them
    // counts as queued.
    return it != m_printers.end() && m_workers.AddTask(*it, task) == 1;
}

void SharedPrinters::ForgetAll()
{
    std::lock_guard lock(m_mutex);
    // Workers are retired before the records go, while the keys they were made for are still
    // listed.
    m_workers.RetireAll();
    m_printers.clear();
    m_removalsAsked.clear();
    m_accepted.clear();
}

void SharedPrinters::StopWorkers()
{
    std::vector<std::unique_ptr<CTaskThread>> workers;
    {
        std::lock_guard lock(m_mutex);
        // The workers are moved out inside this inner scope, so the lock_guard is destroyed before
        // any Stop call.
        workers = m_workers.TakeAll();
    }
    for (const auto& worker : workers)
        worker->Stop();
}
