// Replacement global operator new and delete, every form, for a test binary
// that watches allocations. Test binaries export their symbols, so the
// plug-in's own allocations bind to these too.
//
// Include in exactly one source file of a binary, which defines
//   void* hookAllocate(std::size_t size, std::size_t align) noexcept;
//   void hookRelease(void* p) noexcept;
// hookAllocate returns null for a failed (or refused) allocation; align is 0
// unless the caller asked for an over-aligned block.
#pragma once

#include <cstddef>
#include <new>

void* hookAllocate(std::size_t size, std::size_t align) noexcept;
void hookRelease(void* p) noexcept;

namespace alloc_hooks {
inline void* orThrow(void* p)
{
    if (!p) throw std::bad_alloc();
    return p;
}
inline std::size_t bytes(std::align_val_t a) noexcept { return static_cast<std::size_t>(a); }
} // namespace alloc_hooks

void* operator new(std::size_t n) { return alloc_hooks::orThrow(hookAllocate(n, 0)); }
void* operator new[](std::size_t n) { return alloc_hooks::orThrow(hookAllocate(n, 0)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return hookAllocate(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return hookAllocate(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return alloc_hooks::orThrow(hookAllocate(n, alloc_hooks::bytes(a))); }
void* operator new[](std::size_t n, std::align_val_t a) { return alloc_hooks::orThrow(hookAllocate(n, alloc_hooks::bytes(a))); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return hookAllocate(n, alloc_hooks::bytes(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return hookAllocate(n, alloc_hooks::bytes(a));
}
void operator delete(void* p) noexcept { hookRelease(p); }
void operator delete[](void* p) noexcept { hookRelease(p); }
void operator delete(void* p, std::size_t) noexcept { hookRelease(p); }
void operator delete[](void* p, std::size_t) noexcept { hookRelease(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { hookRelease(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { hookRelease(p); }
void operator delete(void* p, std::align_val_t) noexcept { hookRelease(p); }
void operator delete[](void* p, std::align_val_t) noexcept { hookRelease(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { hookRelease(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { hookRelease(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { hookRelease(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { hookRelease(p); }
