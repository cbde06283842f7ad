// What an x86-64 CPU and its OS offer the kernels beyond SSE2, which every
// x86-64 CPU has. aarch64 needs no probe: Advanced SIMD is part of every
// aarch64 Linux system.
#pragma once

struct X86CpuFeatures {
    bool avx2 = false;
    bool fma = false;    // with AVX2
    bool avx512 = false; // F, DQ, BW and VL, with FMA, the OS saving their state
};

// Probed on the first call; x86-64 only.
const X86CpuFeatures& X86Cpu() noexcept;
