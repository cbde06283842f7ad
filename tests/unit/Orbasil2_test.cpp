// Filter as an object: its state after construction, the block size and its
// copy of the dry input, the sample rate and program name, and the eight
// parameters with their texts.
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "filter_probe.h"
#include "hostile_values.h"

// Counts live allocations (a leak shows even without a leak checker) and
// makes a chosen one fail.
#include "alloc_counter.h"

namespace {

// Exact comparison by bit pattern: it tells -0 from +0, which == treats as equal, and it lets a
// NaN match itself. The copy through memcpy avoids reading a float through an integer pointer.
std::uint32_t bits(float x)
{
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// For a positive x this is the largest float under it, so a threshold is probed at its last value
// on the lower side. At 0 it returns 0, so it is of no use there.
float below(float x) { return std::nextafter(x, 0.0f); }

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A new instance has all six flags raised, so a test that watches for a raised flag has to lower
// them first, or the set would show no difference.
void clearFlags(FilterProbe& f)
{
    for (auto* flag : {&f.isFilterFgChanged, &f.isFilterTypedChanged, &f.isFilterOrderChanged,
                       &f.isSampleRateChanged, &f.isHarmonicsEvenChanged, &f.isHarmonicsOddChanged})
        flag->store(0);
}

// By parameter index: the working member and the flag a set raises.
const char* const kMember[eNumParams] = {
    "m_filterType",    "m_filterOrder", "m_filterMode", "m_fg",
    "m_harmonicsEven", "m_harmonicsOdd", "m_process",   "m_audition",
};
// Ordered by parameter index like kMember. A null entry means that setting the parameter must
// raise no flag at all: the mode, process and audition parameters are read back from their members
// alone.
const char* const kFlag[eNumParams] = {
    "isFilterTypedChanged",   "isFilterOrderChanged",  nullptr, "isFilterFgChanged",
    "isHarmonicsEvenChanged", "isHarmonicsOddChanged", nullptr, nullptr,
};

// Sets one parameter and checks that nothing but its working member and its
// flag changed, and that the flag (if any) was raised.
void expectSetTouchesOnly(FilterProbe& f, VstInt32 index, float value)
{
    clearFlags(f);
    // Must come after clearFlags, so that the lowered flags are part of the baseline and a raised
    // one shows up as a difference.
    const FilterState before = snapshot(f);
    f.setParameter(index, value);
    std::set<std::string> d = changed(before, snapshot(f));
    // The member is dropped whether or not it differs, so setting a value the member already holds
    // passes too, provided the flag is still raised. The caller checks the member's new value
    // itself.
    d.erase(kMember[index]);
    std::set<std::string> expected;
    if (kFlag[index]) expected.insert(kFlag[index]);
    EXPECT_EQ(d, expected) << "index " << index << " value " << value;
}

// Reads the working member of a stepped parameter, widened to one type because the members differ
// in width. Any index not named in the switch reads the audition member, so callers pass only the
// four stepped indices.
std::int64_t stepped(const FilterProbe& f, VstInt32 index)
{
    switch (index) {
    case eParamFilterType: return f.m_filterType.load();
    case eParamOrder: return f.m_filterOrder.load();
    case eParamFilterMode: return f.m_filterMode.load();
    default: return f.m_audition.load();
    }
}

// Counterpart of stepped for the four continuous parameters, with the process member as the
// default case. The tune member is in Hz, not in 0..1, so its expected values are too.
float continuous(const FilterProbe& f, VstInt32 index)
{
    switch (index) {
    case eParamMidHiTune: return f.m_fg.load();
    case eParamEvenHarmonics: return f.m_harmonicsEven.load();
    case eParamOddHarmonics: return f.m_harmonicsOdd.load();
    default: return f.m_process.load();
    }
}

// ---------------------------------------------------------------------------
// Texts go into guard-filled buffers; a check fails on any byte written past
// the terminator of the expected text.

constexpr std::size_t kBufLen = 64;
// Not zero, so that both a missing terminator and a stray zero written after the text can be seen.
// None of the expected texts contains this character.
constexpr char kGuard = '\x5a';

// Each text call gets a fresh buffer with every byte set to the guard, so whatever differs from
// the guard afterwards was written by the call.
struct TextBuf {
    char b[kBufLen];
    TextBuf() { std::memset(b, kGuard, sizeof b); }
    // True when not even a terminator was written, which is stricter than an empty string.
    bool untouched() const
    {
        for (char c : b)
            if (c != kGuard) return false;
        return true;
    }
};

::testing::AssertionResult holds(const TextBuf& t, const std::string& expected)
{
    const std::size_t n = expected.size();
    // Keeps the compare below inside the buffer: 63 characters and the terminator are the most it
    // can hold.
    if (n + 1 > kBufLen) return ::testing::AssertionFailure() << "expected text too long";
    // The length n + 1 includes the terminator, so a longer text that merely begins with the
    // expected one fails. The failure message uses strnlen because the text found may have no
    // terminator.
    if (std::memcmp(t.b, expected.c_str(), n + 1) != 0)
        return ::testing::AssertionFailure()
               << "got \"" << std::string(t.b, strnlen(t.b, kBufLen)) << "\", want \"" << expected << "\"";
    // For "Pre", bytes 0 to 3 were compared above and bytes 4 to 63 must still hold the guard.
    for (std::size_t i = n + 1; i < kBufLen; ++i)
        if (t.b[i] != kGuard) return ::testing::AssertionFailure() << "byte " << i << " written";
    return ::testing::AssertionSuccess();
}

using TextOp = void (Filter::*)(VstInt32, char*) noexcept;
// Lets the out-of-range test run one check over the three text getters, which share a signature.
const TextOp kTextOps[] = {&Filter::getParameterName, &Filter::getParameterLabel, &Filter::getParameterDisplay};

// Returns the display text for plain comparison. The read stops at the buffer's end, so a missing
// terminator gives a wrong string instead of an overrun; writes past the terminator are caught
// only where holds is used.
std::string display(FilterProbe& f, VstInt32 index)
{
    TextBuf t;
    f.getParameterDisplay(index, t.b);
    return std::string(t.b, strnlen(t.b, kBufLen));
}

// The three labels are all 11 characters wide, padding included: 5 + 2 + 4 for Hz and 5 + 1 + 5
// for the percent sign. DefaultReadings checks that width.
const std::string kBlank = "           ";
const std::string kHz = "     Hz    ";
const std::string kPercent = "     %     ";

// ---------------------------------------------------------------------------
// Construction

TEST(FilterInstance, FreshInstanceHoldsTheDefaults)
{
    FilterProbe f;

    using filter_state::put;
    // The expected state is spelled out member by member and compared with a snapshot in one go,
    // so a failure lists the names that differ.
    FilterState expected;
    put(expected, "sampleRate", 44100.0f);
    put(expected, "blockSize", VstInt32{1024});
    put(expected, "m_fg", 4000.0f);
    put(expected, "m_smFg", 4000.0f);
    put(expected, "m_harmonicsEven", 0.0f);
    put(expected, "m_harmonicsOdd", 0.18f);
    put(expected, "m_smHarmonicsEven", 0.0f);
    put(expected, "m_smHarmonicsOdd", 0.18f);
    put(expected, "m_process", 0.2f);
    put(expected, "m_smProcess", 0.2f);
    put(expected, "m_audition", std::int32_t{0});
    // Type 2 is the highpass and order 2 the lowest of 2, 4 and 6, as the rows of
    // SteppedThresholds show.
    put(expected, "m_filterType", std::int64_t{2});
    put(expected, "m_filterOrder", std::int64_t{2});
    put(expected, "m_filterQ", 1.0f);
    put(expected, "m_filterMode", std::int32_t{eFilterModePre});
    for (const char* flag : {"isFilterFgChanged", "isFilterTypedChanged", "isFilterOrderChanged",
                             "isSampleRateChanged", "isHarmonicsEvenChanged", "isHarmonicsOddChanged"})
        put(expected, flag, std::int32_t{1});
    expected["programName"] = "Default";
    // All eight sections, not only the three that orders up to 6 use.
    const IIRCOEFF zero[2][8] = {};
    filter_state::putCascade(expected, "m_filterCoeffEven", zero);
    filter_state::putCascade(expected, "m_filterCoeffOdd", zero);
    put(expected, "m_nInputs", std::int32_t{2});
    put(expected, "m_nOutputs", std::int32_t{2});
    // The pointer is recorded as a fixed word, since its address differs from one instance to the
    // next; the two values behind it are compared separately.
    expected["m_pDC"] = "set";
    put(expected, "m_pDC[0]", 0.0f);
    put(expected, "m_pDC[1]", 0.0f);
    for (const char* k : {"m_knormEven", "m_knormOdd", "m_keven", "m_kodd"}) put(expected, k, 0.0f);

    EXPECT_EQ(changed(expected, snapshot(f)), std::set<std::string>{});

    TextBuf name;
    f.getProgramName(name.b);
    EXPECT_TRUE(holds(name, "Default"));

    const AEffect* e = f.getAeffect();
    EXPECT_EQ(e->numInputs, 2);
    EXPECT_EQ(e->numOutputs, 2);
    EXPECT_EQ(e->uniqueID, vstFourCC('O', 'r', 'b', 'a'));
    // Masking first means that both bits must be set while other flags may have any value.
    EXPECT_EQ(e->flags & (effFlagsCanMono | effFlagsCanReplacing), effFlagsCanMono | effFlagsCanReplacing);
}

TEST(FilterInstance, DestructionFreesEverything)
{
    const long live = alloc_counter::live();
    auto* bare = new FilterProbe;
    // Only two allocations although the default block size is 1024: the copy of the dry input does
    // not exist until setBlockSize is called.
    EXPECT_EQ(alloc_counter::live(), live + 2) << "the instance and its DC state";
    delete bare;
    EXPECT_EQ(alloc_counter::live(), live);

    // The same check with the third allocation, the input copy, present at destruction.
    auto* sized = new FilterProbe;
    sized->setBlockSize(64);
    delete sized;
    EXPECT_EQ(alloc_counter::live(), live);
}

// ---------------------------------------------------------------------------
// Block size

// Each call replaces the one copy of the dry input (two channels of the
// block size) and stores the size, clamped at 0.
TEST(FilterInstance, SetBlockSizeStoresTheSizeAndReplacesOneCopy)
{
    struct Case {
        VstInt32 request;
        VstInt32 stored;
    };
    // The repeated 256 covers a call that does not change the size, and 1024 after the zero sizes
    // covers growing again from nothing.
    const Case cases[] = {
        {512, 512}, {256, 256}, {256, 256}, {1, 1}, {0, 0}, {-1, 0}, {INT32_MIN, 0}, {1024, 1024},
    };
    FilterProbe f;
    const long bare = alloc_counter::live();
    f.setBlockSize(16);
    // The first call has no old copy to replace, so the count rises by one; in the loop below it
    // must stay level, even for a stored size of 0.
    EXPECT_EQ(alloc_counter::live(), bare + 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        // Taken after the trace message, which may allocate itself and would otherwise be counted
        // against setBlockSize.
        const long live = alloc_counter::live();
        f.setBlockSize(c.request);
        EXPECT_EQ(f.getBlockSize(), c.stored);
        EXPECT_EQ(alloc_counter::live(), live) << "old copy not freed";
    }
}

// Runs a block of n frames through f with out[c] = in[c] + offset (floats,
// at most 4 either way) in one store; returns the store.
std::vector<float> runShifted(FilterProbe& f, std::int32_t n, std::ptrdiff_t offset)
{
    // Four spare floats on each side of a channel keep every offset from -4 to 4 inside the store.
    // With n = 64 the span is 72, so channel 0 reads words 4 to 67 and channel 1 words 76 to 139.
    const std::size_t span = static_cast<std::size_t>(n) + 8;
    std::vector<float> store(2 * span, 0.0f);
    // A varying signal makes a shifted or smeared sample visible, which a constant one would hide.
    for (std::size_t i = 0; i < store.size(); ++i) store[i] = 0.5f * std::sin(0.37f * static_cast<float>(i));
    float* in[2] = {store.data() + 4, store.data() + 4 + span};
    float* out[2] = {in[0] + offset, in[1] + offset};
    f.processReplacing(in, out, n);
    // The whole store is returned, margins included, so a caller can also compare the words around
    // the output.
    return store;
}

// Without its copy (a failed allocation) the instance still processes every
// block it can run from its chunks' copies; only a block whose output starts
// inside an input is refused, and passes the dry input.
TEST(FilterInstance, FailedAllocationInSetBlockSizeRefusesOnlyBlocksThatNeedTheCopy)
{
    // Covers both a failed first allocation and a failed resize, where an old copy already exists.
    for (const bool sizedBefore : {false, true}) {
        SCOPED_TRACE(sizedBefore ? "resize" : "first");
        FilterProbe f, ref;
        if (sizedBefore) f.setBlockSize(512);
        // The count expected after the failed call: one less than now if a copy existed, because
        // the old copy must be gone and no new one made.
        const long live = alloc_counter::live() - (sizedBefore ? 1 : 0);
        AllocScope refuse(1);
        f.setBlockSize(64);
        refuse.stop();
        // Without this the test could pass with no allocation refused at all.
        EXPECT_GE(refuse.attempts(), 1) << "no allocation was made";
        EXPECT_EQ(alloc_counter::live(), live) << "the old copy leaked";
        // The new size is stored even though its copy could not be made.
        EXPECT_EQ(f.getBlockSize(), 64);
        // The reference is sized only after the refusal has stopped, so it does get its copy.
        ref.setBlockSize(64);

        // In place and an output before its input: processed as usual.
        for (std::ptrdiff_t offset : {0, -3}) {
            SCOPED_TRACE(offset);
            // Both instances run the same blocks in the same order, so any state carried from one
            // block to the next stays comparable.
            const auto got = runShifted(f, 64, offset);
            const auto want = runShifted(ref, 64, offset);
            for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(bits(got[i]), bits(want[i])) << "word " << i;
        }
        // An output one frame into its input needs the copy: dry.
        const std::size_t span = 72;
        // Rebuilds the store as runShifted fills it before processing; the span of 72 and the
        // formula must stay the same as there.
        std::vector<float> before(2 * span);
        for (std::size_t i = 0; i < before.size(); ++i) before[i] = 0.5f * std::sin(0.37f * static_cast<float>(i));
        const auto got = runShifted(f, 64, 1);
        // Output frame n of channel c lies at c * 72 + 4 + n + 1 and its input at c * 72 + 4 + n,
        // so frame 0 of channel 1 is word 77 against word 76. The output overlaps the input, so a
        // plain forward copy would repeat the first sample through the block and fail here.
        for (int c = 0; c < 2; ++c)
            for (std::size_t n = 0; n < 64; ++n)
                ASSERT_EQ(bits(got[c * span + 4 + n + 1]), bits(before[c * span + 4 + n])) << "channel " << c << " frame " << n;

        f.setBlockSize(64);
        const auto recovered = runShifted(f, 64, 1);
        // Counts the frames of channel 0 that still equal the dry input. A processed sample may
        // match by chance, so fewer than 8 of 64 are tolerated, while a refused block would give
        // all 64.
        int dry = 0;
        for (std::size_t n = 0; n < 64; ++n) dry += bits(recovered[4 + n + 1]) == bits(before[4 + n]);
        EXPECT_LT(dry, 8) << "a later setBlockSize brings the copy back";
    }
}

// ---------------------------------------------------------------------------
// Sample rate and program name

TEST(FilterInstance, SetSampleRateStoresOnlyUsableRates)
{
    struct Case {
        float rate;
        bool stored;
    };
    // Any positive finite rate counts as usable, down to the smallest subnormal; both zeros,
    // negatives, infinities and NaNs do not. No row uses the default 44100, as storing it would
    // leave sampleRate unchanged and the expected set would be wrong.
    const Case cases[] = {
        {88200.0f, true}, {22050.0f, true}, {1e30f, true},   {FLT_MAX, true},  {FLT_TRUE_MIN, true},
        {0.0f, false},    {-0.0f, false},   {-1.0f, false}, {-44100.0f, false}, {kNaN, false},
        {-kNaN, false},   {kInf, false},    {-kInf, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        FilterProbe f;
        clearFlags(f);
        const FilterState before = snapshot(f);
        f.setSampleRate(c.rate);
        const std::set<std::string> expected =
            c.stored ? std::set<std::string>{"sampleRate", "isSampleRateChanged"} : std::set<std::string>{};
        // A rejected rate must leave the old rate in place and the flag lowered.
        EXPECT_EQ(changed(before, snapshot(f)), expected);
        if (c.stored) {
            EXPECT_EQ(bits(f.getSampleRate()), bits(c.rate));
            EXPECT_EQ(f.isSampleRateChanged.load(), 1);
        }
    }
}

TEST(FilterInstance, ProgramNameRoundTripsAndIsCutAt31)
{
    for (const std::string& name : hostile_values::programNames()) {
        SCOPED_TRACE(name.size());
        // A buffer of exactly the name's length plus its terminator, so the name handed over has
        // no spare bytes behind it.
        std::vector<char> host(name.begin(), name.end());
        host.push_back('\0');

        FilterProbe f;
        f.setProgramName(host.data());
        TextBuf out;
        f.getProgramName(out.b);
        // kProgramNameMax counts the terminator. For a shorter name substr returns the whole name,
        // so one expression covers both cases.
        EXPECT_TRUE(holds(out, name.substr(0, kProgramNameMax - 1)));
    }
}

// ---------------------------------------------------------------------------
// Parameters: what the host reads before any set

TEST(FilterParameters, DefaultReadings)
{
    struct Case {
        const char* name;
        float value;
        const char* display;
        const std::string& label;
    };
    // Values are what the host reads, in 0..1, while the display shows working units. The tune
    // reads 4000 / 22050 = 0.1814059, the corner over half the default sample rate.
    const Case cases[eNumParams] = {
        {"Filter-Type", 1.0f, "Highpass", kBlank},
        {"Order", 0.0f, "2", kBlank},
        {"Filter-Mode", 0.5f, "Pre", kBlank},
        {"Mid-Hi-Tune", 0.18140590f, "4000.000000", kHz},
        {"Even Harmonics", 0.0f, "0.000000", kPercent},
        {"Odd Harmonics", 0.18f, "18.000000", kPercent},
        {"Process", 0.2f, "20.000000", kPercent},
        {"Audition", 0.0f, "Off", kBlank},
    };
    FilterProbe f;
    for (VstInt32 i = 0; i < eNumParams; ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        EXPECT_EQ(bits(f.getParameter(i)), bits(c.value));
        TextBuf name, label, text;
        f.getParameterName(i, name.b);
        f.getParameterLabel(i, label.b);
        f.getParameterDisplay(i, text.b);
        EXPECT_TRUE(holds(name, c.name));
        EXPECT_TRUE(holds(label, c.label));
        EXPECT_EQ(std::strlen(label.b), 11u);
        EXPECT_TRUE(holds(text, c.display));
    }
}

// ---------------------------------------------------------------------------
// Stepped parameters: the thresholds, read-backs, displays and flags

TEST(FilterParameters, SteppedThresholds)
{
    struct Case {
        VstInt32 index;
        float value;
        std::int64_t working;
        float readBack;
        const char* display;
    };
    // Each threshold is tested at its exact value, which belongs to the upper step, and one float
    // below it. The order switches at 0.375 and 0.875, not midway between its read-backs 0, 0.5
    // and 1; each read-back still falls within its own step, so 0.5 sent back gives order 4 again.
    const Case cases[] = {
        {eParamFilterType, 0.0f, 1, 0.0f, "Lowpass"},
        {eParamFilterType, below(0.5f), 1, 0.0f, "Lowpass"},
        {eParamFilterType, 0.5f, 2, 1.0f, "Highpass"},
        {eParamFilterType, 1.0f, 2, 1.0f, "Highpass"},
        {eParamOrder, 0.0f, 2, 0.0f, "2"},
        {eParamOrder, 0.3f, 2, 0.0f, "2"},
        {eParamOrder, below(0.375f), 2, 0.0f, "2"},
        {eParamOrder, 0.375f, 4, 0.5f, "4"},
        {eParamOrder, below(0.875f), 4, 0.5f, "4"},
        {eParamOrder, 0.875f, 6, 1.0f, "6"},
        {eParamOrder, 1.0f, 6, 1.0f, "6"},
        {eParamFilterMode, 0.0f, eFilterModeBypass, 0.0f, "Bypass"},
        {eParamFilterMode, below(0.25f), eFilterModeBypass, 0.0f, "Bypass"},
        {eParamFilterMode, 0.25f, eFilterModePre, 0.5f, "Pre"},
        {eParamFilterMode, below(0.75f), eFilterModePre, 0.5f, "Pre"},
        {eParamFilterMode, 0.75f, eFilterModePost, 1.0f, "Post"},
        {eParamFilterMode, 1.0f, eFilterModePost, 1.0f, "Post"},
        {eParamAudition, 0.0f, 0, 0.0f, "Off"},
        {eParamAudition, below(0.5f), 0, 0.0f, "Off"},
        {eParamAudition, 0.5f, 1, 1.0f, "On"},
        {eParamAudition, 1.0f, 1, 1.0f, "On"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "index " << c.index << " value " << c.value);
        FilterProbe f;
        // Start from the other end so that every row changes the member.
        f.setParameter(c.index, c.readBack == 0.0f ? 1.0f : 0.0f);
        expectSetTouchesOnly(f, c.index, c.value);
        // Three views of the same step must agree: the working member, the normalized value and
        // the text. For order 4 they are 4, 0.5 and "4".
        EXPECT_EQ(stepped(f, c.index), c.working);
        EXPECT_EQ(bits(f.getParameter(c.index)), bits(c.readBack));
        EXPECT_EQ(display(f, c.index), c.display);
    }
}

// ---------------------------------------------------------------------------
// Continuous parameters

TEST(FilterParameters, ContinuousValuesStoredAndReadBack)
{
    struct Case {
        VstInt32 index;
        float value;
        float working;
        const char* display;
        float readRate = 44100.0f; // the sample rate set after the value, before the read-back
        float reading = -1.0f;     // negative: the value itself
    };
    // The tune is stored as value * rate / 2, so 0.25 gives 5512.5 Hz at 44100. Read at 22050, a
    // corner of 22050 Hz would be 2 and is held at 1; at 88200 it reads 0.5. The value just under
    // 1 shows as 99.999992 because the percentage is rounded to float; in double it would print
    // 99.999994.
    const Case cases[] = {
        {eParamMidHiTune, 0.0f, 0.0f, "0.000000"},
        {eParamMidHiTune, 0.25f, 5512.5f, "5512.500000"},
        {eParamMidHiTune, 0.5f, 11025.0f, "11025.000000"},
        {eParamMidHiTune, 1.0f, 22050.0f, "22050.000000"},
        // The corner stays in Hz: a lower rate reads it at most at 1.
        {eParamMidHiTune, 0.5f, 11025.0f, "11025.000000", 22050.0f, 1.0f},
        {eParamMidHiTune, 0.75f, 16537.5f, "16537.500000", 22050.0f, 1.0f},
        {eParamMidHiTune, 1.0f, 22050.0f, "22050.000000", 22050.0f, 1.0f},
        {eParamMidHiTune, 1.0f, 22050.0f, "22050.000000", 8000.0f, 1.0f},
        {eParamMidHiTune, 1.0f, 22050.0f, "22050.000000", 88200.0f, 0.5f},
        {eParamEvenHarmonics, 0.0f, 0.0f, "0.000000"},
        {eParamEvenHarmonics, 0.5f, 0.5f, "50.000000"},
        {eParamEvenHarmonics, 1.0f, 1.0f, "100.000000"},
        {eParamEvenHarmonics, FLT_TRUE_MIN, FLT_TRUE_MIN, "0.000000"},
        {eParamOddHarmonics, 0.18f, 0.18f, "18.000000"},
        {eParamOddHarmonics, 0.0f, 0.0f, "0.000000"},
        {eParamOddHarmonics, below(1.0f), below(1.0f), "99.999992"},
        {eParamProcess, 0.2f, 0.2f, "20.000000"},
        {eParamProcess, 0.0f, 0.0f, "0.000000"},
        {eParamProcess, 0.123f, 0.123f, "12.300000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "index " << c.index << " value " << c.value);
        FilterProbe f;
        // One row sets 0.75 again, and its flag must be raised even though the member does not
        // change.
        f.setParameter(c.index, 0.75f);
        expectSetTouchesOnly(f, c.index, c.value);
        EXPECT_EQ(bits(continuous(f, c.index)), bits(c.working));
        // The rate changes only after the value is stored, so the display check below also shows
        // that the text in Hz does not follow the rate.
        f.setSampleRate(c.readRate);
        EXPECT_EQ(bits(f.getParameter(c.index)), bits(c.reading < 0.0f ? c.value : c.reading));
        EXPECT_EQ(display(f, c.index), c.display);
    }
}

TEST(FilterParameters, MidHiTuneIsHeldInHzAcrossSampleRates)
{
    FilterProbe f;
    f.setParameter(eParamMidHiTune, 0.5f);
    EXPECT_EQ(bits(f.m_fg.load()), bits(11025.0f));
    EXPECT_EQ(display(f, eParamMidHiTune), "11025.000000");

    f.setSampleRate(88200.0f);
    EXPECT_EQ(bits(f.m_fg.load()), bits(11025.0f));
    // 11025 Hz over the new half rate of 44100 is 0.25: the reading moves while the corner and its
    // text stay.
    EXPECT_EQ(bits(f.getParameter(eParamMidHiTune)), bits(0.25f));
    EXPECT_EQ(display(f, eParamMidHiTune), "11025.000000");

    // A set after the change uses the new rate.
    f.setParameter(eParamMidHiTune, 1.0f);
    EXPECT_EQ(bits(f.m_fg.load()), bits(44100.0f));
}

// ---------------------------------------------------------------------------
// Values the host should not send

// A value outside 0..1 acts as the nearer end, on the working member, the
// flags and the display alike; a non-finite one changes nothing, raises no
// flag.
TEST(FilterParameters, ValuesOutsideZeroToOneAreClampedAndNonFiniteIgnored)
{
    for (VstInt32 i = 0; i < eNumParams; ++i) {
        for (const float start : hostile_values::kStarts) {
            for (const hostile_values::ValueCase& c : hostile_values::kValues) {
                SCOPED_TRACE(testing::Message() << "index " << i << " from " << start << " value " << c.value);
                FilterProbe f, reference;
                // A negative start leaves both instances at their defaults, so the value is also
                // tried on an untouched parameter.
                if (start >= 0.0f) {
                    f.setParameter(i, start);
                    reference.setParameter(i, start);
                }
                if (c.equivalent == hostile_values::kIgnored) {
                    clearFlags(f);
                    const FilterState before = snapshot(f);
                    f.setParameter(i, c.value);
                    EXPECT_EQ(changed(before, snapshot(f)), std::set<std::string>{});
                } else {
                    f.setParameter(i, c.value);
                    // The reference receives the in-range value that c.value should act as, so the
                    // two instances must end up in the same state and show the same text.
                    reference.setParameter(i, c.equivalent);
                    EXPECT_EQ(changed(snapshot(f), snapshot(reference)), std::set<std::string>{});
                    EXPECT_EQ(display(f, i), display(reference, i));
                }
            }
        }
    }
}

TEST(FilterParameters, IndicesOutsideTheTableDoNothing)
{
    for (const VstInt32 index : hostile_values::kOutsideIndices) {
        SCOPED_TRACE(index);
        FilterProbe f;
        clearFlags(f);
        const FilterState before = snapshot(f);
        // All the values go in before the one comparison, so none of them may leave a trace.
        for (const float v : hostile_values::kOutsideIndexValues) f.setParameter(index, v);
        EXPECT_EQ(changed(before, snapshot(f)), std::set<std::string>{});
        // The reading must be exactly +0; -0 would fail on its bits.
        EXPECT_EQ(bits(f.getParameter(index)), bits(0.0f));
        for (const TextOp op : kTextOps) {
            TextBuf t;
            (f.*op)(index, t.b);
            EXPECT_TRUE(t.untouched());
        }
    }
}

// ---------------------------------------------------------------------------
// Text bounds

TEST(FilterParameters, DisplayTextIsBoundedAtHugeSampleRates)
{
    // At full tune the corner is half the rate: 5e29 prints as 30 digits and ".000000", 37
    // characters, and half of FLT_MAX as 46. Both fit the 64 bytes of full.
    for (const float rate : {1e30f, FLT_MAX}) {
        SCOPED_TRACE(rate);
        FilterProbe f;
        f.setSampleRate(rate);
        f.setParameter(eParamMidHiTune, 1.0f);
        const float fg = f.m_fg.load();
        EXPECT_EQ(bits(fg), bits(rate * 0.5f));

        char full[64];
        std::snprintf(full, sizeof full, "%f", static_cast<double>(fg));
        // Makes sure that the text really has to be cut, and that full holds at least the number
        // of characters taken from it below.
        ASSERT_GT(std::strlen(full), static_cast<std::size_t>(kDisplayTextMax - 1));

        TextBuf t;
        f.getParameterDisplay(eParamMidHiTune, t.b);
        // The cut text keeps the first kDisplayTextMax - 1 characters and ends with a terminator;
        // the guard bytes after it must be intact.
        EXPECT_TRUE(holds(t, std::string(full, kDisplayTextMax - 1)));
    }
}

} // namespace
