// Every build of the signal path this CPU runs, against a plain model of it:
// IIR on each lane's cascade, the kernel's own exponential over an array, and
// the shapers' residues, the DC removal and the mix in scalar code, each
// operation in the effect's order. Any section shape (Pre or Post sections,
// none), stable sections with any coefficients and state, lengths around the
// sub-chunk, audition, in place and with the output ahead of the input, and
// inputs that take the exponential's special branch, with the state carried
// from block to block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "fp_guard.h"
#include "iir.h"
#include "simd/expf4.h"
#include "simd/lane_path.h"
#if defined(__x86_64__) || defined(__i386__)
#include "simd/cpu_probe.h"
#endif

namespace {

std::uint32_t bits(float x)
{
    std::uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

// Equal bits; a NaN matches any NaN, whose sign and payload depend on which
// operand an instruction encoding takes first.
bool same(float a, float b)
{
    return bits(a) == bits(b) || (std::isnan(a) && std::isnan(b));
}

struct Build {
    const char* name;
    eExpf4Kernel kernel;
    LanePathFn path;
    bool avx512 = false; // needs AVX-512 beside the kernel's own instructions
};

void PrintTo(const Build& b, std::ostream* os)
{
    *os << b.name;
}

bool runsHere(const Build& b)
{
#if defined(__x86_64__) || defined(__i386__)
    if (b.avx512 && !X86Cpu().avx512) return false;
#endif
    return Expf4CpuCanRun(b.kernel);
}

// The builds of this processor family.
const Build kBuilds[] = {
    {"Libm", eExpf4KernelLibm, LanePathLibm},
#if defined(__x86_64__) || defined(__i386__)
    {"Sse2", eExpf4KernelSse2, LanePathSse2},
    {"Avx2", eExpf4KernelAvx2, LanePathAvx2},
    {"Avx2Fma", eExpf4KernelAvx2Fma, LanePathAvx2Fma},
    {"Avx512Fma", eExpf4KernelAvx2Fma, LanePathAvx512Fma, true},
#elif defined(__aarch64__)
    {"Neon", eExpf4KernelNeon, LanePathNeon},
#endif
};

// The shapers' -k and gains of the four lanes (odd 0, even 0, odd 1, even 1).
constexpr float kNegK[4] = {-1.8001f, -5.0001f, -1.8001f, -5.0001f};
constexpr float kGain[4] = {1.19806f, 1.00678f, 1.19806f, 1.00678f};
constexpr float kAmount = 0.35f;

struct Shape {
    std::uint32_t pre, post;
};
const Shape kShapes[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {0, 2}, {0, 3}};

// One instance's worth of state: every section of the four cascades holds
// coefficients and delay values, used or not.
struct PathState {
    IIRCOEFF cascades[4][kLaneMaxSections];
    float dc[2];
};

// Both poles at radius below 0.95, any numerator, state left from earlier
// samples.
PathState randomState(std::mt19937& rng)
{
    std::uniform_real_distribution<float> radius(0.0f, 0.95f);
    std::uniform_real_distribution<float> angle(0.0f, 3.14159265f);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    PathState s;
    for (auto& cascade : s.cascades) {
        for (IIRCOEFF& c : cascade) {
            const float r = radius(rng);
            const float t = angle(rng);
            c = {1.0f, -2.0f * r * std::cos(t), r * r, unit(rng), unit(rng), unit(rng),
                 unit(rng), unit(rng), unit(rng), unit(rng)};
        }
    }
    s.dc[0] = 0.01f * unit(rng);
    s.dc[1] = 0.01f * unit(rng);
    return s;
}

std::vector<float> randomInput(std::mt19937& rng, std::uint32_t frames, bool special)
{
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<float> v(frames);
    for (float& x : v) x = unit(rng);
    // Past the exponential's main range, and not numbers.
    if (special && frames > 13) {
        v[3] = 50.0f;
        v[7] = -1e30f;
        v[11] = std::numeric_limits<float>::infinity();
        v[13] = std::numeric_limits<float>::quiet_NaN();
    }
    return v;
}

// The path written out plainly, with exp the kernel's array form.
void model(Expf4Fn exp, PathState& s, Shape shape, bool audition, const std::vector<float> (&in)[2],
           std::vector<float> (&out)[2])
{
    const auto frames = static_cast<std::uint32_t>(in[0].size());
    std::vector<float> lane[4];
    for (int j = 0; j < 4; ++j) {
        lane[j] = in[j / 2];
        IIR(s.cascades[j], lane[j].data(), lane[j].data(), 2 * shape.pre, frames);
    }
    for (std::uint32_t f = 0; f < frames; ++f) {
        alignas(16) float x[4], a[4], e[4];
        for (int j = 0; j < 4; ++j) {
            x[j] = lane[j][f];
            a[j] = kNegK[j] * std::fabs(x[j]);
        }
        exp(a, e, 4);
        for (int j = 0; j < 4; j += 2) {
            const float g = x[j] > 0.0f ? kGain[j] : -kGain[j];
            lane[j][f] = (1.0f - e[j]) * g - x[j];
        }
        for (int j = 1; j < 4; j += 2) {
            const float r = (1.0f - e[j]) * kGain[j] - std::fabs(x[j]);
            float& dc = s.dc[j / 2];
            dc = dc * 0.9998f + r * 0.0002f;
            lane[j][f] = r - dc;
        }
    }
    for (int j = 0; j < 4; ++j) IIR(s.cascades[j], lane[j].data(), lane[j].data(), 2 * shape.post, frames);
    for (int c = 0; c < 2; ++c) {
        out[c].resize(frames);
        for (std::uint32_t f = 0; f < frames; ++f) {
            const float wet = (lane[2 * c + 1][f] + lane[2 * c][f]) * kAmount;
            out[c][f] = audition ? wet : in[c][f] - wet;
        }
    }
}

// Where the block's buffers lie: apart, the output on the input, or the
// output starting two frames before the input.
enum class Layout { Apart, InPlace, Ahead };
constexpr std::uint32_t kAhead = 2;
// Frames behind each buffer that no call may write.
constexpr std::uint32_t kGuard = 5;
constexpr float kCanary = -12345.0f;

class LanePathTest : public testing::TestWithParam<Build> {};

TEST_P(LanePathTest, MatchesThePlainModelBitForBit)
{
    const Build& build = GetParam();
    if (!runsHere(build)) GTEST_SKIP() << "this CPU cannot run the " << build.name << " build";
    const Expf4Fn exp = Expf4Function(build.kernel);
    ASSERT_NE(exp, nullptr);
    const FpGuard fp;
    const std::uint32_t lengths[] = {0, 1, 3, 4, 5, 64, 127, 128, 129, 300, 513, 0, 7};
    for (const Shape shape : kShapes) {
        for (bool audition : {false, true}) {
            for (Layout layout : {Layout::Apart, Layout::InPlace, Layout::Ahead}) {
                SCOPED_TRACE(testing::Message() << shape.pre << " Pre, " << shape.post << " Post sections, audition "
                                                << audition << ", layout " << static_cast<int>(layout));
                std::mt19937 rng(shape.pre * 100 + shape.post * 10 + audition + 3 * static_cast<unsigned>(layout));
                PathState path = randomState(rng);
                PathState want = path;
                for (std::size_t b = 0; b < std::size(lengths); ++b) {
                    const std::uint32_t frames = lengths[b];
                    const std::vector<float> in[2] = {randomInput(rng, frames, b == 9),
                                                      randomInput(rng, frames, b == 9)};
                    std::vector<float> expected[2];
                    model(exp, want, shape, audition, in, expected);

                    // Each channel's buffers in one store with canaries behind.
                    const std::uint32_t offset = layout == Layout::Ahead ? kAhead : 0;
                    std::vector<float> inStore[2], outStore[2];
                    LaneBlock blk{};
                    for (int c = 0; c < 2; ++c) {
                        inStore[c].assign(offset + frames + kGuard, kCanary);
                        std::copy(in[c].begin(), in[c].end(), inStore[c].begin() + offset);
                        blk.in[c] = inStore[c].data() + offset;
                        if (layout == Layout::Apart) {
                            outStore[c].assign(frames + kGuard, kCanary);
                            blk.out[c] = outStore[c].data();
                        } else {
                            blk.out[c] = inStore[c].data();
                        }
                    }
                    blk.frames = frames;
                    for (int j = 0; j < 4; ++j) blk.cascades[j] = path.cascades[j];
                    blk.preSections = shape.pre;
                    blk.postSections = shape.post;
                    std::memcpy(blk.negK, kNegK, sizeof kNegK);
                    std::memcpy(blk.gain, kGain, sizeof kGain);
                    blk.amount = kAmount;
                    blk.audition = audition;
                    blk.dc[0] = path.dc[0];
                    blk.dc[1] = path.dc[1];
                    build.path(blk);
                    path.dc[0] = blk.dc[0];
                    path.dc[1] = blk.dc[1];

                    for (int c = 0; c < 2; ++c) {
                        for (std::uint32_t n = 0; n < frames; ++n) {
                            ASSERT_TRUE(same(blk.out[c][n], expected[c][n]))
                                << frames << " frames, channel " << c << ", frame " << n << ": " << blk.out[c][n]
                                << " instead of " << expected[c][n];
                        }
                        std::vector<float>& written = layout == Layout::Apart ? outStore[c] : inStore[c];
                        for (std::size_t n = offset + frames; n < written.size(); ++n)
                            ASSERT_EQ(bits(written[n]), bits(kCanary)) << frames << " frames, channel " << c
                                                                       << ": written behind the block at " << n;
                        if (layout == Layout::Apart) {
                            for (std::uint32_t n = 0; n < frames; ++n)
                                ASSERT_EQ(bits(inStore[c][n]), bits(in[c][n])) << "input of channel " << c
                                                                               << " changed at " << n;
                        }
                        ASSERT_TRUE(same(path.dc[c], want.dc[c])) << frames << " frames, DC state " << c;
                    }
                    // The sections in use carry IIR's state; the others are untouched.
                    const float* got = &path.cascades[0][0].ak0;
                    const float* ref = &want.cascades[0][0].ak0;
                    for (std::size_t i = 0; i < sizeof path.cascades / sizeof(float); ++i)
                        ASSERT_TRUE(same(got[i], ref[i])) << frames << " frames, state float " << i;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, LanePathTest, testing::ValuesIn(kBuilds),
                         [](const testing::TestParamInfo<Build>& p) { return std::string(p.param.name); });

// Each kernel's path comes from the same choice as its array form: the two
// exist for the same kernels, and the FMA kernel's is the AVX-512 build
// where the CPU has it.
TEST(LanePathChoice, EveryRunnableKernelHasItsOwnBuild)
{
    for (int k = 0; k <= kExpf4Kernels; ++k) {
        const auto kernel = static_cast<eExpf4Kernel>(k);
        SCOPED_TRACE(Expf4KernelName(kernel));
        const bool runs = k < kExpf4Kernels && Expf4CpuCanRun(kernel);
        EXPECT_EQ(Expf4Function(kernel) != nullptr, runs);
        LanePathFn want = nullptr;
        for (const Build& b : kBuilds)
            if (runs && b.kernel == kernel && runsHere(b)) want = b.path;
        EXPECT_EQ(LanePathFor(kernel), want);
    }
}

} // namespace
