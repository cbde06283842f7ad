// The shared face layer through its class: settled start, changes at block
// start, chunking, buffers, bypass crossfade, the Output trim and the state
// blob. The
// reference is Filter driven as the VST host and orbasil-render drive it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "alloc_counter.h"
#include "face_effect.h"
#include "fp_guard.h"
#include "fp_states.h"

namespace {

using orbasil::FaceEffect;
using orbasil::kBypassId;
using orbasil::kOutputId;
using orbasil::kParams;
using orbasil::kStateSize;
using orbasil::kStateSizeV1;
using orbasil::Setting;

// Answers only the version query, with 2400, and returns 0 for every other opcode, so the Filter
// under test gets no further information from its host.
VstIntPtr quietHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? 2400 : 0;
}

// Comparing bits is stricter than comparing values: 0.0f and -0.0f count as different, and a NaN
// equals a NaN with the same pattern. The memcpy reads the representation without breaking the
// aliasing rules.
std::uint32_t bitsOf(float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Both channels get the same length, zero-filled. The render helpers take the frame count from
// ch[0] alone, so ch[1] must not be shorter.
struct Stereo {
    std::vector<float> ch[2];
    explicit Stereo(std::size_t n = 0) : ch{std::vector<float>(n), std::vector<float>(n)} {}
};

// The input is deterministic, so two renders of the same length see identical samples. The two
// channels differ in frequency, phase and noise, so swapped or mixed-up channels show as a
// difference.
Stereo signal(std::size_t frames)
{
    Stereo s(frames);
    std::uint32_t noise = 777u;
    for (std::size_t i = 0; i < frames; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, which this generator relies on. Its top 24 bits
        // fit a float exactly; divided by 2^24 and shifted by 0.5 they span -0.5 to just below
        // 0.5, so the noise added to the sine stays within 0.025 either way.
        noise = noise * 1664525u + 1013904223u;
        const float t = static_cast<float>(i);
        s.ch[0][i] = 0.6f * std::sin(0.031f * t) + 0.05f * (static_cast<float>(noise >> 8) / 16777216.0f - 0.5f);
        s.ch[1][i] = 0.5f * std::sin(0.173f * t + 1.0f);
    }
    return s;
}

// Returns -1 for identical renders and 0 when the lengths differ. The left channel is scanned to
// its end before the right one, so the frame reported for the right channel means that the left
// matched throughout.
long firstDifference(const Stereo& a, const Stereo& b)
{
    for (int c = 0; c < 2; ++c) {
        if (a.ch[c].size() != b.ch[c].size()) return 0;
        for (std::size_t i = 0; i < a.ch[c].size(); ++i)
            if (bitsOf(a.ch[c][i]) != bitsOf(b.ch[c][i])) return static_cast<long>(i);
    }
    return -1;
}

// Distance in units in the last place between two finite floats.
std::int64_t ulps(float a, float b)
{
    // Turns the sign-and-magnitude pattern of a float into an integer that rises with its value,
    // so subtraction counts the representable steps between. Both zeros map to 0, and the smallest
    // positive and negative subnormals map to 1 and -1, two steps apart. 64 bits hold any such
    // difference without overflow.
    const auto ordered = [](float f) {
        const std::int64_t u = bitsOf(f);
        return u & 0x80000000 ? -(u & 0x7fffffff) : u;
    };
    const std::int64_t d = ordered(a) - ordered(b);
    return d < 0 ? -d : d;
}

// The do-while wrapper makes the macro a single statement, which the unbraced if/else uses further
// down depend on. Each argument is evaluated once, so a render call can be passed directly.
#define EXPECT_SAME_RENDER(a, b)                                                                   \
    do {                                                                                           \
        const long at_ = firstDifference(a, b);                                                    \
        EXPECT_EQ(at_, -1) << "renders differ from frame " << at_;                                 \
    } while (0)

// A setting change before the block that starts at frame `at`.
struct Change {
    // Both render helpers compare this for equality with the block start, so it has to be a
    // multiple of the block size used; a change at any other frame would be skipped without a
    // failure.
    std::size_t at;
    std::uint32_t id;
    double value;
};

// Filter as orbasil-render drives it: rate, block size, the normalized
// values, 256 silent calls of min(block, warmupFrames) frames, then the
// input in blocks; changes are set before the block they fall in.
Stereo renderReference(const Setting& s, float rate, std::uint32_t block, const Stereo& in,
                       const std::vector<Change>& changes = {}, std::uint32_t warmupFrames = 32)
{
    Filter f(quietHost);
    f.setSampleRate(rate);
    f.setBlockSize(static_cast<VstInt32>(block));
    // Every parameter is handed over, defaults included, and only after the rate has been set,
    // because the conversion from plain to normalized value takes the rate too.
    for (const orbasil::ParamDesc& p : kParams)
        f.setParameter(p.index, orbasil::FilterValue(p, static_cast<float>(s.values[p.index]), rate));
    // Each of these buffers holds two channels of 32 frames, so warmupFrames must not exceed 32.
    std::vector<float> silence(2 * 32, 0.0f), scratch(2 * 32);
    float* si[2] = {silence.data(), silence.data() + 32};
    float* so[2] = {scratch.data(), scratch.data() + 32};
    const std::uint32_t w = std::min(block, warmupFrames);
    // The number of calls is fixed while their length varies: 256 calls of 32 frames are 8192
    // frames, 256 calls of one frame only 256. The first test compares both, so settling has to
    // depend on calls and not on frames.
    for (int i = 0; i < 256; ++i) f.processReplacing(si, so, static_cast<VstInt32>(w));
    const std::size_t total = in.ch[0].size();
    Stereo out(total);
    for (std::size_t at = 0; at < total; at += block) {
        // Changes that fall on the same block are applied in list order. Their ids index kParams
        // directly, so the lists for this helper hold effect parameters; bypass and trim changes
        // go through renderFace.
        for (const Change& c : changes)
            if (c.at == at) {
                const orbasil::ParamDesc& p = kParams[c.id];
                double valid;
                // EXPECT and not ASSERT, because a fatal assertion needs a function returning void
                // and this one returns the render.
                EXPECT_TRUE(orbasil::ValidPlain(p, c.value, valid));
                f.setParameter(p.index, orbasil::FilterValue(p, static_cast<float>(valid), rate));
            }
        // The last block may be shorter: 4000 frames in blocks of 512 give seven full blocks and
        // one of 416.
        const auto n = static_cast<VstInt32>(std::min<std::size_t>(block, total - at));
        float* i[2] = {const_cast<float*>(in.ch[0].data() + at), const_cast<float*>(in.ch[1].data() + at)};
        float* o[2] = {out.ch[0].data() + at, out.ch[1].data() + at};
        f.processReplacing(i, o, n);
    }
    return out;
}

// The face, host blocks of `block` frames, changes set before their block;
// each block under its own guard, as a face takes one per host call.
Stereo renderFace(FaceEffect& fx, std::uint32_t block, const Stereo& in, bool inPlace = false,
                  const std::vector<Change>& changes = {})
{
    const std::size_t total = in.ch[0].size();
    // A copy, so that an in-place render overwrites this buffer and the caller's input remains
    // available as the dry reference.
    Stereo buffer = in;
    Stereo out(total);
    for (std::size_t at = 0; at < total; at += block) {
        for (const Change& c : changes)
            if (c.at == at) fx.setPlain(c.id, c.value);
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block, total - at));
        const float* i[2] = {buffer.ch[0].data() + at, buffer.ch[1].data() + at};
        // In place, the output pointers equal the input pointers, so each block replaces its own
        // input.
        Stereo& target = inPlace ? buffer : out;
        float* o[2] = {target.ch[0].data() + at, target.ch[1].data() + at};
        // The temporary guard lives until the end of this full expression, so it covers exactly
        // one process call and is gone before the next change is set.
        fx.process(FpGuard(), i, o, n);
    }
    return inPlace ? buffer : out;
}

// Starts from the defaults and overwrites the listed values only; when an index appears twice the
// later pair wins. Values are stored as given, without validation here.
Setting with(std::initializer_list<std::pair<eParam, double>> values)
{
    Setting s = orbasil::DefaultSetting();
    for (const auto& [index, value] : values) s.values[index] = value;
    return s;
}

// The face must start with its smoothers already at the set values, so the setting is given before
// activate. The reference reaches that state through its silent calls, and from there on the two
// renders must agree bit for bit, over several rates and block sizes, including 33 frames, which
// leaves a last block of 7.
TEST(FaceEffect, SettledStartEqualsTheWarmedUpVstFromFrameZero)
{
    struct Case {
        const char* name;
        Setting setting;
        float rate;
        std::uint32_t block;
    };
    const std::vector<Case> cases = {
        {"defaults", orbasil::DefaultSetting(), 44100.0f, 512},
        {"bright preset", orbasil::kPresets[0].setting, 48000.0f, 256},
        {"lowpass 6 post", with({{eParamFilterType, 0}, {eParamOrder, 6}, {eParamFilterMode, 2}, {eParamMidHiTune, 800}}),
         96000.0f, 1024},
        {"audition, heavy", with({{eParamEvenHarmonics, 100}, {eParamOddHarmonics, 100}, {eParamProcess, 100},
                                  {eParamAudition, 1}}),
         44100.0f, 64},
        {"tune at the top", with({{eParamMidHiTune, 20000}, {eParamFilterMode, 0}}), 22050.0f, 33},
    };
    const Stereo in = signal(4000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaceEffect fx;
        fx.setSetting(c.setting);
        ASSERT_TRUE(fx.activate(c.rate, c.block));
        const Stereo ref = renderReference(c.setting, c.rate, c.block, in);
        EXPECT_SAME_RENDER(renderFace(fx, c.block, in), ref);
        // One-frame warm-up calls settle as far as 32-frame ones.
        EXPECT_SAME_RENDER(renderReference(c.setting, c.rate, c.block, in, {}, 1), ref);
    }
}

TEST(FaceEffect, ChunksInPlaceAndSeparateBuffersGiveTheSameBits)
{
    const Setting s = with({{eParamOrder, 4}, {eParamEvenHarmonics, 40}, {eParamOddHarmonics, 60}});
    const Stereo in = signal(5000);
    // The reference runs in blocks of 100, the maximum given to activate below. A host block of
    // 5000 must therefore be processed like fifty calls of 100 to produce the same bits.
    const Stereo ref = renderReference(s, 48000.0f, 100, in);
    struct Case {
        const char* name;
        std::uint32_t hostBlock;
        bool inPlace;
    };
    for (const Case& c : {Case{"blocks of the maximum", 100, false}, Case{"in place", 100, true},
                          Case{"one long block in chunks", 5000, false}, Case{"long blocks in place", 1000, true}}) {
        SCOPED_TRACE(c.name);
        FaceEffect fx;
        fx.setSetting(s);
        ASSERT_TRUE(fx.activate(48000.0, 100));
        EXPECT_SAME_RENDER(renderFace(fx, c.hostBlock, in, c.inPlace), ref);
    }
}

// The two lists must produce the same render although the face gets more calls. Order 4.4 and then
// 3.0 both validate to 4, so only the first counts; the NaN for Process is refused; 1e9 becomes
// 20000, which makes the next 20000 a repeat; and 0.25 switches Audition on.
TEST(FaceEffect, ChangesTakeEffectAtTheBlockStartAndOnlyWhenChanged)
{
    const Stereo in = signal(3000);
    const Setting s = orbasil::DefaultSetting();
    FaceEffect fx;
    ASSERT_TRUE(fx.activate(44100.0, 256));
    // Repeated, non-finite and out-of-grid values that validate to the
    // current value hand nothing over.
    const std::vector<Change> face = {
        {512, eParamOddHarmonics, 60.0},     {512, eParamOddHarmonics, 70.0}, // the last one wins
        {1024, eParamOddHarmonics, 70.0},    {1024, eParamOrder, 4.4},        {1280, eParamOrder, 3.0},
        {1280, eParamProcess, std::nan("")},          {1536, eParamMidHiTune, 1e9},    {1792, eParamMidHiTune, 20000},
        {2048, eParamFilterMode, 2.0},       {2304, eParamAudition, 0.25},
    };
    const std::vector<Change> vst = {
        {512, eParamOddHarmonics, 70.0}, {1024, eParamOrder, 4.0},        {1536, eParamMidHiTune, 20000},
        {2048, eParamFilterMode, 2.0},   {2304, eParamAudition, 1.0},
    };
    EXPECT_SAME_RENDER(renderFace(fx, 256, in, false, face), renderReference(s, 44100.0f, 256, in, vst));
    EXPECT_EQ(fx.plain(eParamOrder), 4.0);
    EXPECT_EQ(fx.plain(eParamProcess), 20.0);
    EXPECT_EQ(fx.plain(eParamMidHiTune), 20000.0);
}

// Input and output share their memory here, so the 0.5 left in the buffer tells the cases apart:
// zero frames must leave it untouched, while an inactive effect or a null input channel must
// overwrite it with silence. A null output array only has to return.
TEST(FaceEffect, ZeroFramesAndMissingBuffersAreHarmless)
{
    FaceEffect fx;
    const FpGuard guard;
    std::vector<float> l(64, 0.5f), r(64, 0.5f);
    const float* in[2] = {l.data(), r.data()};
    float* out[2] = {l.data(), r.data()};
    fx.process(guard, in, out, 64); // inactive: silence
    EXPECT_EQ(l, std::vector<float>(64, 0.0f));
    ASSERT_TRUE(fx.activate(48000.0, 64));
    std::fill(l.begin(), l.end(), 0.5f);
    fx.process(guard, in, out, 0);
    EXPECT_EQ(l, std::vector<float>(64, 0.5f));
    const float* noInput[2] = {nullptr, r.data()};
    fx.process(guard, noInput, out, 64);
    EXPECT_EQ(l, std::vector<float>(64, 0.0f));
    fx.process(guard, in, nullptr, 64);
    for (double rate : {0.0, -1.0, std::nan(""), HUGE_VAL}) EXPECT_FALSE(fx.activate(rate, 64)) << rate;
    EXPECT_FALSE(fx.activate(48000.0, 0));
    // The effect was active before the refused calls, so a refusal does not leave the earlier
    // activation running.
    EXPECT_FALSE(fx.active());
}

TEST(FaceEffect, FullyBypassedIsDryAndNeverBypassedIsTheEffect)
{
    const Stereo in = signal(3000);
    const Setting s = with({{eParamOddHarmonics, 50}, {eParamProcess, 100}});
    {
        SCOPED_TRACE("bypassed from the start: dry from frame 0, in place too");
        for (bool inPlace : {false, true}) {
            FaceEffect fx;
            fx.setSetting(s);
            // Set before activate, the bypass applies from the first frame without a fade, which
            // is why the whole render can be compared with the input.
            fx.setBypass(true);
            ASSERT_TRUE(fx.activate(48000.0, 128));
            EXPECT_SAME_RENDER(renderFace(fx, 128, in, inPlace), in);
        }
    }
    {
        SCOPED_TRACE("toggled on and off: the effect's bits outside the fades");
        FaceEffect fx;
        fx.setSetting(s);
        ASSERT_TRUE(fx.activate(48000.0, 100));
        // The fades get 480 frames, 10 ms at 48 kHz, and those stretches are left out below: a
        // toggle at 1000 is checked from 1480, one at 2000 from 2480.
        const std::vector<Change> toggles = {{1000, kBypassId, 1.0}, {2000, kBypassId, 0.0}};
        const Stereo out = renderFace(fx, 100, in, false, toggles);
        const Stereo ref = renderReference(s, 48000.0f, 100, in);
        for (int c = 0; c < 2; ++c) {
            for (std::size_t i = 0; i < 1000; ++i) ASSERT_EQ(bitsOf(out.ch[c][i]), bitsOf(ref.ch[c][i])) << i;
            for (std::size_t i = 1480; i < 2000; ++i) ASSERT_EQ(bitsOf(out.ch[c][i]), bitsOf(in.ch[c][i])) << i;
            // The reference was never bypassed, so equal bits here require the effect to have kept
            // processing the input while the dry signal was heard. A state frozen or cleared
            // during the bypass would differ.
            for (std::size_t i = 2480; i < 3000; ++i) ASSERT_EQ(bitsOf(out.ch[c][i]), bitsOf(ref.ch[c][i])) << i;
        }
    }
}

// The largest step between neighbouring samples of the left channel.
float largestStep(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    float m = 0.0f;
    // Starts one past `from` so that both samples of each pair lie inside the range; `to` is
    // exclusive and must not exceed the length.
    for (std::size_t i = from + 1; i < to; ++i) m = std::max(m, std::fabs(x[i] - x[i - 1]));
    return m;
}

TEST(FaceEffect, BypassTogglesAreClickFreeAtAnyPhase)
{
    // 1 kHz at -6 dBFS, Filter-Mode Bypass, Odd 50 %, Process 100 %.
    constexpr double rate = 48000.0;
    const std::size_t total = 4800;
    Stereo in(total);
    for (std::size_t i = 0; i < total; ++i)
        in.ch[0][i] = in.ch[1][i] =
            static_cast<float>(0.5 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / rate));
    const Setting s = with({{eParamFilterMode, 0}, {eParamOddHarmonics, 50}, {eParamProcess, 100}});
    const Stereo wet = renderReference(s, static_cast<float>(rate), 1, in);
    // The limit is taken from the two signals being faded between, whichever moves faster. For the
    // dry sine the largest step is about 0.5 * 2 * pi / 48, or 0.065; the extra tenth leaves room
    // for the slope that the fade itself adds.
    const float bound = 1.1f * std::max(largestStep(wet.ch[0], 0, total), largestStep(in.ch[0], 0, total));
    // Phases across one period of 48 frames, both directions.
    for (std::size_t at = 2400; at < 2448; at += 5) {
        for (bool toDry : {true, false}) {
            SCOPED_TRACE(testing::Message() << "toggle at " << at << (toDry ? " to dry" : " to processed"));
            FaceEffect fx;
            fx.setSetting(s);
            // Starts in the opposite state, so that the change below is a real toggle in either
            // direction.
            fx.setBypass(!toDry);
            ASSERT_TRUE(fx.activate(rate, 64));
            // One-frame blocks let the toggle fall on any frame, since changes are applied only at
            // block starts; frames such as 2405 would not be one with blocks of 64.
            const Stereo out = renderFace(fx, 1, in, false, {{at, kBypassId, toDry ? 1.0 : 0.0}});
            EXPECT_LE(largestStep(out.ch[0], at - 100, at + 1000), bound);
        }
    }
}

// Every reset clears the signal state, with a spare effect ready (made on
// activate or by the main thread) or in place without one: the next block
// starts as a new effect's. Before each, a higher order has run (sections a
// partial clear would keep) and the smoothers are mid-glide.
TEST(FaceEffect, EveryResetStartsAfreshWithoutAllocating)
{
    const Setting s = with({{eParamOrder, 2}, {eParamFilterMode, 2}, {eParamEvenHarmonics, 70}});
    // Raising the order from 2 to 6 in mid-render brings the higher filter sections into use, so
    // anything left in them by the earlier run would show against the fresh render.
    const std::vector<Change> later = {{1024, eParamOrder, 6.0}, {1024, eParamOddHarmonics, 45.0}};
    const Stereo in = signal(3000);
    const Stereo fresh = [&] {
        FaceEffect fx;
        fx.setSetting(s);
        EXPECT_TRUE(fx.activate(48000.0, 256));
        return renderFace(fx, 256, in, false, later);
    }();
    struct Round {
        const char* name;
        bool mainThreadFirst; // prepareSpare before the reset
    };
    const Round rounds[] = {
        {"the spare made on activate", false},
        {"no spare: in place", false},
        {"in place again", false},
        {"the spare the main thread made", true},
        {"in place after it", false},
    };
    // One instance serves all rounds on purpose: whether a spare is ready depends on what the
    // previous round used up, so the order of the rounds matters.
    FaceEffect fx;
    ASSERT_TRUE(fx.activate(48000.0, 256));
    for (const Round& r : rounds) {
        SCOPED_TRACE(r.name);
        fx.setSetting(with({{eParamOrder, 6}, {eParamOddHarmonics, 90}, {eParamProcess, 100}}));
        renderFace(fx, 256, signal(700));
        // Going back to the tested setting and rendering only 100 frames leaves the smoothers
        // short of their targets, so a reset has to settle them as well as clear the signal state.
        fx.setSetting(s);
        renderFace(fx, 100, signal(100));
        if (r.mainThreadFirst) fx.prepareSpare();
#if defined(ORBASIL_WATCHES_ALLOCATIONS)
        // Read directly before the reset and compared directly after it, so allocations by
        // prepareSpare and the render helpers are not counted.
        const long before = gAllocations.load();
#endif
        EXPECT_TRUE(fx.reset());
#if defined(ORBASIL_WATCHES_ALLOCATIONS)
        EXPECT_EQ(gAllocations.load(), before);
#endif
        EXPECT_SAME_RENDER(renderFace(fx, 256, in, false, later), fresh);
    }
    fx.deactivate();
    EXPECT_FALSE(fx.reset());
}

// The layer's refusals read a value's bits: non-finite values set from a
// thread that unmasked exceptions and holds no guard (a user interface's)
// trap nothing and change nothing.
TEST(FaceEffect, NonFiniteValuesAreRefusedWithoutTrapping)
{
    constexpr double sNaN = std::numeric_limits<double>::signaling_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr float sNaNf = std::numeric_limits<float>::signaling_NaN();
    constexpr float inff = std::numeric_limits<float>::infinity();
    std::uint8_t nanBlob[kStateSize];
    FaceEffect().saveState(nanBlob);
    // Parameter values are 8-byte doubles that start after an 8-byte header, in index order.
    // Copying the bytes keeps the NaN signalling, where arithmetic on it could make it quiet.
    std::memcpy(nanBlob + 8 + 8 * eParamProcess, &sNaN, 8);
    struct Case {
        const char* name;
        std::function<bool(FaceEffect&)> accepted;
    };
    // The value keeps its own type up to setPlain, because turning a signalling float NaN into a
    // double is itself an operation that can raise the invalid exception.
    const auto everyId = [](FaceEffect& fx, auto value) {
        bool any = false;
        // The call stands on the left of the || so that it runs for every id; the other way round,
        // the first accepted value would skip the rest.
        for (std::uint32_t id = 0; id < orbasil::kNumControls; ++id) any = fx.setPlain(id, value) || any;
        return any;
    };
    const std::vector<Case> cases = {
        {"signalling NaN, double", [&](FaceEffect& fx) { return everyId(fx, sNaN); }},
        {"signalling NaN, float", [&](FaceEffect& fx) { return everyId(fx, sNaNf); }},
        {"infinities", [&](FaceEffect& fx) { return everyId(fx, inf) || everyId(fx, -inf) || everyId(fx, -inff); }},
        {"a blob with a signalling NaN", [&](FaceEffect& fx) { return fx.loadState(nanBlob, sizeof nanBlob); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (FpState host : FpTrappingStates()) {
            SCOPED_TRACE(testing::Message() << std::hex << host);
            FaceEffect fx;
            // A value other than the default, so that a refusal which resets the effect would show
            // in the saved state as well.
            fx.setPlain(eParamOddHarmonics, 77.0);
            std::uint8_t before[kStateSize], after[kStateSize];
            fx.saveState(before);
            // Starts as true, so only a call that ran to its end and returned false counts as a
            // refusal.
            bool accepted = true;
            const FpCall call = CallUnder(host, [&] { accepted = c.accepted(fx); });
            ASSERT_FALSE(call.trapped);
            EXPECT_EQ(call.after, call.kept);
            EXPECT_FALSE(accepted);
            fx.saveState(after);
            EXPECT_EQ(std::memcmp(before, after, kStateSize), 0);
        }
    }
}

TEST(FaceEffect, StateRoundTripsAndRefusesHostileBlobs)
{
    FaceEffect a;
    a.setSetting(orbasil::kPresets[2].setting);
    a.setBypass(true);
    // Bypass and trim are not part of a Setting, so they are set separately to give the blob
    // something to carry for each.
    a.setPlain(kOutputId, -7.5);
    std::uint8_t blob[kStateSize];
    a.saveState(blob);
    EXPECT_EQ(std::memcmp(blob, "ORBS", 4), 0);
    EXPECT_EQ(blob[4], 2);

    FaceEffect b;
    ASSERT_TRUE(b.loadState(blob, sizeof blob));
    for (std::uint32_t i = 0; i <= kOutputId; ++i) EXPECT_EQ(b.plain(i), a.plain(i)) << i;

    // A blob from before the trim (version 1, no Output) sets Output to 0 dB.
    std::vector<std::uint8_t> old(blob, blob + kStateSizeV1);
    old[4] = 1;
    ASSERT_TRUE(b.loadState(old.data(), old.size()));
    // The effect held -7.5 dB from the load before, so this shows that a missing trim is set to 0
    // and not left as it was.
    EXPECT_EQ(b.plain(kOutputId), 0.0);
    for (std::uint32_t i = 0; i <= kBypassId; ++i) EXPECT_EQ(b.plain(i), a.plain(i)) << i;
    ASSERT_TRUE(b.loadState(blob, sizeof blob));

    const auto damaged = [&](std::size_t at, std::uint8_t value) {
        std::vector<std::uint8_t> v(blob, blob + kStateSize);
        v[at] = value;
        return v;
    };
    const double nan = std::nan("");
    std::vector<std::uint8_t> nanTune(blob, blob + kStateSize);
    std::memcpy(nanTune.data() + 8 + 8 * eParamMidHiTune, &nan, 8);
    std::vector<std::uint8_t> nanOutput(blob, blob + kStateSize);
    std::memcpy(nanOutput.data() + kStateSizeV1, &nan, 8);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    const std::vector<Case> hostile = {
        {"empty", {}},
        {"truncated", std::vector<std::uint8_t>(blob, blob + kStateSize - 1)},
        {"oversized", [&] {
             std::vector<std::uint8_t> v(blob, blob + kStateSize);
             v.push_back(0);
             return v;
         }()},
        {"foreign magic", damaged(0, 'X')},
        {"wrong version", damaged(4, 3)},
        {"version 1 at the new size", damaged(4, 1)},
        {"version 2 at the old size", std::vector<std::uint8_t>(blob, blob + kStateSizeV1)},
        {"bypass 2", damaged(8 + 8 * orbasil::kNumParams, 2)},
        {"NaN value", nanTune},
        {"NaN Output", nanOutput},
    };
    for (const Case& c : hostile) {
        SCOPED_TRACE(c.name);
        // Each blob is offered to a new effect with two values of its own. Most of these blobs
        // carry valid values ahead of the damage, and the trim comes last, so the checks below
        // demand that nothing is stored until the whole blob has passed.
        FaceEffect fx;
        fx.setPlain(eParamOddHarmonics, 77.0);
        fx.setPlain(kOutputId, 3.0);
        EXPECT_FALSE(fx.loadState(c.bytes.data(), c.bytes.size()));
        EXPECT_EQ(fx.plain(eParamOddHarmonics), 77.0);
        EXPECT_EQ(fx.plain(kOutputId), 3.0);
        EXPECT_FALSE(fx.bypass());
        EXPECT_EQ(fx.plain(eParamFilterType), 1.0);
    }
    EXPECT_FALSE(b.loadState(nullptr, kStateSize));

    // Values out of range in a blob are made valid like any host value.
    std::vector<std::uint8_t> wild(blob, blob + kStateSize);
    // Finite values are corrected where a NaN is refused: order 5 goes to 6, the tune is limited
    // to 20000, and a trim of 40 dB to 12.
    const double order = 5.0, tune = 1e12;
    std::memcpy(wild.data() + 8 + 8 * eParamOrder, &order, 8);
    std::memcpy(wild.data() + 8 + 8 * eParamMidHiTune, &tune, 8);
    const double loud = 40.0;
    std::memcpy(wild.data() + kStateSizeV1, &loud, 8);
    ASSERT_TRUE(b.loadState(wild.data(), wild.size()));
    EXPECT_EQ(b.plain(eParamOrder), 6.0);
    EXPECT_EQ(b.plain(eParamMidHiTune), 20000.0);
    EXPECT_EQ(b.plain(kOutputId), 12.0);
}

// Amplitude, not power: 12 dB gives about 3.98, -24 dB about 0.063, and 0 dB exactly 1.
double gainOf(double dB)
{
    return std::pow(10.0, dB / 20.0);
}

// The trimmed render against the untrimmed one: each sample the 0 dB
// sample times 10^(dB / 20), as float, within 2 ulp.
void expectTrimmed(const Stereo& out, const Stereo& untrimmed, double dB, std::size_t from = 0)
{
    for (int c = 0; c < 2; ++c)
        for (std::size_t i = from; i < out.ch[c].size(); ++i) {
            // The product is formed in double and rounded to float once. The tolerance of 2 ulp
            // allows for an implementation that rounds the gain and the product separately.
            const float want = static_cast<float>(static_cast<double>(untrimmed.ch[c][i]) * gainOf(dB));
            ASSERT_LE(ulps(out.ch[c][i], want), 2) << "channel " << c << " frame " << i << " at " << dB << " dB";
        }
}

TEST(FaceEffect, OutputTrimsTheSettledOutputFromFrameZero)
{
    const Setting s = orbasil::kPresets[0].setting;
    const Stereo in = signal(3000);
    const Stereo ref = renderReference(s, 48000.0f, 256, in);
    for (double dB : {-24.0, -6.0, 6.0, 12.0, 0.0, 99.0, -99.0}) {
        SCOPED_TRACE(dB);
        FaceEffect fx;
        fx.setSetting(s);
        // Out-of-range trims such as 99 and -99 are accepted and limited to 12 and -24, so the
        // call returns true for them too.
        ASSERT_TRUE(fx.setPlain(kOutputId, dB));
        ASSERT_TRUE(fx.activate(48000.0, 256));
        const Stereo out = renderFace(fx, 256, in);
        const double inRange = std::clamp(dB, -24.0, 12.0);
        EXPECT_EQ(fx.plain(kOutputId), inRange);
        // At 0 dB the samples must pass through unchanged to the bit; the tolerance applies only
        // to real trims.
        if (dB == 0.0)
            EXPECT_SAME_RENDER(out, ref);
        else
            expectTrimmed(out, ref, inRange);
    }
}

// The gain a trimmed render applied at each frame, where the untrimmed
// sample is large enough to tell.
std::vector<std::pair<std::size_t, double>> gainsApplied(const Stereo& out, const Stereo& untrimmed)
{
    std::vector<std::pair<std::size_t, double>> g;
    // Near zero crossings a rounding error would dominate the quotient, so those frames are left
    // out. The frame number is kept with each gain because the list then has gaps.
    for (std::size_t i = 0; i < out.ch[0].size(); ++i)
        if (std::fabs(untrimmed.ch[0][i]) > 0.05f)
            g.emplace_back(i, static_cast<double>(out.ch[0][i]) / static_cast<double>(untrimmed.ch[0][i]));
    return g;
}

TEST(FaceEffect, OutputChangesGlideWithoutJumpsOrOvershoot)
{
    struct Case {
        double rate;
        double from, to;
    };
    const std::vector<Case> cases = {
        {44100.0, 0.0, 12.0}, {48000.0, 12.0, -24.0}, {96000.0, -24.0, 0.0}, {192000.0, -6.0, 6.0},
        {192000.0, 6.0, 0.0},
    };
    const Setting s = with({{eParamOddHarmonics, 40}, {eParamProcess, 50}});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.from << " to " << c.to << " dB");
        const auto rate = static_cast<float>(c.rate);
        // Rounded down to a whole number of 64-frame blocks, since a change must fall on a block
        // start: at 44.1 kHz, 4410 frames become 4352.
        const auto change = static_cast<std::size_t>(c.rate * 0.1) / 64 * 64;
        const std::size_t total = change + static_cast<std::size_t>(c.rate * 0.1);
        const Stereo in = signal(total);
        const Stereo ref = renderReference(s, rate, 64, in);
        FaceEffect fx;
        fx.setSetting(s);
        fx.setPlain(kOutputId, c.from);
        ASSERT_TRUE(fx.activate(c.rate, 64));
        const Stereo out = renderFace(fx, 64, in, false, {{change, kOutputId, c.to}});

        // Settled before the change; within 50 ms after it, settled at the
        // new trim (0 dB: the untrimmed bits).
        const std::size_t settled = change + static_cast<std::size_t>(0.05 * c.rate);
        Stereo before(change), after = out;
        for (int ch = 0; ch < 2; ++ch) {
            std::copy_n(out.ch[ch].begin(), change, before.ch[ch].begin());
            after.ch[ch].erase(after.ch[ch].begin(), after.ch[ch].begin() + static_cast<long>(settled));
        }
        Stereo refBefore(change), refAfter = ref;
        for (int ch = 0; ch < 2; ++ch) {
            std::copy_n(ref.ch[ch].begin(), change, refBefore.ch[ch].begin());
            refAfter.ch[ch].erase(refAfter.ch[ch].begin(), refAfter.ch[ch].begin() + static_cast<long>(settled));
        }
        expectTrimmed(before, refBefore, c.from);
        if (c.to == 0.0)
            EXPECT_SAME_RENDER(after, refAfter);
        else
            expectTrimmed(after, refAfter, c.to);

        // In between: monotonic, within the two gains, and no step of the gain
        // larger than a glide over 10 ms would make.
        const double g0 = gainOf(c.from), g1 = gainOf(c.to);
        const double lo = std::min(g0, g1), hi = std::max(g0, g1), slack = 4e-7 * hi;
        // The glide may not be steeper than a straight line over 10 ms. From 0 to 12 dB at 44.1
        // kHz that is 2.98 / 441, about 0.0068 per frame.
        const double largestStep = (hi - lo) / (0.010 * c.rate);
        double last = g0;
        std::size_t lastAt = change;
        for (const auto& [at, g] : gainsApplied(out, ref)) {
            if (at < change || at >= settled) continue;
            ASSERT_GE(g, lo - slack) << at;
            ASSERT_LE(g, hi + slack) << at;
            // Multiplying by the direction of the glide lets one check serve rising and falling
            // trims: the product is negative only for a step backwards, and such a step may be no
            // larger than the slack.
            ASSERT_GE((g1 - g0) * (g - last), -slack * (hi - lo)) << "not monotonic at " << at;
            // The allowance grows with the distance to the last measured frame, because frames
            // with small samples were left out in between. The added 1 lets the gain move in the
            // very first frame after the change.
            ASSERT_LE(std::fabs(g - last), largestStep * static_cast<double>(at + 1 - lastAt) + slack) << "jump at " << at;
            last = g;
            lastAt = at;
        }
    }
}

TEST(FaceEffect, BypassIsDryWhateverTheTrimAndPresetsKeepIt)
{
    const Stereo in = signal(6000);
    const Setting s = with({{eParamOddHarmonics, 50}, {eParamProcess, 100}});
    for (double dB : {12.0, -24.0}) {
        SCOPED_TRACE(dB);
        const double other = dB > 0.0 ? -24.0 : 12.0;
        FaceEffect fx;
        fx.setSetting(s);
        fx.setPlain(kOutputId, dB);
        fx.setBypass(true);
        ASSERT_TRUE(fx.activate(48000.0, 100));
        // A trim changed while bypassed is not heard; after the bypass, the
        // trimmed effect.
        const Stereo out = renderFace(fx, 100, in, false, {{1000, kOutputId, other}, {3000, kBypassId, 0.0}});
        const Stereo ref = renderReference(s, 48000.0f, 100, in);
        for (int c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < 3000; ++i) ASSERT_EQ(bitsOf(out.ch[c][i]), bitsOf(in.ch[c][i])) << i;
        Stereo tail = out, refTail = ref;
        for (int c = 0; c < 2; ++c) {
            tail.ch[c].erase(tail.ch[c].begin(), tail.ch[c].begin() + 3480);
            refTail.ch[c].erase(refTail.ch[c].begin(), refTail.ch[c].begin() + 3480);
        }
        expectTrimmed(tail, refTail, other);
    }

    // Settings (presets) are the effect's values: the trim and the bypass
    // stay.
    FaceEffect fx;
    fx.setPlain(kOutputId, -6.0);
    fx.setBypass(true);
    for (const orbasil::Preset& preset : orbasil::kPresets) {
        fx.setSetting(preset.setting);
        EXPECT_EQ(fx.plain(kOutputId), -6.0) << preset.key;
        EXPECT_TRUE(fx.bypass()) << preset.key;
    }
}

} // namespace
