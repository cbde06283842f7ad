// The plug-in as demanding and careless hosts drive it: everything goes
// through dlopen, the entry point and the AEffect record of the built .so.
#include <gtest/gtest.h>


#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "fp_states.h"
#include "hostile_values.h"
#include "plugin_host.h"

using namespace orbasil_host;

// ---------------------------------------------------------------------------
// Allocation counting: the test binary exports its operator new and malloc
// (ENABLE_EXPORTS), so the plug-in's calls bind to them.
#include "alloc_counter.h"

namespace {

// ---------------------------------------------------------------------------
// Host side

PluginLibrary& library()
{
    static PluginLibrary lib;
    return lib;
}

Instance makeInstance()
{
    return Instance(library().create(quietHost));
}

constexpr float kGuard = -12345.0f;
constexpr VstInt32 kNumParams = 8;

// Normalized values of the stepped settings.
constexpr float kModeBypass = 0.0f;
constexpr float kModePre = 0.5f;
constexpr float kModePost = 1.0f;
constexpr float kModes[] = {kModeBypass, kModePre, kModePost};

void setRate(AEffect* e, float rate) { dispatch(e, effSetSampleRate, 0, 0, nullptr, rate); }
void setBlock(AEffect* e, VstIntPtr frames) { dispatch(e, effSetBlockSize, 0, frames); }
void setParam(AEffect* e, VstInt32 index, float value) { e->setParameter(e, index, value); }
float getParam(AEffect* e, VstInt32 index) { return e->getParameter(e, index); }

void processBlock(AEffect* e, StereoBuffers& b, VstInt32 frames)
{
    e->processReplacing(e, b.inPtr, b.outPtr, frames);
}

// The usual start of a host: rate and block size, open, resume, start.
void startUp(AEffect* e, float rate, VstInt32 block)
{
    setRate(e, rate);
    setBlock(e, block);
    dispatch(e, effOpen);
    dispatch(e, effMainsChanged, 0, 1);
    dispatch(e, effStartProcess);
}

void fillOutputs(StereoBuffers& b, float value)
{
    for (auto& ch : b.out) std::fill(ch.begin(), ch.end(), value);
}

bool outputsAre(const StereoBuffers& b, float value, std::size_t from = 0)
{
    for (const auto& ch : b.out)
        for (std::size_t n = from; n < ch.size(); ++n)
            if (std::memcmp(&ch[n], &value, sizeof value) != 0) return false;
    return true;
}

// A refused block: its frames of each output are that channel's input, the
// rest of the output is the guard.
bool outputsAreDry(const StereoBuffers& b, VstInt32 frames, float guard)
{
    const auto n = static_cast<std::size_t>(frames);
    for (int c = 0; c < 2; ++c)
        if (std::memcmp(b.out[c].data(), b.in[c].data(), n * sizeof(float)) != 0) return false;
    return outputsAre(b, guard, n);
}

// Largest magnitude of the first frames of both outputs; infinity when a
// sample is not finite. Counts subnormal samples into *subnormals.
float peakOf(const StereoBuffers& b, VstInt32 frames, long* subnormals = nullptr)
{
    float peak = 0.0f;
    for (const auto& ch : b.out) {
        for (VstInt32 n = 0; n < frames; ++n) {
            const float y = ch[static_cast<std::size_t>(n)];
            if (!std::isfinite(y)) return std::numeric_limits<float>::infinity();
            if (subnormals && std::fpclassify(y) == FP_SUBNORMAL) ++*subnormals;
            peak = std::max(peak, std::fabs(y));
        }
    }
    return peak;
}

// Noise and full-scale sines, never beyond +-1.
class TestSignal {
public:
    explicit TestSignal(unsigned seed) : m_rng(seed) {}
    void fill(StereoBuffers& b, VstInt32 frames, float rate)
    {
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        for (VstInt32 n = 0; n < frames; ++n, ++m_t) {
            const auto i = static_cast<std::size_t>(n);
            const double s = std::sin(2.0 * M_PI * m_freq * static_cast<double>(m_t) / rate);
            b.in[0][i] = noise(m_rng);
            b.in[1][i] = static_cast<float>(std::clamp(s, -1.0, 1.0));
        }
        // A new tone now and then, from sub-bass to near Nyquist.
        if (++m_blocks % 37 == 0) m_freq = std::uniform_real_distribution<double>(20.0, 0.5 * rate)(m_rng);
    }
    std::mt19937& rng() { return m_rng; }

private:
    std::mt19937 m_rng;
    long m_t = 0;
    long m_blocks = 0;
    double m_freq = 1000.0;
};

void setAllRandom(AEffect* e, std::mt19937& rng, float pinnedMode = -1.0f)
{
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (VstInt32 i = 0; i < kNumParams; ++i) setParam(e, i, unit(rng));
    if (pinnedMode >= 0.0f) setParam(e, 2, pinnedMode);
}

// With |x| <= 1 on the input, a bound for every output sample:
// - The cascades are Butterworth lowpass/highpass sections of order <= 6 with
//   the designed corner held within 0.0005 .. 0.49 x rate: stable, with a
//   peak gain of 1 and a sum of |h[n]| that stays below 4 for the whole
//   cascade, also while the corner glides (the random runs below peak near
//   3). Not covered: an order raised while the corner sits near its floor
//   wakes sections whose frozen state then rings at that corner; these
//   seeded runs never hit that, rare random sequences can.
// - A shaped value is (1 - exp(-k|x|)) x knorm; since 1 - exp(-u) <= u and
//   <= 1 it is at most min(knorm, k x knorm x |x|), and k x knorm <= 1 + k.
//   Below k = 0.5 that gives <= 1.5 |x|, above it knorm <= 2.55. So each
//   residue is at most 2.55 + |x| (Bypass/Post, |x| <= 1: 3.55) or
//   2.5 x 4 (Pre, |x| <= 4: 10); the DC average is a convex mix of even
//   residues, so the DC-free even branch is at most twice that.
// - Output = dry (<= 1) + process (<= 1) x (odd + even): Pre <= 1 + 30,
//   Post <= 1 + 4 x 10.65 = 43.6, Bypass <= 11.7. Hence 50.
constexpr float kOutputBound = 50.0f;

// Runs blocks of test signal with every parameter re-randomized before
// each block and checks each one; returns the largest output magnitude.
float automationRun(float rate, float pinnedMode, unsigned seed, int blocks)
{
    constexpr VstInt32 kBlock = 512;
    Instance fx = makeInstance();
    EXPECT_TRUE(fx);
    if (!fx) return 0.0f;
    startUp(fx.get(), rate, kBlock);
    TestSignal sig(seed);
    StereoBuffers b(kBlock);
    std::uniform_int_distribution<VstInt32> frames(1, kBlock);
    float worst = 0.0f;
    long subnormals = 0;
    for (int k = 0; k < blocks; ++k) {
        setAllRandom(fx.get(), sig.rng(), pinnedMode);
        const VstInt32 n = frames(sig.rng());
        sig.fill(b, n, rate);
        processBlock(fx.get(), b, n);
        const float peak = peakOf(b, n, &subnormals);
        worst = std::max(worst, peak);
        if (!(peak <= kOutputBound)) {
            ADD_FAILURE() << "block " << k << " peak " << peak;
            break;
        }
    }
    EXPECT_EQ(subnormals, 0);
    return worst;
}

// ---------------------------------------------------------------------------
// Call orders

TEST(HostSequence, LibraryLoads)
{
    ASSERT_TRUE(library().loaded()) << library().error();
    ASSERT_NE(library().vstPluginMain(), nullptr);
}

TEST(HostSequence, TypicalLifecycleGivesSilenceForSilence)
{
    AEffect* e = library().create(quietHost);
    ASSERT_NE(e, nullptr);
    startUp(e, 48000.0f, 512);
    StereoBuffers b(512, 0.0f, kGuard);
    processBlock(e, b, 512);
    EXPECT_TRUE(outputsAre(b, 0.0f));
    dispatch(e, effStopProcess);
    dispatch(e, effMainsChanged, 0, 0);
    EXPECT_EQ(dispatch(e, effClose), 1);
}

TEST(HostSequence, ParametersBeforeRateAndBlockSize)
{
    Instance fx = makeInstance();
    ASSERT_TRUE(fx);
    // Hosts restore a session before they configure the audio side.
    const Snapshot before = snapshot(fx.get());
    setParam(fx.get(), 3, 0.5f);
    setParam(fx.get(), 4, 0.7f);
    EXPECT_EQ(getParam(fx.get(), 3), 0.5f);
    EXPECT_EQ(paramDisplay(fx.get(), 3).text, "11025.000000");
    EXPECT_FALSE(snapshot(fx.get()) == before);

    startUp(fx.get(), 88200.0f, 256);
    // The corner is held in Hz: the new rate halves the read-back.
    EXPECT_EQ(getParam(fx.get(), 3), 0.25f);
    TestSignal sig(1);
    StereoBuffers b(256);
    for (int k = 0; k < 50; ++k) {
        sig.fill(b, 256, 88200.0f);
        processBlock(fx.get(), b, 256);
        ASSERT_LE(peakOf(b, 256), kOutputBound);
    }
}

TEST(HostSequence, ProcessBeforeAnyBlockSizePassesTheDryInput)
{
    Instance fx = makeInstance();
    ASSERT_TRUE(fx);
    setRate(fx.get(), 44100.0f);
    StereoBuffers b(64, 0.5f, kGuard);
    for (VstInt32 frames : {0, -1, -64}) {
        processBlock(fx.get(), b, frames);
        EXPECT_TRUE(outputsAre(b, kGuard)) << frames << " frames";
    }
    for (VstInt32 frames : {1, 64}) {
        fillOutputs(b, kGuard);
        b.in[1][0] = -0.25f;
        processBlock(fx.get(), b, frames);
        EXPECT_TRUE(outputsAreDry(b, frames, kGuard)) << frames << " frames";
    }
    fillOutputs(b, kGuard);
    setBlock(fx.get(), 64);
    processBlock(fx.get(), b, 64);
    EXPECT_FALSE(outputsAre(b, kGuard));
    EXPECT_LE(peakOf(b, 64), kOutputBound);
}

TEST(HostSequence, NegativeFrameCountsWriteNothing)
{
    Instance fx = makeInstance();
    ASSERT_TRUE(fx);
    startUp(fx.get(), 44100.0f, 64);
    StereoBuffers b(64, 0.5f, kGuard);
    for (VstInt32 frames : {-1, -63, std::numeric_limits<VstInt32>::min()}) {
        processBlock(fx.get(), b, frames);
        EXPECT_TRUE(outputsAre(b, kGuard)) << frames << " frames";
    }
}

TEST(HostSequence, BlockSizeChangedBetweenBlocks)
{
    Instance fx = makeInstance();
    ASSERT_TRUE(fx);
    startUp(fx.get(), 44100.0f, 64);
    TestSignal sig(2);
    VstInt32 previous = 64;
    for (VstInt32 size : {64, 7, 4096, 1, 511, 0, 512, 33}) {
        SCOPED_TRACE(size);
        setBlock(fx.get(), size);
        StereoBuffers b(static_cast<std::size_t>(std::max({size, previous, 1})), 0.0f, kGuard);
        // A block of the old, larger size is now too long.
        if (previous > size) {
            sig.fill(b, previous, 44100.0f);
            processBlock(fx.get(), b, previous);
            EXPECT_TRUE(outputsAreDry(b, previous, kGuard));
            fillOutputs(b, kGuard);
        }
        if (size > 0) {
            sig.fill(b, size, 44100.0f);
            processBlock(fx.get(), b, size);
            EXPECT_LE(peakOf(b, size), kOutputBound);
        }
        previous = size;
    }
}

TEST(HostSequence, NegativeBlockSizeRefusesEveryBlock)
{
    Instance fx = makeInstance();
    ASSERT_TRUE(fx);
    startUp(fx.get(), 44100.0f, -5);
    StereoBuffers b(8, 0.5f, kGuard);
    processBlock(fx.get(), b, 1);
    EXPECT_TRUE(outputsAreDry(b, 1, kGuard));
    processBlock(fx.get(), b, 8);
    EXPECT_TRUE(outputsAreDry(b, 8, kGuard));
}

TEST(HostSequence, SampleRateDropWithoutSuspendKeepsFilterStable)
{
    for (float mode : {kModePre, kModePost}) {
        for (float order : {0.0f, 0.5f, 1.0f}) {
            for (float type : {0.0f, 1.0f}) {
                SCOPED_TRACE(::testing::Message() << "mode " << mode << " order " << order << " type " << type);
                Instance fx = makeInstance();
                ASSERT_TRUE(fx);
                startUp(fx.get(), 192000.0f, 256);
                setParam(fx.get(), 0, type);
                setParam(fx.get(), 1, order);
                setParam(fx.get(), 2, mode);
                setParam(fx.get(), 3, 0.45f); // 43200 Hz, far above Nyquist at 22050
                setParam(fx.get(), 4, 1.0f);
                setParam(fx.get(), 5, 1.0f);
                setParam(fx.get(), 6, 1.0f);
                TestSignal sig(3);
                StereoBuffers b(256);
                float rate = 192000.0f;
                for (int k = 0; k < 400; ++k) {
                    if (k == 50) {
                        rate = 22050.0f;
                        setRate(fx.get(), rate);
                    }
                    sig.fill(b, 256, rate);
                    processBlock(fx.get(), b, 256);
                    ASSERT_LE(peakOf(b, 256), kOutputBound) << "block " << k;
                }
            }
        }
    }
}

// "Mid-Hi-Tune" 0 is a value every host can send. Near 0 Hz the section
// coefficients round to a1 = -2 and a2 just below 1 in single precision,
// which puts a pole outside the unit circle (order 6 highpass at 0 Hz:
// poles at 1 +- 2.4e-4), and the glide down from 4000 Hz passes through
// designs whose kept state rings up by many orders of magnitude; the design
// corner therefore has a floor. Found by the fuzz target (sample rate 48000,
// order 6, highpass, corner 1e-10).
TEST(HostSequence, CornerNearZeroHzStaysBounded)
{
    constexpr VstInt32 kBlock = 512;
    constexpr float kRate = 48000.0f;
    std::vector<std::string> unstable;
    for (float tune : {0.0f, 1e-10f, 1e-6f, 1e-5f}) {
        for (float type : {0.0f, 1.0f}) {
            for (float order : {0.0f, 1.0f}) {
                for (float mode : {kModePre, kModePost}) {
                    Instance fx = makeInstance();
                    ASSERT_TRUE(fx);
                    startUp(fx.get(), kRate, kBlock);
                    setParam(fx.get(), 0, type);
                    setParam(fx.get(), 1, order);
                    setParam(fx.get(), 2, mode);
                    setParam(fx.get(), 6, 1.0f);
                    TestSignal sig(9);
                    StereoBuffers b(kBlock);
                    float peak = 0.0f;
                    for (int k = 0; k < 500 && peak <= kOutputBound; ++k) {
                        if (k == 10) setParam(fx.get(), 3, tune);
                        sig.fill(b, kBlock, kRate);
                        processBlock(fx.get(), b, kBlock);
                        peak = std::max(peak, peakOf(b, kBlock));
                    }
                    if (!(peak <= kOutputBound)) {
                        unstable.push_back(::testing::PrintToString(tune) + (type ? " highpass" : " lowpass") +
                                           " order " + (order ? "6" : "2") + (mode == kModePre ? " pre" : " post") +
                                           ": peak " + ::testing::PrintToString(peak));
                    }
                }
            }
        }
    }
    std::string list;
    for (const auto& u : unstable) list += "\n  Mid-Hi-Tune " + u;
    EXPECT_TRUE(unstable.empty()) << unstable.size() << " of 32 cases unstable:" << list;
}

TEST(HostSequence, InvalidSampleRatesAreIgnored)
{
    Instance fx = makeInstance();
    ASSERT_TRUE(fx);
    startUp(fx.get(), 48000.0f, 64);
    const float expected = getParam(fx.get(), 3);
    for (float rate : {0.0f, -44100.0f, -0.0f, std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
        setRate(fx.get(), rate);
        EXPECT_EQ(getParam(fx.get(), 3), expected) << rate;
    }
    TestSignal sig(4);
    StereoBuffers b(64);
    for (int k = 0; k < 20; ++k) {
        sig.fill(b, 64, 48000.0f);
        processBlock(fx.get(), b, 64);
        ASSERT_LE(peakOf(b, 64), kOutputBound);
    }
}

TEST(HostSequence, CombinedBlockSizeAndRateOpcodeReachesBoth)
{
    Instance fx = makeInstance();
    ASSERT_TRUE(fx);
    dispatch(fx.get(), effSetBlockSizeAndSampleRate, 0, 256, nullptr, 48000.0f);
    EXPECT_EQ(getParam(fx.get(), 3), 8000.0f / 48000.0f);
    StereoBuffers b(257, 0.25f, kGuard);
    processBlock(fx.get(), b, 257);
    EXPECT_TRUE(outputsAreDry(b, 257, kGuard));
    fillOutputs(b, kGuard);
    processBlock(fx.get(), b, 256);
    EXPECT_FALSE(outputsAre(b, kGuard));
    EXPECT_TRUE(outputsAre(b, kGuard, 256));
}

// ---------------------------------------------------------------------------
// Rates and block sizes

class RateAndBlock : public ::testing::TestWithParam<std::tuple<float, VstInt32>> {};

TEST_P(RateAndBlock, ProcessesUpToTheBlockSizeAndRefusesLonger)
{
    const auto [rate, block] = GetParam();
    Instance fx = makeInstance();
    ASSERT_TRUE(fx);
    startUp(fx.get(), rate, block);
    const VstInt32 tooLong = block > 0 ? 2 * block : 1;
    StereoBuffers b(static_cast<std::size_t>(tooLong), 0.0f, kGuard);
    TestSignal sig(static_cast<unsigned>(block) + 7u);

    // At least 4096 frames, so every corner has had time to ring.
    const int blocks = block > 0 ? std::max(8, 4096 / block) : 4;
    for (int k = 0; k < blocks; ++k) {
        fillOutputs(b, kGuard);
        sig.fill(b, std::max(block, 1), rate);
        processBlock(fx.get(), b, block);
        if (block == 0) {
            ASSERT_TRUE(outputsAre(b, kGuard));
            continue;
        }
        ASSERT_LE(peakOf(b, block), kOutputBound) << "block " << k;
        // Only the block's own frames are written.
        ASSERT_TRUE(outputsAre(b, kGuard, static_cast<std::size_t>(block)));
    }

    fillOutputs(b, kGuard);
    sig.fill(b, tooLong, rate);
    processBlock(fx.get(), b, tooLong);
    EXPECT_TRUE(outputsAreDry(b, tooLong, kGuard)) << "a block of " << tooLong << " was processed";

    // A refused block does not spoil the next one.
    if (block > 0) {
        processBlock(fx.get(), b, block);
        EXPECT_LE(peakOf(b, block), kOutputBound);
    }
    dispatch(fx.get(), effStopProcess);
    dispatch(fx.get(), effMainsChanged, 0, 0);
}

INSTANTIATE_TEST_SUITE_P(HostSequence, RateAndBlock,
                         ::testing::Combine(::testing::Values(22050.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f,
                                                              192000.0f),
                                            ::testing::Values(1, 7, 64, 511, 512, 4096, 0)));

// ---------------------------------------------------------------------------
// Automation and hostile input

TEST(HostSequence, RandomAutomationStaysFiniteBoundedAndNormal)
{
    float worst = 0.0f;
    unsigned seed = 100;
    for (float rate : {44100.0f, 22050.0f, 192000.0f}) {
        for (float mode : {kModeBypass, kModePre, kModePost, -1.0f}) {
            SCOPED_TRACE(::testing::Message() << "rate " << rate << " mode " << mode);
            worst = std::max(worst, automationRun(rate, mode, ++seed, 600));
        }
    }
    RecordProperty("worst_peak", std::to_string(worst));
}

struct HostileSample {
    const char* name;
    float value;
    bool finite;
};

class HostileInput : public ::testing::TestWithParam<HostileSample> {};

TEST_P(HostileInput, LaterBlocksAreFiniteAndRecover)
{
    const HostileSample bad = GetParam();
    constexpr VstInt32 kBlock = 512;
    for (float mode : kModes) {
        for (float audition : {0.0f, 1.0f}) {
            SCOPED_TRACE(::testing::Message() << "mode " << mode << " audition " << audition);
            Instance fx = makeInstance();
            ASSERT_TRUE(fx);
            startUp(fx.get(), 44100.0f, kBlock);
            setParam(fx.get(), 2, mode);
            setParam(fx.get(), 4, 0.5f);
            setParam(fx.get(), 5, 0.5f);
            setParam(fx.get(), 6, 1.0f);
            setParam(fx.get(), 7, audition);
            TestSignal sig(5);
            StereoBuffers b(kBlock);
            for (int k = 0; k < 20; ++k) {
                sig.fill(b, kBlock, 44100.0f);
                processBlock(fx.get(), b, kBlock);
            }
            sig.fill(b, kBlock, 44100.0f);
            for (std::size_t n = 3; n < kBlock; n += 97) b.in[0][n] = bad.value;
            std::fill(b.in[1].begin(), b.in[1].end(), bad.value);
            processBlock(fx.get(), b, kBlock);
            if (bad.finite && std::fpclassify(bad.value) == FP_SUBNORMAL) {
                long subnormals = 0;
                EXPECT_LE(peakOf(b, kBlock, &subnormals), kOutputBound);
                EXPECT_EQ(subnormals, 0);
            }

            // Non-finite state is cleared at the end of the block, so the
            // next block is already clean; a huge finite sample leaves a DC
            // average that takes the 0.9998 leak some seconds to drain.
            const int recovery = bad.finite ? 900 : 0;
            for (int k = 0; k < recovery + 20; ++k) {
                sig.fill(b, kBlock, 44100.0f);
                processBlock(fx.get(), b, kBlock);
                const float peak = peakOf(b, kBlock);
                ASSERT_TRUE(std::isfinite(peak)) << "block " << k << " after";
                if (k >= recovery) {
                    ASSERT_LE(peak, kOutputBound) << "block " << k << " after";
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    HostSequence, HostileInput,
    ::testing::Values(HostileSample{"NaN", std::numeric_limits<float>::quiet_NaN(), false},
                      HostileSample{"PlusInf", std::numeric_limits<float>::infinity(), false},
                      HostileSample{"MinusInf", -std::numeric_limits<float>::infinity(), false},
                      HostileSample{"Huge", 1e30f, true}, HostileSample{"MinusHuge", -1e30f, true},
                      HostileSample{"FloatMax", std::numeric_limits<float>::max(), true},
                      HostileSample{"Subnormal", 1e-40f, true},
                      HostileSample{"MinusSubnormal", -std::numeric_limits<float>::denorm_min(), true}),
    [](const ::testing::TestParamInfo<HostileSample>& p) { return std::string(p.param.name); });

// After a signal stops, the DC average and the cascades decay through the
// subnormal range, where the host's processor would slow down; processing
// flushes them, so silence never turns into subnormal output.
TEST(HostSequence, DecayAfterSignalHasNoSubnormals)
{
    constexpr VstInt32 kBlock = 512;
    const FpStateScope scope;
    FpStateSet(kFpHostDefault); // the host runs without flush-to-zero
    for (float mode : kModes) {
        SCOPED_TRACE(mode);
        Instance fx = makeInstance();
        ASSERT_TRUE(fx);
        startUp(fx.get(), 44100.0f, kBlock);
        setParam(fx.get(), 1, 1.0f);
        setParam(fx.get(), 2, mode);
        setParam(fx.get(), 3, 0.01f); // a low corner rings longest
        setParam(fx.get(), 4, 1.0f);
        setParam(fx.get(), 6, 1.0f);
        TestSignal sig(8);
        StereoBuffers b(kBlock);
        for (int k = 0; k < 10; ++k) {
            sig.fill(b, kBlock, 44100.0f);
            processBlock(fx.get(), b, kBlock);
        }
        StereoBuffers silence(kBlock);
        long subnormals = 0;
        // 0.9998^n takes the DC average below the smallest normal float
        // after about 440000 samples.
        for (int k = 0; k < 1000; ++k) {
            processBlock(fx.get(), silence, kBlock);
            peakOf(silence, kBlock, &subnormals);
        }
        EXPECT_EQ(subnormals, 0);
    }
}

// ---------------------------------------------------------------------------
// Parameter and text abuse

// A value outside 0..1 acts as the nearer end and reads back inside it; a
// non-finite one changes nothing. Whatever was sent, the audio stays sane.
TEST(HostSequence, OutOfRangeParameterValuesAreClampedAndNonFiniteIgnored)
{
    for (VstInt32 index = 0; index < kNumParams; ++index) {
        for (const float start : hostile_values::kStarts) {
            for (const hostile_values::ValueCase& c : hostile_values::kValues) {
                SCOPED_TRACE(::testing::Message() << "index " << index << " from " << start << " value " << c.value);
                Instance fx = makeInstance();
                Instance reference = makeInstance();
                ASSERT_TRUE(fx && reference);
                if (start >= 0.0f) {
                    setParam(fx.get(), index, start);
                    setParam(reference.get(), index, start);
                }
                setParam(fx.get(), index, c.value);
                if (c.equivalent != hostile_values::kIgnored) setParam(reference.get(), index, c.equivalent);
                const float r = getParam(fx.get(), index);
                EXPECT_TRUE(r >= 0.0f && r <= 1.0f) << "reads " << r;
                EXPECT_TRUE(snapshot(fx.get()) == snapshot(reference.get()));

                startUp(fx.get(), 44100.0f, 128);
                TestSignal sig(7);
                StereoBuffers b(128);
                for (int k = 0; k < 40; ++k) {
                    sig.fill(b, 128, 44100.0f);
                    processBlock(fx.get(), b, 128);
                    ASSERT_LE(peakOf(b, 128), kOutputBound) << "block " << k;
                }
            }
        }
    }
}

TEST(HostSequence, OutOfRangeIndicesChangeAndWriteNothing)
{
    Instance fx = makeInstance();
    ASSERT_TRUE(fx);
    const Snapshot before = snapshot(fx.get());
    const std::string name = programName(fx.get()).text;
    for (VstInt32 index : hostile_values::kOutsideIndices) {
        SCOPED_TRACE(index);
        for (const float v : hostile_values::kOutsideIndexValues) {
            setParam(fx.get(), index, v);
            EXPECT_EQ(std::bit_cast<std::uint32_t>(getParam(fx.get(), index)), 0u) << "after " << v;
        }
        for (VstInt32 op : {effGetParamName, effGetParamLabel, effGetParamDisplay}) {
            const TextReply r = queryText(fx.get(), op, index);
            EXPECT_EQ(r.result, 0) << "opcode " << op;
            EXPECT_TRUE(r.untouched()) << "opcode " << op;
        }
    }
    EXPECT_TRUE(snapshot(fx.get()) == before);
    EXPECT_EQ(programName(fx.get()).text, name);
}

// Every text write ends at its terminator and fits 24 bytes, also in states
// far from the usual ones.
TEST(HostSequence, TextRepliesAreTerminatedAndBounded)
{
    const struct {
        float rate;
        float value; // for every parameter
    } states[] = {{44100.0f, 0.0f}, {44100.0f, 1.0f}, {192000.0f, 0.999999f},
                  {1e9f, 1.0f},     {std::numeric_limits<float>::max(), 1.0f}, {1e-30f, 1.0f}};
    for (const auto& s : states) {
        Instance fx = makeInstance();
        ASSERT_TRUE(fx);
        setRate(fx.get(), s.rate);
        for (VstInt32 i = 0; i < kNumParams; ++i) setParam(fx.get(), i, s.value);
        for (VstInt32 i = 0; i < kNumParams; ++i) {
            for (VstInt32 op : {effGetParamName, effGetParamLabel, effGetParamDisplay}) {
                SCOPED_TRACE(::testing::Message() << "rate " << s.rate << " index " << i << " opcode " << op);
                const TextReply r = queryText(fx.get(), op, i);
                ASSERT_TRUE(r.terminated);
                EXPECT_EQ(r.written, r.text.size() + 1) << "bytes written past the terminator";
                EXPECT_LE(r.written, 24u) << r.text;
                EXPECT_FALSE(r.text.empty());
            }
        }
    }
}

TEST(HostSequence, TextOpcodesWithNullPointerDoNothing)
{
    Instance fx = makeInstance();
    ASSERT_TRUE(fx);
    const Snapshot before = snapshot(fx.get());
    const std::string name = programName(fx.get()).text;
    for (VstInt32 op : {effSetProgramName, effGetProgramName, effGetParamLabel, effGetParamDisplay, effGetParamName,
                        effCanDo, effGetEffectName, effGetVendorString, effGetProductString, effString2Parameter}) {
        for (VstInt32 index : {0, 3, 7, 8, -1}) {
            EXPECT_EQ(dispatch(fx.get(), op, index, 0, nullptr, 0.0f), 0) << op;
        }
    }
    EXPECT_TRUE(snapshot(fx.get()) == before);
    EXPECT_EQ(programName(fx.get()).text, name);
}

// One instance renamed again and again, longest and shortest in turn: each
// name reads back whole up to 31 characters, cut there, terminated, and
// nothing is written past its terminator.
TEST(HostSequence, ProgramNameKeepsThirtyOneCharacters)
{
    Instance fx = makeInstance();
    ASSERT_TRUE(fx);
    const TextReply fresh = programName(fx.get());
    EXPECT_EQ(fresh.text, "Default");
    EXPECT_EQ(fresh.written, 8u);
    for (const std::string& set : hostile_values::programNames()) {
        SCOPED_TRACE(::testing::Message() << "set " << set.size() << " characters");
        const std::string expected = set.substr(0, 31);
        setProgramName(fx.get(), set);
        const TextReply r = programName(fx.get());
        EXPECT_EQ(r.text, expected);
        EXPECT_TRUE(r.terminated);
        EXPECT_EQ(r.written, expected.size() + 1) << "bytes beyond the terminator were written";
        EXPECT_LE(r.written, 32u);
    }
}

// ---------------------------------------------------------------------------
// State round trip

// A host saves the eight values of one instance and restores them on fresh
// ones. What it reads back matches bit for bit at once. Two instances
// restored alike give the same output bits from the first block: nothing in
// the output depends on memory the host did not set. The instance that got
// there by automation differs only by where its smoothers came to rest: each
// stops within 0.001 of its target, from whichever side it came, and is
// never set onto the target itself.
TEST(HostSequence, RestoredValuesGiveTheSameOutput)
{
    constexpr VstInt32 kBlock = 256;
    constexpr float kRate = 48000.0f;
    float worst = 0.0f;
    for (unsigned seed : {11u, 12u, 13u, 14u, 15u, 16u}) {
        SCOPED_TRACE(seed);
        Instance original = makeInstance();
        ASSERT_TRUE(original);
        startUp(original.get(), kRate, kBlock);
        TestSignal sig(seed);
        StereoBuffers b(kBlock);
        for (int k = 0; k < 30; ++k) {
            setAllRandom(original.get(), sig.rng());
            sig.fill(b, kBlock, kRate);
            processBlock(original.get(), b, kBlock);
        }

        float saved[kNumParams];
        for (VstInt32 i = 0; i < kNumParams; ++i) saved[i] = getParam(original.get(), i);
        Instance restored[2] = {makeInstance(), makeInstance()};
        for (Instance& fx : restored) {
            ASSERT_TRUE(fx);
            startUp(fx.get(), kRate, kBlock);
            for (VstInt32 i = 0; i < kNumParams; ++i) setParam(fx.get(), i, saved[i]);
            EXPECT_TRUE(snapshot(fx.get()) == snapshot(original.get()));
        }

        // Settle: long enough for every glide to end and the DC averages to
        // drain to zero.
        StereoBuffers silence(kBlock);
        for (int k = 0; k < 2000; ++k) processBlock(original.get(), silence, kBlock);

        StereoBuffers out[3] = {StereoBuffers(kBlock), StereoBuffers(kBlock), StereoBuffers(kBlock)};
        AEffect* const fxs[3] = {original.get(), restored[0].get(), restored[1].get()};
        long differing = 0;
        for (int k = 0; k < 2050; ++k) {
            sig.fill(out[0], kBlock, kRate);
            for (int j = 0; j < 3; ++j) {
                out[j].in[0] = out[0].in[0];
                out[j].in[1] = out[0].in[1];
                processBlock(fxs[j], out[j], kBlock);
            }
            for (int c = 0; c < 2; ++c) {
                differing += std::memcmp(out[1].out[c].data(), out[2].out[c].data(), kBlock * sizeof(float)) != 0;
                if (k < 2000) continue; // the restored ones are still gliding
                for (std::size_t n = 0; n < kBlock; ++n)
                    worst = std::max(worst, std::fabs(out[0].out[c][n] - out[1].out[c][n]));
            }
        }
        EXPECT_EQ(differing, 0) << "channel blocks in which the two restored instances differ";
    }
    // Amounts 0.002 apart at most change k by 0.02; with the shaper's
    // sensitivity to k and a residue bounded as above that stays far
    // below 0.02 (measured: about 0.0015).
    EXPECT_LE(worst, 0.02f);
    RecordProperty("worst_difference", std::to_string(worst));
}

// ---------------------------------------------------------------------------
// Real-time safety

TEST(HostSequence, ProcessingAllocatesNothing)
{
    constexpr VstInt32 kBlock = 512;
    // Calibration: the counter does see the plug-in's own allocations.
    AllocScope startUpScope;
    Instance fx = makeInstance();
    ASSERT_TRUE(fx);
    startUp(fx.get(), 44100.0f, kBlock);
    startUpScope.stop();
    ASSERT_GT(startUpScope.heapActivity(), 0) << "allocation hooks are not bound by the plug-in";

    TestSignal sig(21);
    StereoBuffers b(kBlock + 1); // the refused block reads its frames
    for (float mode : kModes) {
        for (float audition : {0.0f, 1.0f}) {
            setParam(fx.get(), 2, mode);
            setParam(fx.get(), 7, audition);
            for (int k = 0; k < 20; ++k) {
                sig.fill(b, kBlock, 44100.0f);
                processBlock(fx.get(), b, kBlock);
            }
            long during = 0;
            for (int k = 0; k < 200; ++k) {
                // Changes between blocks keep the redesign path busy.
                setAllRandom(fx.get(), sig.rng(), mode);
                setParam(fx.get(), 7, audition);
                sig.fill(b, kBlock, 44100.0f);
                b.in[0][k % kBlock] = k % 3 ? std::numeric_limits<float>::quiet_NaN() : b.in[0][k % kBlock];
                AllocScope audio;
                processBlock(fx.get(), b, 1 + k * 7 % kBlock);
                processBlock(fx.get(), b, kBlock + 1); // refused
                processBlock(fx.get(), b, 0);
                audio.stop();
                during += audio.heapActivity();
            }
            EXPECT_EQ(during, 0) << "mode " << mode << " audition " << audition;
        }
    }
    AllocScope closing;
    fx.close();
    closing.stop();
    EXPECT_GT(closing.heapActivity(), 0) << "close frees the buffers";
}

// ---------------------------------------------------------------------------
// Threads

double stressSeconds()
{
    const char* env = std::getenv("ORBASIL_STRESS_SECONDS");
    if (!env || !*env) return 0.5;
    char* end = nullptr;
    const double s = std::strtod(env, &end);
    return end != env && s > 0.0 && s < 3600.0 ? s : 0.5;
}

// Two control threads (user interface and automation) against one audio
// thread. Under ThreadSanitizer this shows whether the hand-over is race-free.
TEST(HostSequence, ParameterThreadsAgainstAudioThread)
{
    constexpr VstInt32 kBlock = 128;
    Instance fx = makeInstance();
    ASSERT_TRUE(fx);
    startUp(fx.get(), 44100.0f, kBlock);
    AEffect* e = fx.get();

    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    std::atomic<long> badBlocks{0};
    std::atomic<long> badTexts{0};

    auto control = [&](unsigned seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::vector<char> buf(256);
        while (!stop.load(std::memory_order_relaxed)) {
            const auto i = static_cast<VstInt32>(rng() % kNumParams);
            setParam(e, i, unit(rng));
            const float v = getParam(e, i);
            if (!(v >= 0.0f && v <= 1.0f)) badTexts.fetch_add(1);
            for (VstInt32 op : {effGetParamDisplay, effGetParamName, effGetParamLabel}) {
                std::fill(buf.begin(), buf.end(), kGuardByte);
                dispatch(e, op, i, 0, buf.data(), 0.0f);
                const TextReply r = readBack(buf, 0);
                if (!r.terminated || r.written > 24) badTexts.fetch_add(1);
            }
        }
    };
    auto audio = [&] {
        TestSignal sig(31);
        StereoBuffers b(kBlock);
        while (!stop.load(std::memory_order_relaxed)) {
            sig.fill(b, kBlock, 44100.0f);
            e->processReplacing(e, b.inPtr, b.outPtr, kBlock);
            // Finite, not the single-thread bound: with sets landing at any
            // time, an order raised at a corner near the lowest one wakes
            // sections whose frozen state then rings at that corner for a while.
            if (!std::isfinite(peakOf(b, kBlock))) badBlocks.fetch_add(1);
            blocks.fetch_add(1, std::memory_order_relaxed);
        }
    };

    std::thread ui(control, 41u), automation(control, 42u), dsp(audio);
    std::this_thread::sleep_for(std::chrono::duration<double>(stressSeconds()));
    stop = true;
    ui.join();
    automation.join();
    dsp.join();

    EXPECT_GT(blocks.load(), 0);
    EXPECT_EQ(badBlocks.load(), 0);
    EXPECT_EQ(badTexts.load(), 0);
    RecordProperty("blocks", std::to_string(blocks.load()));
}

// The host's set-up thread changes the sample rate while automation moves
// the corner and both amounts end to end, so the audio path keeps re-raising
// unfinished glides while sets land. Read-backs stay within 0..1 though the
// corner is held in Hz across rate drops. The last sets land while the audio
// thread still runs; once the host is quiet they are in force: the output
// then follows an instance that got the same settings on one thread.
TEST(HostSequence, RateChangesAndGlidesAgainstAudioThread)
{
    constexpr VstInt32 kBlock = 64;
    constexpr float kRates[] = {96000.0f, 22050.0f, 48000.0f, 8000.0f, 44100.0f, 192000.0f};
    constexpr float kFinal[kNumParams] = {1.0f, 0.5f, kModePre, 0.2f, 0.3f, 0.6f, 0.5f, 0.0f};
    Instance fx = makeInstance();
    ASSERT_TRUE(fx);
    startUp(fx.get(), 44100.0f, kBlock);
    AEffect* e = fx.get();

    std::atomic<bool> stopRates{false};
    std::atomic<bool> stopSets{false};
    std::atomic<bool> stopAudio{false};
    std::atomic<long> blocks{0};
    std::atomic<long> badBlocks{0};
    std::atomic<long> badReadings{0};
    float lastRate = 0.0f; // written by the rate thread, read after it is joined

    std::thread rates([&] {
        for (std::size_t k = 0; !stopRates.load(std::memory_order_relaxed); ++k) {
            lastRate = kRates[k % std::size(kRates)];
            setRate(e, lastRate);
            std::this_thread::yield();
        }
    });
    std::thread automation([&] {
        std::mt19937 rng(43u);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        constexpr VstInt32 kStepped[] = {0, 1, 2, 6, 7};
        for (std::size_t k = 0; !stopSets.load(std::memory_order_relaxed); ++k) {
            for (VstInt32 i : {3, 4, 5}) {
                setParam(e, i, k % 2 ? 1.0f : 0.0f);
                const float v = getParam(e, i);
                if (!(v >= 0.0f && v <= 1.0f)) badReadings.fetch_add(1);
            }
            setParam(e, kStepped[k % std::size(kStepped)], unit(rng));
        }
        for (VstInt32 i = 0; i < kNumParams; ++i) setParam(e, i, kFinal[i]);
    });
    std::thread dsp([&] {
        TestSignal sig(31);
        StereoBuffers b(kBlock);
        while (!stopAudio.load(std::memory_order_relaxed)) {
            sig.fill(b, kBlock, 44100.0f);
            processBlock(e, b, kBlock);
            if (!std::isfinite(peakOf(b, kBlock))) badBlocks.fetch_add(1);
            blocks.fetch_add(1, std::memory_order_relaxed);
        }
    });

    std::this_thread::sleep_for(std::chrono::duration<double>(stressSeconds()));
    stopRates = true;
    rates.join();
    stopSets = true;
    automation.join();
    // A few blocks after the last set, so that it landed during processing.
    const long settled = blocks.load() + 4;
    while (blocks.load() < settled) std::this_thread::yield();
    stopAudio = true;
    dsp.join();

    EXPECT_EQ(badBlocks.load(), 0);
    EXPECT_EQ(badReadings.load(), 0);
    RecordProperty("blocks", std::to_string(blocks.load()));

    Instance reference = makeInstance();
    ASSERT_TRUE(reference);
    startUp(reference.get(), lastRate, kBlock);
    for (VstInt32 i = 0; i < kNumParams; ++i) setParam(reference.get(), i, kFinal[i]);
    EXPECT_EQ(snapshot(e), snapshot(reference.get()));

    // Long enough for the glides to arrive and for the state left by the
    // storm (the DC average above all) to fade.
    TestSignal sig(77), sigRef(77);
    StereoBuffers b(kBlock), bRef(kBlock);
    float worst = 0.0f;
    for (long k = 0; k < 2000; ++k) {
        sig.fill(b, kBlock, lastRate);
        sigRef.fill(bRef, kBlock, lastRate);
        processBlock(e, b, kBlock);
        processBlock(reference.get(), bRef, kBlock);
        if (k < 1900) continue;
        for (int c = 0; c < 2; ++c)
            for (std::size_t n = 0; n < static_cast<std::size_t>(kBlock); ++n)
                worst = std::max(worst, std::fabs(b.out[c][n] - bRef.out[c][n]));
    }
    // Each smoothed amount rests within 0.001 of its target, which is worth
    // up to about 1e-3 here; a target off by 0.01 already shows as 3e-3 or
    // more, a lost set as far more.
    RecordProperty("difference", std::to_string(worst));
    EXPECT_LE(worst, 3e-3f);
}

} // namespace
