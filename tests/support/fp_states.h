// Floating-point states a host's audio thread may arrive in, for the tests
// of the guard around the audio path (fp_guard.h).
#pragma once

#include <vector>

#include "fp_guard.h"

#if defined(__x86_64__) || defined(__i386__)
constexpr FpState kFpHostDefault = 0x1f80;                   // all masked, nearest, no flushing
constexpr FpState kFpFlushBits = kFpFlushToZero | kFpDenormalsAreZero;
constexpr FpState kFpStickyFlags = 0x3f;                     // raised exceptions live in MXCSR
#else
constexpr FpState kFpHostDefault = 0;                        // Linux's FPCR at thread start
constexpr FpState kFpFlushBits = kFpFlushToZero;
constexpr FpState kFpStickyFlags = 0;                        // raised exceptions live in FPSR
#endif

// Hosts the guard must hand back exactly: the default, flushing on already,
// exceptions raised (x86), FTZ without DAZ (x86), round toward zero, and on
// aarch64 FZ with default NaN, the half-precision modes and trap enables
// (most cores, and qemu, keep none of those: read back what was kept).
inline std::vector<FpState> FpHostStates()
{
#if defined(__x86_64__) || defined(__i386__)
    return {0x1f80, 0x1f80 | kFpFlushBits, 0x1f80 | kFpStickyFlags, 0x1f80 | kFpFlushToZero, 0x7f80};
#else
    return {0, kFpFlushToZero, kFpFlushToZero | 0x2000000, 0xc00000, 0x400000 | 0x4000000 | 0x80000, 0x100 | 0x200};
#endif
}

// Restores the test's state whatever a case did to it.
class FpStateScope {
public:
    FpStateScope() : m_saved(FpStateGet()) {}
    ~FpStateScope() { FpStateSet(m_saved); }
    FpStateScope(const FpStateScope&) = delete;
    FpStateScope& operator=(const FpStateScope&) = delete;

private:
    FpState m_saved;
};
