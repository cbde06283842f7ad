// Four float lanes for the audio path, written with the SSE2 intrinsics.
//
// x86-64 takes them from the compiler's headers. aarch64 takes them from
// SIMDe, which maps each one to the NEON instruction with the same rounding,
// so the lanes give the same bits on both. SIMDe's _mm_getcsr/_mm_setcsr do
// not carry flush-to-zero into FPCR: the floating-point state is only ever
// read and set through fp_guard.h.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#include <xmmintrin.h>
#elif defined(__aarch64__)
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/sse2.h>
#else
#error "the four-lane path knows x86-64 and aarch64"
#endif
