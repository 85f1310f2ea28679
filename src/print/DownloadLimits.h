// How much one download may take, in bytes and in time. The defaults are the agent's built-in
// values; the settings store may set others (group "Service").
#pragma once

#include <cstdint>

struct DownloadLimits {
    // 100 MiB, that is 100 * 1024 * 1024 bytes: far above any order's document, and still small
    // enough that a wrong link cannot fill the record folder's disk. Positive.
    int64_t maxBytes = int64_t{100} * 1024 * 1024;
    // From the start of the request to the last byte, connecting included. The low-speed rule
    // ends a server gone silent; this ends one that trickles just fast enough. Positive.
    int maxSeconds = 10 * 60;
};
