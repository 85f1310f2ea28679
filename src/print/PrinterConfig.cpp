/*
 * Numbers printer records in creation order from one process-wide atomic counter.
 */
#include "print/PrinterConfig.h"

#include <atomic>

namespace {
std::atomic<int> g_lastPrinterId{0};
}

PrinterConfig::PrinterConfig() : id(++g_lastPrinterId) {}
