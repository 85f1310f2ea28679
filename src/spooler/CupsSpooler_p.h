// What the files of CupsSpooler share: IPP responses owned, and how a request went.
#pragma once

#include <cups/cups.h>

#include "util/CHandle.h"

using IppPtr = CHandle<ipp_t, ippDelete>;

// Whether the last request on this thread succeeded; read right after the call.
inline bool requestSucceeded()
{
    return cupsLastError() <= IPP_STATUS_OK_CONFLICTING;
}
