// Counts every allocation of a test binary, the loaded plug-ins' included
// (test binaries export their symbols, so a plug-in's operator new and
// malloc bind to these), and can refuse them, for the tests that the audio
// path allocates nothing and that a failed allocation is survived. Include
// in exactly one source file of a binary.
//
// - operator new and delete, every form: counted (gAllocations: attempts)
//   and refusable (gRefuse: all of them; AllocScope(n): the n-th attempt in
//   the scope).
// - malloc, calloc, realloc and free: counted, never refused. Where a
//   sanitizer owns malloc, its own hooks count them (operator new's blocks
//   included, which then count in both families).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#define ORBASIL_WATCHES_ALLOCATIONS 1

namespace {
// operator new attempts, failed and refused ones included.
std::atomic<long> gAllocations{0};
// While true, every operator new fails.
std::atomic<bool> gRefuse{false};
std::atomic<long> gNewBlocks{0}; // operator new results that were not null
std::atomic<long> gNewFrees{0};  // operator delete of non-null pointers
std::atomic<long> gFailAt{0};    // gAllocations value whose attempt fails; 0: none
std::atomic<long> gHeapEvents{0}; // malloc-family allocations and frees
} // namespace

#if defined(ORBASIL_SANITIZED)
// The sanitizer's allocator keeps its bookkeeping: operator new takes its
// blocks from the sanitizer's malloc, and malloc is counted through the
// hooks of the common sanitizer interface (ASan, TSan).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                          void (*)(const volatile void*));
namespace alloc_counter {
inline void* rawAllocate(std::size_t n) noexcept { return std::malloc(n); }
inline void* rawAligned(std::size_t align, std::size_t n) noexcept
{
    return std::aligned_alloc(align, (n + align - 1) / align * align);
}
inline void rawFree(void* p) noexcept { std::free(p); }
} // namespace alloc_counter
namespace {
void onSanitizerMalloc(const volatile void*, std::size_t) { gHeapEvents.fetch_add(1, std::memory_order_relaxed); }
void onSanitizerFree(const volatile void* p)
{
    if (p) gHeapEvents.fetch_add(1, std::memory_order_relaxed);
}
const int gSanitizerHooks = __sanitizer_install_malloc_and_free_hooks(onSanitizerMalloc, onSanitizerFree);
} // namespace
#else
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
void* __libc_memalign(std::size_t, std::size_t);

void* malloc(std::size_t size)
{
    gHeapEvents.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size)
{
    gHeapEvents.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size)
{
    gHeapEvents.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
void free(void* p)
{
    if (p) gHeapEvents.fetch_add(1, std::memory_order_relaxed);
    __libc_free(p);
}
} // extern "C"
namespace alloc_counter {
inline void* rawAllocate(std::size_t n) noexcept { return __libc_malloc(n); }
inline void* rawAligned(std::size_t align, std::size_t n) noexcept { return __libc_memalign(align, n); }
inline void rawFree(void* p) noexcept { __libc_free(p); }
} // namespace alloc_counter
#endif

namespace alloc_counter {

// Not inlined into operator new and delete: the compiler would then see
// operator new's blocks go to free and warn of a mismatch.
[[gnu::noinline]] inline void* allocate(std::size_t n, std::size_t align) noexcept
{
    const long attempt = gAllocations.fetch_add(1, std::memory_order_relaxed) + 1;
    if (gRefuse.load(std::memory_order_relaxed) || attempt == gFailAt.load(std::memory_order_relaxed)) return nullptr;
    if (n == 0) n = 1;
    void* p = align > alignof(std::max_align_t) ? rawAligned(align, n) : rawAllocate(n);
    if (p) gNewBlocks.fetch_add(1, std::memory_order_relaxed);
    return p;
}

[[gnu::noinline]] inline void release(void* p) noexcept
{
    if (!p) return;
    gNewFrees.fetch_add(1, std::memory_order_relaxed);
    rawFree(p);
}

inline void* orThrow(void* p)
{
    if (!p) throw std::bad_alloc();
    return p;
}
inline std::size_t bytes(std::align_val_t a) noexcept { return static_cast<std::size_t>(a); }

// operator new blocks not yet deleted, across the whole binary.
inline long live() noexcept { return gNewBlocks.load() - gNewFrees.load(); }

} // namespace alloc_counter

// What happens between its construction and stop(): operator new's
// attempts, blocks and frees, and every allocation or free of either family.
// failAt > 0 refuses the failAt-th attempt.
class AllocScope {
public:
    explicit AllocScope(long failAt = 0) noexcept
        : m_attempts(gAllocations.load()), m_blocks(gNewBlocks.load()), m_frees(gNewFrees.load()),
          m_events(gHeapEvents.load())
    {
        if (failAt > 0) gFailAt = m_attempts + failAt;
    }
    ~AllocScope() { stop(); }
    AllocScope(const AllocScope&) = delete;
    AllocScope& operator=(const AllocScope&) = delete;
    void stop() noexcept
    {
        if (m_stopped) return;
        m_stopped = true;
        gFailAt = 0;
        m_attempts = gAllocations.load() - m_attempts;
        m_blocks = gNewBlocks.load() - m_blocks;
        m_frees = gNewFrees.load() - m_frees;
        m_events = gHeapEvents.load() - m_events;
    }
    // Read after stop().
    long attempts() const noexcept { return m_attempts; }
    long allocs() const noexcept { return m_blocks; }
    long frees() const noexcept { return m_frees; }
    // Any allocation or free at all: operator new's and the C library's.
    long heapActivity() const noexcept { return m_attempts + m_frees + m_events; }

private:
    long m_attempts, m_blocks, m_frees, m_events;
    bool m_stopped = false;
};

void* operator new(std::size_t n) { return alloc_counter::orThrow(alloc_counter::allocate(n, 0)); }
void* operator new[](std::size_t n) { return alloc_counter::orThrow(alloc_counter::allocate(n, 0)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return alloc_counter::allocate(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return alloc_counter::allocate(n, 0); }
void* operator new(std::size_t n, std::align_val_t a)
{
    return alloc_counter::orThrow(alloc_counter::allocate(n, alloc_counter::bytes(a)));
}
void* operator new[](std::size_t n, std::align_val_t a)
{
    return alloc_counter::orThrow(alloc_counter::allocate(n, alloc_counter::bytes(a)));
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return alloc_counter::allocate(n, alloc_counter::bytes(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return alloc_counter::allocate(n, alloc_counter::bytes(a));
}
void operator delete(void* p) noexcept { alloc_counter::release(p); }
void operator delete[](void* p) noexcept { alloc_counter::release(p); }
void operator delete(void* p, std::size_t) noexcept { alloc_counter::release(p); }
void operator delete[](void* p, std::size_t) noexcept { alloc_counter::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { alloc_counter::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { alloc_counter::release(p); }
void operator delete(void* p, std::align_val_t) noexcept { alloc_counter::release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { alloc_counter::release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { alloc_counter::release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { alloc_counter::release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { alloc_counter::release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { alloc_counter::release(p); }
