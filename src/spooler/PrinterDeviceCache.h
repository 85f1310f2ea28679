// What was learnt of each queue's printer, kept while the printing lives: asking CUPS for the
// printer's attributes and its PPD costs more than printing a short page. Shared by the workers,
// hence the lock. A queue's entry is forgotten when what it says may no longer hold.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "spooler/Spooler.h"

class PrinterDeviceCache {
public:
    bool find(const std::string& printer, PrinterDevice& device) const
    {
        std::lock_guard lock(m_mutex);
        auto it = m_devices.find(printer);
        if (it == m_devices.end())
            return false;
        device = it->second;
        return true;
    }
    void store(const std::string& printer, const PrinterDevice& device)
    {
        std::lock_guard lock(m_mutex);
        m_devices[printer] = device;
    }
    void forget(const std::string& printer)
    {
        std::lock_guard lock(m_mutex);
        m_devices.erase(printer);
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::string, PrinterDevice> m_devices;
};
