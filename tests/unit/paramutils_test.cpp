// Quantization of the stepped parameters: the working values the effect
// derives from the host's normalized values, and the way back.
#include "paramutils.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <limits>

namespace {

std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

// Bit comparison: tells +0 from -0 and keeps exact values exact.
#define EXPECT_FLOAT_BITS(actual, expected)                                                        \
    EXPECT_EQ(bits(actual), bits(expected))                                                        \
        << std::setprecision(9) << #actual << " = " << (actual) << ", expected " << (expected)

// Member order matters, because the tables fill this struct by position: lower end, upper end,
// then the step between two working values.
struct ArgSet {
    float minparm, maxparm, quant;
};

constexpr ArgSet kArgSets[] = {{1, 2, 1}, {2, 6, 2}, {0, 2, 1}, {0, 1, 1}};
// Includes points outside 0 to 1 and the exact switching points, so the table also pins that
// results are not clamped to the range.
constexpr float kXs[] = {-1.5f, -1.0f, 0.0f, 0.25f, 0.375f, 0.5f, 0.75f, 0.875f, 1.0f, 1.5f};
// Rows follow kArgSets and columns follow kXs, so a change to either must be matched here. The
// values fit minparm + quant * trunc((x * (maxparm - minparm) + 0.5) / quant). For (2, 6, 2) at
// 0.375 that is (1.5 + 0.5) / 2 = 1 step, giving 4; at -1.5 it is -5.5 / 2 = -2.75, cut towards
// zero to -2 steps, giving -2, where rounding down would give -4.
constexpr float kWorking[4][10] = {
    {0, 1, 1, 1, 1, 2, 2, 2, 2, 3},
    {-2, 0, 2, 2, 4, 4, 4, 6, 6, 8},
    {-2, -1, 0, 1, 1, 1, 2, 2, 2, 3},
    {-1, 0, 0, 0, 0, 1, 1, 1, 1, 2},
};

TEST(Norm2Quant, WorkingValuesOfTheEffectsArgumentSets)
{
    for (int s = 0; s < 4; ++s) {
        const ArgSet& a = kArgSets[s];
        for (int i = 0; i < 10; ++i) {
            SCOPED_TRACE(testing::Message() << "(" << a.minparm << ", " << a.maxparm << ", "
                                            << a.quant << ") at x = " << kXs[i]);
            EXPECT_FLOAT_BITS(norm2quant(a.minparm, a.maxparm, a.quant, kXs[i]), kWorking[s][i]);
        }
    }
}

// The step is reached exactly at its threshold, not one float earlier.
TEST(Norm2Quant, JustBelowAThresholdTheLowerValueHolds)
{
    struct Case {
        ArgSet a;
        float threshold;
        float below, at;
    };
    // The added half is half a unit, not half a step, so (2, 6, 2) switches at 0.375 and 0.875
    // rather than at 0.25 and 0.75.
    const Case cases[] = {
        {{2, 6, 2}, 0.375f, 2, 4}, {{2, 6, 2}, 0.875f, 4, 6}, {{0, 2, 1}, 0.25f, 0, 1},
        {{0, 2, 1}, 0.75f, 1, 2},  {{1, 2, 1}, 0.5f, 1, 2},   {{0, 1, 1}, 0.5f, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.a.minparm << ", " << c.a.maxparm << ", "
                                        << c.a.quant << ") at " << c.threshold);
        // The neighbouring float is a strict probe: just below 0.5, adding 0.5 in single precision
        // would round to 1 and take the step one float early.
        const float below = std::nextafter(c.threshold, 0.0f);
        EXPECT_FLOAT_BITS(norm2quant(c.a.minparm, c.a.maxparm, c.a.quant, below), c.below);
        EXPECT_FLOAT_BITS(norm2quant(c.a.minparm, c.a.maxparm, c.a.quant, c.threshold), c.at);
    }
}

// Arguments no caller passes. The step count saturates instead of
// overflowing, and NaN counts as no step.
TEST(Norm2Quant, OutOfRangeArgumentsGiveFiniteValues)
{
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    for (const ArgSet& a : kArgSets) {
        SCOPED_TRACE(testing::Message() << "(" << a.minparm << ", " << a.maxparm << ", "
                                        << a.quant << ")");
        EXPECT_FLOAT_BITS(norm2quant(a.minparm, a.maxparm, a.quant, kNaN), a.minparm);
        // Only finiteness is required here, not a particular value; the largest float already
        // overflows when multiplied by a range of 2 or 4.
        for (float x : {1e30f, -1e30f, kInf, -kInf, std::numeric_limits<float>::max()})
            EXPECT_TRUE(std::isfinite(norm2quant(a.minparm, a.maxparm, a.quant, x))) << x;
        // Dividing by a zero step gives an infinite count, and infinity times zero would be NaN
        // unless the count is limited first.
        for (float x : {0.0f, 0.5f, 1.0f, -1.0f})
            EXPECT_TRUE(std::isfinite(norm2quant(a.minparm, a.maxparm, 0.0f, x))) << x;
    }
    EXPECT_TRUE(std::isfinite(norm2quant(0, 1, kNaN, 0.5f)));
    EXPECT_TRUE(std::isfinite(norm2quant(0, 1, -0.0f, 0.5f)));
}

TEST(Quant2Norm, InvertsTheWholeSteps)
{
    struct Case {
        float minparm, maxparm, quant, y, x;
    };
    // The expected x is (y - minparm) / (maxparm - minparm), such as (4 - 2) / (6 - 2) = 0.5.
    // These are all exact in binary, so comparing bits is fair.
    const Case cases[] = {
        {1, 2, 1, 1, 0.0f}, {1, 2, 1, 2, 1.0f}, {2, 6, 2, 2, 0.0f}, {2, 6, 2, 4, 0.5f},
        {2, 6, 2, 6, 1.0f}, {0, 2, 1, 0, 0.0f}, {0, 2, 1, 1, 0.5f}, {0, 2, 1, 2, 1.0f},
        {0, 1, 1, 0, 0.0f}, {0, 1, 1, 1, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.minparm << ", " << c.maxparm << ") y = " << c.y);
        EXPECT_FLOAT_BITS(quant2norm(c.minparm, c.maxparm, c.y), c.x);
        // The round trip the effect makes on a read-back.
        EXPECT_FLOAT_BITS(
            norm2quant(c.minparm, c.maxparm, c.quant, quant2norm(c.minparm, c.maxparm, c.y)), c.y);
    }
}

TEST(ParamQuantize, RaisesToTheNextStepCappedAtOne)
{
    struct Case {
        float value, quantization, result;
    };
    // 0.3 / 0.25 = 1.2 goes up to 2 steps, or 0.5; -1.2 goes up to -1, or -0.25. With a step of
    // 0.3, 1.0 would reach 1.2 and is capped.
    const Case cases[] = {
        {0.3f, 0.25f, 0.5f}, {0.25f, 0.25f, 0.25f}, {0.0f, 0.25f, 0.0f},
        {0.9f, 0.25f, 1.0f}, {1.0f, 0.3f, 1.0f},    {-0.3f, 0.25f, -0.25f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_BITS(ParamQuantize(c.value, c.quantization), c.result)
            << " for (" << c.value << ", " << c.quantization << ")";
}

// A NaN quotient fails the "below 1" test and so gives the cap.
TEST(ParamQuantize, NaNQuotientGivesOne)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    // Nonzero numbers divided by 0 give an infinity, which turns into NaN once multiplied back by
    // the zero step, so they end at the cap too, even -0.3.
    for (float value : {0.0f, 0.3f, 1.0f, -0.3f, 5.0f, kNaN})
        EXPECT_FLOAT_BITS(ParamQuantize(value, 0.0f), 1.0f) << " for value " << value;
    EXPECT_FLOAT_BITS(ParamQuantize(kNaN, 0.25f), 1.0f);
}

} // namespace
