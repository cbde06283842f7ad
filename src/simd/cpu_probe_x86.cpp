// CPUID and XGETBV: an instruction set counts only where the OS also saves
// the registers it uses.
#include "cpu_probe.h"

#include <cpuid.h>

namespace {

X86CpuFeatures probe() noexcept
{
    X86CpuFeatures f;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
    const bool osxsave = c & (1u << 27);
    const bool avx = c & (1u << 28);
    const bool fma = c & (1u << 12);
    if (!osxsave || !avx) return f;
    // The OS must save the SSE and AVX register state.
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    if ((lo & 6u) != 6u) return f;
    if (__get_cpuid_max(0, nullptr) < 7) return f;
    __cpuid_count(7, 0, a, b, c, d);
    f.avx2 = b & (1u << 5);
    f.fma = f.avx2 && fma;
    // Opmask and the upper halves and upper sixteen of the vector registers.
    const unsigned avx512Bits = (1u << 16) | (1u << 17) | (1u << 30) | (1u << 31);
    f.avx512 = f.fma && (b & avx512Bits) == avx512Bits && (lo & 0xe0u) == 0xe0u;
    return f;
}

} // namespace

const X86CpuFeatures& X86Cpu() noexcept
{
    static const X86CpuFeatures features = probe();
    return features;
}
