// Biquad cascades: the runtime and the Butterworth design. Coefficients and
// outputs are compared bit for bit; only the measured frequency response
// uses tolerances. The signal path's four-lane cascades are held to IIR's
// bits in lane_path_test.
#include "iir.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <optional>
#include <random>
#include <vector>

namespace {

// Comparing the integer image tells 0.0 from -0.0, which a float comparison treats as equal; the
// NyquistHighpass2 design case depends on that.
std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

// Nine significant digits are enough to identify a float, so a failure message can be pasted back
// as a constant. The arguments are evaluated again when a failure is printed, so they must have no
// side effects. There is no closing semicolon, which lets a caller stream more text after it.
#define EXPECT_FLOAT_BITS(actual, expected)                                                        \
    EXPECT_EQ(bits(actual), bits(expected))                                                        \
        << std::setprecision(9) << #actual << " = " << (actual) << ", expected " << (expected)

// Covers the whole struct, coefficients and delay values alike. Where only the delay values should
// match, expectStateBits is used instead.
bool sameBits(const IIRCOEFF& a, const IIRCOEFF& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    // The size test comes first and short-circuits, so memcmp never runs past the shorter vector.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Distinct finite values in every field, so any write shows.
IIRCOEFF guardSection(int index)
{
    IIRCOEFF s;
    // Fills the struct as ten consecutive floats starting at ak0; a field added, removed or put in
    // front of ak0 has to be matched here. Section 0 gets -1000.5 down to -1009.5 and section 1
    // starts at -1016.5: the step of 16 exceeds the ten fields, so no value occurs in two
    // sections, and a section written to the wrong place shows too.
    float* f = &s.ak0;
    for (int k = 0; k < 10; ++k) f[k] = -1000.5f - 16.0f * static_cast<float>(index) - static_cast<float>(k);
    return s;
}

std::vector<IIRCOEFF> guardCascade(int sections)
{
    std::vector<IIRCOEFF> c;
    for (int i = 0; i < sections; ++i) c.push_back(guardSection(i));
    return c;
}

// Checks the four delay values and leaves the coefficients alone, for tests in which a design call
// may replace the coefficients but must not disturb a running filter's state.
void expectStateBits(const IIRCOEFF& actual, const IIRCOEFF& expected)
{
    EXPECT_FLOAT_BITS(actual.xn1, expected.xn1);
    EXPECT_FLOAT_BITS(actual.xn2, expected.xn2);
    EXPECT_FLOAT_BITS(actual.yn1, expected.yn1);
    EXPECT_FLOAT_BITS(actual.yn2, expected.yn2);
}

// A section with both poles at radius below 0.95, any numerator, and some
// state left over from earlier samples.
IIRCOEFF randomStableSection(std::mt19937& rng)
{
    std::uniform_real_distribution<float> radius(0.0f, 0.95f);
    std::uniform_real_distribution<float> angle(0.0f, 3.14159265f);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const float r = radius(rng);
    const float t = angle(rng);
    IIRCOEFF s;
    s.ak0 = 1.0f;
    // The denominator 1 - 2r cos(t) z^-1 + r^2 z^-2 has its poles at radius r and angles +t and
    // -t. With r = 0.5 and t = 0 it gives ak1 = -1 and ak2 = 0.25, a double pole at 0.5. Keeping r
    // below 1 makes the response to the leftover state decay instead of growing.
    s.ak1 = -2.0f * r * std::cos(t);
    s.ak2 = r * r;
    s.bk0 = unit(rng);
    s.bk1 = unit(rng);
    s.bk2 = unit(rng);
    s.xn1 = unit(rng);
    s.xn2 = unit(rng);
    s.yn1 = unit(rng);
    s.yn2 = unit(rng);
    return s;
}

std::vector<float> randomSignal(std::mt19937& rng, std::size_t n)
{
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = unit(rng);
    return v;
}

// The default filter of the effect at 44.1 kHz: order 2 highpass at 4 kHz.
IIRCOEFF workedHighpass()
{
    // The empty braces zero the delay values, so the filter starts from rest. The coefficients are
    // those the Highpass2 design case expects, written out here so that the runtime tests do not
    // run the design code.
    IIRCOEFF s{};
    s.ak0 = 1.0f;
    s.ak1 = -1.21887934f;
    s.ak2 = 0.447680831f;
    s.bk0 = 0.666639984f;
    s.bk1 = -1.33327997f;
    s.bk2 = 0.666639984f;
    return s;
}

// ---------------------------------------------------------------- runtime

TEST(IIR, ImpulseResponseOfTheDefaultHighpass)
{
    IIRCOEFF s = workedHighpass();
    const float x[6] = {1, 0, 0, 0, 0, 0};
    float y[6];
    IIR(&s, x, y, 2, 6);
    // The first values can be followed by hand: y[0] is bk0; y[1] is bk1 - ak1 * y[0] = -1.33328 +
    // 1.21888 * 0.66664 = -0.52073; y[2] is bk2 - ak1 * y[1] - ak2 * y[0] = -0.26650. From the
    // fourth sample on only the feedback terms are left.
    const float expected[6] = {0.666639984f,   -0.520726264f,  -0.266504467f,
                               -0.0917176306f, 0.00751621276f, 0.050221581f};
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_BITS(y[i], expected[i]) << " at sample " << i;
    // The last two inputs were zeros, and the last two outputs are y[5] and y[4], newest first.
    EXPECT_FLOAT_BITS(s.xn1, 0.0f);
    EXPECT_FLOAT_BITS(s.xn2, 0.0f);
    EXPECT_FLOAT_BITS(s.yn1, 0.050221581f);
    EXPECT_FLOAT_BITS(s.yn2, 0.00751621276f);
    // Coefficients are only read.
    const IIRCOEFF c = workedHighpass();
    // The first six floats of the struct are the coefficients; the delay values behind them have
    // changed and are left out of the comparison.
    EXPECT_EQ(std::memcmp(&s, &c, 6 * sizeof(float)), 0);
}

// One block or two, in place or into a second buffer: the same bits. Runs
// past four sections so that more than one group of sections is involved.
TEST(IIR, InPlaceAndSplitBlocksMatchOneSeparateRun)
{
    std::mt19937 rng(7);
    std::vector<IIRCOEFF> start;
    for (int i = 0; i < 7; ++i) start.push_back(randomStableSection(rng));
    const std::vector<float> input = randomSignal(rng, 257);
    // Order 14 means seven sections, two coefficient sets of feedback and feedforward terms each,
    // so the count is not a multiple of four.
    constexpr std::uint32_t kOrder = 14;

    std::vector<IIRCOEFF> refCascade = start;
    std::vector<float> refOut(input.size(), 0.0f);
    IIR(refCascade.data(), input.data(), refOut.data(), kOrder, 257);

    for (bool inPlace : {false, true}) {
        // A split at 0 skips the first call and runs everything at once, 1 and 256 leave a block
        // of a single sample at one end, and 100 cuts in the middle.
        for (std::uint32_t split : {0u, 1u, 100u, 256u}) {
            SCOPED_TRACE(testing::Message() << (inPlace ? "in place" : "two buffers") << ", split at " << split);
            // A run advances the delay values, so each variant needs its own copy of the starting
            // cascade to be comparable with the reference.
            std::vector<IIRCOEFF> cascade = start;
            std::vector<float> out = inPlace ? input : std::vector<float>(input.size(), 0.0f);
            // In place, the source is the output buffer, filled with the input beforehand. The
            // first call overwrites only the samples before the split, so the second still finds
            // its own input intact.
            const float* src = inPlace ? out.data() : input.data();
            if (split > 0) IIR(cascade.data(), src, out.data(), kOrder, split);
            IIR(cascade.data(), src + split, out.data() + split, kOrder, 257 - split);
            EXPECT_TRUE(sameBits(out, refOut));
            for (int i = 0; i < 7; ++i) EXPECT_TRUE(sameBits(cascade[i], refCascade[i])) << "section " << i;
        }
    }
    // Each section's input is the previous section's output.
    for (int i = 1; i < 7; ++i) {
        // The random starting states do not have this property. It appears once at least two
        // samples have gone through, because by then the starting delay values have been shifted
        // out of every section.
        EXPECT_FLOAT_BITS(refCascade[i].xn1, refCascade[i - 1].yn1);
        EXPECT_FLOAT_BITS(refCascade[i].xn2, refCascade[i - 1].yn2);
    }
}

TEST(IIR, OddOrderRunsTheSectionsOfTheEvenOrderBelow)
{
    struct Case {
        std::uint32_t odd, even;
    };
    for (const Case c : {Case{3, 2}, Case{5, 4}, Case{7, 6}, Case{9, 8}}) {
        SCOPED_TRACE(testing::Message() << "order " << c.odd);
        std::mt19937 rng(c.odd);
        std::vector<IIRCOEFF> start;
        // Five sections are one more than the largest case uses: order 9 runs four, so index c.odd
        // / 2 still names an untouched section. For order 3 that index is 1.
        for (int i = 0; i < 5; ++i) start.push_back(randomStableSection(rng));
        const std::vector<float> input = randomSignal(rng, 33);

        std::vector<IIRCOEFF> odd = start, even = start;
        std::vector<float> yOdd(33), yEven(33);
        IIR(odd.data(), input.data(), yOdd.data(), c.odd, 33);
        IIR(even.data(), input.data(), yEven.data(), c.even, 33);
        EXPECT_TRUE(sameBits(yOdd, yEven));
        for (int i = 0; i < 5; ++i) EXPECT_TRUE(sameBits(odd[i], even[i])) << "section " << i;
        EXPECT_TRUE(sameBits(odd[c.odd / 2], start[c.odd / 2])) << "section behind the cascade";
    }
}

TEST(IIR, NoSectionsOrNoSamplesTouchNothing)
{
    struct Case {
        std::uint32_t order, numPoints;
    };
    // Orders 0 and 1 have no second-order section, and then the output buffer is not written at
    // all: the input is not copied through. The other cases have sections but no samples, up to
    // order 16 with all eight sections in use.
    for (const Case c : {Case{0, 8}, Case{1, 8}, Case{2, 0}, Case{6, 0}, Case{16, 0}}) {
        SCOPED_TRACE(testing::Message() << "order " << c.order << ", " << c.numPoints << " samples");
        const std::vector<IIRCOEFF> start = guardCascade(8);
        std::vector<IIRCOEFF> cascade = start;
        const std::vector<float> input(8, 0.25f);
        std::vector<float> out(8, 12345.0f);
        // With no samples the input must not even be read.
        const float* xn = c.numPoints == 0 ? nullptr : input.data();
        IIR(cascade.data(), xn, out.data(), c.order, c.numPoints);
        EXPECT_TRUE(sameBits(out, std::vector<float>(8, 12345.0f)));
        for (int i = 0; i < 8; ++i) EXPECT_TRUE(sameBits(cascade[i], start[i])) << "section " << i;
    }
}

TEST(IIR, LeadingDenominatorCoefficientIsIgnored)
{
    std::mt19937 rng(3);
    const std::vector<float> input = randomSignal(rng, 40);
    IIRCOEFF one = workedHighpass();
    IIRCOEFF odd = one;
    // If the runtime divided by ak0, this value would shrink the output several hundredfold. It
    // also has to remain in the struct afterwards.
    odd.ak0 = 777.0f;
    std::vector<float> yOne(40), yOdd(40);
    IIR(&one, input.data(), yOne.data(), 2, 40);
    IIR(&odd, input.data(), yOdd.data(), 2, 40);
    EXPECT_TRUE(sameBits(yOne, yOdd));
    expectStateBits(odd, one);
    EXPECT_FLOAT_BITS(odd.ak0, 777.0f);
}

// New coefficients between two blocks continue from the old delay values.
TEST(IIR, StateSurvivesACoefficientChange)
{
    IIRCOEFF s = workedHighpass();
    const float first[4] = {0.5f, -0.25f, 0.75f, 1.0f};
    float y[4];
    IIR(&s, first, y, 2, 4);
    const IIRCOEFF before = s;
    // With a zero delay value the test could pass even if the state had been lost, so make sure
    // there is something to carry over.
    ASSERT_NE(before.yn1, 0.0f);

    // The order-2 lowpass of the same corner.
    s.bk0 = 0.0572003648f;
    s.bk1 = 0.11440073f;
    s.bk2 = 0.0572003648f;
    const float x = -0.5f;
    float out;
    IIR(&s, &x, &out, 2, 1);
    // The grouping is part of the expectation. Float addition is not associative, so summing the
    // same five products in another order can change the last bit.
    const float expected = ((((s.bk0 * x) + (s.bk1 * before.xn1)) + (s.bk2 * before.xn2)) -
                            (s.ak1 * before.yn1)) -
                           (s.ak2 * before.yn2);
    EXPECT_FLOAT_BITS(out, expected);
    EXPECT_FLOAT_BITS(s.xn1, x);
    EXPECT_FLOAT_BITS(s.xn2, before.xn1);
    EXPECT_FLOAT_BITS(s.yn1, expected);
    EXPECT_FLOAT_BITS(s.yn2, before.yn1);
}

TEST(IIRInit, ClearsTheSectionsOfTheOrderOnly)
{
    struct Case {
        std::uint32_t order;
        int cleared;
    };
    // The number of cleared sections is the order divided by two, rounded down: 7 clears three and
    // 16 clears eight. Nine sections are laid out so that at least one is left as a guard in the
    // largest case.
    const Case cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {6, 3}, {7, 3}, {16, 8}};
    IIRCOEFF zero;
    // Clearing covers the coefficients as well as the delay values, so a cascade must be
    // initialised before it is designed, not after.
    std::memset(&zero, 0, sizeof zero);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "order " << c.order);
        const std::vector<IIRCOEFF> start = guardCascade(9);
        std::vector<IIRCOEFF> cascade = start;
        IIRInit(cascade.data(), c.order);
        for (int i = 0; i < 9; ++i)
            EXPECT_TRUE(sameBits(cascade[i], i < c.cleared ? zero : start[i])) << "section " << i;
    }
}

// ----------------------------------------------------------------- design

TEST(IIRCalcQp, ButterworthPolePairQ)
{
    struct Case {
        std::uint32_t p, N;
        float qp;
    };
    // The values follow 1 / (2 sin((2p - 1) pi / (2N))), with p counted from 1. For p = 1 and N =
    // 4 the sine of pi / 8 is 0.38268, giving 1.30656. The first pair has the highest Q. An odd N
    // is used as it stands: N = 3 gives exactly 1.
    const Case cases[] = {
        {1, 2, 0.707106769f}, {1, 4, 1.30656302f}, {2, 4, 0.541196108f}, {1, 6, 1.93185163f},
        {2, 6, 0.707106769f}, {3, 6, 0.517638087f}, {1, 3, 1.0f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_BITS(IIRCalcQp(c.p, c.N), c.qp) << " p " << c.p << " N " << c.N;
}

// Expected coefficients of one section; an absent numerator is not pinned.
struct SectionBits {
    float ak1, ak2;
    std::optional<float> bk0, bk1, bk2;
};

void expectSection(const IIRCOEFF& s, const SectionBits& e)
{
    // The runtime ignores ak0, but the design still has to write the normalised 1.
    EXPECT_FLOAT_BITS(s.ak0, 1.0f);
    EXPECT_FLOAT_BITS(s.ak1, e.ak1);
    EXPECT_FLOAT_BITS(s.ak2, e.ak2);
    if (e.bk0) {
        EXPECT_FLOAT_BITS(s.bk0, *e.bk0);
    }
    if (e.bk1) {
        EXPECT_FLOAT_BITS(s.bk1, *e.bk1);
    }
    if (e.bk2) {
        EXPECT_FLOAT_BITS(s.bk2, *e.bk2);
    }
}

// One row of the design table: sampling rate fa, corner fg, a factor q that scales every section's
// own Q, and one expected entry per second-order section. The name becomes part of the test name,
// so it must be unique and alphanumeric.
struct DesignCase {
    const char* name;
    float fa, fg, q;
    std::uint32_t order, type;
    std::vector<SectionBits> sections;
};

class IIRCalcFilterCoeffTest : public testing::TestWithParam<DesignCase> {};

// Designs into a guarded cascade: the designed sections carry the expected
// coefficients, their state is kept and the sections behind stay as they were.
TEST_P(IIRCalcFilterCoeffTest, DesignedCoefficientBits)
{
    const DesignCase& c = GetParam();
    const std::vector<IIRCOEFF> start = guardCascade(4);
    std::vector<IIRCOEFF> cascade = start;
    IIRCalcFilterCoeff(cascade.data(), c.fa, c.fg, c.q, c.order, c.type);
    // Checks the table row itself: an order of 3 must list one section, orders 0 and 1 none. It
    // has to stop the test, since the loop below uses the list's length to tell designed sections
    // from guards.
    ASSERT_EQ(c.sections.size(), c.order / 2);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(testing::Message() << "section " << i);
        if (i < c.sections.size()) {
            expectSection(cascade[i], c.sections[i]);
            expectStateBits(cascade[i], start[i]);
        } else {
            EXPECT_TRUE(sameBits(cascade[i], start[i]));
        }
    }
}

constexpr float kFa = 44100.0f;
// With the corner at half the sampling rate both poles move to z = -1, where the denominator is 1,
// 2, 1. The extra digits are rounding, one float step above 2 and two above 1, and are pinned as
// they come out.
const SectionBits kNyquist2{2.00000024f, 1.00000024f, {}, {}, {}};

// In Lowpass4 the first section has the larger ak2, 0.658 against 0.335, because it takes the pole
// pair with the higher Q. Lowpass3 gives a single section with the Q of N = 3, so it differs from
// Lowpass2, and no first-order section is added for the odd pole. At a corner of 0 the lowpass
// numerator vanishes, while the highpass numerator equals its denominator.
INSTANTIATE_TEST_SUITE_P(
    Cases, IIRCalcFilterCoeffTest,
    testing::Values(
        DesignCase{"Highpass2", kFa, 4000, 1, 2, kIIRHighpass,
                   {{-1.21887934f, 0.447680831f, 0.666639984f, -1.33327997f, 0.666639984f}}},
        DesignCase{"Lowpass2", kFa, 4000, 1, 2, kIIRLowpass,
                   {{-1.21887934f, 0.447680831f, 0.0572003648f, 0.11440073f, 0.0572003648f}}},
        DesignCase{"Lowpass4", kFa, 4000, 1, 4, kIIRLowpass,
                   {{-1.39572155f, 0.657718956f, 0.0654993355f, 0.130998671f, 0.0654993355f},
                    {-1.12374294f, 0.334685951f, 0.0527357459f, 0.105471492f, 0.0527357459f}}},
        DesignCase{"Lowpass3", kFa, 4000, 1, 3, kIIRLowpass,
                   {{-1.32614493f, 0.575081706f, 0.0622341968f, 0.124468394f, 0.0622341968f}}},
        DesignCase{"Lowpass2Q2", kFa, 4000, 2, 2, kIIRLowpass,
                   {{-1.41414404f, 0.679599583f, 0.0663638785f, 0.132727757f, 0.0663638785f}}},
        DesignCase{"QuarterRateLowpass2", kFa, 11025, 1, 2, kIIRLowpass,
                   {{5.12110745e-08f, 0.171572879f, 0.292893201f, 0.585786402f, 0.292893201f}}},
        DesignCase{"NyquistLowpass2", kFa, 22050, 1, 2, kIIRLowpass, {kNyquist2}},
        // (1 + kc) rounds to 0: bk1 is the negated zero quotient.
        DesignCase{"NyquistHighpass2", kFa, 22050, 1, 2, kIIRHighpass,
                   {{2.00000024f, 1.00000024f, 0.0f, -0.0f, 0.0f}}},
        DesignCase{"NyquistLowpass6", kFa, 22050, 1, 6, kIIRLowpass,
                   {{2.0f, 1.0f, {}, {}, {}}, kNyquist2, kNyquist2}},
        DesignCase{"NyquistHighpass6", kFa, 22050, 1, 6, kIIRHighpass,
                   {{2.0f, 1.0f, {}, {}, {}}, kNyquist2, kNyquist2}},
        DesignCase{"ZeroLowpass2", kFa, 0, 1, 2, kIIRLowpass, {{-2.0f, 1.0f, 0.0f, 0.0f, 0.0f}}},
        DesignCase{"ZeroHighpass2", kFa, 0, 1, 2, kIIRHighpass, {{-2.0f, 1.0f, 1.0f, -2.0f, 1.0f}}},
        DesignCase{"Order0", kFa, 4000, 1, 0, kIIRLowpass, {}},
        DesignCase{"Order1", kFa, 4000, 1, 1, kIIRHighpass, {}}),
    [](const testing::TestParamInfo<DesignCase>& param) { return std::string(param.param.name); });

TEST(IIRCalcPartFilterCoeff2, BandResponsesWithGain)
{
    struct Case {
        std::uint32_t type;
        SectionBits e;
    };
    // Bandpass and bandstop numerators add up to the shared denominator, for example 0.2306 +
    // 0.7694 = 1, so the gain argument of 2 does not show in them. For peaking, the gain at the
    // centre is (bk0 - bk2) / (1 - ak2) = 1.04272 / 0.26068 = 4, the square of the argument.
    const Case cases[] = {
        {kIIRBandpass, {-1.29556119f, 0.538756907f, 0.230621517f, 0.0f, -0.230621517f}},
        {kIIRBandstop, {-1.29556119f, 0.538756907f, 0.769378483f, -1.29556119f, 0.769378483f}},
        {kIIRPeaking, {-1.46442521f, 0.739319205f, 1.39102137f, -1.46442521f, 0.348297954f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.type);
        const IIRCOEFF start = guardSection(0);
        IIRCOEFF s = start;
        EXPECT_EQ(IIRCalcPartFilterCoeff2(&s, 2.0f, kFa, 4000, 0.9f, c.type), 0);
        expectSection(s, c.e);
        expectStateBits(s, start);
    }
}

// With A = 1 the numerator equals the denominator in every section.
TEST(IIRCalcFilterCoeff, PeakingCascadeHasUnityGainSections)
{
    for (std::uint32_t order : {2u, 4u, 6u}) {
        for (float fg : {100.0f, 4000.0f, 15000.0f}) {
            SCOPED_TRACE(testing::Message() << "order " << order << ", fg " << fg);
            const std::vector<IIRCOEFF> start = guardCascade(3);
            std::vector<IIRCOEFF> cascade = start;
            IIRCalcFilterCoeff(cascade.data(), kFa, fg, 1, order, kIIRPeaking);
            for (std::uint32_t i = 0; i < order / 2; ++i) {
                EXPECT_FLOAT_BITS(cascade[i].ak0, 1.0f);
                EXPECT_FLOAT_BITS(cascade[i].bk0, 1.0f);
                EXPECT_FLOAT_BITS(cascade[i].bk1, cascade[i].ak1);
                EXPECT_FLOAT_BITS(cascade[i].bk2, cascade[i].ak2);
                expectStateBits(cascade[i], start[i]);
            }
        }
    }
}

// Every order a cascade holds, and some beyond: section k is the second-order
// section with the k-th Butterworth pole pair's Q, however the design gets it.
TEST(IIRCalcFilterCoeff, SectionsOfEveryOrderTakeTheirPolePairQ)
{
    for (std::uint32_t order = 2; order <= 20; ++order) {
        for (std::uint32_t type : {kIIRLowpass, kIIRHighpass, kIIRPeaking}) {
            SCOPED_TRACE(testing::Message() << "order " << order << ", type " << type);
            std::vector<IIRCOEFF> cascade = guardCascade(10);
            IIRCalcFilterCoeff(cascade.data(), kFa, 3000, 0.8f, order, type);
            for (std::uint32_t k = 0; k < order / 2; ++k) {
                // Starting from the designed section gives both the same delay values, so the
                // comparison of whole structs comes down to the coefficients.
                IIRCOEFF want = cascade[k];
                // Pole pairs count from 1, sections from 0. For order 4 the first section gets
                // 1.30656 * 0.8 = 1.04525.
                ASSERT_EQ(IIRCalcPartFilterCoeff2(&want, 1.0f, kFa, 3000, IIRCalcQp(k + 1, order) * 0.8f, type), 0);
                EXPECT_TRUE(sameBits(cascade[k], want)) << "section " << k;
            }
        }
    }
}

TEST(IIRCalcFilterCoeff, UnhandledCodesLeaveEverythingAsItWas)
{
    // The single-section design reports a refused code with -1. The cascade design returns
    // nothing, so there the unchanged sections are the only sign.
    for (std::uint32_t type : {0u, 6u, 7u, 8u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(testing::Message() << "code " << type);
        const IIRCOEFF section = guardSection(0);
        IIRCOEFF s = section;
        EXPECT_EQ(IIRCalcPartFilterCoeff2(&s, 1.0f, kFa, 4000, 0.7f, type), -1);
        EXPECT_TRUE(sameBits(s, section));

        const std::vector<IIRCOEFF> start = guardCascade(4);
        std::vector<IIRCOEFF> cascade = start;
        IIRCalcFilterCoeff(cascade.data(), kFa, 4000, 1, 6, type);
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(sameBits(cascade[i], start[i])) << "section " << i;
    }
}

// This is 1 / tan(pi * 4000 / 44100), the factor that makes the digital corner land exactly on the
// requested frequency.
TEST(IIRBilTrans, PrewarpFactor) { EXPECT_FLOAT_BITS(IIRBilTrans(4000, kFa), 3.41386437f); }

TEST(IIRCalcPartFilterCoeff1, FirstOrderSections)
{
    // With the prewarp factor c = 3.41386 the lowpass bk0 is 1 / (1 + c) = 0.22656, the highpass
    // bk0 is c / (1 + c) = 0.77344, and both share ak1 = (1 - c) / (1 + c) = -0.54688.
    struct Case {
        std::uint32_t type;
        float bk0, bk1;
    };
    for (const Case c : {Case{kIIRLowpass, 0.226558849f, 0.226558849f},
                         Case{kIIRHighpass, 0.773441195f, -0.773441195f}}) {
        SCOPED_TRACE(testing::Message() << "code " << c.type);
        const IIRCOEFF start = guardSection(0);
        IIRCOEFF s = start;
        EXPECT_EQ(IIRCalcPartFilterCoeff1(&s, kFa, 4000, 1, c.type), 0);
        // The second-order terms must be written as zeros, not left alone, or the guard values
        // would remain in them.
        expectSection(s, {-0.546882331f, 0.0f, c.bk0, c.bk1, 0.0f});
        expectStateBits(s, start);
    }
    for (std::uint32_t type : {0u, 3u, 4u, 5u, 6u, 8u}) {
        IIRCOEFF s = guardSection(0);
        EXPECT_EQ(IIRCalcPartFilterCoeff1(&s, kFa, 4000, 1, type), -1) << "code " << type;
        EXPECT_TRUE(sameBits(s, guardSection(0))) << "code " << type;
    }
}

// ------------------------------------------------------ measured response

// Gain in dB of a cascade for a steady sine at f: the burst runs long enough
// for the transient to die out, then RMS of output over RMS of input across
// a whole number of periods.
double measuredGainDb(std::uint32_t order, std::uint32_t type, double f)
{
    constexpr double kRate = 44100.0;
    constexpr std::size_t kSettle = 8192;
    const double period = kRate / f;
    // Rounds up to whole periods, then to whole samples. At 300 Hz a period is 147 samples, so
    // 111.5 periods become 112 and the window is 16464 samples. At 4000 Hz the period is 11.025
    // samples and the window is off by a fraction of one.
    const std::size_t window = static_cast<std::size_t>(std::llround(std::ceil(16384.0 / period) * period));
    std::vector<float> x(kSettle + window), y(kSettle + window);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(0.5 * std::sin(6.283185307179586 * f * static_cast<double>(i) / kRate));

    IIRCOEFF cascade[3];
    // Must come before the design, which keeps whatever delay values it finds; the array starts
    // out uninitialised. Order 6 clears all three sections, whichever order is measured.
    IIRInit(cascade, 6);
    IIRCalcFilterCoeff(cascade, static_cast<float>(kRate), 4000, 1, order, type);
    IIR(cascade, x.data(), y.data(), order, static_cast<std::uint32_t>(x.size()));

    double in2 = 0, out2 = 0;
    for (std::size_t i = kSettle; i < x.size(); ++i) {
        in2 += static_cast<double>(x[i]) * x[i];
        out2 += static_cast<double>(y[i]) * y[i];
    }
    // Both sums cover the same samples, so the count cancels, and a ratio of powers takes 10 log10
    // without a square root.
    return 10.0 * std::log10(out2 / in2);
}

class ButterworthResponse : public testing::TestWithParam<std::uint32_t> {};

TEST_P(ButterworthResponse, Lowpass)
{
    const std::uint32_t n = GetParam();
    EXPECT_NEAR(measuredGainDb(n, kIIRLowpass, 300), 0.0, 0.1);
    // Half the power at the corner, 10 log10(0.5), holds for each order because the section Qs
    // multiply to 0.7071: for order 4, 1.30656 * 0.54120.
    EXPECT_NEAR(measuredGainDb(n, kIIRLowpass, 4000), -3.0103, 0.05);
    // The bilinear transform's zero at half the sampling rate only steepens
    // the stop band, so the slope is at least 6N per octave here.
    const double slope = measuredGainDb(n, kIIRLowpass, 8000) - measuredGainDb(n, kIIRLowpass, 16000);
    // A doubling of frequency is 6.02 dB per order, so order 2 must fall by more than 11.04 dB
    // between 8 and 16 kHz.
    EXPECT_GT(slope, 6.02 * n - 1.0);
}

TEST_P(ButterworthResponse, Highpass)
{
    const std::uint32_t n = GetParam();
    EXPECT_NEAR(measuredGainDb(n, kIIRHighpass, 15000), 0.0, 0.1);
    EXPECT_NEAR(measuredGainDb(n, kIIRHighpass, 4000), -3.0103, 0.05);
    // Two and three octaves below the corner, where the frequency warping is
    // small and the slope is that of an analog Butterworth filter.
    const double slope = measuredGainDb(n, kIIRHighpass, 1000) - measuredGainDb(n, kIIRHighpass, 500);
    EXPECT_NEAR(slope, 6.02 * n, 0.5);
}

// Order 6 is the most that the three-section array in measuredGainDb can hold.
INSTANTIATE_TEST_SUITE_P(Orders, ButterworthResponse, testing::Values(2u, 4u, 6u));

} // namespace
