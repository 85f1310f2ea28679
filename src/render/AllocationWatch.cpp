// The C allocator is wrapped by defining its entry points in the executable, which the libraries'
// calls then reach; the real allocator is glibc's own, under its internal names.
#include "render/AllocationWatch.h"

#include <cerrno>
#include <cstddef>
#include <new>

namespace {
// Written from any thread, read at checkpoints: a relaxed flag is enough.
volatile int g_failed = 0;
void (*g_onFailure)() = nullptr;

void newHandler()
{
    g_failed = 1;
    if (g_onFailure)
        g_onFailure();
    throw std::bad_alloc();
}
}  // namespace

bool AllocationFailed()
{
    return __atomic_load_n(&g_failed, __ATOMIC_RELAXED) != 0;
}

void WatchAllocations(void (*onFailure)())
{
    g_onFailure = onFailure;
    std::set_new_handler(newHandler);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);

static void* noted(void* pointer, size_t size)
{
    if (!pointer && size != 0)
        __atomic_store_n(&g_failed, 1, __ATOMIC_RELAXED);
    return pointer;
}

void* malloc(size_t size)
{
    return noted(__libc_malloc(size), size);
}
void* calloc(size_t count, size_t size)
{
    return noted(__libc_calloc(count, size), count | size);
}
void* realloc(void* pointer, size_t size)
{
    return noted(__libc_realloc(pointer, size), size);
}
void free(void* pointer)
{
    __libc_free(pointer);
}
void* memalign(size_t alignment, size_t size)
{
    return noted(__libc_memalign(alignment, size), size);
}
void* aligned_alloc(size_t alignment, size_t size)
{
    return noted(__libc_memalign(alignment, size), size);
}
int posix_memalign(void** result, size_t alignment, size_t size)
{
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* pointer = noted(__libc_memalign(alignment, size), size);
    if (!pointer && size != 0)
        return ENOMEM;
    *result = pointer;
    return 0;
}
}
#endif
