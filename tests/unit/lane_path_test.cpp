// Builds of the signal path that share an exponential's arithmetic must give
// the same bits: the AVX-512 build of the FMA kernel's path against the AVX2
// one, the AVX2 build of the SSE2 variant against the SSE2 one. Every
// shape of the path (Pre or Post sections, none), lengths around the
// sub-chunk, audition, and inputs that take the exponential's special
// branch, with the state carried from block to block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "expf4.h"
#include "fp_guard.h"
#include "iir.h"
#include "lane_path.h"

// aarch64 has one SIMD build of the path: nothing to set beside it.
#if defined(__x86_64__) || defined(__i386__)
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

// One instance's worth of state for a lane path.
struct PathState {
    IIRCOEFF cascades[4][8] = {};
    float dc[2] = {0.0f, 0.0f};

    explicit PathState(std::uint32_t order)
    {
        for (auto& c : cascades) {
            IIRInit(c, 6);
            IIRCalcFilterCoeff(c, 44100.0f, 2500.0f, 1.0f, order, kIIRHighpass);
        }
    }
};

std::vector<float> input(std::uint32_t frames, std::uint32_t channel, std::uint32_t seed)
{
    std::vector<float> v(frames);
    std::uint32_t s = seed * 2654435761u + channel;
    for (std::uint32_t n = 0; n < frames; ++n) {
        s = s * 1664525u + 1013904223u;
        v[n] = static_cast<float>(std::sin(0.05 * (n + seed) + channel)) * 0.9f +
               (static_cast<float>(s >> 8) / 16777216.0f - 0.5f) * 0.1f;
    }
    // Past the exponential's main range, and not numbers, in the last block.
    if (seed == 9) {
        v[3] = 50.0f;
        v[7] = -1e30f;
        v[11] = std::numeric_limits<float>::infinity();
        v[13] = std::numeric_limits<float>::quiet_NaN();
    }
    return v;
}

// Runs both builds block by block over the same input, each with its own
// state, and compares outputs and carried state bit for bit.
void expectSameBits(LanePathFn a, LanePathFn b)
{
    const FpGuard fp;
    const std::uint32_t lengths[] = {1, 3, 4, 5, 64, 127, 128, 129, 300, 513};
    for (std::uint32_t sections = 0; sections <= kLaneMaxSections; ++sections) {
        for (int mode = 0; mode < 2; ++mode) {
            if (sections == 0 && mode == 1) continue;
            for (bool audition : {false, true}) {
                SCOPED_TRACE(testing::Message() << sections << (mode ? " Post" : " Pre") << " sections, audition "
                                                << audition);
                PathState sa(2 * (sections ? sections : 1)), sb = sa;
                std::uint32_t seed = 0;
                for (std::uint32_t frames : lengths) {
                    const std::vector<float> in0 = input(frames, 0, seed), in1 = input(frames, 1, seed);
                    ++seed;
                    std::vector<float> out[2][2];
                    for (auto& o : out)
                        for (auto& ch : o) ch.assign(frames, -1.0f);
                    PathState* states[2] = {&sa, &sb};
                    const LanePathFn paths[2] = {a, b};
                    for (int p = 0; p < 2; ++p) {
                        LaneBlock blk{};
                        blk.in[0] = in0.data();
                        blk.in[1] = in1.data();
                        blk.out[0] = out[p][0].data();
                        blk.out[1] = out[p][1].data();
                        blk.frames = frames;
                        for (int j = 0; j < 4; ++j) blk.cascades[j] = states[p]->cascades[j];
                        blk.preSections = mode == 0 ? sections : 0;
                        blk.postSections = mode == 1 ? sections : 0;
                        const float negK[4] = {-1.8001f, -5.0001f, -1.8001f, -5.0001f};
                        const float gain[4] = {1.19806f, 1.00678f, 1.19806f, 1.00678f};
                        std::memcpy(blk.negK, negK, sizeof negK);
                        std::memcpy(blk.gain, gain, sizeof gain);
                        blk.amount = 0.35f;
                        blk.audition = audition;
                        blk.dc[0] = states[p]->dc[0];
                        blk.dc[1] = states[p]->dc[1];
                        paths[p](blk);
                        states[p]->dc[0] = blk.dc[0];
                        states[p]->dc[1] = blk.dc[1];
                    }
                    for (int c = 0; c < 2; ++c) {
                        for (std::uint32_t n = 0; n < frames; ++n) {
                            ASSERT_TRUE(same(out[0][c][n], out[1][c][n]))
                                << frames << " frames, channel " << c << ", frame " << n << ": " << out[0][c][n]
                                << " and " << out[1][c][n];
                        }
                        ASSERT_TRUE(same(sa.dc[c], sb.dc[c]));
                    }
                    const float* fa = &sa.cascades[0][0].ak0;
                    const float* fb = &sb.cascades[0][0].ak0;
                    for (std::size_t i = 0; i < sizeof sa.cascades / sizeof(float); ++i)
                        ASSERT_TRUE(same(fa[i], fb[i])) << frames << " frames, state float " << i;
                }
            }
        }
    }
}

TEST(LanePath, Avx512BuildOfTheFmaPathGivesTheAvx2BuildsBits)
{
    if (!Expf4X86HasAvx512()) GTEST_SKIP() << "this CPU has no usable AVX-512";
    EXPECT_EQ(LanePathFor(eExpf4KernelAvx2Fma), &LanePathAvx512Fma);
    expectSameBits(LanePathAvx512Fma, LanePathAvx2Fma);
}

TEST(LanePath, Avx2BuildOfTheSse2VariantGivesTheSse2BuildsBits)
{
    if (!Expf4CpuCanRun(eExpf4KernelAvx2)) GTEST_SKIP() << "this CPU has no AVX2";
    expectSameBits(LanePathAvx2, LanePathSse2);
}

} // namespace
#endif
