// Notices when the renderer's memory runs out. Under an address-space limit an allocation that
// does not fit returns null, and the PDF and drawing libraries then mostly leave out what they
// could not draw: the page would print incomplete and be reported as printed.
#pragma once

// True once any allocation of this process has failed.
bool AllocationFailed();

// Makes a failed allocation end the process at once through onFailure (a C++ allocation, through
// the new-handler); allocations by C code are only noted, for AllocationFailed().
void WatchAllocations(void (*onFailure)());
