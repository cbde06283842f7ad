// Exponentials four at a time, with the bits of the expf that the C library
// resolved in this process, and the choice of kernel that makes that safe.
//
// The library's expf comes in two variants that differ in which
// multiply-adds they fuse; each kernel reproduces one of them (aarch64's
// expf gives the SSE2 variant's bits). The choice is
// made once per process: which variant libm uses, whether the CPU and the OS
// offer the instructions, and a self-test of the kernel against libm with and
// without flushing subnormals. Anything that does not fit leaves the audio
// path on the libm kernel, which calls the library's expf on each lane.
#pragma once

#include <cstdint>

enum eExpf4Kernel : int {
    eExpf4KernelLibm = 0,   // the library's expf on each lane: its bits by construction, any CPU
    eExpf4KernelSse2 = 1,   // SSE2 variant, SSE2 only
    eExpf4KernelAvx2 = 2,   // SSE2 variant, AVX2 without FMA
    eExpf4KernelAvx2Fma = 3, // FMA variant
    eExpf4KernelNeon = 4     // aarch64, whose libm's expf rounds as the SSE2 variant
};
constexpr int kExpf4Kernels = 5;

// The variant libm resolved expf to, told apart by the one negative float
// on which the two differ.
enum eExpf4Variant : int { eExpf4VariantUnknown = 0, eExpf4VariantSse2, eExpf4VariantFma };

// y[i] = expf(x[i]) for i < n, n a multiple of 4; y may be x.
using Expf4Fn = void (*)(const float* x, float* y, std::uint32_t n) noexcept;

// Each in the file of its instruction set, beside its build of the signal
// path (lane_path.h).
void Expf4Libm(const float* x, float* y, std::uint32_t n) noexcept;
// x86-64 only.
void Expf4Sse2(const float* x, float* y, std::uint32_t n) noexcept;
void Expf4Avx2(const float* x, float* y, std::uint32_t n) noexcept;
void Expf4Avx2Fma(const float* x, float* y, std::uint32_t n) noexcept;
// aarch64 only.
void Expf4Neon(const float* x, float* y, std::uint32_t n) noexcept;

// The choice (kernel_choice.cpp).
const char* Expf4KernelName(eExpf4Kernel kernel) noexcept;
eExpf4Variant Expf4LibmVariant() noexcept;
// The kernel that matches a variant on this CPU, before any self-test.
eExpf4Kernel Expf4KernelFor(eExpf4Variant variant) noexcept;
bool Expf4CpuCanRun(eExpf4Kernel kernel) noexcept;
// The kernel's function; null for kernels this CPU cannot run. The libm
// kernel runs everywhere.
Expf4Fn Expf4Function(eExpf4Kernel kernel) noexcept;
// Compares the kernel with libm's expf on fixed arguments, arguments where
// the library is not correctly rounded and a spread of the rest, with
// subnormals kept and flushed. The caller's floating-point state is restored.
bool Expf4SelfTest(eExpf4Kernel kernel) noexcept;
// The same self-test of any function of the kernel's form.
bool Expf4SelfTestOf(Expf4Fn fn) noexcept;
// kernel itself when the CPU runs it and it passes the self-test, else the
// libm kernel.
eExpf4Kernel Expf4Choose(eExpf4Kernel kernel) noexcept;
// The choice for this process, made on the first call.
eExpf4Kernel Expf4Selected() noexcept;
// What new instances use: the selection, unless a kernel is forced (tests
// and benchmarks; -1 lifts it). Instances keep what they got at construction.
eExpf4Kernel Expf4ForInstances() noexcept;
void Expf4Force(int kernel) noexcept;
