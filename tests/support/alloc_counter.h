// Counts every allocation of a test binary (the loaded plug-in's included:
// test binaries export their symbols) and can refuse them, for the tests
// that the audio path allocates nothing and that a failed allocation is
// survived. Include in exactly one source file of a binary; sanitizer builds
// keep their own allocator and skip such tests.
#pragma once

#if !defined(ORBASIL_SANITIZED)
#define ORBASIL_WATCHES_ALLOCATIONS 1
#include <atomic>
#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t);
void __libc_free(void*);
void* __libc_memalign(std::size_t, std::size_t);
}
namespace {
std::atomic<long> gAllocations{0};
std::atomic<bool> gRefuse{false};
} // namespace
void* hookAllocate(std::size_t size, std::size_t align) noexcept
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (gRefuse.load(std::memory_order_relaxed)) return nullptr;
    return align ? __libc_memalign(align, size ? size : 1) : __libc_malloc(size ? size : 1);
}
void hookRelease(void* p) noexcept
{
    __libc_free(p);
}
#include "alloc_hooks.h"
#endif
