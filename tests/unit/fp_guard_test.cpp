// The floating-point guard of the audio path, on the processor it runs on:
// what holds inside it whatever the host's state, and that the host's state
// comes back exactly.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "fp_guard.h"
#include "fp_states.h"

namespace {

std::uint32_t bits(float x)
{
    std::uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

// Operands through volatiles, so that every operation happens at run time
// under the state being tested.
struct Arith {
    volatile float subnormal = std::numeric_limits<float>::denorm_min() * 1000.0f;
    volatile float smallest = std::numeric_limits<float>::min();
    volatile float one = 1.0f;
    volatile float half = 0.5f;
    volatile float nearTie = 0x1.8p-24f; // 1 + this lies nearer the next float up
    volatile float big = 0x1p100f;

    float subnormalInput() const { return subnormal * one; }
    float subnormalResult() const { return smallest * half; }
    float rounded() const { return one + nearTie; }
    float overflow() const { return big * big; }
};

TEST(FpGuard, InsideFlushesRoundsToNearestAndTrapsNothingFromAnyHostState)
{
    const FpStateScope scope;
    const Arith a;
    for (FpState host : FpHostStates()) {
        SCOPED_TRACE(testing::Message() << std::hex << host);
        FpStateSet(host);
        // Volatile results keep each operation inside the guarded scope.
        volatile float in = 1.0f, out = 1.0f, near = 0.0f, inf = 0.0f;
        FpState inside = 0;
        {
            const FpGuard guard;
            inside = FpStateGet();
            in = a.subnormalInput();
            out = a.subnormalResult();
            near = a.rounded();
            inf = a.overflow(); // masked: no trap, infinity
        }
        FpStateSet(kFpHostDefault);
        EXPECT_EQ(bits(in), 0u) << "a subnormal input is read as zero";
        EXPECT_EQ(bits(out), 0u) << "a subnormal result is flushed";
        EXPECT_EQ(bits(near), bits(1.0f + 0x1p-23f));
        EXPECT_EQ(bits(inf), bits(std::numeric_limits<float>::infinity()));
        EXPECT_EQ(inside & kFpRoundingMask, 0u);
        EXPECT_EQ(inside & kFpFlushBits, kFpFlushBits);
        EXPECT_EQ(inside, FpAudioState(host));
    }
}

TEST(FpGuard, HostStateComesBackExactly)
{
    const FpStateScope scope;
    for (FpState host : FpHostStates()) {
        FpStateSet(host);
        const FpState kept = FpStateGet(); // what the processor keeps of it
        FpState guarded = 0;
        {
            const FpGuard guard;
            guarded = guard.host();
        }
        const FpState after = FpStateGet();
        FpStateSet(kFpHostDefault);
        EXPECT_EQ(guarded, kept) << std::hex << host;
        EXPECT_EQ(after, kept) << std::hex << host;
    }
}

// A signalling NaN is an invalid operation: bare, it traps where the host
// unmasked the exception; inside the guard it never does, and the host's
// state comes back. (The faces' tests see traps the same way.)
TEST(FpGuard, NoTrapInsideWhereTheHostUnmasksExceptions)
{
    const volatile double snan = std::numeric_limits<double>::signaling_NaN();
    volatile double sink = 0.0;
    for (FpState host : FpTrappingStates()) {
        SCOPED_TRACE(testing::Message() << std::hex << host);
        const FpCall bare = CallUnder(host, [&] { sink = snan + 1.0; });
        EXPECT_EQ(bare.trapped, FpTrapsInvalid(bare.kept));
        const FpCall guarded = CallUnder(host, [&] {
            const FpGuard guard;
            sink = snan + 1.0;
        });
        EXPECT_FALSE(guarded.trapped);
        EXPECT_EQ(guarded.after, guarded.kept);
    }
}

// Without the guard, the default state keeps subnormals: the checks above
// see the guard's work, not the test machine's (or the emulator's) defaults.
TEST(FpGuard, TheDefaultStateKeepsSubnormals)
{
    const FpStateScope scope;
    FpStateSet(kFpHostDefault);
    const Arith a;
    const volatile float in = a.subnormalInput();
    const volatile float out = a.subnormalResult();
    EXPECT_EQ(bits(in), bits(a.subnormal));
    EXPECT_EQ(bits(out), bits(std::numeric_limits<float>::min() * 0.5f));
}

#if defined(__aarch64__)
// FPCR has one flush bit for inputs and results: a host that set only
// "flush to zero" gets what x86 calls FTZ|DAZ, and the guard leaves it so.
TEST(FpGuard, FlushToZeroAloneFlushesInputsOnAarch64)
{
    const FpStateScope scope;
    FpStateSet(kFpFlushToZero);
    const Arith a;
    const volatile float in = a.subnormalInput();
    const FpState inside = FpAudioState(FpStateGet());
    FpStateSet(kFpHostDefault);
    EXPECT_EQ(bits(in), 0u);
    EXPECT_EQ(inside, kFpFlushToZero);
}
#endif

} // namespace
