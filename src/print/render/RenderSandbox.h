// What the document renderer does to itself before it reads a downloaded document: resource
// limits, no descriptors but the ones it was given, and no new sockets.
#pragma once

#include <cstddef>
#include <string>

// Caps the address space at bytes (0: no cap), turns core dumps off, and asks for SIGKILL when
// the thread that started this process ends. False with the reason in error when a limit could
// not be set.
bool LimitRenderProcess(size_t addressSpaceBytes, std::string& error);

// Closes every descriptor from firstUnused up.
void CloseOtherDescriptors(int firstUnused);

// From now on, socket() and io_uring (whose requests would bypass the filter) fail with EPERM in
// this process and everything it starts; connections already open keep working. False with the
// reason in error where the kernel or the architecture offers no such filter.
bool RefuseNewSockets(std::string& error);
