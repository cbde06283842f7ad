// Orbasil.so under a hostile host, loaded with dlopen: buffers that alias in
// every way, blocks the instance refuses, floating-point states with traps
// unmasked or another rounding mode, and another VST 2 plug-in exporting the
// same names globally. The model of every case is a twin instance driven
// with separate buffers under the default floating-point state; a refused
// block is the dry input.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Orbasil2.h"
#include "fp_guard.h"
#include "fp_states.h"
#include "plugin_host.h"

using namespace orbasil_host;

namespace {

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

constexpr float kGuard = -7.25f;
constexpr FpState kDefaultState = kFpHostDefault;

struct Setting {
    const char* what;
    std::vector<std::pair<VstInt32, float>> params;
};

const Setting kSettings[] = {
    {"defaults", {}},
    {"Post order 6, amounts 0.5", {{eParamOrder, 1.0f}, {eParamFilterMode, 1.0f}, {eParamEvenHarmonics, 0.5f},
                                   {eParamOddHarmonics, 0.5f}}},
    {"Pre lowpass order 4, audition", {{eParamFilterType, 0.0f}, {eParamOrder, 0.5f}, {eParamAudition, 1.0f},
                                       {eParamEvenHarmonics, 0.8f}, {eParamProcess, 0.9f}}},
    {"Bypass", {{eParamFilterMode, 0.0f}, {eParamEvenHarmonics, 0.3f}}},
};

Instance makeWith(PluginLibrary& lib, const Setting& s, VstInt32 blockSize)
{
    Instance e(lib.create(quietHost));
    if (!e) return e;
    if (blockSize > 0) dispatch(e.get(), effSetBlockSize, 0, blockSize);
    for (const auto& [index, value] : s.params) e->setParameter(e.get(), index, value);
    return e;
}

float signal(std::size_t n, int channel)
{
    const double t = static_cast<double>(n) / 44100.0;
    return static_cast<float>(0.6 * std::sin(2.0 * 3.141592653589793 * (440.0 + 310.0 * channel) * t) +
                              0.3 * std::sin(2.0 * 3.141592653589793 * 7100.0 * t + channel));
}

// Runs one block with separate buffers; returns the two outputs.
std::vector<float> separate(AEffect* e, const std::vector<float> (&in)[2], VstInt32 frames)
{
    const auto n = static_cast<std::size_t>(frames);
    std::vector<float> input[2] = {in[0], in[1]};
    std::vector<float> out(2 * n, kGuard);
    float* ip[2] = {input[0].data(), input[1].data()};
    float* op[2] = {out.data(), out.data() + n};
    e->processReplacing(e, ip, op, frames);
    return out;
}

// ---------------------------------------------------------------------------
// Aliasing

enum class Alias { Separate, InPlace, Crossed, SharedOutput, OutputInsideInput, InputInsideOutput, CrossedShifted };

struct AliasCase {
    const char* what;
    Alias alias;
};

const AliasCase kAliases[] = {
    {"separate", Alias::Separate},
    {"in place", Alias::InPlace},
    {"crossed: out0 = in1, out1 = in0", Alias::Crossed},
    {"one output buffer for both", Alias::SharedOutput},
    {"each output 3 frames into its input", Alias::OutputInsideInput},
    {"each input 3 frames into its output", Alias::InputInsideOutput},
    {"crossed and shifted: out0 = in1 + 5, out1 = in0 + 2", Alias::CrossedShifted},
};

// Inputs and outputs in one store, laid out as the case says, with margins
// so that every write outside the outputs shows.
struct Placed {
    std::vector<float> store;
    float* in[2];
    float* out[2];
};

Placed place(Alias alias, const std::vector<float> (&in)[2])
{
    const std::size_t n = in[0].size();
    const std::size_t span = n + 16;
    Placed p;
    p.store.assign(4 * span + 16, kGuard);
    float* base = p.store.data() + 8;
    p.in[0] = base;
    p.in[1] = base + span;
    p.out[0] = base + 2 * span;
    p.out[1] = base + 3 * span;
    switch (alias) {
    case Alias::Separate: break;
    case Alias::InPlace: p.out[0] = p.in[0], p.out[1] = p.in[1]; break;
    case Alias::Crossed: p.out[0] = p.in[1], p.out[1] = p.in[0]; break;
    case Alias::SharedOutput: p.out[1] = p.out[0]; break;
    case Alias::OutputInsideInput: p.out[0] = p.in[0] + 3, p.out[1] = p.in[1] + 3; break;
    case Alias::InputInsideOutput: p.out[0] = p.in[0] - 3, p.out[1] = p.in[1] - 3; break;
    case Alias::CrossedShifted: p.out[0] = p.in[1] + 5, p.out[1] = p.in[0] + 2; break;
    }
    for (int c = 0; c < 2; ++c) std::memcpy(p.in[c], in[c].data(), n * sizeof(float));
    return p;
}

// The store after the call: the outputs as predicted (where both are one
// buffer, channel 1's), every other word as it was.
std::vector<float> predicted(const Placed& before, const std::vector<float>& want, std::size_t n)
{
    std::vector<float> store = before.store;
    const float* base = before.store.data();
    for (int c = 0; c < 2; ++c) {
        const std::size_t at = static_cast<std::size_t>(before.out[c] - base);
        std::memcpy(store.data() + at, want.data() + c * n, n * sizeof(float));
    }
    return store;
}

void expectSameStore(const std::vector<float>& got, const std::vector<float>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(bits(got[i]), bits(want[i])) << "word " << i << ": " << got[i] << " instead of " << want[i];
}

// Each case drives an instance through one layout and its twin with separate
// buffers, block after block: processed, refused (one frame longer than the
// block size), processed again; and a third instance before any
// setBlockSize. Blocks of 300 frames cross the internal chunk boundaries.
TEST(HostileHost, EveryBufferAliasingGivesTheSeparateBufferResult)
{
    PluginLibrary lib;
    ASSERT_TRUE(lib.loaded()) << lib.error();
    constexpr VstInt32 kBlock = 300;
    for (const Setting& s : kSettings) {
        for (const AliasCase& a : kAliases) {
            SCOPED_TRACE(std::string(s.what) + ", " + a.what);
            Instance fx = makeWith(lib, s, kBlock);
            Instance twin = makeWith(lib, s, kBlock);
            Instance unsized = makeWith(lib, s, 0);
            ASSERT_TRUE(fx && twin && unsized);
            std::size_t start = 0;
            for (VstInt32 frames : {kBlock, kBlock + 1, kBlock, 37}) {
                SCOPED_TRACE(frames);
                const auto n = static_cast<std::size_t>(frames);
                std::vector<float> in[2] = {std::vector<float>(n), std::vector<float>(n)};
                for (int c = 0; c < 2; ++c)
                    for (std::size_t i = 0; i < n; ++i) in[c][i] = signal(start + i, c);
                start += n;

                std::vector<float> want = frames > kBlock ? std::vector<float>() : separate(twin.get(), in, frames);
                if (frames > kBlock) {
                    separate(twin.get(), in, frames); // the refused call still glides the twin
                    want.insert(want.end(), in[0].begin(), in[0].end());
                    want.insert(want.end(), in[1].begin(), in[1].end());
                }
                if (a.alias == Alias::SharedOutput) std::copy(want.begin() + n, want.end(), want.begin());

                Placed p = place(a.alias, in);
                const std::vector<float> expected = predicted(p, want, n);
                fx->processReplacing(fx.get(), p.in, p.out, frames);
                expectSameStore(p.store, expected);

                // Before any setBlockSize every block is refused.
                std::vector<float> dry(2 * n);
                std::copy(in[0].begin(), in[0].end(), dry.begin());
                std::copy(in[1].begin(), in[1].end(), dry.begin() + n);
                if (a.alias == Alias::SharedOutput) std::copy(dry.begin() + n, dry.end(), dry.begin());
                Placed q = place(a.alias, in);
                const std::vector<float> expectedDry = predicted(q, dry, n);
                unsized->processReplacing(unsized.get(), q.in, q.out, frames);
                expectSameStore(q.store, expectedDry);
            }
        }
    }
}

// A block of no frames or fewer writes nothing, whatever the layout.
TEST(HostileHost, EmptyBlocksWriteNothing)
{
    PluginLibrary lib;
    ASSERT_TRUE(lib.loaded()) << lib.error();
    for (VstInt32 blockSize : {0, 64}) {
        Instance fx = makeWith(lib, kSettings[0], blockSize);
        ASSERT_TRUE(fx);
        for (VstInt32 frames : {0, -1, -1000}) {
            std::vector<float> in[2] = {std::vector<float>(16, 0.5f), std::vector<float>(16, -0.5f)};
            for (const AliasCase& a : kAliases) {
                Placed p = place(a.alias, in);
                const std::vector<float> before = p.store;
                fx->processReplacing(fx.get(), p.in, p.out, frames);
                fx->process(fx.get(), p.in, p.out, frames);
                expectSameStore(p.store, before);
            }
        }
    }
}

// The accumulating call: each output is its input plus what the output held,
// all read before anything is written.
TEST(HostileHost, AccumulatingCallGivesTheSeparateBufferResult)
{
    PluginLibrary lib;
    ASSERT_TRUE(lib.loaded()) << lib.error();
    Instance fx = makeWith(lib, kSettings[0], 64);
    ASSERT_TRUE(fx);
    for (const AliasCase& a : kAliases) {
        for (VstInt32 frames : {1, 7, 300, 1000}) {
            SCOPED_TRACE(std::string(a.what) + ", " + std::to_string(frames) + " frames");
            const auto n = static_cast<std::size_t>(frames);
            std::vector<float> in[2] = {std::vector<float>(n), std::vector<float>(n)};
            for (int c = 0; c < 2; ++c)
                for (std::size_t i = 0; i < n; ++i) in[c][i] = signal(i, c);
            Placed p = place(a.alias, in);
            // Outputs that are not inputs hold a ramp of their own.
            for (int c = 0; c < 2; ++c)
                for (std::size_t i = 0; i < n; ++i) {
                    float* y = p.out[c] + i;
                    const bool inInput = (y >= p.in[0] && y < p.in[0] + n) || (y >= p.in[1] && y < p.in[1] + n);
                    if (!inInput) *y = 0.001f * static_cast<float>(i) - static_cast<float>(c);
                }
            std::vector<float> want(2 * n);
            for (int c = 0; c < 2; ++c)
                for (std::size_t i = 0; i < n; ++i) want[c * n + i] = p.in[c][i] + p.out[c][i];
            if (a.alias == Alias::SharedOutput) std::copy(want.begin() + n, want.end(), want.begin());
            const std::vector<float> expected = predicted(p, want, n);
            fx->process(fx.get(), p.in, p.out, frames);
            expectSameStore(p.store, expected);
        }
    }
}

// ---------------------------------------------------------------------------
// Floating-point state of the host's thread

// The state as the processor kept it.
FpState kept(FpState state)
{
    FpStateSet(state);
    const FpState k = FpStateGet();
    FpStateSet(kDefaultState);
    return k;
}

// Extremes at fixed frames of both channels: past the shapers' exponent
// range, at the edge of float, and where expf overflows or flushes.
std::vector<float> extremes(std::size_t n, int channel, float x)
{
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = signal(i, channel);
    for (std::size_t i = 5 + static_cast<std::size_t>(channel); i < n; i += 23) v[i] = x;
    return v;
}

TEST(HostileHost, HostFloatingPointStateNeitherTrapsNorChangesTheBits)
{
    // The test's own arithmetic runs in the default state (sticky flags clear).
    if ((FpStateGet() & ~FpState{0x3f}) != kDefaultState) GTEST_SKIP() << "the test starts from the default state";
    FpStateSet(kDefaultState);
    PluginLibrary lib;
    ASSERT_TRUE(lib.loaded()) << lib.error();
    constexpr VstInt32 kBlock = 200;
    const float inputs[] = {1e30f, 3e38f, -3e38f, 88.0f, -104.0f};
    for (const Setting& s : kSettings) {
        for (const FpHostState& h : kFpHostStates) {
            SCOPED_TRACE(std::string(s.what) + ", " + h.what);
            Instance fx = makeWith(lib, s, kBlock);
            Instance twin = makeWith(lib, s, kBlock);
            ASSERT_TRUE(fx && twin);
            for (float x : inputs) {
                for (VstInt32 frames : {kBlock, kBlock + 1}) {
                    SCOPED_TRACE(testing::Message() << x << ", " << frames << " frames");
                    const auto n = static_cast<std::size_t>(frames);
                    std::vector<float> in[2] = {extremes(n, 0, x), extremes(n, 1, -x)};
                    const std::vector<float> want = frames > kBlock ? std::vector<float>() : separate(twin.get(), in, frames);
                    if (frames > kBlock) separate(twin.get(), in, frames);

                    std::vector<float> input[2] = {in[0], in[1]};
                    std::vector<float> out(2 * n, kGuard);
                    float* ip[2] = {input[0].data(), input[1].data()};
                    float* op[2] = {out.data(), out.data() + n};
                    FpStateSet(h.state);
                    fx->processReplacing(fx.get(), ip, op, frames);
                    const FpState after = FpStateGet();
                    FpStateSet(kDefaultState);
                    ASSERT_EQ(after, kept(h.state)) << "the host's state is not handed back";
                    for (int c = 0; c < 2; ++c)
                        for (std::size_t i = 0; i < n; ++i) {
                            const float w = frames > kBlock ? in[c][i] : want[c * n + i];
                            ASSERT_EQ(bits(out[c * n + i]), bits(w)) << "channel " << c << " frame " << i;
                        }
                }
            }

            // The accumulating call: 3e38 + 3e38 overflows.
            std::vector<float> in[2] = {extremes(64, 0, 3e38f), extremes(64, 1, -3e38f)};
            std::vector<float> out[2] = {extremes(64, 0, 3e38f), extremes(64, 1, -1.5e38f)};
            std::vector<float> want[2];
            for (int c = 0; c < 2; ++c)
                for (std::size_t i = 0; i < 64; ++i) want[c].push_back(in[c][i] + out[c][i]);
            float* ip[2] = {in[0].data(), in[1].data()};
            float* op[2] = {out[0].data(), out[1].data()};
            FpStateSet(h.state);
            fx->process(fx.get(), ip, op, 64);
            const FpState after = FpStateGet();
            FpStateSet(kDefaultState);
            ASSERT_EQ(after, kept(h.state)) << "the host's state is not handed back";
            for (int c = 0; c < 2; ++c)
                for (std::size_t i = 0; i < 64; ++i) ASSERT_EQ(bits(out[c][i]), bits(want[c][i])) << i;
        }
    }
}

// What a host reads back of every parameter: the values and the three texts.
struct ControlAnswers {
    std::vector<std::uint32_t> values;
    std::vector<std::string> texts;
    bool operator==(const ControlAnswers&) const = default;
};

// The control calls with values that raise the invalid exception (signalling
// and quiet NaNs, infinities) or round (a subnormal, a third), then every
// read-back. No floating-point operation of the test runs between them.
void controlCalls(AEffect* e, ControlAnswers& answers)
{
    const float sNaN = std::bit_cast<float>(0x7fa00000u);
    const float values[] = {sNaN, std::bit_cast<float>(0x7fc00000u), -INFINITY, INFINITY, 0x1p-140f, 1.0f / 3.0f};
    dispatch(e, effSetSampleRate, 0, 0, nullptr, sNaN);
    dispatch(e, effSetSampleRate, 0, 0, nullptr, 48000.0f / 7.0f);
    dispatch(e, effSetBlockSize, 0, 256);
    for (VstInt32 i = 0; i < eNumParams; ++i)
        for (float v : values) e->setParameter(e, i, v);
    for (VstInt32 i = 0; i < eNumParams; ++i) {
        answers.values[static_cast<std::size_t>(i)] = std::bit_cast<std::uint32_t>(e->getParameter(e, i));
        for (VstInt32 op : {effGetParamName, effGetParamLabel, effGetParamDisplay}) {
            char text[64] = {};
            dispatch(e, op, i, 0, text);
            answers.texts.emplace_back(text);
        }
    }
}

TEST(HostileHost, ControlCallsNeitherTrapNorChangeTheirAnswers)
{
    PluginLibrary lib;
    ASSERT_TRUE(lib.loaded()) << lib.error();
    for (const FpHostState& h : kFpHostStates) {
        SCOPED_TRACE(h.what);
        // The same calls with every exception masked, the host's mode otherwise.
#if defined(__x86_64__) || defined(__i386__)
        const FpState masked = h.state | kFpExceptionMasks;
#else
        const FpState masked = h.state & ~kFpTrapEnables;
#endif
        ControlAnswers want{std::vector<std::uint32_t>(eNumParams), {}};
        ControlAnswers got{std::vector<std::uint32_t>(eNumParams), {}};
        Instance model(lib.create(quietHost));
        Instance fx(lib.create(quietHost));
        ASSERT_TRUE(model && fx);
        ASSERT_FALSE(CallUnder(masked, [&] { controlCalls(model.get(), want); }).trapped);
        const FpCall call = CallUnder(h.state, [&] { controlCalls(fx.get(), got); });
        ASSERT_FALSE(call.trapped) << "a control call trapped";
        EXPECT_EQ(call.after, call.kept) << "the host's state is not handed back";
        EXPECT_TRUE(got == want) << "the answers depend on the exception masks";
    }
}

// ---------------------------------------------------------------------------
// Another plug-in's names in the global scope

TEST(HostileHost, EntryPointsBindToTheirOwnLibrary)
{
    const vst2_loader::Module foreign(ORBASIL_FOREIGN_PLUGIN_PATH, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_TRUE(foreign.loaded()) << foreign.error();
    bool* foreignOome = foreign.symbol<bool>("oome");
    ASSERT_NE(foreignOome, nullptr);
    {
        PluginLibrary lib;
        ASSERT_TRUE(lib.loaded()) << lib.error();
        // Read by the wrong entry point, this would refuse every instance.
        *foreignOome = true;
        for (VstPluginMainProc entry : {lib.legacyMain(), lib.vstPluginMain()}) {
            ASSERT_NE(entry, nullptr);
            Instance e(entry(quietHost));
            ASSERT_TRUE(e);
            EXPECT_EQ(e->uniqueID, vstFourCC('O', 'r', 'b', 'a'));
        }
        *foreignOome = false;
        *lib.oome() = true;
        EXPECT_EQ(lib.legacyMain()(quietHost), nullptr) << "main did not read Orbasil's oome";
        *lib.oome() = false;
    }
}

} // namespace
