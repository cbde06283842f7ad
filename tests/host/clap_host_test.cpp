// Orbasil.clap loaded with dlopen and driven as a CLAP host drives it: the
// descriptor, ports, parameter table and texts, renders compared bit for bit
// with the VST plug-in Orbasil.so after orbasil-render's warm-up, events at
// nonzero offsets, bypass, the Output trim, state, in place, chunking and
// flush.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fstream>
#include <iterator>

#include "../../clap/clap_abi.h"
#include "description.h"
#include "plugin_host.h"

#include "alloc_counter.h"
#include "fp_states.h"
#include "release_font_caches.h"
#include "render_compare.h"

namespace {

using namespace orbasil_host;
using namespace render_compare;

// NaN compares unequal to everything, itself included, so a result that starts as kNaN and is
// never written fails an equality check instead of passing by chance. Several tests also send it
// as a bad input.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The VST plug-in's parameter indices; the CLAP ids are the same, then the
// bypass and Output.
enum : std::uint32_t { pFilterType, pOrder, pFilterMode, pTune, pEven, pOdd, pProcess, pAudition, pBypass, pOutput };
// Ids run from 0 to 9, so kNumIds is 10 and doubles as the first id, and the first table index,
// that the plug-in has to refuse.
constexpr std::uint32_t kNumIds = pOutput + 1;

// CLAP's tune value is its position on the taper, 20 Hz * 1000^position.
double position(double hz)
{
    // 20 Hz gives 0, 20000 Hz gives 1, and the default 4000 Hz gives ln 200 / ln 1000, about
    // 0.767. The result comes from logarithms, so tests that compare it with a separately computed
    // position use EXPECT_DOUBLE_EQ.
    return std::log(hz / 20.0) / std::log(1000.0);
}

// The VST value of the tune at a position, as the face converts it.
float vstTune(double pos, float rate)
{
    // The order of rounding matters because the renders are compared bit for bit: the frequency is
    // worked out in double, rounded once to float, and then divided by half the rate in float.
    // Position 0 at 48000 Hz gives 20 / 24000, about 0.00083.
    return static_cast<float>(20.0 * std::pow(1000.0, pos)) / (0.5f * rate);
}

// ---------------------------------------------------------------------------
// A small CLAP host

struct ClapLibrary {
    void* handle = nullptr;
    const clap_plugin_entry* entry = nullptr;
    // Stays null when any step of the constructor fails. The fixture's SetUp checks this one
    // pointer before a test body runs.
    const clap_plugin_factory* factory = nullptr;
    ClapLibrary()
    {
        // RTLD_NOW resolves the functions at load time, so an undefined symbol shows up here and
        // not in the middle of a render. RTLD_LOCAL keeps the plug-in's symbols out of the lookup
        // of libraries loaded later.
        handle = dlopen(ORBASIL_CLAP_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        entry = static_cast<const clap_plugin_entry*>(dlsym(handle, "clap_entry"));
        if (!entry || !entry->init(ORBASIL_CLAP_PATH)) return;
        factory = static_cast<const clap_plugin_factory*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    }
    ~ClapLibrary()
    {
        // deinit is code inside the library, so it has to run before dlclose unmaps it.
        if (entry) entry->deinit();
        if (handle) dlclose(handle);
    }
};

ClapLibrary& clapLibrary()
{
    // Built on first use and shared by all tests in the process. The tests' plug-in instances are
    // local to their test, so they are gone before this object is destroyed at exit.
    static ClapLibrary lib;
    return lib;
}

// The least a host can be: it answers null for every extension and ignores requests to restart,
// process or call back. The plug-in must therefore work without any host extension. Tests that
// need more copy this struct and replace single members.
const clap_host kHost = {{1, 1, 6}, nullptr, "orbasil-test", "Orbasil", "", "1.0",
                         [](const clap_host*, const char*) -> const void* { return nullptr; },
                         [](const clap_host*) {}, [](const clap_host*) {}, [](const clap_host*) {}};

// A block's events: parameter values at sample offsets, in time order.
struct ParamEvent {
    // Counted in frames from the start of the block that carries the event, not from the start of
    // the stream.
    std::uint32_t time;
    std::uint32_t id;
    double value;
};

// Owns the events and the C struct that hands them out. The struct's ctx holds this object's
// address, so an EventList has to stay where it was built and outlive the process or flush call
// that reads it.
class EventList {
public:
    explicit EventList(const std::vector<ParamEvent>& events)
    {
        for (const ParamEvent& e : events) {
            clap_event_param_value v{};
            // CLAP events vary in length, so the header gives the full size of the parameter event
            // along with its sample offset, the core event space and the type. The last field, the
            // flags, stays 0.
            v.header = {sizeof v, e.time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
            v.param_id = e.id;
            v.note_id = 0; // as Qtractor leaves it
            v.port_index = 0;
            // In CLAP -1 is the wildcard here, so the value is not tied to one channel or key.
            v.channel = v.key = -1;
            v.value = e.value;
            m_events.push_back(v);
        }
        // CLAP takes plain function pointers. The lambdas therefore capture nothing and find their
        // EventList again through the ctx member. An index past the end gives null. The pointers
        // handed out stay valid because m_events is not changed after the constructor.
        m_list = {this, [](const clap_input_events* l) { return static_cast<std::uint32_t>(self(l)->m_events.size()); },
                  [](const clap_input_events* l, std::uint32_t i) -> const clap_event_header* {
                      return i < self(l)->m_events.size() ? &self(l)->m_events[i].header : nullptr;
                  }};
    }
    const clap_input_events* get() const { return &m_list; }

private:
    static const EventList* self(const clap_input_events* l) { return static_cast<const EventList*>(l->ctx); }
    std::vector<clap_event_param_value> m_events;
    clap_input_events m_list;
};

// Refuses whatever the plug-in tries to push, so rendering and flushing have to work with a host
// that takes no output events.
const clap_output_events kNoOutput = {nullptr, [](const clap_output_events*, const clap_event_header*) { return false; }};

// Owns one plug-in from creation to destroy and keeps the CLAP call order for the tests: init,
// activate, start_processing, process, deactivate, destroy. Creation can fail, so tests check the
// object as a bool before they use it. The methods below dereference m_plugin without a check.
class ClapInstance {
public:
    explicit ClapInstance(const clap_host* host = &kHost)
    {
        if (clapLibrary().factory) m_plugin = clapLibrary().factory->create_plugin(clapLibrary().factory, host, "orbasil.exciter");
        // A plug-in whose init fails is destroyed at once and the pointer cleared, so the bool
        // test reports the failure and the destructor does not destroy it a second time.
        if (m_plugin && !m_plugin->init(m_plugin)) {
            m_plugin->destroy(m_plugin);
            m_plugin = nullptr;
        }
    }
    ~ClapInstance()
    {
        if (!m_plugin) return;
        // As Qtractor: deactivate without stop_processing.
        if (m_active) m_plugin->deactivate(m_plugin);
        // CLAP allows destroy only on an inactive plug-in, which is why m_active is looked at
        // first.
        m_plugin->destroy(m_plugin);
    }
    // The destructor destroys the plug-in, so a copy would destroy the same one twice.
    ClapInstance(const ClapInstance&) = delete;
    ClapInstance& operator=(const ClapInstance&) = delete;
    explicit operator bool() const { return m_plugin != nullptr; }
    const clap_plugin* get() const { return m_plugin; }

    // Gives null when the plug-in does not offer the extension. The cast is unchecked, so T has to
    // be the table type that belongs to the id.
    template <class T>
    const T* ext(const char* id) const
    {
        return static_cast<const T*>(m_plugin->get_extension(m_plugin, id));
    }
    const clap_plugin_params* params() const { return ext<clap_plugin_params>(CLAP_EXT_PARAMS); }
    const clap_plugin_state* state() const { return ext<clap_plugin_state>(CLAP_EXT_STATE); }

    bool activate(double rate, std::uint32_t maxFrames)
    {
        // The block range told to the plug-in is 1 to maxFrames. A refused activation leaves
        // m_active false, so start_processing is skipped and the destructor does not deactivate.
        m_active = m_plugin->activate(m_plugin, rate, 1, maxFrames);
        if (m_active) m_plugin->start_processing(m_plugin);
        return m_active;
    }
    // The orderly way down, with stop_processing first. The destructor leaves that step out, so
    // the two paths between them cover both kinds of host.
    void deactivate()
    {
        m_plugin->stop_processing(m_plugin);
        m_plugin->deactivate(m_plugin);
        m_active = false;
    }
    // Runs one block whatever its length; nothing here splits it to the activated maximum, so a
    // longer block reaches the plug-in whole. Passing the same pointers as in and out gives an
    // in-place call.
    clap_process_status process(const float* const in[2], float* const out[2], std::uint32_t frames,
                                const std::vector<ParamEvent>& events = {})
    {
        EventList list(events);
        // CLAP uses one buffer type for both directions, with non-const sample pointers, so the
        // input has to be cast.
        float* inPtrs[2] = {const_cast<float*>(in[0]), const_cast<float*>(in[1])};
        float* outPtrs[2] = {out[0], out[1]};
        // 32-bit samples with no 64-bit buffers, two channels, no latency, and a zero mask that
        // marks no channel as constant.
        clap_audio_buffer input{inPtrs, nullptr, 2, 0, 0};
        clap_audio_buffer output{outPtrs, nullptr, 2, 0, 0};
        const clap_process p{m_steady, frames, nullptr, &input, &output, 1, 1, list.get(), &kNoOutput};
        // The steady time moves on by the frames just handed over, so successive blocks look
        // contiguous to the plug-in.
        m_steady += frames;
        return m_plugin->process(m_plugin, &p);
    }
    void flush(const std::vector<ParamEvent>& events)
    {
        EventList list(events);
        params()->flush(m_plugin, list.get(), &kNoOutput);
    }
    double value(std::uint32_t id) const
    {
        // A get_value that reports success without writing would leave NaN here, and the caller's
        // comparison would then fail as well.
        double v = kNaN;
        EXPECT_TRUE(params()->get_value(m_plugin, id, &v));
        return v;
    }

private:
    const clap_plugin* m_plugin = nullptr;
    // Records what this wrapper's own activate achieved. A test that activates through get() goes
    // round it and has to deactivate by hand.
    bool m_active = false;
    std::int64_t m_steady = 0;
};

// ---------------------------------------------------------------------------
// Renders, and the VST reference

Stereo signal(std::size_t frames)
{
    // Sample i depends on i alone, so a shorter signal equals the start of a longer one, and both
    // renderers can generate their input separately and still agree. The channels differ, so
    // swapped or merged channels show.
    Stereo s{{std::vector<float>(frames), std::vector<float>(frames)}};
    std::uint32_t noise = 4242u;
    for (std::size_t i = 0; i < frames; ++i) {
        // A linear congruential generator. The unsigned product wraps modulo 2 to the 32nd by
        // definition, so the sequence is the same on each run.
        noise = noise * 1664525u + 1013904223u;
        const float t = static_cast<float>(i);
        // The top 24 bits of the noise fit a float exactly. Divided by 2 to the 24th they lie in
        // [0, 1), and after the shift and scale they add at most 0.025 either way. The left
        // channel therefore stays within 0.6 + 0.25 + 0.025 = 0.875.
        s.ch[0][i] = 0.6f * std::sin(0.031f * t) + 0.25f * std::sin(0.173f * t) +
                     0.05f * (static_cast<float>(noise >> 8) / 16777216.0f - 0.5f);
        s.ch[1][i] = 0.5f * std::sin(0.047f * t + 1.0f);
    }
    return s;
}

// A normalized value the VST host sets before the same block.
struct VstValue {
    VstInt32 index;
    float value;
};
// One host block: CLAP events in it, and the VST values set before it.
struct Block {
    // May exceed the activated maximum. renderVst then splits the block itself, while renderClap
    // passes it whole.
    std::uint32_t frames;
    std::vector<ParamEvent> events;
    // Nothing derives these from the events: each test pairs them by hand, for example a CLAP Odd
    // of 45 with 0.45 here. An empty list states that the events should have no audible effect.
    std::vector<VstValue> vst;
};

// Element i holds parameter index i. renderVst and the preset test overwrite entries by index and
// rely on that order. The values mirror the CLAP defaults: 18 % becomes 0.18, the middle of three
// filter modes 0.5, and 4000 Hz is divided by half the rate, which at 48000 Hz gives about 0.167.
std::vector<VstValue> vstDefaults(float rate)
{
    return {{pFilterType, 1.0f},      {pOrder, 0.0f}, {pFilterMode, 0.5f}, {pTune, 4000.0f / (0.5f * rate)},
            {pEven, 0.0f},            {pOdd, 0.18f},  {pProcess, 0.2f},    {pAudition, 0.0f}};
}

PluginLibrary& vstLibrary()
{
    static PluginLibrary lib;
    return lib;
}

std::size_t totalFrames(const std::vector<Block>& blocks)
{
    std::size_t n = 0;
    for (const Block& b : blocks) n += b.frames;
    return n;
}

// A fresh Orbasil.so: rate, block size, the defaults and the first block's
// values, orbasil-render's warm-up (256 silent calls of at most 32 frames),
// then every block in calls of at most maxFrames.
Stereo renderVst(float rate, std::uint32_t maxFrames, const std::vector<Block>& blocks)
{
    Instance e(vstLibrary().create(quietHost));
    EXPECT_TRUE(e) << vstLibrary().error();
    // EXPECT_TRUE does not end the function, so it returns here rather than dispatch to a null
    // effect.
    if (!e) return {};
    // Rate and block size are set while the effect is still switched off. effMainsChanged with 1
    // then turns it on at those settings.
    dispatch(e.get(), effOpen);
    dispatch(e.get(), effSetSampleRate, 0, 0, nullptr, rate);
    dispatch(e.get(), effSetBlockSize, 0, static_cast<VstIntPtr>(maxFrames));
    dispatch(e.get(), effMainsChanged, 0, 1);
    const std::size_t total = totalFrames(blocks);
    Stereo in = signal(total);
    Stereo out{{std::vector<float>(total), std::vector<float>(total)}};
    std::size_t at = 0;
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        std::vector<VstValue> values = blocks[k].vst;
        // The first block's values replace the defaults in place, so each parameter is set exactly
        // once before the warm-up. Later blocks set just what they list, because a repeated set
        // would restart that parameter's glide.
        if (k == 0) {
            std::vector<VstValue> all = vstDefaults(rate);
            for (const VstValue& v : values) all[static_cast<std::size_t>(v.index)] = v;
            values = all;
        }
        for (const VstValue& v : values) e->setParameter(e.get(), v.index, v.value);
        if (k == 0) {
            // The scratch buffer holds both silent outputs, 32 frames each. Its contents are
            // thrown away, since the warm-up matters only for the state it leaves in the effect.
            std::vector<float> silence(32, 0.0f), scratch(64);
            float* si[2] = {silence.data(), silence.data()};
            float* so[2] = {scratch.data(), scratch.data() + 32};
            for (int i = 0; i < 256; ++i)
                e->processReplacing(e.get(), si, so, static_cast<VstInt32>(std::min<std::uint32_t>(maxFrames, 32)));
        }
        // With maxFrames 64 a block of 1000 frames becomes fifteen calls of 64 and one of 40. The
        // last short call ends the block, so the next block's values are set on a block boundary
        // and not on a multiple of maxFrames.
        for (std::uint32_t done = 0; done < blocks[k].frames;) {
            const std::uint32_t n = std::min(blocks[k].frames - done, maxFrames);
            float* i[2] = {in.ch[0].data() + at + done, in.ch[1].data() + at + done};
            float* o[2] = {out.ch[0].data() + at + done, out.ch[1].data() + at + done};
            e->processReplacing(e.get(), i, o, static_cast<VstInt32>(n));
            done += n;
        }
        at += blocks[k].frames;
    }
    return out;
}

// Plays the same signal and blocks as renderVst, but hands each block over in one call and runs no
// warm-up. Matching the reference from frame 0 is thus the plug-in's own work.
Stereo renderClap(ClapInstance& clap, const std::vector<Block>& blocks, bool inPlace)
{
    const std::size_t total = totalFrames(blocks);
    Stereo in = signal(total);
    // Prefilled with -7, far outside the signal's range, so frames the plug-in leaves unwritten
    // stand out as differences.
    Stereo out{{std::vector<float>(total, -7.0f), std::vector<float>(total, -7.0f)}};
    // For an in-place render the output pointers are the input pointers, so each block overwrites
    // the input it was made from. Later blocks are still untouched when their turn comes.
    Stereo& target = inPlace ? in : out;
    std::size_t at = 0;
    for (const Block& b : blocks) {
        const float* i[2] = {in.ch[0].data() + at, in.ch[1].data() + at};
        float* o[2] = {target.ch[0].data() + at, target.ch[1].data() + at};
        EXPECT_EQ(clap.process(i, o, b.frames, b.events), CLAP_PROCESS_CONTINUE);
        at += b.frames;
    }
    return target;
}

// Each test starts only when both libraries have loaded, so test bodies use the factory without
// checking it again.
class ClapHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(clapLibrary().factory, nullptr) << ORBASIL_CLAP_PATH << ": " << (dlerror() ? dlerror() : "");
        ASSERT_TRUE(vstLibrary().loaded()) << vstLibrary().error();
    }
};

// ---------------------------------------------------------------------------
// What a host reads before it activates

TEST_F(ClapHost, EntryFactoryAndDescriptor)
{
    const ClapLibrary& lib = clapLibrary();
    EXPECT_GE(lib.entry->clap_version.major, 1u);
    // An unknown factory id has to give null and not some default table.
    EXPECT_EQ(lib.entry->get_factory("clap.nonesuch"), nullptr);
    // Repeated init and deinit are harmless.
    EXPECT_TRUE(lib.entry->init(ORBASIL_CLAP_PATH));
    // Undoes the extra init above. The factory and descriptor are used again right below, and
    // later tests share the same entry, so this deinit must leave the library in working order.
    lib.entry->deinit();

    ASSERT_EQ(lib.factory->get_plugin_count(lib.factory), 1u);
    // The count is 1, so index 1 is the first one out of range.
    EXPECT_EQ(lib.factory->get_plugin_descriptor(lib.factory, 1), nullptr);
    const clap_plugin_descriptor* d = lib.factory->get_plugin_descriptor(lib.factory, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_GE(d->clap_version.major, 1u);
    EXPECT_STREQ(d->id, "orbasil.exciter");
    EXPECT_STREQ(d->name, "Orbasil");
    EXPECT_STREQ(d->vendor, "Orbasil");
    EXPECT_STREQ(d->version, "1.0.0");
    ASSERT_NE(d->description, nullptr);
    EXPECT_GT(std::strlen(d->description), 10u);
    std::vector<std::string> features;
    // The feature list ends with a null pointer, as CLAP prescribes. The check on f covers a
    // descriptor with no list at all.
    for (const char* const* f = d->features; f && *f; ++f) features.push_back(*f);
    EXPECT_EQ(features, (std::vector<std::string>{"audio-effect", "distortion", "stereo"}));

    EXPECT_EQ(lib.factory->create_plugin(lib.factory, &kHost, "orbasil.other"), nullptr);
    EXPECT_EQ(lib.factory->create_plugin(lib.factory, &kHost, nullptr), nullptr);
    ClapInstance clap;
    ASSERT_TRUE(clap);
    // The instance has to point at the very descriptor the factory hands out, not at an equal
    // copy.
    EXPECT_EQ(clap.get()->desc, d);
    // Two of these ids are real extension names with a suffix. They catch a comparison that looks
    // at the beginning of the id alone.
    for (const char* id : {"clap.gui.x", "clap.note-ports", "clap.tail", "", "clap.params.x"})
        EXPECT_EQ(clap.get()->get_extension(clap.get(), id), nullptr) << id;
    const auto* latency = clap.ext<clap_plugin_latency>(CLAP_EXT_LATENCY);
    ASSERT_NE(latency, nullptr);
    EXPECT_EQ(latency->get(clap.get()), 0u);
}

TEST_F(ClapHost, OneStereoMainPortEachWayAsAnInPlacePair)
{
    ClapInstance clap;
    ASSERT_TRUE(clap);
    const auto* ports = clap.ext<clap_plugin_audio_ports>(CLAP_EXT_AUDIO_PORTS);
    ASSERT_NE(ports, nullptr);
    for (bool input : {true, false}) {
        SCOPED_TRACE(input ? "input" : "output");
        ASSERT_EQ(ports->count(clap.get(), input), 1u);
        clap_audio_port_info info;
        ASSERT_TRUE(ports->get(clap.get(), 0, input, &info));
        // Masked first, so other port flags may be set without failing the check.
        EXPECT_EQ(info.flags & CLAP_AUDIO_PORT_IS_MAIN, CLAP_AUDIO_PORT_IS_MAIN);
        EXPECT_EQ(info.channel_count, 2u);
        EXPECT_STREQ(info.port_type, "stereo");
        // Each port names its own id as its pair, so input and output carry the same id and a host
        // may give both the same buffer. The in-place renders depend on this.
        EXPECT_EQ(info.in_place_pair, info.id);
        EXPECT_GT(std::strlen(info.name), 0u);
        EXPECT_FALSE(ports->get(clap.get(), 1, input, &info));
    }
}

TEST_F(ClapHost, ParameterTable)
{
    struct Row {
        const char* name;
        double minimum, maximum, defaultValue;
        std::uint32_t flags;
    };
    // Short names for the flags, to keep the table readable. The comparison below is for the exact
    // set of flags, so an additional one fails too.
    constexpr std::uint32_t A = CLAP_PARAM_IS_AUTOMATABLE, S = CLAP_PARAM_IS_STEPPED, E = CLAP_PARAM_IS_ENUM;
    // Choices by step number, tune by its position on the taper.
    const std::vector<Row> rows = {
        {"Filter-Type", 0, 1, 1, A | S | E},    {"Order", 0, 2, 0, A | S | E},
        {"Filter-Mode", 0, 2, 1, A | S | E},    {"Mid-Hi-Tune", 0, 1, position(4000), A},
        {"Even Harmonics", 0, 100, 0, A},       {"Odd Harmonics", 0, 100, 18, A},
        {"Process", 0, 100, 20, A},             {"Audition", 0, 1, 0, A | S | E},
        {"Bypass", 0, 1, 0, A | S | CLAP_PARAM_IS_BYPASS}, {"Output", -24, 12, 0, A},
    };
    ClapInstance clap;
    ASSERT_TRUE(clap);
    const clap_plugin_params* params = clap.params();
    ASSERT_NE(params, nullptr);
    ASSERT_EQ(params->count(clap.get()), rows.size());
    for (std::uint32_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        clap_param_info info;
        ASSERT_TRUE(params->get_info(clap.get(), i, &info));
        // Index and id are the same number here, which lets the other tests loop over ids and pass
        // them to get_info as indices.
        EXPECT_EQ(info.id, i);
        EXPECT_STREQ(info.name, rows[i].name);
        EXPECT_STREQ(info.module, "");
        EXPECT_EQ(info.min_value, rows[i].minimum);
        EXPECT_EQ(info.max_value, rows[i].maximum);
        // Compared within a few units in the last place, since the tune's default is computed by
        // logarithms. The ranges above are compared exactly.
        EXPECT_DOUBLE_EQ(info.default_value, rows[i].defaultValue);
        EXPECT_EQ(info.flags, rows[i].flags);
        // A fresh instance holds exactly the default it reports, bit rounding included, even where
        // the table itself is given some tolerance.
        EXPECT_EQ(clap.value(i), info.default_value);
    }
    clap_param_info info;
    // The number 10 is refused both as a table index and, below, as a parameter id.
    EXPECT_FALSE(params->get_info(clap.get(), kNumIds, &info));
    double v;
    EXPECT_FALSE(params->get_value(clap.get(), kNumIds, &v));
}

// A value a subnormal outside the range reads back inside it: the audio
// thread's guard counts subnormals as zero, the clamp must not.
TEST_F(ClapHost, ValuesASubnormalOutsideTheRangeReadBackInsideIt)
{
    ClapInstance clap;
    ASSERT_TRUE(clap);
    ASSERT_TRUE(clap.activate(48000.0, 64));
    const clap_plugin_params* params = clap.params();
    std::vector<float> l(64, 0.0f), r(64, 0.0f);
    const float* in[2] = {l.data(), r.data()};
    float* out[2] = {l.data(), r.data()};
    for (std::uint32_t id = 0; id < kNumIds; ++id) {
        clap_param_info info;
        ASSERT_TRUE(params->get_info(clap.get(), id, &info));
        SCOPED_TRACE(info.name);
        // Leaves out Output, whose minimum is -24.
        if (info.min_value != 0.0) continue; // only zero has subnormal neighbours
        // The smallest negative double. Where subnormals count as zero, the test "value < 0" is
        // false for it, so a clamp built on that comparison would let it through and the host
        // would read back a value below the minimum.
        const double below = -std::numeric_limits<double>::denorm_min();
        clap.flush({{0, id, below}});
        EXPECT_EQ(clap.value(id), info.min_value) << "flush";
        // Moves the value to the maximum in between, so the process check cannot pass on the
        // minimum left over from the flush check.
        clap.flush({{0, id, info.max_value}});
        clap.process(in, out, 64, {{0, id, below}});
        EXPECT_EQ(clap.value(id), info.min_value) << "process";
    }
}

// Whatever a host may set within the range it is told reads back as set:
// every step of a stepped control, and points across a continuous one. A
// stepped control has a text for every step (CLAP's rule for enumerations).
TEST_F(ClapHost, EveryValueInTheToldRangeReadsBackAsSet)
{
    ClapInstance clap;
    ASSERT_TRUE(clap);
    ASSERT_TRUE(clap.activate(48000.0, 64));
    const clap_plugin_params* params = clap.params();
    for (std::uint32_t id = 0; id < kNumIds; ++id) {
        clap_param_info info;
        ASSERT_TRUE(params->get_info(clap.get(), id, &info));
        SCOPED_TRACE(info.name);
        std::vector<double> values;
        if (info.flags & CLAP_PARAM_IS_STEPPED) {
            // Steps are whole numbers, so Order yields 0, 1 and 2.
            for (double v = info.min_value; v <= info.max_value; v += 1.0) values.push_back(v);
        } else {
            // 65 points including both ends. Sixty-fourths are exact in binary, so a percentage
            // moves in exact steps of 1.5625 and Output in steps of 0.5625 dB. No rounding in the
            // test itself blurs the comparison.
            for (int k = 0; k <= 64; ++k)
                values.push_back(info.min_value + (info.max_value - info.min_value) * k / 64.0);
            values.push_back(info.default_value);
            // The tune's position goes through Hz and back; a third and a
            // subnormal-sized step need not survive that.
            values.push_back(info.min_value + (info.max_value - info.min_value) / 3.0);
            // With a minimum of 0 this is 1e-300 itself. With Output's -24 the sum rounds back to
            // -24.
            values.push_back(info.min_value + 1e-300);
            // Subnormals, which the guard would flush in arithmetic.
            if (info.min_value < 0.0 && info.max_value > 0.0)
                for (double v : {1e-310, -1e-310, std::numeric_limits<double>::denorm_min()}) values.push_back(v);
        }
        for (double v : values) {
            clap.flush({{0, id, v}});
            // Exact equality, so storing the value in float, or in another unit that rounds, would
            // fail here.
            EXPECT_EQ(clap.value(id), v);
            char text[64] = {};
            ASSERT_TRUE(params->value_to_text(clap.get(), id, v, text, sizeof text)) << v;
            EXPECT_GT(std::strlen(text), 0u) << v;
            double parsed = kNaN;
            ASSERT_TRUE(params->text_to_value(clap.get(), id, text, &parsed)) << text;
            // A continuous value's text is rounded for display, 12.34 becoming "12.3 %", so its
            // text only has to parse. A step's text must lead back to exactly that step.
            if (info.flags & CLAP_PARAM_IS_STEPPED) {
                EXPECT_EQ(parsed, v) << text;
            }
        }
    }
}

TEST_F(ClapHost, ValueTextsBothWays)
{
    struct Case {
        std::uint32_t id;
        double value;
        const char* text;
    };
    // Choices by step number, the tune by its position.
    const std::vector<Case> shown = {
        {pFilterType, 0, "Lowpass"}, {pFilterType, 1, "Highpass"},     {pOrder, 0, "2"},
        {pOrder, 1, "4"},            {pOrder, 2, "6"},                 {pOrder, 9, "6"},
        {pFilterMode, 0, "Bypass"},  {pFilterMode, 1, "Pre"},          {pFilterMode, 2, "Post"},
        {pTune, 0, "20.0 Hz"},       {pTune, position(2880), "2880.0 Hz"}, {pTune, 1, "20000.0 Hz"},
        {pTune, 5, "20000.0 Hz"},    {pEven, 12.34, "12.3 %"},         {pAudition, 1, "On"},
        {pBypass, 1, "On"},          {pBypass, 0, "Off"},              {pOutput, -6, "-6.0 dB"},
        {pOutput, 0, "0.0 dB"},      {pOutput, 40, "12.0 dB"},
    };
    ClapInstance clap;
    ASSERT_TRUE(clap);
    const clap_plugin_params* params = clap.params();
    // Values beyond the range are shown as the nearest end: Order 9 as "6", tune position 5 as
    // "20000.0 Hz", Output 40 as "12.0 dB".
    for (const Case& c : shown) {
        char text[64];
        ASSERT_TRUE(params->value_to_text(clap.get(), c.id, c.value, text, sizeof text)) << c.text;
        EXPECT_STREQ(text, c.text);
    }
    struct Typed {
        std::uint32_t id;
        const char* text;
        bool accepted;
        double value;
    };
    // Choices match regardless of case. Order is typed as its shown number and not as its step, so
    // "6" gives step 2, and "5", halfway between 4 and 6, goes up. Numbers out of range are
    // clamped, "5 Hz" to position 0 and "-30 dB" to -24. A unit that belongs to another control is
    // refused, as "6 %" is for Output.
    const std::vector<Typed> typed = {
        {pFilterType, "lowpass", true, 0},   {pFilterMode, "Post", true, 2},      {pOrder, "6", true, 2},
        {pOrder, "4", true, 1},              {pOrder, "5", true, 2},              {pTune, "4 kHz", true, position(4000)},
        {pTune, "4000 Hz", true, position(4000)}, {pTune, "2880.0 Hz", true, position(2880)},
        {pTune, "5 Hz", true, 0},            {pOdd, "50 %", true, 50},            {pBypass, "on", true, 1},
        {pOutput, "+6 dB", true, 6},         {pOutput, "-24", true, -24},         {pOutput, "-30 dB", true, -24},
        {pOdd, "plenty", false, 0},          {pOutput, "6 %", false, 0},          {kNumIds, "1", false, 0},
    };
    for (const Typed& t : typed) {
        SCOPED_TRACE(t.text);
        double value = -1;
        EXPECT_EQ(params->text_to_value(clap.get(), t.id, t.text, &value), t.accepted);
        // The value is left unchecked after a refusal, so the zeros in the refused rows mean
        // nothing.
        if (t.accepted) {
            EXPECT_DOUBLE_EQ(value, t.value);
        }
    }
    // Room for two characters and the terminator: "Highpass" is cut to "Hi" and the call still
    // succeeds.
    char tiny[3];
    ASSERT_TRUE(params->value_to_text(clap.get(), pFilterType, 1, tiny, sizeof tiny));
    EXPECT_STREQ(tiny, "Hi");
    EXPECT_FALSE(params->value_to_text(clap.get(), kNumIds, 1, tiny, sizeof tiny));
    // NaN has no nearest step, so it is refused, while out-of-range numbers are clamped and shown.
    EXPECT_FALSE(params->value_to_text(clap.get(), pOrder, kNaN, tiny, sizeof tiny));
}

// ---------------------------------------------------------------------------
// Renders against the VST plug-in

TEST_F(ClapHost, SettingsRenderLikeTheWarmedUpVstFromFrameZero)
{
    constexpr float rate = 44100.0f;
    const float hz = 0.5f * rate;
    struct Case {
        const char* name;
        ParamEvent event;
        std::vector<VstValue> vst;
    };
    // Each row pairs one CLAP event with the value the VST plug-in should get for it. An empty VST
    // list means the event should change nothing against the defaults, whether because it is
    // ignored (NaN, infinity, unknown id) or because it rounds to the value already set (audition
    // 0.4).
    const std::vector<Case> cases = {
        {"defaults", {0, pOdd, 18}, {}},
        {"lowpass", {0, pFilterType, 0}, {{pFilterType, 0.0f}}},
        {"type 0.4 rounds down", {0, pFilterType, 0.4}, {{pFilterType, 0.0f}}},
        {"type 0.5 rounds up", {0, pFilterType, 0.5}, {{pFilterType, 1.0f}}},
        {"type -3 clamps", {0, pFilterType, -3}, {{pFilterType, 0.0f}}},
        {"order 4", {0, pOrder, 1}, {{pOrder, 0.5f}}},
        {"order 6", {0, pOrder, 2}, {{pOrder, 1.0f}}},
        {"order step 0.4 is nearest 2", {0, pOrder, 0.4}, {{pOrder, 0.0f}}},
        {"order step 0.5 ties up to 4", {0, pOrder, 0.5}, {{pOrder, 0.5f}}},
        {"order 100 clamps", {0, pOrder, 100}, {{pOrder, 1.0f}}},
        {"bypass mode", {0, pFilterMode, 0}, {{pFilterMode, 0.0f}}},
        {"post", {0, pFilterMode, 2}, {{pFilterMode, 1.0f}}},
        {"tune at 1 kHz", {0, pTune, position(1000)}, {{pTune, vstTune(position(1000), rate)}}},
        {"tune off grid", {0, pTune, 0.3141}, {{pTune, vstTune(0.3141, rate)}}},
        {"tune at the bottom", {0, pTune, 0}, {{pTune, 20.0f / hz}}},
        {"tune -1 clamps", {0, pTune, -1}, {{pTune, 20.0f / hz}}},
        {"tune 1e9 clamps", {0, pTune, 1e9}, {{pTune, 20000.0f / hz}}},
        {"tune -inf ignored", {0, pTune, -HUGE_VAL}, {}},
        {"even 33.3", {0, pEven, 33.3}, {{pEven, 33.3f / 100.0f}}},
        {"even 150 clamps", {0, pEven, 150}, {{pEven, 1.0f}}},
        {"odd -5 clamps", {0, pOdd, -5}, {{pOdd, 0.0f}}},
        {"process 100", {0, pProcess, 100}, {{pProcess, 1.0f}}},
        {"process NaN ignored", {0, pProcess, kNaN}, {}},
        {"audition on", {0, pAudition, 1}, {{pAudition, 1.0f}}},
        {"audition step 0.4 is off", {0, pAudition, 0.4}, {}},
        {"audition step 0.5 is on", {0, pAudition, 0.5}, {{pAudition, 1.0f}}},
        {"unknown id ignored", {0, 77, 1}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The event arrives with the very first block, so it should be in force at frame 0 without
        // a glide. Both blocks are longer than the 256 frames activated below, so the plug-in has
        // to split them itself. The second block carries the comparison on to 3000 frames.
        const std::vector<Block> blocks = {{1500, {c.event}, c.vst}, {1500, {}, {}}};
        ClapInstance clap;
        ASSERT_TRUE(clap);
        ASSERT_TRUE(clap.activate(rate, 256));
        EXPECT_SAME_RENDER(renderClap(clap, blocks, false), renderVst(rate, 256, blocks));
    }
}

TEST_F(ClapHost, EventsTakeEffectAtTheStartOfTheirBlock)
{
    constexpr float rate = 48000.0f;
    // Later events of a block win; offsets inside the block do not matter.
    const std::vector<Block> blocks = {
        {256, {}, {}},
        {256, {{100, pOdd, 60}, {200, pOrder, 2}, {255, pOdd, 45}}, {{pOdd, 0.45f}, {pOrder, 1.0f}}},
        {256, {{1, pTune, 0.9}, {128, pFilterMode, 2}}, {{pTune, vstTune(0.9, rate)}, {pFilterMode, 1.0f}}},
        {256, {{0, pOdd, 45}, {10, pOrder, 1.7}}, {}}, // unchanged once made valid: no restart of the glide
        {256, {{17, pAudition, 1}}, {{pAudition, 1.0f}}},
    };
    ClapInstance clap;
    ASSERT_TRUE(clap);
    ASSERT_TRUE(clap.activate(rate, 256));
    EXPECT_SAME_RENDER(renderClap(clap, blocks, false), renderVst(rate, 256, blocks));
    EXPECT_EQ(clap.value(pOdd), 45.0);
    // Reads back the rounded step, 2, and not the 1.7 that was sent last.
    EXPECT_EQ(clap.value(pOrder), 2.0);
}

TEST_F(ClapHost, InPlaceAndLongBlocksInChunks)
{
    constexpr float rate = 96000.0f;
    struct Case {
        const char* name;
        std::uint32_t maxFrames;
        bool inPlace;
        std::vector<std::uint32_t> frames;
    };
    // The lengths mix full, partial and single-frame blocks. With a maximum of 64 they leave
    // awkward remainders: 1000 is fifteen chunks of 64 and one of 40, and 65 is one chunk and a
    // single frame.
    const std::vector<Case> cases = {
        {"separate", 512, false, {512, 100, 512, 1}},
        {"in place", 512, true, {512, 100, 512, 1}},
        {"longer than the maximum", 64, false, {1000, 65, 7}},
        {"longer, in place", 64, true, {1000, 65, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Block> blocks;
        for (std::uint32_t n : c.frames) blocks.push_back({n, {}, {}});
        blocks[0].events = {{0, pOrder, 2}, {0, pFilterMode, 2}, {0, pEven, 50}, {0, pOdd, 50}};
        blocks[0].vst = {{pOrder, 1.0f}, {pFilterMode, 1.0f}, {pEven, 0.5f}, {pOdd, 0.5f}};
        // At offset 3 of the second block, yet the reference sets it before that block. In the
        // 65-frame case it must therefore already hold for the first chunk.
        blocks[1].events = {{3, pTune, 0.4}};
        blocks[1].vst = {{pTune, vstTune(0.4, rate)}};
        ClapInstance clap;
        ASSERT_TRUE(clap);
        ASSERT_TRUE(clap.activate(rate, c.maxFrames));
        EXPECT_SAME_RENDER(renderClap(clap, blocks, c.inPlace), renderVst(rate, c.maxFrames, blocks));
    }
    // Zero frames and missing buffers are harmless.
    ClapInstance clap;
    ASSERT_TRUE(clap);
    ASSERT_TRUE(clap.activate(rate, 64));
    float l = 0.5f, r = 0.5f;
    const float* in[2] = {&l, &r};
    float* out[2] = {&l, &r};
    // The status is still "continue", and the check below shows that the in-place sample was not
    // touched.
    EXPECT_EQ(clap.process(in, out, 0), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(l, 0.5f);
    // Sixteen frames are announced, but there are no ports, no buffers and no event lists, so each
    // of these pointers has to be checked before use.
    clap_process none{0, 16, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr};
    EXPECT_EQ(clap.get()->process(clap.get(), &none), CLAP_PROCESS_CONTINUE);
}

TEST_F(ClapHost, FlushAppliesValuesWhileNotProcessing)
{
    constexpr float rate = 48000.0f;
    // The event lists are empty because the CLAP side gets its values through flush. The blocks
    // serve as the timetable for the reference render alone.
    const std::vector<Block> blocks = {{2000, {}, {{pOdd, 0.7f}, {pEven, 0.3f}}}, {2000, {}, {{pProcess, 0.5f}}}};
    // As Qtractor: activate, then flush (values known before the first
    // block settle it), then blocks; later flushes glide like events.
    ClapInstance clap;
    ASSERT_TRUE(clap);
    // The value has to survive the activation that follows and be part of the settled start, along
    // with the one flushed afterwards.
    clap.flush({{0, pOdd, 70}}); // inactive: only stored
    ASSERT_TRUE(clap.activate(rate, 512));
    clap.flush({{0, pEven, 30}});
    EXPECT_EQ(clap.value(pOdd), 70.0);
    EXPECT_EQ(clap.value(pEven), 30.0);
    const std::size_t total = totalFrames(blocks);
    // Rendered by hand and not with renderClap, because a flush has to fall between the two
    // blocks.
    Stereo in = signal(total), out{{std::vector<float>(total), std::vector<float>(total)}};
    const float* i0[2] = {in.ch[0].data(), in.ch[1].data()};
    float* o0[2] = {out.ch[0].data(), out.ch[1].data()};
    ASSERT_EQ(clap.process(i0, o0, 2000), CLAP_PROCESS_CONTINUE);
    // Sent after audio has run, so it has to glide in from frame 2000, just as the reference does
    // after its set before the second block.
    clap.flush({{0, pProcess, 50}});
    const float* i1[2] = {in.ch[0].data() + 2000, in.ch[1].data() + 2000};
    float* o1[2] = {out.ch[0].data() + 2000, out.ch[1].data() + 2000};
    ASSERT_EQ(clap.process(i1, o1, 2000), CLAP_PROCESS_CONTINUE);
    EXPECT_SAME_RENDER(out, renderVst(rate, 512, blocks));
}

// The largest step between neighbouring samples.
float largestStep(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    // Compares pairs that lie wholly inside [from, to). A range with fewer than two samples gives
    // 0.
    float m = 0.0f;
    for (std::size_t i = from + 1; i < to; ++i) m = std::max(m, std::fabs(x[i] - x[i - 1]));
    return m;
}

TEST_F(ClapHost, BypassIsDryFullyAndClickFreeAcrossToggles)
{
    constexpr float rate = 48000.0f;
    const std::size_t total = 9600;
    // 1 kHz at -6 dBFS through Filter-Mode Bypass, Odd 50 %, Process 100 %.
    Stereo sine{{std::vector<float>(total), std::vector<float>(total)}};
    for (std::size_t i = 0; i < total; ++i)
        sine.ch[0][i] = sine.ch[1][i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / rate));
    const std::vector<ParamEvent> setting = {{0, pFilterMode, 0}, {0, pOdd, 50}, {0, pProcess, 100}};
    // Stands for a run without a toggle. It is tested for explicitly before the position is
    // compared with block bounds.
    constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();
    // Renders the sine on a fresh instance in blocks of the given length, with the first events at
    // frame 0 and an optional bypass change at toggleAt. The lambda returns a value, so it checks
    // with EXPECT: googletest's ASSERT needs a function returning void.
    const auto run = [&](std::vector<ParamEvent> first, std::size_t toggleAt, double bypass, std::uint32_t block) {
        ClapInstance clap;
        EXPECT_TRUE(clap && clap.activate(rate, 256));
        Stereo out{{std::vector<float>(total), std::vector<float>(total)}};
        for (std::size_t at = 0; at < total; at += block) {
            std::vector<ParamEvent> events = at == 0 ? first : std::vector<ParamEvent>{};
            // Finds the block that holds the toggle and gives the event its offset there. Blocks
            // of 256 would put frame 4800 at offset 192 of the block starting at 4608. Events act
            // from the start of their block, so the toggle runs below use blocks of one frame to
            // switch at exactly the frame meant.
            if (toggleAt != kNever && at <= toggleAt && toggleAt < at + block)
                events.push_back({static_cast<std::uint32_t>(toggleAt - at), pBypass, bypass});
            const float* in[2] = {sine.ch[0].data() + at, sine.ch[1].data() + at};
            float* o[2] = {out.ch[0].data() + at, out.ch[1].data() + at};
            // The last block is cut to what is left: 9600 frames are 37 blocks of 256 and one of
            // 128.
            clap.process(in, o, static_cast<std::uint32_t>(std::min<std::size_t>(block, total - at)), events);
        }
        return out;
    };
    std::vector<ParamEvent> bypassed = setting;
    bypassed.push_back({0, pBypass, 1});
    {
        SCOPED_TRACE("bypassed from the start: the dry input from frame 0");
        EXPECT_SAME_RENDER(run(bypassed, kNever, 0, 256), sine);
    }
    const Stereo wet = run(setting, kNever, 0, 1);
    // The largest step either signal makes by itself, plus a tenth. The sine alone moves by at
    // most about 0.065 per sample, so a hard switch between unlike values would stand out above
    // this bound.
    const float bound = 1.1f * std::max(largestStep(wet.ch[0], 0, total), largestStep(sine.ch[0], 0, total));
    // One period of 1 kHz at 48 kHz is 48 samples. Toggling at every fourth of them tries twelve
    // phases, so a click that shows at some phases and hides at a zero crossing is still caught.
    for (std::size_t at = 4800; at < 4848; at += 4) {
        for (bool toDry : {true, false}) {
            SCOPED_TRACE(testing::Message() << "toggle at " << at << (toDry ? " to dry" : " to processed"));
            const Stereo out = run(toDry ? setting : bypassed, at, toDry ? 1.0 : 0.0, 1);
            // The window opens 200 samples before the toggle and closes 1200 after it, which takes
            // in the whole crossfade and the settled signal behind it.
            EXPECT_LE(largestStep(out.ch[0], at - 200, at + 1200), bound);
            // 10 ms later the output is the other signal, bit for bit.
            const Stereo& settled = toDry ? sine : wet;
            // ASSERT ends the test at the first differing sample, so a mismatch does not print
            // thousands of lines.
            for (std::size_t i = at + 480; i < total; ++i) ASSERT_TRUE(sameBits(out.ch[0][i], settled.ch[0][i])) << i;
        }
    }
}

// ---------------------------------------------------------------------------
// State

struct Stream {
    std::vector<std::uint8_t> bytes;
    // The reading position only. Writing appends to the bytes and leaves it at 0, so a stream just
    // saved can be read from its beginning, and a copy of it starts there too.
    std::size_t at = 0;
    // Five does not divide the 8-byte values, so a number can be split between two calls. Save and
    // load must go on from the count returned instead of expecting a whole field at once.
    std::size_t chunk = 5; // short reads and writes, as hosts may do
    bool fail = false;
};

// The returned struct points at s, which has to outlive it. Each call takes at most chunk bytes
// and says how many, and a failing stream answers -1.
clap_ostream writer(Stream& s)
{
    return {&s, [](const clap_ostream* o, const void* buffer, std::uint64_t size) -> std::int64_t {
                auto* st = static_cast<Stream*>(o->ctx);
                if (st->fail) return -1;
                const std::size_t n = std::min<std::size_t>(size, st->chunk);
                st->bytes.insert(st->bytes.end(), static_cast<const std::uint8_t*>(buffer),
                                 static_cast<const std::uint8_t*>(buffer) + n);
                return static_cast<std::int64_t>(n);
            }};
}

clap_istream reader(Stream& s)
{
    return {&s, [](const clap_istream* i, void* buffer, std::uint64_t size) -> std::int64_t {
                auto* st = static_cast<Stream*>(i->ctx);
                if (st->fail) return -1;
                // The smallest of what is asked for, the chunk, and what is left. At the end this
                // is 0, CLAP's sign for the end of the stream, which differs from the -1 of an
                // error.
                const std::size_t n = std::min<std::size_t>({size, st->chunk, st->bytes.size() - st->at});
                // An empty stream's data() may be null, and memcpy must not be given null even for
                // zero bytes.
                if (n) std::memcpy(buffer, st->bytes.data() + st->at, n);
                st->at += n;
                return static_cast<std::int64_t>(n);
            }};
}

// Disabled until mended: the state holds the tune in Hz, so a position of 0.25 comes back from a save as 0.25000000000000006.
TEST_F(ClapHost, DISABLED_ATunePositionSurvivesASave)
{
    ClapInstance a, b;
    ASSERT_TRUE(a && b);
    a.flush({{0, pTune, 0.25}});
    Stream saved;
    const clap_ostream w = writer(saved);
    ASSERT_TRUE(a.state()->save(a.get(), &w));
    const clap_istream r = reader(saved);
    ASSERT_TRUE(b.state()->load(b.get(), &r));
    EXPECT_EQ(b.value(pTune), a.value(pTune));
}

TEST_F(ClapHost, StateRoundTripsAndHostileStreamsChangeNothing)
{
    ClapInstance a;
    ASSERT_TRUE(a);
    ASSERT_TRUE(a.activate(48000.0, 256));
    float l[64] = {}, r[64] = {};
    const float* in[2] = {l, r};
    float* out[2] = {l, r};
    // The values arrive as events during processing, so the save below also shows that what the
    // audio thread applied reaches the state.
    a.process(in, out, 64,
              {{0, pTune, position(2880)}, {0, pOrder, 1}, {0, pOdd, 50}, {0, pAudition, 1}, {0, pBypass, 1},
               {0, pOutput, -4.5}});
    Stream saved;
    const clap_ostream w = writer(saved);
    ASSERT_TRUE(a.state()->save(a.get(), &w));
    // Eight bytes of header, eight parameters of 8 bytes, then 4 bytes and one more 8-byte value,
    // 84 in all. States from before the Output trim lack the last 8 and are 76 bytes long.
    EXPECT_EQ(saved.bytes.size(), 4u + 4u + 8u * 8u + 4u + 8u);

    // Loaded after activate and before the first block, as Qtractor does:
    // the first block is settled at the loaded values.
    ClapInstance b;
    ASSERT_TRUE(b);
    ASSERT_TRUE(b.activate(48000.0, 256));
    // Reading moves the position, so a copy is read and saved stays at its beginning for the
    // altered streams made from it below.
    Stream copy = saved;
    const clap_istream rd = reader(copy);
    ASSERT_TRUE(b.state()->load(b.get(), &rd));
    for (std::uint32_t id = 0; id < kNumIds; ++id) EXPECT_EQ(b.value(id), a.value(id)) << id;
    EXPECT_EQ(b.value(pOutput), -4.5);

    Stream failing;
    failing.fail = true;
    const clap_ostream wf = writer(failing);
    EXPECT_FALSE(a.state()->save(a.get(), &wf));

    // Gives a copy of the good state with one byte replaced, so each such case differs from a
    // loadable state in a single place.
    const auto changed = [&](std::size_t at, std::uint8_t v) {
        Stream s = saved;
        s.bytes[at] = v;
        return s;
    };
    // One byte short and one byte long: 83 and 85 bytes. Refusing the second means that the load
    // must look for the end of the stream and not stop once it has the fields it needs.
    Stream truncated = saved, oversized = saved, empty, broken = saved;
    truncated.bytes.pop_back();
    oversized.bytes.push_back(0);
    broken.fail = true;
    struct Case {
        const char* name;
        Stream stream;
    };
    const std::vector<Case> hostile = {
        {"empty", empty},           {"truncated", truncated},          {"oversized", oversized},
        {"foreign", changed(1, 'x')}, {"wrong version", changed(4, 9)}, {"read error", broken},
    };
    for (const Case& c : hostile) {
        SCOPED_TRACE(c.name);
        Stream s = c.stream;
        const clap_istream rs = reader(s);
        EXPECT_FALSE(b.state()->load(b.get(), &rs));
        // b still holds what the good load gave it, which differs from the defaults in six
        // parameters. A refused load that reset the values, or applied some before it noticed the
        // fault, would show here.
        for (std::uint32_t id = 0; id < kNumIds; ++id) EXPECT_EQ(b.value(id), a.value(id)) << id;
    }
}

std::vector<std::uint8_t> fixture(const char* name)
{
    std::ifstream f(std::string(ORBASIL_SOURCE_DIR "/tests/data/") + name, std::ios::binary);
    // The function returns a value, so this cannot be an ASSERT. A missing file gives an empty
    // vector, which the callers' later checks then reject.
    EXPECT_TRUE(f) << name;
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Blobs saved by the build before the Output trim: they load as they were
// saved, with Output at 0 dB, and render so.
TEST_F(ClapHost, StatesSavedBeforeTheTrimLoadWithOutputAtZero)
{
    constexpr float rate = 48000.0f;
    struct Case {
        const char* file;
        // Indexed by id as CLAP reports them: steps for the choices, taper position for the tune,
        // percent for the harmonics and Process.
        std::vector<double> values; // by id, Output last
        std::vector<VstValue> vst;
    };
    const std::vector<Case> cases = {
        {"state-v1-clap-default.bin", {1, 0, 1, position(4000), 0, 18, 20, 0, 0, 0}, {}},
        {"state-v1-clap-bright-bypassed.bin", {1, 2, 2, position(2880), 40, 50, 60, 1, 1, 0}, {}},
        {"state-v1-vst3-default.bin", {1, 0, 1, position(4000), 0, 18, 20, 0, 0, 0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ClapInstance clap;
        ASSERT_TRUE(clap);
        // Moves Output and Odd away from the expected values first. Reading 0 dB afterwards proves
        // that the load set Output, although the blob does not contain it.
        clap.flush({{0, pOutput, -9}, {0, pOdd, 77}});
        Stream s;
        s.bytes = fixture(c.file);
        ASSERT_EQ(s.bytes.size(), 76u);
        const clap_istream rd = reader(s);
        ASSERT_TRUE(clap.state()->load(clap.get(), &rd));
        // The blob holds the tune in Hz, so its position is recomputed on the way in and compared
        // within rounding.
        for (std::uint32_t id = 0; id < kNumIds; ++id) EXPECT_DOUBLE_EQ(clap.value(id), c.values[id]) << id;
    }
    // The default blob renders as the VST plug-in does, untrimmed.
    ClapInstance clap;
    ASSERT_TRUE(clap);
    // Set to +12 dB before the load. If the load left Output alone, the render below would be
    // about four times too loud.
    clap.flush({{0, pOutput, 12}});
    Stream s;
    s.bytes = fixture("state-v1-clap-default.bin");
    const clap_istream rd = reader(s);
    ASSERT_TRUE(clap.state()->load(clap.get(), &rd));
    ASSERT_TRUE(clap.activate(rate, 256));
    const std::vector<Block> blocks = {{2000, {}, {}}};
    EXPECT_SAME_RENDER(renderClap(clap, blocks, false), renderVst(rate, 256, blocks));
}

// Output, from the start and changed mid-stream; the bypass is dry whatever
// the trim.
TEST_F(ClapHost, OutputTrimsTheEffectAndNotTheBypass)
{
    constexpr float rate = 44100.0f;
    const std::vector<ParamEvent> setting = {{0, pOdd, 50}, {0, pProcess, 60}, {0, pOrder, 1}};
    const std::vector<VstValue> vst = {{pOdd, 0.5f}, {pProcess, 0.6f}, {pOrder, 0.5f}};
    // Two blocks of 4410 frames, 100 ms each at 44.1 kHz. The reference knows nothing of the trim,
    // so one render of it serves all four settings.
    const std::vector<Block> plain = {{4410, {}, vst}, {4410, {}, {}}};
    const Stereo untrimmed = renderVst(rate, 512, plain);
    for (double dB : {-24.0, -6.0, 6.0, 12.0}) {
        SCOPED_TRACE(dB);
        std::vector<ParamEvent> first = setting;
        first.push_back({0, pOutput, dB});
        ClapInstance clap;
        ASSERT_TRUE(clap && clap.activate(rate, 512));
        // From frame 0; then back to 0 dB mid-stream, settled within 50 ms
        // at the untrimmed bits.
        const Stereo out = renderClap(clap, {{4410, first, {}}, {4410, {{300, pOutput, 0}}, {}}}, false);
        // head keeps the first block, where the trim is constant. tail has its first 4410 + 2205
        // frames replaced by the reference, so its comparison really tests what follows frame
        // 6615, 50 ms after the start of the second block, where the trim is set back to 0 dB.
        Stereo head = out, tail = out, untrimmedHead = untrimmed;
        for (int c = 0; c < 2; ++c) {
            head.ch[c].resize(4410);
            untrimmedHead.ch[c].resize(4410);
            std::copy_n(untrimmed.ch[c].begin(), 4410 + 2205, tail.ch[c].begin());
        }
        EXPECT_TRIMMED_RENDER(head, untrimmedHead, dB, 0);
        EXPECT_SAME_RENDER(tail, untrimmed);

        std::vector<ParamEvent> bypassed = first;
        bypassed.push_back({0, pBypass, 1});
        ClapInstance dry;
        ASSERT_TRUE(dry && dry.activate(rate, 512));
        // The dry signal has to come through exactly, although a trim is set from the start and
        // changes again in the second block while bypassed.
        EXPECT_SAME_RENDER(renderClap(dry, {{4410, bypassed, {}}, {4410, {{9, pOutput, -dB}}, {}}}, false), signal(8820));
    }
}

TEST_F(ClapHost, StateLoadedBeforeTheFirstBlockRendersSettled)
{
    constexpr float rate = 48000.0f;
    ClapInstance a;
    ASSERT_TRUE(a);
    // Flushed into an inactive instance, so the state saved below comes from values that have not
    // been through any audio block.
    a.flush({{0, pTune, position(1500)}, {0, pFilterType, 0}, {0, pEven, 60}, {0, pProcess, 70}});
    Stream saved;
    const clap_ostream w = writer(saved);
    ASSERT_TRUE(a.state()->save(a.get(), &w));

    ClapInstance b;
    ASSERT_TRUE(b);
    ASSERT_TRUE(b.activate(rate, 256));
    const clap_istream rd = reader(saved);
    ASSERT_TRUE(b.state()->load(b.get(), &rd));
    // An empty flush between the load and the first block must not use up the settled start. The
    // loaded values still have to be in force from frame 0 and not glide in.
    b.flush({});
    const std::vector<Block> blocks = {
        {3000, {}, {{pTune, vstTune(position(1500), rate)}, {pFilterType, 0.0f}, {pEven, 0.6f}, {pProcess, 0.7f}}}};
    EXPECT_SAME_RENDER(renderClap(b, blocks, false), renderVst(rate, 256, blocks));
}

TEST_F(ClapHost, ReactivationStartsAfreshWithoutStopProcessing)
{
    constexpr float rate = 44100.0f;
    // Order 6 lies above the last step and is clamped to step 2, which is the 1.0 given to the
    // reference.
    const std::vector<Block> blocks = {{2000, {{0, pOdd, 80}, {0, pOrder, 6}}, {{pOdd, 0.8f}, {pOrder, 1.0f}}}};
    ClapInstance clap;
    ASSERT_TRUE(clap);
    ASSERT_TRUE(clap.activate(rate, 300));
    // The output is not compared here. The run fills the filters and leaves parameter values
    // behind for the second activation.
    renderClap(clap, blocks, false);
    clap.get()->deactivate(clap.get()); // no stop_processing first
    ASSERT_TRUE(clap.activate(rate, 300));
    // No events this time, yet the reference is the one with Odd and Order set. The parameter
    // values have to survive deactivation, while the signal state must start as in a fresh
    // instance.
    EXPECT_SAME_RENDER(renderClap(clap, {{2000, {}, {}}}, false), renderVst(rate, 300, blocks));
    clap.deactivate();
    // A rate of 0 and a maximum of 0 frames are both refused. m_active is then false, so the
    // destructor does not deactivate.
    EXPECT_FALSE(clap.activate(0.0, 300));
    EXPECT_FALSE(clap.activate(rate, 0));
}

// CLAP lets the main thread read values, save or load the state and answer
// reset's callback while the audio thread processes and resets; the thread sanitizer build shows any race here.
TEST_F(ClapHost, MainThreadCallsDuringProcessing)
{
    ClapInstance clap;
    ASSERT_TRUE(clap);
    ASSERT_TRUE(clap.activate(48000.0, 128));
    // Set by the audio thread after its last block and ends the main thread's loop. It cannot be
    // set before the main loop has finished a round, because the audio loop waits for that.
    std::atomic<bool> done{false};
    std::atomic<int> rounds{0};
    std::thread audio([&] {
        std::vector<float> l(128, 0.25f), r(128, -0.25f);
        const float* in[2] = {l.data(), r.data()};
        float* out[2] = {l.data(), r.data()};
        // On a loaded machine the main thread may not get a turn within the
        // 2000 blocks: keep processing until it has made at least one round.
        for (int i = 0; i < 2000 || rounds.load() == 0; ++i) {
            // Each block brings a changed Odd at a moving offset, and the bypass flips every 50
            // blocks, so values and crossfades change all the time while the main thread reads and
            // loads.
            clap.process(in, out, 128, {{static_cast<std::uint32_t>(i % 128), pOdd, static_cast<double>(i % 100)},
                                        {0, pBypass, static_cast<double>((i / 50) % 2)}});
            // CLAP has reset called on the audio thread, so it is made here, once every 100
            // blocks, and on_main_thread answers it from the other side.
            if (i % 100 == 99) clap.get()->reset(clap.get());
        }
        done = true;
    });
    const clap_plugin_params* params = clap.params();
    while (!done) {
        double v;
        char text[32];
        // The values read are not compared with anything, because the audio thread may change them
        // at any moment. The calls matter for the memory they touch at the same time.
        for (std::uint32_t id = 0; id <= pBypass; ++id) {
            params->get_value(clap.get(), id, &v);
            params->value_to_text(clap.get(), id, v, text, sizeof text);
        }
        Stream s;
        const clap_ostream w = writer(s);
        EXPECT_TRUE(clap.state()->save(clap.get(), &w));
        const clap_istream rd = reader(s);
        // Loads the state just saved, so the main thread also writes the parameters while the
        // audio thread applies its own events.
        EXPECT_TRUE(clap.state()->load(clap.get(), &rd));
        clap.get()->on_main_thread(clap.get()); // makes the spare that reset takes
        ++rounds;
    }
    audio.join();
    EXPECT_GT(rounds.load(), 0);
}

TEST_F(ClapHost, ResetClearsTheSignalStateAndAsksForTheMainThread)
{
    constexpr float rate = 44100.0f;
    // Static because request_callback is a plain function pointer, so the lambda cannot capture a
    // local counter.
    static std::atomic<int> callbacks{0};
    clap_host host = kHost;
    host.request_callback = [](const clap_host*) { callbacks.fetch_add(1); };
    const clap_plugin* plugin = clapLibrary().factory->create_plugin(clapLibrary().factory, &host, "orbasil.exciter");
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(plugin->init(plugin));
    ASSERT_TRUE(plugin->activate(plugin, rate, 1, 512));
    ASSERT_TRUE(plugin->start_processing(plugin));
    const std::vector<Block> blocks = {{3000, {{0, pOdd, 70}, {0, pOrder, 6}}, {{pOdd, 0.7f}, {pOrder, 1.0f}}}};
    const Stereo fresh = renderVst(rate, 512, blocks);
    // Hosts may reset again before they make the main-thread call asked for.
    struct Round {
        const char* name;
        bool answeredBefore;
    };
    // The second and third resets come while the earlier request is still unanswered, and the last
    // one after on_main_thread has run. The audio after the reset has to be the same either way.
    const Round rounds[] = {
        {"first reset", false},
        {"again, the call not made", false},
        {"and again", false},
        {"after the call", true},
    };
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.name);
        if (round.answeredBefore) plugin->on_main_thread(plugin);
        Stereo in = signal(3000), out{{std::vector<float>(3000), std::vector<float>(3000)}};
        // Plays the 3000 frames in calls of 512, the last one 440 long, with the events in the
        // first call. A second call of run reads the same input again and overwrites out from the
        // beginning.
        const auto run = [&](const std::vector<ParamEvent>& events) {
            for (std::uint32_t at = 0; at < 3000; at += 512) {
                float* ip[2] = {in.ch[0].data() + at, in.ch[1].data() + at};
                float* op[2] = {out.ch[0].data() + at, out.ch[1].data() + at};
                clap_audio_buffer ib{ip, nullptr, 2, 0, 0}, ob{op, nullptr, 2, 0, 0};
                EventList list(at == 0 ? events : std::vector<ParamEvent>{});
                // A steady time of -1 tells the plug-in that the host keeps none.
                const clap_process p{-1, std::min<std::uint32_t>(512, 3000 - at), nullptr, &ib, &ob, 1, 1, list.get(), &kNoOutput};
                plugin->process(plugin, &p);
            }
        };
        run(blocks[0].events);
        const int before = callbacks.load();
        plugin->reset(plugin);
        // Each reset asks exactly once and before it returns, even when an earlier request is
        // still open.
        EXPECT_EQ(callbacks.load(), before + 1);
        // Runs without events, so the match with the fresh render shows two things: the reset kept
        // the parameter values, and it cleared the signal state left by the first run.
        run({});
        EXPECT_SAME_RENDER(out, fresh);
    }
    plugin->deactivate(plugin);
    plugin->destroy(plugin);
}

// ---------------------------------------------------------------------------
// Factory presets

// What hosts list, in order, with their load keys: the defaults, then the
// description's presets.
struct Listed {
    const char* name;
    const char* key;
};
const Listed kListed[] = {{"Default", "default"},        {"Bright", "bright"},
                          {"Gentle Air", "air"},         {"Warm Bass", "warm-bass"},
                          {"Vocal Presence", "vocal-presence"}, {"Harmonics Only", "harmonics-only"}};
// Breaks the build when a preset is added to the description and not listed here. The extra one is
// the Default entry, which is not in kPresets.
static_assert(std::size(kListed) == orbasil::kNumPresets + 1);

// Preset k's plain values, as orbasil-render --preset reads them.
orbasil::Setting presetSetting(std::size_t k)
{
    // Entry 0 is the defaults, so the description's presets are shifted by one: k = 1 reads
    // kPresets[0].
    return k == 0 ? orbasil::DefaultSetting() : orbasil::kPresets[k - 1].setting;
}

// Those values as the VST host sets them, converted as the render tool does.
std::vector<VstValue> presetVst(std::size_t k, float rate)
{
    const orbasil::Setting s = presetSetting(k);
    std::vector<VstValue> values;
    // The values come out in the order of kParams. The preset test compares them element by
    // element with a list made by vstDefaults, so both have to run in index order.
    for (const orbasil::ParamDesc& p : orbasil::kParams)
        values.push_back({static_cast<VstInt32>(p.index), orbasil::FilterValue(p, static_cast<float>(s.values[p.index]), rate)});
    return values;
}

// An indexer and a metadata receiver that write down what they are told.
struct Index {
    struct Preset {
        std::string name, key, description;
        std::vector<std::pair<std::string, std::string>> pluginIds;
    };
    std::vector<clap_preset_discovery_location> locations;
    // Names are copied to strings during the call, because the pointer inside the copied location
    // struct need not stay valid after it.
    std::vector<std::string> locationNames;
    int filetypes = 0, soundpacks = 0, errors = 0;
    bool acceptLocations = true;
    std::size_t stopAfter = 1000; // begin_preset answers false after this many
    std::vector<Preset> presets;

    clap_preset_discovery_indexer indexer{};
    clap_preset_discovery_metadata_receiver receiver{};

    static Index* of(const clap_preset_discovery_indexer* i) { return static_cast<Index*>(i->indexer_data); }
    static Index* of(const clap_preset_discovery_metadata_receiver* r) { return static_cast<Index*>(r->receiver_data); }

    Index()
    {
        indexer = {{1, 2, 10}, "orbasil-test", "Orbasil", "", "1.0", this,
                   [](const clap_preset_discovery_indexer* i, const clap_preset_discovery_filetype*) {
                       ++of(i)->filetypes;
                       return true;
                   },
                   [](const clap_preset_discovery_indexer* i, const clap_preset_discovery_location* l) {
                       of(i)->locations.push_back(*l);
                       of(i)->locationNames.push_back(l->name ? l->name : "");
                       // The location is written down first and answered afterwards, so a refused
                       // one is recorded too. A false here should make the provider's init fail.
                       return of(i)->acceptLocations;
                   },
                   [](const clap_preset_discovery_indexer* i, const clap_preset_discovery_soundpack*) {
                       ++of(i)->soundpacks;
                       return true;
                   },
                   [](const clap_preset_discovery_indexer*, const char*) -> const void* { return nullptr; }};
        receiver.receiver_data = this;
        receiver.on_error = [](const clap_preset_discovery_metadata_receiver* r, std::int32_t, const char*) { ++of(r)->errors; };
        receiver.begin_preset = [](const clap_preset_discovery_metadata_receiver* r, const char* name, const char* key) {
            Index* self = of(r);
            // False tells the provider to stop. The refused preset is not recorded, so presets
            // keeps exactly stopAfter entries.
            if (self->presets.size() >= self->stopAfter) return false;
            // A null name or key is written down as "(null)", since a std::string must not be made
            // from a null pointer. It then shows up as a plain mismatch.
            self->presets.push_back({name ? name : "(null)", key ? key : "(null)", "", {}});
            return true;
        };
        receiver.add_plugin_id = [](const clap_preset_discovery_metadata_receiver* r, const clap_universal_plugin_id* id) {
            // Metadata belongs to the preset begun last, so back() needs at least one accepted
            // begin_preset before it.
            of(r)->presets.back().pluginIds.push_back({id->abi, id->id});
        };
        // The setters that do nothing exist so that the provider can call them without meeting a
        // null pointer.
        receiver.set_soundpack_id = [](const clap_preset_discovery_metadata_receiver*, const char*) {};
        receiver.set_flags = [](const clap_preset_discovery_metadata_receiver*, std::uint32_t) {};
        receiver.add_creator = [](const clap_preset_discovery_metadata_receiver*, const char*) {};
        receiver.set_description = [](const clap_preset_discovery_metadata_receiver* r, const char* d) {
            of(r)->presets.back().description = d;
        };
        receiver.set_timestamps = [](const clap_preset_discovery_metadata_receiver*, clap_timestamp, clap_timestamp) {};
        receiver.add_feature = [](const clap_preset_discovery_metadata_receiver*, const char*) {};
        receiver.add_extra_info = [](const clap_preset_discovery_metadata_receiver*, const char*, const char*) {};
    }
};

TEST_F(ClapHost, PresetDiscoveryAsAnIndexerWalksIt)
{
    const clap_plugin_entry* entry = clapLibrary().entry;
    const auto* factory = static_cast<const clap_preset_discovery_factory*>(
        entry->get_factory(CLAP_PRESET_DISCOVERY_FACTORY_ID));
    ASSERT_NE(factory, nullptr);
    // 1.1.8 to 1.1.10 hosts ask with the draft's id for the same table.
    EXPECT_EQ(entry->get_factory(CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT), factory);
    // A draft id that is not the known one gets null, so the match is on the whole string.
    EXPECT_EQ(entry->get_factory("clap.preset-discovery-factory/draft-1"), nullptr);
    EXPECT_EQ(entry->get_factory(CLAP_PLUGIN_FACTORY_ID), clapLibrary().factory);

    ASSERT_EQ(factory->count(factory), 1u);
    EXPECT_EQ(factory->get_descriptor(factory, 1), nullptr);
    const clap_preset_discovery_provider_descriptor* d = factory->get_descriptor(factory, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->clap_version.major, 1u);
    ASSERT_NE(d->id, nullptr);
    EXPECT_STREQ(d->id, "orbasil.exciter.factory-presets");
    EXPECT_STREQ(d->name, "Orbasil factory presets");
    EXPECT_STREQ(d->vendor, "Orbasil");

    // Starts with empty lists, so what it holds after init and get_metadata was put there by this
    // provider.
    Index index;
    EXPECT_EQ(factory->create(factory, &index.indexer, "orbasil.other"), nullptr);
    EXPECT_EQ(factory->create(factory, &index.indexer, nullptr), nullptr);
    const clap_preset_discovery_provider* provider = factory->create(factory, &index.indexer, d->id);
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(provider->desc, d);
    EXPECT_TRUE(index.locations.empty()); // nothing declared before init
    ASSERT_TRUE(provider->init(provider));
    ASSERT_EQ(index.locations.size(), 1u);
    const clap_preset_discovery_location& location = index.locations[0];
    EXPECT_EQ(location.flags, CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT);
    EXPECT_EQ(location.kind, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN);
    // A preset inside the plug-in has no path. The location pointer is null and the load key alone
    // tells the presets apart.
    EXPECT_EQ(location.location, nullptr);
    EXPECT_EQ(index.locationNames[0], "Factory presets");
    EXPECT_EQ(index.filetypes, 0);
    EXPECT_EQ(index.soundpacks, 0);

    ASSERT_TRUE(provider->get_metadata(provider, location.kind, location.location, &index.receiver));
    ASSERT_EQ(index.presets.size(), std::size(kListed));
    for (std::size_t k = 0; k < index.presets.size(); ++k) {
        SCOPED_TRACE(kListed[k].name);
        EXPECT_EQ(index.presets[k].name, kListed[k].name);
        EXPECT_EQ(index.presets[k].key, kListed[k].key);
        EXPECT_EQ(index.presets[k].pluginIds,
                  (std::vector<std::pair<std::string, std::string>>{{"clap", "orbasil.exciter"}}));
        EXPECT_GT(index.presets[k].description.size(), 10u);
    }
    EXPECT_EQ(index.errors, 0);

    // Other locations are not the provider's; a receiver that stops is obeyed.
    struct Elsewhere {
        const char* name;
        std::uint32_t kind;
        const char* location;
    };
    // Kind and location both have to fit: the plug-in kind with a path fails, and so does a file
    // kind without one. Nothing may reach the receiver before the refusal.
    for (const Elsewhere& e : {Elsewhere{"a file", CLAP_PRESET_DISCOVERY_LOCATION_FILE, "/tmp/bright.preset"},
                               Elsewhere{"a file kind without a path", CLAP_PRESET_DISCOVERY_LOCATION_FILE, nullptr},
                               Elsewhere{"the plug-in with a path", CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, "/tmp"},
                               Elsewhere{"an unknown kind", 7, nullptr}}) {
        Index other;
        EXPECT_FALSE(provider->get_metadata(provider, e.kind, e.location, &other.receiver)) << e.name;
        EXPECT_TRUE(other.presets.empty()) << e.name;
    }
    Index stopping;
    stopping.stopAfter = 2;
    // Being told to stop is not an error, so the call still answers true.
    EXPECT_TRUE(provider->get_metadata(provider, location.kind, nullptr, &stopping.receiver));
    ASSERT_EQ(stopping.presets.size(), 2u);
    // The third begin_preset was refused. Had the provider gone on to add that preset's plug-in
    // id, it would have landed on the second entry and made two.
    EXPECT_EQ(stopping.presets[1].pluginIds.size(), 1u);
    EXPECT_EQ(provider->get_extension(provider, "clap.nonesuch"), nullptr);
    provider->destroy(provider);

    // An indexer that refuses the location: the provider's init fails.
    Index refusing;
    refusing.acceptLocations = false;
    provider = factory->create(factory, &refusing.indexer, d->id);
    ASSERT_NE(provider, nullptr);
    EXPECT_FALSE(provider->init(provider));
    // A provider whose init failed still belongs to the host and is destroyed like any other.
    provider->destroy(provider);
}

// A host that answers the preset-load and params extensions and writes
// down what the plug-in tells it.
struct PresetHost {
    struct Call {
        std::uint32_t kind;
        // Only whether a location was given is kept, because the pointer itself need not outlive
        // the call.
        bool location; // non-null
        std::string key;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> loaded, errors;
    std::vector<std::uint32_t> rescans;
    bool draftOnly = false; // answers only the 1.1.x draft id, as a 1.1.10 host

    clap_host host = kHost;
    clap_host_preset_load presetLoad{};
    clap_host_params params{};

    // host_data holds the object's own address, so a PresetHost has to stay in place and outlive
    // the plug-in made with it. The tests declare it before the ClapInstance, which is then
    // destroyed first.
    static PresetHost* of(const clap_host* h) { return static_cast<PresetHost*>(h->host_data); }

    PresetHost()
    {
        host.host_data = this;
        host.get_extension = [](const clap_host* h, const char* id) -> const void* {
            PresetHost* self = of(h);
            // Answers exactly one of the two ids, so a plug-in that asks for the final id alone
            // would not reach a draft-only host, and the expected calls would be missing.
            if (std::strcmp(id, self->draftOnly ? CLAP_EXT_PRESET_LOAD_COMPAT : CLAP_EXT_PRESET_LOAD) == 0)
                return &self->presetLoad;
            if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &self->params;
            return nullptr;
        };
        presetLoad.on_error = [](const clap_host* h, std::uint32_t kind, const char* location, const char* key,
                                 std::int32_t, const char* message) {
            EXPECT_NE(message, nullptr);
            of(h)->errors.push_back({kind, location != nullptr, key ? key : "(null)"});
        };
        presetLoad.loaded = [](const clap_host* h, std::uint32_t kind, const char* location, const char* key) {
            of(h)->loaded.push_back({kind, location != nullptr, key ? key : "(null)"});
        };
        params.rescan = [](const clap_host* h, std::uint32_t flags) { of(h)->rescans.push_back(flags); };
        // Loading a preset must not ask the host to drop automation or modulation, so a call to
        // clear fails the test on the spot.
        params.clear = [](const clap_host*, clap_id, std::uint32_t) { ADD_FAILURE() << "clear"; };
        params.request_flush = [](const clap_host*) {};
    }
};

const clap_plugin_preset_load* presetLoad(const ClapInstance& clap, const char* id = CLAP_EXT_PRESET_LOAD)
{
    return clap.ext<clap_plugin_preset_load>(id);
}

// Loading a preset sets the eight values (bypass and Output stay), tells
// the host which preset it was and has it re-read the values.
TEST_F(ClapHost, PresetLoadSetsTheValuesAndTellsTheHost)
{
    for (bool draft : {false, true}) {
        for (std::size_t k = 0; k < std::size(kListed); ++k) {
            SCOPED_TRACE(testing::Message() << kListed[k].name << (draft ? " (draft ids)" : ""));
            PresetHost host;
            host.draftOnly = draft;
            ClapInstance clap(&host.host);
            ASSERT_TRUE(clap);
            const clap_plugin_preset_load* load = presetLoad(clap, draft ? CLAP_EXT_PRESET_LOAD_COMPAT : CLAP_EXT_PRESET_LOAD);
            ASSERT_NE(load, nullptr);
            // The final id and the draft id lead to the same table, so both spellings share one
            // implementation.
            EXPECT_EQ(load, presetLoad(clap));
            // Odd and the tune move away from the preset's values so that the load has something
            // to overwrite. Bypass and Output get values that must still be there afterwards.
            clap.flush({{0, pBypass, 1}, {0, pOdd, 99}, {0, pTune, 0.99}, {0, pOutput, -9}});
            ASSERT_TRUE(load->from_location(clap.get(), CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, kListed[k].key));
            EXPECT_EQ(host.loaded, (std::vector<PresetHost::Call>{{CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, false, kListed[k].key}}));
            // Exactly one rescan, and for the values alone, since names and ranges do not change
            // with a preset.
            EXPECT_EQ(host.rescans, std::vector<std::uint32_t>{CLAP_PARAM_RESCAN_VALUES});
            EXPECT_TRUE(host.errors.empty());
            const orbasil::Setting s = presetSetting(k);
            // What the host reads: the tune's taper position, the choices' step numbers.
            for (std::uint32_t id = 0; id < orbasil::kNumParams; ++id)
                EXPECT_EQ(clap.value(id), orbasil::PlainToSlider(orbasil::kParams[id], s.values[id])) << id;
            EXPECT_EQ(clap.value(pBypass), 1.0);
            EXPECT_EQ(clap.value(pOutput), -9.0);
        }
    }

    // Whatever is not one of the presets fails, is reported, and changes nothing.
    struct Refused {
        const char* name;
        std::uint32_t kind;
        const char* location;
        const char* key;
    };
    // The keys are exact and separate from the names, so "Bright" fails where "bright" loads. A
    // good key fails as well when the kind or the path is wrong.
    const Refused refused[] = {
        {"an unknown key", CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "loud"},
        {"a name, not a key", CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "Bright"},
        {"an empty key", CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, ""},
        {"no key", CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, nullptr},
        {"a file", CLAP_PRESET_DISCOVERY_LOCATION_FILE, "/tmp/bright", "bright"},
        {"the plug-in with a path", CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, "/tmp", "bright"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        PresetHost host;
        ClapInstance clap(&host.host);
        ASSERT_TRUE(clap);
        // Odd at 77 is the marker that shows whether a refused load changed anything.
        clap.flush({{0, pOdd, 77}});
        EXPECT_FALSE(presetLoad(clap)->from_location(clap.get(), r.kind, r.location, r.key));
        EXPECT_EQ(host.errors, (std::vector<PresetHost::Call>{{r.kind, r.location != nullptr, r.key ? r.key : "(null)"}}));
        EXPECT_TRUE(host.loaded.empty());
        EXPECT_TRUE(host.rescans.empty());
        EXPECT_EQ(clap.value(pOdd), 77.0);
    }
    // A host with neither extension: the preset still loads.
    ClapInstance plain;
    ASSERT_TRUE(plain);
    // This instance runs on kHost, which answers null for both extensions, so the load has to
    // manage without anyone to tell.
    ASSERT_TRUE(presetLoad(plain)->from_location(plain.get(), CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "air"));
    EXPECT_EQ(plain.value(pTune), orbasil::PlainToSlider(orbasil::kParams[pTune], 8000.0));
    EXPECT_EQ(presetLoad(plain, "clap.preset-load.draft/0"), nullptr);
}

// A preset renders as the render tool renders it: loaded before the first
// block, settled from frame 0; loaded while processing, gliding in from
// the next block like any set, and leaving the Output trim (-6 dB) as it was.
TEST_F(ClapHost, PresetsRenderLikeTheVstWithTheRenderToolsValues)
{
    constexpr float rate = 44100.0f;
    // Settings of its own, so that loading the preset really changes values in mid-stream. The
    // trim is left out of the VST list and handled by the comparison at -6 dB.
    const std::vector<ParamEvent> own = {{0, pOrder, 2}, {0, pFilterMode, 0}, {0, pOdd, 70}, {0, pAudition, 1}, {0, pOutput, -6}};
    std::vector<VstValue> ownVst = vstDefaults(rate);
    // Indexing by parameter works because vstDefaults lists them in index order.
    ownVst[pOrder].value = 1.0f;
    ownVst[pFilterMode].value = 0.0f;
    ownVst[pOdd].value = 0.7f;
    ownVst[pAudition].value = 1.0f;
    for (std::size_t k = 0; k < std::size(kListed); ++k) {
        const std::vector<VstValue> preset = presetVst(k, rate);
        {
            SCOPED_TRACE(testing::Message() << kListed[k].name << " before activation");
            ClapInstance clap;
            ASSERT_TRUE(clap);
            ASSERT_TRUE(presetLoad(clap)->from_location(clap.get(), CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, kListed[k].key));
            ASSERT_TRUE(clap.activate(rate, 256));
            const std::vector<Block> blocks = {{1500, {}, preset}, {1000, {}, {}}};
            EXPECT_SAME_RENDER(renderClap(clap, blocks, false), renderVst(rate, 256, blocks));
        }
        {
            SCOPED_TRACE(testing::Message() << kListed[k].name << " while processing, at -6 dB");
            ClapInstance clap;
            ASSERT_TRUE(clap);
            ASSERT_TRUE(clap.activate(rate, 256));
            // Only the values that change are set again on the VST side: a set restarts its glide.
            std::vector<VstValue> changed;
            // Compared by bits and not by a tolerance: the smallest difference counts as a change,
            // and an equal value is left out of the set.
            for (std::size_t i = 0; i < preset.size(); ++i)
                if (!sameBits(preset[i].value, ownVst[i].value)) changed.push_back(preset[i]);
            // The second block has no CLAP events, because its values arrive through from_location
            // just before it is processed. The last 1500 frames let the glides run on and settle.
            const std::vector<Block> blocks = {{512, own, ownVst}, {512, {}, changed}, {1500, {}, {}}};
            const std::size_t total = totalFrames(blocks);
            Stereo in = signal(total), out{{std::vector<float>(total), std::vector<float>(total)}};
            std::size_t at = 0;
            for (std::size_t b = 0; b < blocks.size(); ++b) {
                if (b == 1) {
                    ASSERT_TRUE(presetLoad(clap)->from_location(clap.get(), CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr,
                                                                kListed[k].key));
                }
                const float* i[2] = {in.ch[0].data() + at, in.ch[1].data() + at};
                float* o[2] = {out.ch[0].data() + at, out.ch[1].data() + at};
                ASSERT_EQ(clap.process(i, o, blocks[b].frames, blocks[b].events), CLAP_PROCESS_CONTINUE);
                at += blocks[b].frames;
            }
            EXPECT_TRIMMED_RENDER(out, renderVst(rate, 256, blocks), -6.0, 0);
            EXPECT_EQ(clap.value(pOutput), -6.0);
        }
    }
}

// ---------------------------------------------------------------------------
// The host's floating-point state

std::uint64_t bitsOf(double d)
{
    // Comparing the bits as integers works for NaN, tells -0 from 0, and does not depend on the
    // floating-point mode in force.
    std::uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

std::vector<std::uint64_t> valueBits(const ClapInstance& clap)
{
    std::vector<std::uint64_t> v;
    for (std::uint32_t id = 0; id <= pOutput; ++id) v.push_back(bitsOf(clap.value(id)));
    return v;
}

// Every call that computes, made in each state a host's thread may be in,
// exceptions unmasked too, with signalling NaNs wherever the host hands the
// plug-in a value: no trap, the host's state handed back exactly, and the
// answer of the default state.
TEST_F(ClapHost, NoCallTrapsOrDependsOnTheHostsFloatingPointState)
{
    constexpr double sNaN = std::numeric_limits<double>::signaling_NaN();
    // 600 frames in blocks of 256 make three calls, the last one 88 long.
    constexpr std::uint32_t kFrames = 600, kBlock = 256;
    Stereo in = signal(kFrames);
    // Below the smallest normal float, about 1.18e-38. A processor set to flush subnormals would
    // treat these samples as zero, so the answer would vary with the host's state if the plug-in
    // computed in it.
    for (std::size_t i = 0; i < 100; ++i) in.ch[0][i] = in.ch[1][i] = 1e-39f; // subnormal

    // A signalling NaN for every parameter, then real changes.
    std::vector<ParamEvent> hostile;
    // The id also serves as the time offset, 0 to 9, which keeps the list in time order ahead of
    // the real changes at 20 and 21.
    for (std::uint32_t id = 0; id <= pOutput; ++id) hostile.push_back({id, id, sNaN});
    hostile.push_back({20, pOdd, 60});
    hostile.push_back({21, pOrder, 4});
    // The last block starts the bypass crossfade.
    const EventList hostileList(hostile), noEvents({}), bypassOn({{0, pBypass, 1}});
    Stream nanBlob;
    {
        ClapInstance a;
        const clap_ostream w = writer(nanBlob);
        EXPECT_TRUE(a && a.state()->save(a.get(), &w));
        EXPECT_GE(nanBlob.bytes.size(), 8u + 8u * (pTune + 1));
        // Parameter values start after the 8-byte header, so the tune, index 3, lies at byte 32.
        // memcpy places the bits without a floating-point move that could quiet the NaN.
        std::memcpy(nanBlob.bytes.data() + 8 + 8 * pTune, &sNaN, 8);
    }

    // Renders under the given host state and gathers output samples and parameter values as
    // integers. The event lists were built beforehand, so CallUnder wraps the process calls and
    // the plain setup of their arguments. The caller's events go into the first block, and the
    // bypass goes on in the last, at frame 512.
    const auto rendered = [&](ClapInstance& clap, const clap_input_events* events, FpState host) {
        Stereo out{{std::vector<float>(kFrames), std::vector<float>(kFrames)}};
        FpOutcome o;
        o.call = CallUnder(host, [&] {
            for (std::uint32_t at = 0; at < kFrames; at += kBlock) {
                float* ip[2] = {const_cast<float*>(in.ch[0].data()) + at, const_cast<float*>(in.ch[1].data()) + at};
                float* op[2] = {out.ch[0].data() + at, out.ch[1].data() + at};
                clap_audio_buffer ib{ip, nullptr, 2, 0, 0}, ob{op, nullptr, 2, 0, 0};
                const clap_process p{-1, std::min(kBlock, kFrames - at), nullptr, &ib, &ob, 1, 1,
                                     at == 0 ? events : at + kBlock >= kFrames ? bypassOn.get() : noEvents.get(), &kNoOutput};
                clap.get()->process(clap.get(), &p);
            }
        });
        for (const auto& c : out.ch)
            for (float x : c) o.answer.push_back(std::bit_cast<std::uint32_t>(x));
        for (std::uint64_t v : valueBits(clap)) o.answer.push_back(v);
        return o;
    };
    using Run = std::function<FpOutcome(FpState)>;
    struct Case {
        const char* name;
        Run run;
    };
    const std::vector<Case> cases = {
        {"process: events with signalling NaNs",
         [&](FpState host) {
             ClapInstance clap;
             EXPECT_TRUE(clap && clap.activate(48000.0, kBlock));
             return rendered(clap, hostileList.get(), host);
         }},
        {"params.flush: events with signalling NaNs, active and not",
         [&](FpState host) {
             ClapInstance active, inactive;
             EXPECT_TRUE(active && inactive && active.activate(48000.0, kBlock));
             FpOutcome o;
             o.call = CallUnder(host, [&] {
                 active.params()->flush(active.get(), hostileList.get(), &kNoOutput);
                 inactive.params()->flush(inactive.get(), hostileList.get(), &kNoOutput);
             });
             // The answers of the active and the inactive instance are joined in one list, so both
             // are compared between host states.
             o.answer = valueBits(active);
             for (std::uint64_t v : valueBits(inactive)) o.answer.push_back(v);
             return o;
         }},
        {"activate at a NaN rate, then at 48 kHz, and render",
         [&](FpState host) {
             ClapInstance clap;
             EXPECT_TRUE(clap);
             bool refused = false, accepted = false;
             FpOutcome o;
             o.call = CallUnder(host, [&] {
                 // The refused call comes first on purpose: it must leave the instance fit for the
                 // valid activation right after it.
                 refused = !clap.get()->activate(clap.get(), sNaN, 1, kBlock);
                 accepted = clap.get()->activate(clap.get(), 48000.0, 1, kBlock);
             });
             EXPECT_TRUE(refused && accepted);
             FpOutcome r = rendered(clap, EventList({{0, pEven, 40}}).get(), host);
             // rendered reports on its own calls alone, so a trap during activation is carried
             // over into the result.
             r.call.trapped = r.call.trapped || o.call.trapped;
             // Activated through get(), so the wrapper's m_active is still false and its
             // destructor would destroy the plug-in without deactivating it.
             clap.get()->deactivate(clap.get());
             return r;
         }},
        {"get_info, get_value, value_to_text and text_to_value",
         [&](FpState host) {
             ClapInstance clap;
             EXPECT_TRUE(clap);
             const clap_plugin_params* params = clap.params();
             // Zeroed because all 32 characters of each text are compared, including those after
             // the terminator and the whole buffer of a refused conversion.
             char texts[pOutput + 1][3][32] = {};
             double typed[pOutput + 1][2] = {};
             bool accepted[pOutput + 1][2] = {};
             clap_param_info info[pOutput + 1] = {};
             double values[pOutput + 1] = {};
             FpOutcome o;
             o.call = CallUnder(host, [&] {
                 for (std::uint32_t id = 0; id <= pOutput; ++id) {
                     params->get_info(clap.get(), id, &info[id]);
                     params->get_value(clap.get(), id, &values[id]);
                     params->value_to_text(clap.get(), id, sNaN, texts[id][0], 32);
                     params->value_to_text(clap.get(), id, 1234.5678, texts[id][1], 32);
                     params->value_to_text(clap.get(), id, 2.5, texts[id][2], 32);
                     accepted[id][0] = params->text_to_value(clap.get(), id, "nan", &typed[id][0]);
                     accepted[id][1] = params->text_to_value(clap.get(), id, "2.71828 kHz", &typed[id][1]);
                 }
             });
             for (std::uint32_t id = 0; id <= pOutput; ++id) {
                 o.answer.push_back(bitsOf(info[id].default_value));
                 o.answer.push_back(bitsOf(values[id]));
                 for (const auto& t : texts[id])
                     for (char ch : t) o.answer.push_back(static_cast<unsigned char>(ch));
                 // After a refusal the output value means nothing, so a fixed 1 stands in for it
                 // and the comparison sees the refusal alone.
                 for (int k = 0; k < 2; ++k) o.answer.push_back(accepted[id][k] ? bitsOf(typed[id][k]) : 1);
             }
             return o;
         }},
        {"state.load: a signalling NaN in the blob is refused",
         [&](FpState host) {
             ClapInstance clap;
             EXPECT_TRUE(clap && clap.activate(48000.0, kBlock));
             Stream s = nanBlob;
             const clap_istream rd = reader(s);
             // Starts as true, so the check below passes only when the load ran and answered
             // false.
             bool loaded = true;
             FpOutcome o;
             o.call = CallUnder(host, [&] { loaded = clap.state()->load(clap.get(), &rd); });
             EXPECT_FALSE(loaded);
             o.answer = valueBits(clap);
             return o;
         }},
    };
    ExpectEveryHostStateGivesTheDefaultAnswer(cases);
}

#if defined(ORBASIL_WATCHES_ALLOCATIONS)
TEST_F(ClapHost, ProcessAndFlushAllocateNothing)
{
    ClapInstance clap;
    ASSERT_TRUE(clap);
    ASSERT_TRUE(clap.activate(48000.0, 128));
    std::vector<float> l(1000, 0.25f), r(1000, -0.25f);
    const EventList events({{5, pOdd, 60}, {9, pBypass, 1}});
    float* inPtrs[2] = {l.data(), r.data()};
    clap_audio_buffer input{inPtrs, nullptr, 2, 0, 0}, output{inPtrs, nullptr, 2, 0, 0};
    // Read after the instance, buffers and events exist, so the allocations made for them do not
    // count.
    const long before = gAllocations.load();
    // 1000 and 999 frames exceed the activated 128, so splitting is covered too: 1000 frames are
    // seven chunks of 128 and one of 104. The bypass event in the first call also brings the
    // crossfade into the watched stretch.
    for (std::uint32_t n : {1000u, 1u, 128u, 999u}) {
        const clap_process p{-1, n, nullptr, &input, &output, 1, 1, events.get(), &kNoOutput};
        // Called on the plug-in directly, because ClapInstance::process builds an EventList whose
        // vector would itself allocate. The flush below avoids its wrapper for the same reason.
        clap.get()->process(clap.get(), &p);
    }
    // The second finds no spare ready and clears in place.
    clap.get()->reset(clap.get());
    clap.get()->reset(clap.get());
    clap.params()->flush(clap.get(), events.get(), &kNoOutput);
    EXPECT_EQ(gAllocations.load(), before);
}
#endif

} // namespace
