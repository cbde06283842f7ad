// Floating-point states a host's thread may arrive in, for the tests of the
// guard around the plug-in's calls (fp_guard.h), and a way to make a call in
// one and see whether it trapped.
#pragma once

#include <gtest/gtest.h>

#include <csetjmp>
#include <csignal>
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

// States a host's audio thread may arrive in, which every audio call must
// run unharmed from and hand back exactly: the default, flushing on already,
// exceptions raised or unmasked, each rounding mode; on aarch64 also FZ with
// default NaN, the half-precision modes and trap enables (most cores, and
// qemu, keep no trap enables: read back what was kept).
struct FpHostState {
    const char* what;
    FpState state;
};
inline const FpHostState kFpHostStates[] = {
#if defined(__x86_64__) || defined(__i386__)
    // MXCSR: masks in bits 7 (invalid) to 12 (precision), rounding in 13-14,
    // sticky flags in 0-5, FTZ 15, DAZ 6.
    {"default", 0x1f80},
    {"FTZ and DAZ", 0x1f80 | kFpFlushBits},
    {"sticky flags set", 0x1f80 | kFpStickyFlags},
    {"FTZ without DAZ", 0x1f80 | kFpFlushToZero},
    {"overflow unmasked", 0x1b80},
    {"invalid unmasked", 0x1f00},
    {"divide-by-zero unmasked", 0x1d80},
    {"every exception unmasked", 0x0000},
    {"every exception unmasked, sticky flags set", 0x003f},
    {"round down", 0x3f80},
    {"round up", 0x5f80},
    {"round toward zero", 0x7f80},
    {"round up, FTZ and DAZ, overflow unmasked", 0x5b80 | 0x8040},
#else
    // FPCR: trap enables in bits 8-12 and 15, rounding in 22-23, FZ 24,
    // default NaN 25, AHP 26, FZ16 19.
    {"default", 0},
    {"FZ", kFpFlushToZero},
    {"FZ, default NaN", kFpFlushToZero | 0x2000000},
    {"round up, half-precision modes", 0x400000 | 0x4000000 | 0x80000},
    {"invalid and divide-by-zero traps enabled", 0x100 | 0x200},
    {"overflow trap enabled", 0x400},
    {"invalid trap enabled", 0x100},
    {"every trap enabled", 0x9f00},
    {"round down", 0x800000},
    {"round up", 0x400000},
    {"round toward zero", 0xc00000},
    {"round up, FZ, default NaN", 0x400000 | 0x1000000 | 0x2000000},
#endif
};

inline std::vector<FpState> FpHostStates()
{
    std::vector<FpState> states;
    for (const FpHostState& h : kFpHostStates) states.push_back(h.state);
    return states;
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

// Whether an invalid operation traps in this state (most aarch64 cores, and
// qemu, keep no trap enables).
inline bool FpTrapsInvalid(FpState state)
{
#if defined(__x86_64__) || defined(__i386__)
    return (state & 0x80) == 0;
#else
    return (state & 0x100) != 0;
#endif
}

// The states of kFpHostStates in which a signalling NaN traps.
inline std::vector<FpState> FpTrappingStates()
{
    std::vector<FpState> states;
    for (const FpHostState& h : kFpHostStates)
        if (FpTrapsInvalid(h.state)) states.push_back(h.state);
    return states;
}

// One call made in a host's floating-point state: whether it trapped
// (SIGFPE, the call abandoned where it happened), what the processor kept of
// the state it was given, and the state the call left behind.
struct FpCall {
    bool trapped = false;
    FpState kept = 0;
    FpState after = 0;
};

// A call made in a host state, and the bits of what the plug-in answered
// (outputs, values, texts, results), read back afterwards.
struct FpOutcome {
    FpCall call;
    std::vector<std::uint64_t> answer;
};

inline sigjmp_buf gFpTrapJump;

inline void FpTrapHandler(int)
{
    siglongjmp(gFpTrapJump, 1);
}

// Nothing between setting the state and the call may compute in floating
// point: the host's state is in force there.
template <class Call>
FpCall CallUnder(FpState host, Call&& call)
{
    const FpState saved = FpStateGet();
    struct sigaction action = {};
    struct sigaction previous = {};
    action.sa_handler = FpTrapHandler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGFPE, &action, &previous);
    // Volatile: written after sigsetjmp, read after a jump back to it.
    volatile FpState kept = 0;
    volatile FpState after = 0;
    volatile bool trapped = true;
    if (sigsetjmp(gFpTrapJump, 1) == 0) {
        FpStateSet(host);
        kept = FpStateGet();
        call();
        after = FpStateGet();
        trapped = false;
    }
    FpStateSet(saved);
    sigaction(SIGFPE, &previous, nullptr);
    return {trapped, kept, after};
}

// Each case's call (case.run(state) gives its FpOutcome) in every host
// state: no trap, the host's state handed back exactly, and the answer the
// default state gives.
template <class Cases>
void ExpectEveryHostStateGivesTheDefaultAnswer(const Cases& cases)
{
    const std::vector<FpState> hosts = FpHostStates();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FpOutcome expected = c.run(kFpHostDefault);
        ASSERT_FALSE(expected.call.trapped);
        for (FpState host : hosts) {
            SCOPED_TRACE(testing::Message() << "host state " << std::hex << host);
            const FpOutcome o = c.run(host);
            ASSERT_FALSE(o.call.trapped);
            EXPECT_EQ(o.call.after, o.call.kept);
            EXPECT_TRUE(o.answer == expected.answer) << "answers differ from the default state's";
        }
    }
}
