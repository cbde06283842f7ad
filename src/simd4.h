// The one door to SIMD intrinsics for the audio path. Code in src/ writes
// four-float vectors with the SSE and SSE2 intrinsics (_mm_*); the AVX2 and
// FMA kernels use the AVX2 ones in their own translation units, built with
// their own flags and only for x86-64.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#elif defined(__aarch64__)
// The same _mm_* names over NEON go here.
#error "simd4.h: no mapping of the four-lane intrinsics for aarch64 yet"
#else
#error "simd4.h knows x86-64 and aarch64"
#endif
