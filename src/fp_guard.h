// The floating-point state of the audio path, whatever state the host's
// thread arrives in.
//
// While the effect runs, every exception is masked (a host that unmasks them
// gets no trap from us), rounding is to nearest (the bits do not depend on the
// host's mode) and subnormals are flushed, inputs and results (they would make
// every operation slow). The host's exact state, its sticky flags included,
// is handed back on return. Every face runs its audio calls under one guard.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include "simd/simd4.h"
#elif !defined(__aarch64__)
#error "the floating-point guard knows x86-64 and aarch64"
#endif

// MXCSR on x86-64, FPCR on aarch64.
using FpState = std::uint64_t;

#if defined(__x86_64__) || defined(__i386__)

constexpr FpState kFpExceptionMasks = 0x1f80; // IM DM ZM OM UM PM
constexpr FpState kFpRoundingMask = 0x6000;   // RC, 00 = nearest
constexpr FpState kFpFlushToZero = 0x8000;    // FTZ
constexpr FpState kFpDenormalsAreZero = 0x0040;

inline FpState FpStateGet() noexcept { return _mm_getcsr(); }
inline void FpStateSet(FpState state) noexcept { _mm_setcsr(static_cast<unsigned>(state)); }

// Masks all, nearest, FTZ|DAZ, sticky flags clear.
inline FpState FpAudioState(FpState /*host*/) noexcept {
    return kFpExceptionMasks | kFpFlushToZero | kFpDenormalsAreZero;
}

#else

constexpr FpState kFpTrapEnables = 0x9f00;  // IOE DZE OFE UFE IXE (bits 8-12), IDE (bit 15)
constexpr FpState kFpRoundingMask = 0xc00000; // RMode, 00 = nearest
constexpr FpState kFpFlushToZero = 0x1000000; // FZ: subnormal inputs and results

inline FpState FpStateGet() noexcept {
    std::uint64_t fpcr;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
    return fpcr;
}
inline void FpStateSet(FpState state) noexcept { __asm__ __volatile__("msr fpcr, %0" : : "r"(state)); }

// The host's other bits (default NaN, half-precision modes) stay as they are.
inline FpState FpAudioState(FpState host) noexcept {
    return (host & ~(kFpTrapEnables | kFpRoundingMask)) | kFpFlushToZero;
}

#endif

class FpGuard {
public:
    FpGuard() noexcept : m_host(FpStateGet()) { FpStateSet(FpAudioState(m_host)); }
    ~FpGuard() { FpStateSet(m_host); }
    FpGuard(const FpGuard&) = delete;
    FpGuard& operator=(const FpGuard&) = delete;

    FpState host() const noexcept { return m_host; }

private:
    FpState m_host;
};

// Exceptions masked, rounding and flushing as the host has them: for the
// control calls of the VST 2.4 face, whose answers must stay what they are in
// the host's mode, but must not trap (a signalling NaN value, an inexact
// division). The host's exact state is handed back on return.
class FpQuietGuard {
public:
    FpQuietGuard() noexcept : m_host(FpStateGet()) {
#if defined(__x86_64__) || defined(__i386__)
        FpStateSet(m_host | kFpExceptionMasks);
#else
        FpStateSet(m_host & ~kFpTrapEnables);
#endif
    }
    ~FpQuietGuard() { FpStateSet(m_host); }
    FpQuietGuard(const FpQuietGuard&) = delete;
    FpQuietGuard& operator=(const FpQuietGuard&) = delete;

private:
    FpState m_host;
};

// The audio state with subnormals kept, for code that must not flush them.
inline FpState FpKeepingSubnormals(FpState audio) noexcept {
#if defined(__x86_64__) || defined(__i386__)
    return audio & ~(kFpFlushToZero | kFpDenormalsAreZero);
#else
    return audio & ~kFpFlushToZero;
#endif
}
