// What the files of CupsSpooler share: IPP responses owned, and how a request went.
#pragma once

#include <cups/cups.h>

#include <memory>

struct IppDelete {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using IppPtr = std::unique_ptr<ipp_t, IppDelete>;

// Whether the last request on this thread succeeded; read right after the call.
inline bool requestSucceeded()
{
    return cupsLastError() <= IPP_STATUS_OK_CONFLICTING;
}
