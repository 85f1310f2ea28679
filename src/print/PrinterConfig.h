// One local printer shared with the service: a plain value (its worker is kept by PrinterWorkers).
#pragma once

#include <cstdint>
#include <string>

class PrinterConfig {
public:
    // Takes the next process-wide serial id (the first record made gets 1).
    PrinterConfig();
    PrinterConfig(const PrinterConfig&) = default;
    PrinterConfig& operator=(const PrinterConfig&) = default;

    int id = 0;
    uint32_t printerType = 0;
    uint32_t paperType = 0;
    std::string key;
    std::string localName;
    std::string remoteName;
    std::string statusText;
};
