// A seccomp filter rather than a network namespace: the renderer must keep talking to the
// scheduler, which is often a loopback host:port that a fresh namespace could not reach, and an
// unprivileged user may not make namespaces at all. So the connection is opened first and the
// filter then refuses any socket that would be new.
#include "print/render/RenderSandbox.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#define ORVO_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define ORVO_AUDIT_ARCH AUDIT_ARCH_AARCH64
#endif

bool LimitRenderProcess(size_t addressSpaceBytes, std::string& error)
{
    const rlimit noCore{0, 0};
    if (setrlimit(RLIMIT_CORE, &noCore) != 0) {
        error = std::string("cannot turn core dumps off: ") + std::strerror(errno);
        return false;
    }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer's shadow memory alone is terabytes of address space.
    addressSpaceBytes = 0;
#endif
    if (addressSpaceBytes > 0) {
        const rlimit space{addressSpaceBytes, addressSpaceBytes};
        if (setrlimit(RLIMIT_AS, &space) != 0) {
            error = std::string("cannot limit the address space: ") + std::strerror(errno);
            return false;
        }
    }
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        error = std::string("cannot follow the worker: ") + std::strerror(errno);
        return false;
    }
    return true;
}

void CloseOtherDescriptors(int firstUnused)
{
    close_range(static_cast<unsigned>(firstUnused), UINT_MAX, 0);
}

bool RefuseNewSockets(std::string& error)
{
#ifdef ORVO_AUDIT_ARCH
    constexpr unsigned kRefuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ORVO_AUDIT_ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
#if defined(__x86_64__)
        // The x32 calls are a second table of numbers on the same architecture.
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000, 4, 0),
#else
        BPF_JUMP(BPF_JMP | BPF_JA | BPF_K, 0, 0, 0),
#endif
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 2, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_RET | BPF_K, kRefuse),
    };
    // Jump targets above count from the instruction after each jump.
    sock_fprog program{static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0) {
        error = std::string("cannot install the socket filter: ") + std::strerror(errno);
        return false;
    }
    return true;
#else
    error = "no socket filter on this architecture";
    return false;
#endif
}
