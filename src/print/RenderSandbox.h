// What a document renderer runs under from its first instruction: resource limits, and no sockets
// at all. Applied by the worker in the child between fork and exec, where only system calls are
// safe: nothing here allocates or takes a lock.
#pragma once

#include <sys/types.h>

#include <cstddef>

// Turns core dumps off, caps the address space at bytes (0: no cap), and asks for SIGKILL when the
// thread that forked this process ends (parent: the process that thread belongs to, to catch it
// having ended already). 0, or the errno of the step that failed, with step naming it.
int LimitRenderProcess(size_t addressSpaceBytes, pid_t parent, const char*& step);

// From now on every call that makes, connects or uses a socket (socket, socketpair, connect,
// bind, listen, accept, send and receive calls) fails with EPERM in this process and everything
// it starts, and so does io_uring, whose requests would bypass the filter. 0, or the errno where
// the kernel or the architecture offers no such filter.
int RefuseSockets();
