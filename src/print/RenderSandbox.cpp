// A seccomp filter rather than a network namespace: an unprivileged user may not make namespaces
// at all, and the renderer needs nothing of the network that a filter could not refuse. The
// filter goes in before the renderer's program is loaded, so not even its libraries' start-up
// runs without it.
#include "print/RenderSandbox.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace {

#if defined(__x86_64__)
#define ORVO_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define ORVO_AUDIT_ARCH AUDIT_ARCH_AARCH64
#endif

#ifdef ORVO_AUDIT_ARCH
constexpr unsigned kRefused[] = {
    __NR_socket,   __NR_socketpair, __NR_connect,  __NR_bind,           __NR_listen,
    __NR_accept,   __NR_accept4,    __NR_sendto,   __NR_sendmsg,        __NR_sendmmsg,
    __NR_recvfrom, __NR_recvmsg,    __NR_recvmmsg, __NR_io_uring_setup,
};
constexpr size_t kRefusedCount = std::size(kRefused);

#if defined(__x86_64__)
// The x32 calls are a second table of numbers on the same architecture: one jump refuses them.
constexpr size_t kX32Check = 1;
#else
constexpr size_t kX32Check = 0;
#endif

// Check the architecture (another one's numbers mean other calls: kill), load the call's number,
// refuse the x32 table where there is one and every call listed, allow the rest. Jump offsets
// count from the instruction after the jump.
constexpr size_t kFilterLength = 4 + kX32Check + kRefusedCount + 2;

constexpr std::array<sock_filter, kFilterLength> makeFilter()
{
    std::array<sock_filter, kFilterLength> filter{};
    size_t i = 0;
    filter[i++] = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
    filter[i++] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ORVO_AUDIT_ARCH, 1, 0);
    filter[i++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
    filter[i++] = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
    const size_t refuse = kFilterLength - 1;
    if constexpr (kX32Check == 1) {
        filter[i] = BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000,
                             static_cast<uint8_t>(refuse - i - 1), 0);
        ++i;
    }
    for (unsigned call : kRefused) {
        filter[i] =
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, static_cast<uint8_t>(refuse - i - 1), 0);
        ++i;
    }
    filter[i++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    filter[i++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA));
    return filter;
}

constexpr std::array<sock_filter, kFilterLength> kFilter = makeFilter();
static_assert(kFilterLength < 256, "jump offsets are one byte");
#endif

}  // namespace

int LimitRenderProcess(size_t addressSpaceBytes, pid_t parent, const char*& step)
{
    const rlimit noCore{0, 0};
    if (setrlimit(RLIMIT_CORE, &noCore) != 0) {
        step = "cannot turn core dumps off";
        return errno;
    }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer's shadow memory alone is terabytes of address space.
    addressSpaceBytes = 0;
#endif
    if (addressSpaceBytes > 0) {
        const rlimit space{addressSpaceBytes, addressSpaceBytes};
        if (setrlimit(RLIMIT_AS, &space) != 0) {
            step = "cannot limit the address space";
            return errno;
        }
    }
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        step = "cannot follow the worker";
        return errno;
    }
    if (getppid() != parent) {
        step = "the worker has gone";
        return ESRCH;
    }
    return 0;
}

int RefuseSockets()
{
#ifdef ORVO_AUDIT_ARCH
    sock_fprog program{static_cast<unsigned short>(kFilter.size()),
                       const_cast<sock_filter*>(kFilter.data())};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0)
        return errno;
    return 0;
#else
    return ENOSYS;
#endif
}
