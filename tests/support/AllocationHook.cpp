// Replaces the global allocation functions (operator new/delete and the C allocator) so that a test can see
// any heap use on the thread it arms.

#include "AllocationHook.h"

#include <cstdlib>
#include <new>

// The allocator's own entry points. The hooks below take over the names malloc, calloc, realloc
// and free, so calling those names from inside a hook would recurse without end.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* __libc_memalign(size_t, size_t);
extern "C" void __libc_free(void*);

namespace
{
// Kept per thread, so other threads' heap use is not counted and the hooks need no lock.
thread_local bool armed = false;
thread_local size_t allocationCount = 0;
thread_local size_t freeCount = 0;

} // namespace

// A place to break in a debugger to see who touched the heap on an armed thread.
extern "C" __attribute__((noinline)) void veltoHeapUseOnArmedThread()
{
    // The empty asm counts as a side effect, which keeps the compiler from dropping calls to a
    // function that does nothing else.
    asm volatile("");
}

namespace
{
inline void noteAllocation()
{
    if (armed)
    {
        ++allocationCount;
        veltoHeapUseOnArmedThread();
    }
}

inline void noteFree(void* p)
{
    // Freeing null touches no heap, so it is not counted.
    if (armed && p != nullptr)
    {
        ++freeCount;
        veltoHeapUseOnArmedThread();
    }
}

void* allocate(size_t size)
{
    noteAllocation();
    // A size of 0 becomes 1: operator new must return a real pointer, and a null from a zero-size
    // request would end in the throw below. Going straight to __libc_malloc counts the request
    // once, not again in malloc.
    if (auto* p = __libc_malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned(size_t size, std::align_val_t alignment)
{
    noteAllocation();
    if (auto* p = __libc_memalign((size_t)alignment, size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

namespace velto::test
{
AllocationGuard::AllocationGuard()
{
    // The counts belong to the thread, not to the guard, so keep one guard at a time per thread: a
    // nested one would zero the outer counts and disarm on its way out.
    allocationCount = 0;
    freeCount = 0;
    armed = true;
}
AllocationGuard::~AllocationGuard()
{
    armed = false;
}
size_t AllocationGuard::allocations() const
{
    return allocationCount;
}
size_t AllocationGuard::frees() const
{
    return freeCount;
}
} // namespace velto::test

extern "C"
{
    void* malloc(size_t size)
    {
        noteAllocation();
        return __libc_malloc(size);
    }
    void* calloc(size_t count, size_t size)
    {
        noteAllocation();
        return __libc_calloc(count, size);
    }
    void* realloc(void* p, size_t size)
    {
        // Counted as one allocation whatever the sizes, and not as a free.
        noteAllocation();
        return __libc_realloc(p, size);
    }
    void free(void* p)
    {
        noteFree(p);
        __libc_free(p);
    }
}

void* operator new(size_t size)
{
    return allocate(size);
}
void* operator new[](size_t size)
{
    return allocate(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    // malloc does the counting here, and its null on failure is what the nothrow form must return.
    return malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return malloc(size == 0 ? 1 : size);
}
void* operator new(size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}
void* operator new[](size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}
void operator delete(void* p) noexcept
{
    free(p);
}
void operator delete[](void* p) noexcept
{
    free(p);
}
void operator delete(void* p, size_t) noexcept
{
    free(p);
}
void operator delete[](void* p, size_t) noexcept
{
    free(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    // Memory from __libc_memalign goes back through the ordinary free, so the aligned forms need
    // no path of their own.
    free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    free(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept
{
    free(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept
{
    free(p);
}
