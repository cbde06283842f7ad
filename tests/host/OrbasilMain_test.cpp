// The plug-in as a host sees it: Orbasil.so loaded with dlopen, instances made
// through the exported entry points and driven only through the AEffect record.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "Orbasil2.h"
#include "simd/expf4.h"
#include "plugin_host.h"

using namespace orbasil_host;

// ---------------------------------------------------------------------------
// Allocations are counted and refusable: the test binary exports its
// operator new and delete, so the plug-in's bind to them.
#include "alloc_counter.h"

namespace {

// Compares floats by bit pattern, which is stricter than ==: +0 and -0 differ, and a NaN equals an
// identical NaN. The tests that demand an exact value or an untouched sample go through it.
std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// Loads the module for each test and starts it with a clean host log. The ASSERTs in SetUp keep
// the test body from running when the library or one of its three exported symbols is missing, so
// the bodies use lib without checking again.
class PluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(lib.loaded()) << ORBASIL_PLUGIN_PATH << ": " << lib.error();
        ASSERT_NE(lib.vstPluginMain(), nullptr);
        ASSERT_NE(lib.legacyMain(), nullptr);
        ASSERT_NE(lib.oome(), nullptr);
        // gHostLog is shared by all tests. Without this reset the call counts of an earlier test
        // would add to those expected here, such as the single version query.
        gHostLog.reset();
    }

    // A fresh instance; the test fails at once without one.
    Instance make()
    {
        // EXPECT and not ASSERT, because a gtest ASSERT can only stand in a function returning
        // void. The test therefore goes on after a refusal, and each caller needs its own
        // ASSERT_TRUE(e) before it uses the instance.
        Instance e(lib.create());
        EXPECT_TRUE(e) << "VSTPluginMain refused an instance";
        return e;
    }

    // Being a fixture member, it outlives the locals of the test body. Instances held there are
    // gone before the library is, which matters because closing one runs code inside the module.
    PluginLibrary lib;
};

// A refused block: each output holds its own input channel.
void expectDry(const StereoBuffers& b)
{
    // The ASSERT leaves only this helper, at the first differing sample; the calling test is
    // marked failed but carries on.
    for (int c = 0; c < 2; ++c)
        for (std::size_t n = 0; n < b.out[c].size(); ++n)
            ASSERT_EQ(bits(b.out[c][n]), bits(b.in[c][n])) << "channel " << c << " frame " << n;
}

// A deterministic two-tone input well above the default 4 kHz highpass corner.
void fillSignal(StereoBuffers& b)
{
    // The channel number is added as a phase, in radians, to the 9 kHz tone alone, so left and
    // right differ and swapped channels would show. The peaks stay within 0.6 + 0.3 = 0.9.
    for (int c = 0; c < 2; ++c)
        for (std::size_t n = 0; n < b.in[c].size(); ++n) {
            // Time is always counted at 44100 and from frame 0, whatever sample rate the instance
            // was given, so two calls with the same length give identical input.
            const double t = static_cast<double>(n) / 44100.0;
            b.in[c][n] = static_cast<float>(0.6 * std::sin(2.0 * std::numbers::pi * 9000.0 * t + c) +
                                            0.3 * std::sin(2.0 * std::numbers::pi * 6100.0 * t));
        }
}

// Prefilled into outputs to reveal frames that were never written. It must stay far outside what
// processing can give for inputs within about 1.
constexpr float kSentinel = 12345.0f;

// ---------------------------------------------------------------------------
// Entry points

TEST_F(PluginTest, RecordFieldsAreWhatAHostExpects)
{
    Instance e = make();
    ASSERT_TRUE(e);
    const AEffect& a = *e.get();
    // The expected values are written as literals here, so that a changed constant in a header
    // cannot alter both sides of the comparison together.
    EXPECT_EQ(a.magic, 0x56737450);
    EXPECT_EQ(a.numPrograms, 1);
    EXPECT_EQ(a.numParams, 8);
    EXPECT_EQ(a.numInputs, 2);
    EXPECT_EQ(a.numOutputs, 2);
    // 24 is 8 + 16, bits 3 and 4. The test is for equality, so an additional flag fails it as well
    // as a lost one.
    EXPECT_EQ(a.flags, 24);
    EXPECT_EQ(a.flags & effFlagsHasEditor, 0);
    EXPECT_EQ(a.uniqueID, 0x4f726261);
    EXPECT_EQ(a.version, 1);
    EXPECT_EQ(a.initialDelay, 0);
    EXPECT_EQ(a.realQualities, 0);
    EXPECT_EQ(a.offQualities, 0);
    EXPECT_EQ(bits(a.ioRatio), bits(1.0f));
    EXPECT_EQ(a.resvd1, 0);
    EXPECT_EQ(a.resvd2, 0);
    EXPECT_EQ(a.user, nullptr);
    EXPECT_NE(a.object, nullptr);
    EXPECT_NE(a.dispatcher, nullptr);
    EXPECT_NE(a.process, nullptr);
    EXPECT_NE(a.setParameter, nullptr);
    EXPECT_NE(a.getParameter, nullptr);
    EXPECT_NE(a.processReplacing, nullptr);
    EXPECT_EQ(a.processDoubleReplacing, nullptr);
    for (char c : a.future) EXPECT_EQ(c, 0);
}

TEST_F(PluginTest, BothEntryPointsGiveRecordsDifferingOnlyInObject)
{
    // One instance from each exported entry, both alive at once, so that their addresses can be
    // compared. Each creation asks the host once, which gives the two calls expected below.
    Instance a(lib.vstPluginMain()(countingHost));
    Instance b(lib.legacyMain()(countingHost));
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_EQ(gHostLog.calls, 2);
    EXPECT_NE(a.get(), b.get());
    EXPECT_NE(a->object, b->object);
    EXPECT_EQ(a->magic, kEffectMagic);
    EXPECT_EQ(b->magic, kEffectMagic);

    // object is the one field allowed to differ, so it is cleared in copies and the live records
    // stay intact for closing. memcmp then also covers any padding between fields, which means the
    // whole record has to be filled the same way, not just its named fields.
    AEffect ca = *a.get();
    AEffect cb = *b.get();
    ca.object = cb.object = nullptr;
    EXPECT_EQ(std::memcmp(&ca, &cb, sizeof(AEffect)), 0);
}

// The host's answer 0 must end the entry call before anything is allocated. The logged query has a
// null effect, since no record exists at that point, and zero for the other arguments.
TEST_F(PluginTest, VersionZeroIsRefusedAfterOneQuery)
{
    for (VstPluginMainProc entry : {lib.vstPluginMain(), lib.legacyMain()}) {
        gHostLog.reset(0);
        AllocScope watch;
        AEffect* e = entry(countingHost);
        // Counting stops before the checks, because gtest itself may allocate while it reports.
        watch.stop();
        EXPECT_EQ(watch.attempts(), 0) << "allocated before the host agreed";
        EXPECT_EQ(e, nullptr);
        EXPECT_EQ(gHostLog.calls, 1);
        EXPECT_EQ(gHostLog.effect, nullptr);
        EXPECT_EQ(gHostLog.opcode, audioMasterVersion);
        EXPECT_EQ(gHostLog.index, 0);
        EXPECT_EQ(gHostLog.value, 0);
        EXPECT_EQ(gHostLog.ptr, nullptr);
        EXPECT_EQ(bits(gHostLog.opt), bits(0.0f));
    }
}

TEST_F(PluginTest, AnyNonZeroVersionGivesAnInstanceAfterOneQuery)
{
    // The answer is only tested against zero, never compared with a minimum version: 1 and 2300
    // are accepted, and so are -1 and the largest value, which a narrowing or a signed comparison
    // could turn into a refusal.
    for (VstIntPtr answer : {VstIntPtr{1}, VstIntPtr{2400}, VstIntPtr{2300}, VstIntPtr{-1},
                             std::numeric_limits<VstIntPtr>::max()}) {
        for (VstPluginMainProc entry : {lib.vstPluginMain(), lib.legacyMain()}) {
            gHostLog.reset(answer);
            Instance e(entry(countingHost));
            EXPECT_TRUE(e) << "answer " << answer;
            EXPECT_EQ(gHostLog.calls, 1) << "answer " << answer;
            EXPECT_EQ(gHostLog.effect, nullptr);
            EXPECT_EQ(gHostLog.opcode, audioMasterVersion);
            if (e) {
                EXPECT_EQ(e->magic, kEffectMagic);
                // A fresh instance: defaults in force.
                EXPECT_EQ(programName(e.get()).text, "Default");
                // The corner parameter reads as a fraction of half the sample rate: 4000 Hz /
                // 22050 Hz is about 0.1814. It is written as 8000 / 44100 to round in the same way
                // as the plug-in's own result, since the comparison is bit for bit.
                EXPECT_EQ(bits(e->getParameter(e.get(), 3)), bits(8000.0f / 44100.0f));
            }
        }
    }
}

// The null check has to come before the version query, as that query is made through this very
// pointer.
TEST_F(PluginTest, NullCallbackGivesNull)
{
    EXPECT_EQ(lib.vstPluginMain()(nullptr), nullptr);
    EXPECT_EQ(lib.legacyMain()(nullptr), nullptr);
}

TEST_F(PluginTest, OomeRefusesEachNewInstance)
{
    // This points at a variable inside the loaded module, so a write here is seen by the entry
    // points at once.
    bool* oome = lib.oome();
    EXPECT_FALSE(*oome) << "must be false at load";
    // Puts the flag back however the test is left. A flag left true would make the entry points
    // refuse later instances for as long as the module stays loaded. It is a local, so it runs
    // while lib still keeps the module loaded.
    struct Reset {
        bool* flag;
        ~Reset() { *flag = false; }
    } reset{oome};

    for (VstPluginMainProc entry : {lib.vstPluginMain(), lib.legacyMain()}) {
        gHostLog.reset();
        *oome = true;
        AllocScope watch;
        AEffect* e = entry(countingHost);
        watch.stop();
        // Separates this refusal from the version one: here the instance is built first and then
        // thrown away, so there must be allocations, and as many frees.
        EXPECT_GT(watch.allocs(), 0) << "no instance was built";
        EXPECT_EQ(watch.allocs(), watch.frees()) << "the refused instance leaked";
        EXPECT_EQ(e, nullptr);
        EXPECT_EQ(gHostLog.calls, 1);
        EXPECT_EQ(gHostLog.opcode, audioMasterVersion);
        *oome = false;
    }
    Instance after = make();
    EXPECT_TRUE(after) << "instances follow once oome is false again";
}

TEST_F(PluginTest, AllocationFailureInConstructionGivesNullAndLeaksNothing)
{
    {
        // The two allocations of construction: the instance and its DC state.
        AllocScope watch;
        // A raw pointer, so that nothing but the plug-in's own allocations lies between the start
        // and stop of the count. It has to be closed by hand below.
        AEffect* e = lib.create();
        watch.stop();
        ASSERT_NE(e, nullptr);
        // This count is what makes the list {1, 2} below complete. If construction gains an
        // allocation, this fails, and the list needs the new number too.
        EXPECT_EQ(watch.attempts(), 2);
        dispatch(e, effClose);
    }
    for (long failAt : {1L, 2L}) {
        gHostLog.reset();
        // Refuses the allocation with this number. With 1, nothing was obtained and nothing is
        // freed; with 2, the first allocation succeeded and must be freed again: attempts 2,
        // allocs 1, frees 1.
        AllocScope watch(failAt);
        AEffect* e = lib.create();
        watch.stop();
        EXPECT_EQ(e, nullptr) << "allocation " << failAt << " failed";
        // Construction has to stop at the refused allocation; a further attempt would make this
        // count higher than failAt.
        EXPECT_EQ(watch.attempts(), failAt);
        EXPECT_EQ(watch.allocs(), failAt - 1);
        EXPECT_EQ(watch.allocs(), watch.frees()) << "allocation " << failAt << " failed";
        EXPECT_EQ(gHostLog.calls, 1);
    }
    Instance after = make();
    EXPECT_TRUE(after);
}

TEST_F(PluginTest, CloseAnswersOneAndFreesEverything)
{
    // The count runs from before creation until after effClose, so equal allocs and frees cover
    // the instance and everything it took during its life.
    AllocScope watch;
    AEffect* e = lib.create();
    ASSERT_NE(e, nullptr);
    // Growing and then shrinking replaces the block copy, so both the replaced copy and the last
    // one have to be freed.
    dispatch(e, effSetBlockSize, 0, 256);
    dispatch(e, effSetBlockSize, 0, 64);
    EXPECT_EQ(dispatch(e, effClose), 1);
    watch.stop();
    // Construction alone accounts for two allocations. More than two proves that the block size
    // calls allocated as well, and that the balance below covers them.
    EXPECT_GT(watch.allocs(), 2);
    EXPECT_EQ(watch.allocs(), watch.frees());
}

TEST_F(PluginTest, FailedBlockSizeAllocationLeaksNothingAndKeepsProcessing)
{
    // One allocation per setBlockSize: the copy of a block's dry input, which
    // only a block whose output starts inside an input needs.
    Instance e = make();
    ASSERT_TRUE(e);
    // Gives the instance a 32-frame copy to lose; without it the check on frees below would have
    // nothing to count.
    dispatch(e.get(), effSetBlockSize, 0, 32);
    {
        // Refuses the first allocation, here the 64-frame copy. Expected are one attempt, no
        // successful allocation and one free, that of the 32-frame copy.
        AllocScope watch(1);
        dispatch(e.get(), effSetBlockSize, 0, 64);
        watch.stop();
        EXPECT_EQ(watch.attempts(), 1);
        EXPECT_EQ(watch.frees(), watch.allocs() + 1) << "the old copy must go";
    }
    // Input and output are separate buffers, so this block does not need the missing copy. The new
    // size of 64 must hold even though its allocation failed.
    StereoBuffers ok(64, 0.0f, kSentinel);
    fillSignal(ok);
    e->processReplacing(e.get(), ok.inPtr, ok.outPtr, ok.frames());
    int dry = 0;
    for (std::size_t n = 0; n < 64; ++n) {
        ASSERT_TRUE(std::isfinite(ok.out[0][n]));
        // Counts frames whose output equals the input bit for bit. A block passed dry would give
        // 64; a few matches are tolerated, since a processed sample can happen to equal its input.
        dry += bits(ok.out[0][n]) == bits(ok.in[0][n]);
    }
    EXPECT_LT(dry, 8) << "the block was not processed";
}

TEST_F(PluginTest, InstancesAreIndependent)
{
    Instance a = make();
    Instance b = make();
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    // Taken before anything is done to a, so that any state shared between the two instances shows
    // up as a difference later.
    const Snapshot fresh = snapshot(b.get());

    a->setParameter(a.get(), 3, 0.5f);
    a->setParameter(a.get(), 0, 0.0f);
    a->setParameter(a.get(), 6, 0.9f);
    dispatch(a.get(), effSetSampleRate, 0, 0, nullptr, 96000.0f);
    setProgramName(a.get(), "Changed");
    dispatch(a.get(), effSetBlockSize, 0, 16);

    EXPECT_EQ(snapshot(b.get()), fresh);
    EXPECT_EQ(programName(b.get()).text, "Default");
    EXPECT_EQ(programName(a.get()).text, "Changed");
    // 0.5 was set at the default rate, 0.5 * 22050 = 11025 Hz. That frequency is kept when the
    // rate changes, so at 96000 it reads 11025 / 48000, about 0.23.
    EXPECT_EQ(bits(a->getParameter(a.get(), 3)), bits((11025.0f + 11025.0f) / 96000.0f));

    // b still has its default block size: 1024 frames go through.
    dispatch(b.get(), effSetBlockSize, 0, 1024);
    StereoBuffers block(1024, 0.0f, kSentinel);
    fillSignal(block);
    b->processReplacing(b.get(), block.inPtr, block.outPtr, block.frames());
    // The last frame of the second channel is checked because it is the one a block cut short
    // would leave unwritten.
    EXPECT_NE(bits(block.out[1][1023]), bits(kSentinel));
}

TEST_F(PluginTest, EntryCallsFromSeveralThreadsGiveIndependentInstances)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 25;
    // Worker threads only count their failures here; the test thread checks the total once all of
    // them are joined.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                // Even threads use one entry and odd threads the other, so both run at the same
                // time. The callback is quietHost, as countingHost would have all threads record
                // into the one shared gHostLog.
                AEffect* e = (t % 2 ? lib.legacyMain() : lib.vstPluginMain())(quietHost);
                if (!e) {
                    failures.fetch_add(1);
                    continue;
                }
                // Gives 0, 0.125, 0.25 and 0.375 for the four threads. All are exact in float, so
                // the reading must match bit for bit, and a value from another thread's instance
                // would be noticed.
                const float v = static_cast<float>(t) / 8.0f;
                e->setParameter(e, 4, v);
                if (bits(e->getParameter(e, 4)) != bits(v)) failures.fetch_add(1);
                if (dispatch(e, effClose) != 1) failures.fetch_add(1);
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(failures, 0);
}

// ---------------------------------------------------------------------------
// Dispatcher

TEST_F(PluginTest, FixedAnswers)
{
    Instance e = make();
    ASSERT_TRUE(e);
    struct Case {
        VstInt32 opcode;
        VstIntPtr answer;
    };
    const Case cases[] = {
        {effGetVstVersion, 2300}, {effGetPlugCategory, 0}, {effGetTailSize, 0}, {effGetVu, 0},
        {effGetProgram, 0},       {effOpen, 0},            {effMainsChanged, 0},
    };
    // These opcodes answer the same whatever the state. effMainsChanged is tried with value 0 here
    // and with 1 below, so both switching off and switching on are covered.
    for (const Case& c : cases) EXPECT_EQ(dispatch(e.get(), c.opcode), c.answer) << "opcode " << c.opcode;
    EXPECT_EQ(dispatch(e.get(), effMainsChanged, 0, 1), 0);

    // Queries that would hand back something through ptr leave it alone.
    void* rect = &rect;
    // The pointer holds its own address beforehand, a known value that is not null. Clearing it or
    // storing something else would therefore both be noticed.
    EXPECT_EQ(dispatch(e.get(), effEditGetRect, 0, 0, &rect), 0);
    EXPECT_EQ(rect, &rect);
    void* chunk = &chunk;
    EXPECT_EQ(dispatch(e.get(), effGetChunk, 0, 0, &chunk), 0);
    EXPECT_EQ(dispatch(e.get(), effGetChunk, 1, 0, &chunk), 0);
    EXPECT_EQ(chunk, &chunk);
    for (VstInt32 op : {effEditOpen, effEditClose, effEditIdle}) {
        EXPECT_EQ(dispatch(e.get(), op), 0) << "opcode " << op;
    }
    for (const char* cap : {"receiveVstEvents", "sendVstEvents", "plugAsChannelInsert", "bypass", ""}) {
        // The opcode takes a writable void pointer, so the literal is copied into a string first.
        // In VST 2 the answer 0 to effCanDo means "don't know", where -1 would be a definite no.
        std::string text(cap);
        EXPECT_EQ(dispatch(e.get(), effCanDo, 0, 0, text.data()), 0) << cap;
    }
    for (VstInt32 op : {effGetEffectName, effGetVendorString, effGetProductString}) {
        const TextReply r = queryText(e.get(), op);
        EXPECT_EQ(r.result, 0) << "opcode " << op;
        // An answer of 0 is not enough: the buffer must also be left as it was, without even a
        // terminator written to it.
        EXPECT_TRUE(r.untouched()) << "opcode " << op;
    }
}

TEST_F(PluginTest, OnlyTheEightParametersCanBeAutomated)
{
    Instance e = make();
    ASSERT_TRUE(e);
    for (VstInt32 i = 0; i < 8; ++i) EXPECT_EQ(dispatch(e.get(), effCanBeAutomated, i), 1) << i;
    // The indexes just outside the range and the extremes of the type; -1 and INT_MIN would pass a
    // check that looked only at the upper bound.
    for (VstInt32 i : {-1, 8, 9, 100, INT_MIN, INT_MAX}) EXPECT_EQ(dispatch(e.get(), effCanBeAutomated, i), 0) << i;
}

TEST_F(PluginTest, UnhandledOpcodesAnswerZeroAndChangeNothing)
{
    Instance e = make();
    ASSERT_TRUE(e);
    // A block size is set first so that there is processing state to damage; the block at the end
    // shows whether it survived the opcodes.
    dispatch(e.get(), effSetBlockSize, 0, 64);
    const Snapshot before = snapshot(e.get());

    // Everything the effect does not answer, and numbers no host sends.
    const VstInt32 opcodes[] = {
        INT_MIN, -1000, -2, -1, 16, 17, 18, 20, 21, effIdentify, effSetChunk, effProcessEvents,
        effString2Parameter, 28, effGetProgramNameIndexed, 30, 31, 32, effGetInputProperties,
        effGetOutputProperties, 36, 37, 38, 39, 40, 41, effSetSpeakerArrangement, effSetBypass, 46,
        effGetVendorVersion, effVendorSpecific, 53, 54, 55, effGetParameterProperties, 57, 59, 60, 63,
        66, 69, 70, effStartProcess, effStopProcess, 73, 74, 75, 76, effSetProcessPrecision, 78, 79, 80,
        128, 255, 1000, 65536, INT_MAX,
    };
    for (VstInt32 op : opcodes) {
        for (VstInt32 index : {0, 1, -1}) {
            // The first five bytes hold "0.75" with its terminator and the rest the guard byte.
            // The two parts are checked separately below, so a write anywhere in the 256 bytes is
            // seen.
            std::vector<char> buf(256, kGuardByte);
            std::memcpy(buf.data(), "0.75", 5); // text for the opcodes that would parse one
            const VstIntPtr r = dispatch(e.get(), op, index, 1, buf.data(), 0.75f);
            EXPECT_EQ(r, 0) << "opcode " << op << " index " << index;
            EXPECT_EQ(std::memcmp(buf.data(), "0.75", 5), 0) << "opcode " << op;
            EXPECT_EQ(readBack(std::vector<char>(buf.begin() + 5, buf.end()), 0).written, 0u)
                << "opcode " << op << " wrote into the buffer";
            // The same opcode again without a buffer: an opcode that is ignored must not touch
            // ptr, so null has to be harmless too.
            EXPECT_EQ(dispatch(e.get(), op, index, 0, nullptr, 0.0f), 0) << "opcode " << op;
        }
    }
    EXPECT_EQ(snapshot(e.get()), before);
    EXPECT_EQ(programName(e.get()).text, "Default");
    EXPECT_EQ(dispatch(e.get(), effGetProgram), 0);

    // The block size survived: a full block is processed, not passed dry.
    StereoBuffers b(64, 0.0f, kSentinel);
    fillSignal(b);
    e->processReplacing(e.get(), b.inPtr, b.outPtr, b.frames());
    EXPECT_NE(bits(b.out[0][63]), bits(kSentinel));
    // Together with the check above this tells three outcomes apart: the sentinel means nothing
    // was written, the input's own bits mean the block was passed dry, and anything else that it
    // was processed.
    EXPECT_NE(bits(b.out[0][63]), bits(b.in[0][63]));
}

TEST_F(PluginTest, TextOpcodesWithoutBufferDoNothing)
{
    Instance e = make();
    ASSERT_TRUE(e);
    for (VstInt32 op : {effSetProgramName, effGetProgramName, effGetParamLabel, effGetParamDisplay,
                        effGetParamName, effGetEffectName, effGetVendorString, effGetProductString,
                        effCanDo, effGetProgramNameIndexed, effEditGetRect, effGetChunk}) {
        // 0, 3 and 7 are valid parameter indexes, 8 and -1 are not. The null buffer has to be
        // noticed in both cases.
        for (VstInt32 index : {0, 3, 7, 8, -1}) {
            EXPECT_EQ(dispatch(e.get(), op, index), 0) << "opcode " << op << " index " << index;
        }
    }
    // effSetProgramName was among the opcodes; with a null name it must keep the old one rather
    // than clear it.
    EXPECT_EQ(programName(e.get()).text, "Default");
}

TEST_F(PluginTest, OnlyOneProgramExists)
{
    Instance e = make();
    ASSERT_TRUE(e);
    for (VstIntPtr p : {VstIntPtr{1}, VstIntPtr{-1}, VstIntPtr{100}, VstIntPtr{0}}) {
        // Any program number is accepted without effect, so effGetProgram must keep answering 0
        // even after 1, -1 or 100.
        dispatch(e.get(), effSetProgram, 0, p);
        EXPECT_EQ(dispatch(e.get(), effGetProgram), 0) << "program " << p;
    }
}

TEST_F(PluginTest, SampleRateMovesTheNormalizedCorner)
{
    Instance e = make();
    ASSERT_TRUE(e);
    EXPECT_EQ(bits(e->getParameter(e.get(), 3)), bits(8000.0f / 44100.0f));
    for (float rate : {8000.0f, 22050.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f}) {
        EXPECT_EQ(dispatch(e.get(), effSetSampleRate, 0, 0, nullptr, rate), 0);
        // The corner stays at 4000 Hz while its reading follows the rate: 8000 / 8000 = 1 at the
        // lowest rate, 8000 / 192000, about 0.042, at the highest. The display shows Hz and so
        // never changes.
        EXPECT_EQ(bits(e->getParameter(e.get(), 3)), bits((4000.0f + 4000.0f) / rate)) << rate;
        EXPECT_EQ(paramDisplay(e.get(), 3).text, "4000.000000") << rate;
    }
    // Rates no filter can be designed for are ignored.
    for (float rate : {0.0f, -44100.0f, std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity()}) {
        dispatch(e.get(), effSetSampleRate, 0, 0, nullptr, rate);
        // 192000 is the last rate of the loop above. It must still be in force after each refused
        // rate, so this depends on the order of that list.
        EXPECT_EQ(bits(e->getParameter(e.get(), 3)), bits(8000.0f / 192000.0f)) << rate;
    }
}

TEST_F(PluginTest, BlockSizeBoundsTheProcessedBlock)
{
    Instance e = make();
    ASSERT_TRUE(e);
    {
        // Before any setBlockSize, even within the default size: dry.
        StereoBuffers b(16, 0.5f, kSentinel);
        fillSignal(b);
        // The 16 frames are refused because no block size has been announced yet; the host has to
        // send one before it gets any effect.
        e->processReplacing(e.get(), b.inPtr, b.outPtr, b.frames());
        expectDry(b);
    }
    for (VstInt32 size : {1, 7, 64, 1024, 4096}) {
        EXPECT_EQ(dispatch(e.get(), effSetBlockSize, 0, size), 0);
        StereoBuffers full(static_cast<std::size_t>(size), 0.0f, kSentinel);
        fillSignal(full);
        e->processReplacing(e.get(), full.inPtr, full.outPtr, full.frames());
        for (int c = 0; c < 2; ++c)
            for (float v : full.out[c]) ASSERT_TRUE(std::isfinite(v) && bits(v) != bits(kSentinel)) << size;

        // One frame more than announced. The whole block has to come out dry, not just the frame
        // beyond the limit, and the instance must still accept the next size in the loop.
        StereoBuffers over(static_cast<std::size_t>(size) + 1, 0.5f, kSentinel);
        fillSignal(over);
        e->processReplacing(e.get(), over.inPtr, over.outPtr, over.frames());
        expectDry(over);
    }
    for (VstIntPtr size : {VstIntPtr{0}, VstIntPtr{-5}, VstIntPtr{INT_MIN}}) {
        // Sizes 0 and below refuse every block that has a frame.
        dispatch(e.get(), effSetBlockSize, 0, size);
        // Not filled with the signal: the constant 0.5 is the input. One frame is the smallest
        // block that exceeds a size of zero or less.
        StereoBuffers one(1, 0.5f, kSentinel);
        e->processReplacing(e.get(), one.inPtr, one.outPtr, one.frames());
        expectDry(one);
    }
}

TEST_F(PluginTest, CombinedBlockSizeAndSampleRateOpcodeResizesTheBuffers)
{
    Instance e = make();
    ASSERT_TRUE(e);
    dispatch(e.get(), effSetBlockSize, 0, 16);
    // Growing through opcode 43 must give buffers of the new size.
    EXPECT_EQ(dispatch(e.get(), effSetBlockSizeAndSampleRate, 0, 512, nullptr, 48000.0f), 0);
    EXPECT_EQ(bits(e->getParameter(e.get(), 3)), bits(8000.0f / 48000.0f));
    StereoBuffers full(512, 0.0f, kSentinel);
    fillSignal(full);
    e->processReplacing(e.get(), full.inPtr, full.outPtr, full.frames());
    for (int c = 0; c < 2; ++c)
        for (float v : full.out[c]) ASSERT_TRUE(std::isfinite(v) && bits(v) != bits(kSentinel));

    StereoBuffers over(513, 0.5f, kSentinel);
    fillSignal(over);
    // One frame above the new size is refused, so the limit is exactly 512 and no longer the
    // earlier 16.
    e->processReplacing(e.get(), over.inPtr, over.outPtr, over.frames());
    expectDry(over);

    // Shrinking likewise bounds the block.
    dispatch(e.get(), effSetBlockSizeAndSampleRate, 0, 32, nullptr, 44100.0f);
    EXPECT_EQ(bits(e->getParameter(e.get(), 3)), bits(8000.0f / 44100.0f));
    StereoBuffers over32(33, 0.5f, kSentinel);
    fillSignal(over32);
    // 33 frames would have fitted the earlier 512, so a dry block shows that the limit came down
    // too and did not just keep the largest size seen.
    e->processReplacing(e.get(), over32.inPtr, over32.outPtr, over32.frames());
    expectDry(over32);
}

// ---------------------------------------------------------------------------
// Parameters

const char* const kNames[8] = {"Filter-Type", "Order", "Filter-Mode", "Mid-Hi-Tune",
                               "Even Harmonics", "Odd Harmonics", "Process", "Audition"};
// Every label is 11 characters wide, with the unit padded by blanks on both sides. The blanks are
// part of the text the host receives, and a parameter without a unit gives blanks rather than an
// empty string.
const char* const kLabels[8] = {"           ", "           ", "           ", "     Hz    ",
                                "     %     ", "     %     ", "     %     ", "           "};

TEST_F(PluginTest, DefaultReadings)
{
    Instance e = make();
    ASSERT_TRUE(e);
    // Stepped parameters read as the position of their step, so Order 0 displays "2" and
    // Filter-Mode 0.5 displays "Pre". The amounts are fractions shown as percent: 0.18 becomes
    // "18.000000".
    const float values[8] = {1.0f, 0.0f, 0.5f, 8000.0f / 44100.0f, 0.0f, 0.18f, 0.2f, 0.0f};
    const char* const displays[8] = {"Highpass", "2", "Pre", "4000.000000", "0.000000",
                                     "18.000000", "20.000000", "Off"};
    for (VstInt32 i = 0; i < 8; ++i) {
        EXPECT_EQ(bits(e->getParameter(e.get(), i)), bits(values[i])) << "parameter " << i;

        for (auto [reply, expected] : {std::pair{paramDisplay(e.get(), i), displays[i]},
                                       std::pair{paramLabel(e.get(), i), kLabels[i]},
                                       std::pair{paramName(e.get(), i), kNames[i]}}) {
            EXPECT_EQ(reply.result, 0);
            EXPECT_EQ(reply.text, expected) << "parameter " << i;
            // Exactly the text and its terminator may be written: 9 bytes for "Highpass", 12 for a
            // label. A larger count means the plug-in wrote past the end of its text.
            EXPECT_EQ(reply.written, reply.text.size() + 1) << "parameter " << i << ": " << expected;
        }
        EXPECT_EQ(paramLabel(e.get(), i).text.size(), 11u) << "parameter " << i;
    }
}

TEST_F(PluginTest, SetsReadBackAndDisplay)
{
    struct Case {
        VstInt32 index;
        float value;
        float reading;
        const char* display;
        float rateAfter = 0.0f; // a sample rate the host sets after the value; 0: none
    };
    // The largest float below 0.5. Paired with 0.5 itself it pins the switching point of the
    // two-way parameters to the exact value.
    const float below = std::nextafter(0.5f, 0.0f);
    // Stepped parameters read back the step and not the value set: Order 0.3 reads 0. The first
    // switch differs between the two three-way parameters, 0.375 for Order but 0.25 for
    // Filter-Mode, and the switching value itself already belongs to the upper step. The
    // continuous ones return what was set.
    const Case cases[] = {
        {0, 0.0f, 0.0f, "Lowpass"},
        {0, below, 0.0f, "Lowpass"},
        {0, 0.5f, 1.0f, "Highpass"},
        {1, 0.3f, 0.0f, "2"},
        {1, std::nextafter(0.375f, 0.0f), 0.0f, "2"},
        {1, 0.375f, 0.5f, "4"},
        {1, 0.875f, 1.0f, "6"},
        {1, 1.0f, 1.0f, "6"},
        {2, std::nextafter(0.25f, 0.0f), 0.0f, "Bypass"},
        {2, 0.25f, 0.5f, "Pre"},
        {2, 0.75f, 1.0f, "Post"},
        {3, 0.0f, 0.0f, "0.000000"},
        {3, 0.5f, 0.5f, "11025.000000"},
        {3, 1.0f, 1.0f, "22050.000000"},
        // The corner is held in Hz; at a lower rate it reads at most 1.
        {3, 1.0f, 1.0f, "22050.000000", 22050.0f},
        {3, 0.75f, 1.0f, "16537.500000", 8000.0f},
        {3, 1.0f, 0.5f, "22050.000000", 88200.0f},
        {4, 0.5f, 0.5f, "50.000000"},
        {4, 1.0f, 1.0f, "100.000000"},
        {5, 0.18f, 0.18f, "18.000000"},
        {5, 0.0f, 0.0f, "0.000000"},
        {6, 0.2f, 0.2f, "20.000000"},
        {6, 0.0f, 0.0f, "0.000000"},
        {7, below, 0.0f, "Off"},
        {7, 0.5f, 1.0f, "On"},
    };
    for (const Case& c : cases) {
        // A new instance for each case, so that "before" holds the defaults and no case depends on
        // the one before it.
        Instance e = make();
        ASSERT_TRUE(e);
        const Snapshot before = snapshot(e.get());
        e->setParameter(e.get(), c.index, c.value);
        // Setting 0.75 gives 0.75 * 22050 = 16537.5 Hz. At a rate of 8000 that would read 16537.5
        // / 4000, about 4.1, and is held at 1, while the display keeps the full frequency.
        if (c.rateAfter > 0.0f) dispatch(e.get(), effSetSampleRate, 0, 0, nullptr, c.rateAfter);
        const Snapshot after = snapshot(e.get());
        EXPECT_EQ(after.value[c.index], bits(c.reading)) << "parameter " << c.index << " set " << c.value;
        EXPECT_EQ(after.display[c.index], c.display) << "parameter " << c.index << " set " << c.value;
        for (VstInt32 other = 0; other < 8; ++other) {
            // Only the parameter that was set may move. A rate change moves parameter 3, so a case
            // with rateAfter has to have index 3 itself, or this loop would report the corner as
            // disturbed.
            if (other == c.index) continue;
            EXPECT_EQ(after.value[other], before.value[other]) << "set of " << c.index << " moved " << other;
            EXPECT_EQ(after.display[other], before.display[other]);
        }
    }
}

TEST_F(PluginTest, CornerIsHeldInHertzAcrossRateChanges)
{
    Instance e = make();
    ASSERT_TRUE(e);
    e->setParameter(e.get(), 3, 0.5f);
    EXPECT_EQ(paramDisplay(e.get(), 3).text, "11025.000000");
    dispatch(e.get(), effSetSampleRate, 0, 0, nullptr, 88200.0f);
    // 11025 Hz against the new half rate of 44100 gives 0.25. The frequency is kept, not the
    // fraction.
    EXPECT_EQ(bits(e->getParameter(e.get(), 3)), bits(0.25f));
    EXPECT_EQ(paramDisplay(e.get(), 3).text, "11025.000000");
    // A set after the change uses the new rate.
    e->setParameter(e.get(), 3, 0.5f);
    // The same 0.5 that gave 11025 Hz before now gives 0.5 * 44100 = 22050 Hz.
    EXPECT_EQ(paramDisplay(e.get(), 3).text, "22050.000000");
}

// ---------------------------------------------------------------------------
// Audio through the record

TEST_F(PluginTest, ProcessReplacingChangesTheSignal)
{
    Instance e = make();
    ASSERT_TRUE(e);
    dispatch(e.get(), effSetBlockSize, 0, 64);
    StereoBuffers b(64, 0.0f, kSentinel);
    fillSignal(b);
    e->processReplacing(e.get(), b.inPtr, b.outPtr, b.frames());
    for (int c = 0; c < 2; ++c) {
        int differs = 0;
        for (std::size_t n = 0; n < 64; ++n) {
            // Must come before the comparison: a NaN differs from the input as well and would
            // otherwise be counted as a processed frame.
            ASSERT_TRUE(std::isfinite(b.out[c][n])) << "channel " << c << " frame " << n;
            differs += bits(b.out[c][n]) != bits(b.in[c][n]);
        }
        // More than half of the 64 frames must differ. Not all are required to, because a
        // processed sample can still equal its input.
        EXPECT_GT(differs, 32) << "channel " << c;
    }
}

TEST_F(PluginTest, InPlaceProcessingMatchesSeparateBuffers)
{
    // Two fresh instances with the same settings, because filter state is carried from block to
    // block: a second run on one instance would not start from the same point.
    Instance a = make();
    Instance b = make();
    ASSERT_TRUE(a && b);
    dispatch(a.get(), effSetBlockSize, 0, 61);
    dispatch(b.get(), effSetBlockSize, 0, 61);
    StereoBuffers separate(61, 0.0f, kSentinel);
    fillSignal(separate);
    StereoBuffers inPlace(61);
    fillSignal(inPlace);
    a->processReplacing(a.get(), separate.inPtr, separate.outPtr, separate.frames());
    // The input pointers serve as the outputs too, so each sample written destroys the input
    // beneath it. This is the case that needs the copy of the dry input kept by the instance.
    b->processReplacing(b.get(), inPlace.inPtr, inPlace.inPtr, inPlace.frames());
    for (int c = 0; c < 2; ++c)
        for (std::size_t n = 0; n < 61; ++n)
            ASSERT_EQ(bits(inPlace.in[c][n]), bits(separate.out[c][n])) << "channel " << c << " frame " << n;
}

// The module runs its own choice of exponential kernel. Its output must be
// that of the libm kernel, bit for bit: the effect class with that kernel
// forced is the reference. Settings: defaults; order 6 in Post with
// both amounts 0.5; Bypass with audition; blocks long and short.
TEST_F(PluginTest, OutputMatchesTheLibmKernelBitForBit)
{
    struct Setting {
        VstInt32 index;
        float value;
    };
    const std::vector<std::vector<Setting>> settings = {
        {},
        {{eParamOrder, 1.0f}, {eParamFilterMode, 1.0f}, {eParamEvenHarmonics, 0.5f}, {eParamOddHarmonics, 0.5f}},
        {{eParamFilterMode, 0.0f}, {eParamAudition, 1.0f}, {eParamProcess, 1.0f}, {eParamEvenHarmonics, 1.0f}},
    };
    for (std::size_t k = 0; k < settings.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "setting " << k);
        Instance e = make();
        ASSERT_TRUE(e);
        // The force is in effect only while ref is constructed and is lifted before any
        // processing, so the test relies on the kernel being chosen in the constructor. The
        // instance under test is made before this, with the module's own choice.
        Expf4Force(eExpf4KernelLibm);
        Filter ref(nullptr);
        Expf4Force(-1);
        dispatch(e.get(), effSetBlockSize, 0, 512);
        ref.setBlockSize(512);
        for (const Setting& s : settings[k]) {
            // Both sides get the block size first and then the same settings in the same order, so
            // that the kernel is the only thing left to differ.
            e->setParameter(e.get(), s.index, s.value);
            ref.setParameter(s.index, s.value);
        }
        std::size_t start = 0;
        // State runs on from block to block, so a deviation in one block can also surface in a
        // later one. 512 is the announced maximum, and 1, 7 and 129 are not multiples of four, so
        // they leave a remainder after groups of four samples.
        for (std::size_t frames : {512u, 300u, 1u, 64u, 7u, 512u, 129u}) {
            StereoBuffers got(frames);
            for (int c = 0; c < 2; ++c)
                for (std::size_t n = 0; n < frames; ++n)
                    got.in[c][n] = static_cast<float>(0.8 * std::sin(0.031 * static_cast<double>(start + n) + c) +
                                                      0.15 * std::sin(0.7 * static_cast<double>(start + n)));
            StereoBuffers want = got;
            // Needed after the copy: the pointers copied from got would still lead to got's
            // channels, and both calls would then work on the same memory.
            want.refresh();
            e->processReplacing(e.get(), got.inPtr, got.outPtr, got.frames());
            ref.processReplacing(want.inPtr, want.outPtr, want.frames());
            for (int c = 0; c < 2; ++c)
                for (std::size_t n = 0; n < frames; ++n)
                    ASSERT_EQ(bits(got.out[c][n]), bits(want.out[c][n]))
                        << "frame " << start + n << ", channel " << c;
            // Keeps the test tones continuous across blocks, and makes the frame number in a
            // failure message count from the start of the run.
            start += frames;
        }
    }
}

TEST_F(PluginTest, ProcessAddsInputToOutput)
{
    Instance e = make();
    ASSERT_TRUE(e);
    // No setBlockSize: the accumulating call does no effect processing.
    for (std::size_t frames : {std::size_t{1}, std::size_t{37}, std::size_t{64}}) {
        StereoBuffers b(frames);
        fillSignal(b);
        for (std::size_t n = 0; n < frames; ++n) {
            // The old output is nonzero and different in each channel and frame, so overwriting
            // instead of adding, or adding to the wrong channel, cannot pass.
            b.out[0][n] = 0.25f + static_cast<float>(n) * 0.01f;
            b.out[1][n] = -0.5f - static_cast<float>(n) * 0.003f;
        }
        // The call overwrites the outputs, so the old values have to be kept for the sum expected
        // below.
        const std::vector<float> old0 = b.out[0];
        const std::vector<float> old1 = b.out[1];
        e->process(e.get(), b.inPtr, b.outPtr, b.frames());
        for (std::size_t n = 0; n < frames; ++n) {
            // One float addition, exact to the bit. Its operands may be swapped without changing
            // the result, but any scaling or processing of the input would show.
            ASSERT_EQ(bits(b.out[0][n]), bits(b.in[0][n] + old0[n])) << "frame " << n;
            ASSERT_EQ(bits(b.out[1][n]), bits(b.in[1][n] + old1[n])) << "frame " << n;
        }
    }
}

} // namespace
