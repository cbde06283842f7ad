// The one door to SIMD intrinsics for the audio path. Code in src/ writes
// four-float vectors with the SSE and SSE2 intrinsics (_mm_*); the AVX2 and
// FMA kernels use the AVX2 ones in their own translation units, built with
// their own flags and only for x86-64.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#elif defined(__aarch64__)
// SIMDe maps each _mm_* operation to the NEON instruction with the same
// rounding, so the lanes give x86-64's bits. Its _mm_getcsr/_mm_setcsr do
// not carry flush-to-zero into FPCR: the floating-point state is only ever
// read and set through fp_guard.h.
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/sse2.h>
#else
#error "simd4.h knows x86-64 and aarch64"
#endif
