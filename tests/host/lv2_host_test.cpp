// The LV2 bundle as an LV2 host sees it: lilv finds it through LV2_PATH,
// reads its ports, and every render is compared bit for bit with the VST
// 2.4 plug-in (loaded with dlopen) driven with the normalized values and the
// call sequence the adapter promises.
#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/port-props/port-props.h>
#include <lv2/presets/presets.h>
#include <lv2/ui/ui.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "fp_states.h"
#include "plugin_host.h"

// Operator new and delete of this binary, which the loaded plug-ins bind to
// as well: counted, to show that run allocates nothing, and refusable, to
// show what instantiate and activate do without memory. Sanitizer builds
// keep the sanitizer's allocator and skip those two tests.
#include "alloc_counter.h"
#include "render_compare.h"

namespace {

using namespace orbasil_host;
using namespace render_compare;

constexpr char kUri[] = "urn:orbasil:exciter";
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The numbers are the port indices of the bundle, in the order of portTable(): audio 0 to 3,
// controls 4 to 13, the editor's ports 14 and 15, meters 16 to 23, 24 in all.
enum : std::uint32_t {
    pInL, pInR, pOutL, pOutR, pFilterType, pOrder, pFilterMode, pTune, pEven, pOdd, pProcess, pAudition, pEnabled,
    pOutput, kControlsEnd,
    // The editor's ports, which a host may leave unconnected.
    pEditorIn = kControlsEnd, pEditorOut, pFirstMeter,
    kPorts = pFirstMeter + 8
};
// The controls are contiguous, ten of them, and include the enabled and output ports. Arrays of
// control values are indexed by port minus this number.
constexpr std::uint32_t kFirstControl = pFilterType;
constexpr std::uint32_t kControls = kControlsEnd - kFirstControl;

// The VST plug-in's parameter indices, as its host addresses them.
enum : VstInt32 {
    // Counts from 0 in the order of the ports from pFilterType to pAudition. defaultParams() lists
    // its entries in this order too, and renderVst() relies on that.
    eParamFilterType, eParamOrder, eParamFilterMode, eParamMidHiTune, eParamEvenHarmonics, eParamOddHarmonics,
    eParamProcess, eParamAudition
};

// ---------------------------------------------------------------------------
// The LV2 side: one lilv world for the whole binary, found through LV2_PATH.

struct World {
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;

    World()
    {
        // Must be set before the world loads its bundles. The last argument replaces a value from
        // the environment, so the search covers the path under test and not the user's own.
        setenv("LV2_PATH", ORBASIL_LV2_PATH, 1);
        world = lilv_world_new();
        lilv_world_load_all(world);
        LilvNode* uri = lilv_new_uri(world, kUri);
        // The plug-in belongs to the world and is not freed on its own. It is null when the bundle
        // was not found, which SetUp checks.
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        lilv_node_free(uri);
    }
    ~World() { lilv_world_free(world); }
};

World& world()
{
    // Built at the first call, which therefore also decides when LV2_PATH is set.
    static World w;
    return w;
}

// A URID map and an options array holding bufsz:maxBlockLength.
class Features {
public:
    // Links the C structures to one another and to the members they describe. Without options the
    // second list entry is null, which ends the list early, so the plug-in sees the URID map
    // alone.
    explicit Features(std::int32_t maxBlock, bool withOptions = true) : m_maxBlock(maxBlock)
    {
        m_map = {this, &Features::mapUri};
        m_mapFeature = {LV2_URID__map, &m_map};
        // The option holds the address of m_maxBlock, not its value, so this object has to live at
        // least as long as the plug-in may read its options.
        m_options[0] = {LV2_OPTIONS_INSTANCE, 0, map(LV2_BUF_SIZE__maxBlockLength), sizeof(std::int32_t),
                        map(LV2_ATOM__Int), &m_maxBlock};
        m_options[1] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
        m_optionsFeature = {LV2_OPTIONS__options, m_options};
        m_list[0] = &m_mapFeature;
        m_list[1] = withOptions ? &m_optionsFeature : nullptr;
        m_list[2] = nullptr;
    }
    // A copy would carry pointers into the object it was copied from.
    Features(const Features&) = delete;
    Features& operator=(const Features&) = delete;
    const LV2_Feature* const* get() const { return m_list; }
    // For tests that build or read atoms and presets themselves: they need the same ids the
    // plug-in was given.
    LV2_URID_Map* urid() { return &m_map; }

private:
    static LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri)
    {
        return static_cast<Features*>(handle)->map(uri);
    }
    LV2_URID map(const char* uri)
    {
        // Ids count from 1, as 0 means "no URID" in LV2. A URI seen before keeps its first id,
        // because emplace leaves an existing entry alone.
        auto [it, added] = m_urids.emplace(uri, static_cast<LV2_URID>(m_urids.size() + 1));
        return it->second;
    }

    std::int32_t m_maxBlock;
    std::map<std::string, LV2_URID> m_urids;
    LV2_URID_Map m_map;
    LV2_Feature m_mapFeature;
    LV2_Options_Option m_options[2];
    LV2_Feature m_optionsFeature;
    const LV2_Feature* m_list[3];
};

// ---------------------------------------------------------------------------
// Renders

// A port value the host writes before a run; a disconnected port reads as null.
struct PortValue {
    std::uint32_t port;
    float value;
    // The port stays unconnected in later steps too, until one of them names it again.
    bool disconnect = false;
};
// A normalized value the VST host sets before the same block.
struct ParamValue {
    VstInt32 index;
    float value;
};
// Describes one block twice: in port units for the LV2 side and normalized for the VST side.
// Nothing derives one from the other, so a test that changes ports must also write down the
// parameters it expects to be handed over, or leave them empty if it expects none.
struct Step {
    std::uint32_t frames;
    std::vector<PortValue> ports;
    std::vector<ParamValue> params; // the VST side; the first step adds the defaults
};

// What the first run after activate hands over when no port was touched.
std::vector<ParamValue> defaultParams(float rate)
{
    // The position of an entry equals its parameter index, since renderVst() replaces entries by
    // index. The tune is a fraction of half the sample rate: 4000 Hz at 44100 Hz is 4000 / 22050,
    // about 0.181. The quotients are computed in float because the renders are compared by bits.
    return {{eParamFilterType, 1.0f}, {eParamOrder, 0.0f},  {eParamFilterMode, 0.5f},
            {eParamMidHiTune, 4000.0f / (0.5f * rate)},     {eParamEvenHarmonics, 0.0f},
            {eParamOddHarmonics, 18.0f / 100.0f},            {eParamProcess, 20.0f / 100.0f},
            {eParamAudition, 0.0f}};
}

// Deterministic stereo input: two tones and a little noise, loud enough to shape.
std::vector<float> signal(std::size_t frames, int channel)
{
    std::vector<float> s(frames);
    // The seeds differ, and so does the phase of the first tone, so swapped or merged channels
    // would show up as a difference.
    std::uint32_t noise = 12345u + static_cast<std::uint32_t>(channel);
    for (std::size_t i = 0; i < frames; ++i) {
        // The unsigned product wraps modulo 2^32, which is well defined and gives the same
        // sequence on any platform.
        noise = noise * 1664525u + 1013904223u;
        const float t = static_cast<float>(i);
        // A sample depends only on its index and channel, so two calls give the same input and a
        // shorter signal is the start of a longer one. The top 24 bits of the noise fit a float
        // exactly and scale to 0 up to 1; shifted and scaled they add at most 0.025, which keeps
        // the sum within 0.875.
        s[i] = 0.6f * std::sin(0.031f * t + static_cast<float>(channel)) + 0.25f * std::sin(0.173f * t) +
               0.05f * (static_cast<float>(noise >> 8) / 16777216.0f - 0.5f);
    }
    return s;
}

std::size_t totalFrames(const std::vector<Step>& steps)
{
    std::size_t n = 0;
    for (const Step& s : steps) n += s.frames;
    return n;
}

// Owns one plug-in instance, the features it was given and the memory behind its control ports.
// Construct, test for success, activate, then render; the destructor undoes whatever was reached.
class Lv2Instance {
public:
    Lv2Instance(double rate, std::int32_t maxBlock, bool withOptions = true)
        : m_features(maxBlock, withOptions),
          m_instance(lilv_plugin_instantiate(world().plugin, rate, m_features.get()))
    {
        // The controls start at the defaults the bundle declares. The editor and meter ports stay
        // unconnected, as in a host that knows audio and controls only. After a refusal the values
        // are still filled in, but there is nothing to connect.
        for (std::uint32_t i = 0; i < kControls; ++i) {
            m_controls[i] = defaultOf(kFirstControl + i);
            if (m_instance) lilv_instance_connect_port(m_instance, kFirstControl + i, &m_controls[i]);
        }
    }
    ~Lv2Instance()
    {
        if (!m_instance) return;
        // Pairs an activate that the test left open with its deactivate before the instance is
        // freed.
        if (m_active) lilv_instance_deactivate(m_instance);
        lilv_instance_free(m_instance);
    }
    Lv2Instance(const Lv2Instance&) = delete;
    Lv2Instance& operator=(const Lv2Instance&) = delete;

    explicit operator bool() const { return m_instance != nullptr; }
    void activate()
    {
        lilv_instance_activate(m_instance);
        m_active = true;
    }
    void deactivate()
    {
        lilv_instance_deactivate(m_instance);
        m_active = false;
    }

    // Runs the steps over input; in place when the outputs share the inputs'
    // memory. Each run starts in the host floating-point state given, which
    // must come back exactly.
    Stereo render(const std::vector<Step>& steps, bool inPlace, FpState host = kFpHostDefault)
    {
        const std::size_t total = totalFrames(steps);
        Stereo in{{signal(total, 0), signal(total, 1)}};
        // The guard value lies outside the input's range, so a frame the plug-in failed to write
        // stands out in the comparison.
        Stereo out{{std::vector<float>(total, kGuard), std::vector<float>(total, kGuard)}};
        // In place, the outputs are connected to the input buffers themselves and the result is
        // read from there.
        Stereo& target = inPlace ? in : out;
        std::size_t at = 0;
        for (const Step& s : steps) {
            // Values persist in m_controls, so a step lists just the ports it changes. Connecting
            // again on each change is what lets a step drop a port or bring it back.
            for (const PortValue& v : s.ports) {
                m_controls[v.port - kFirstControl] = v.value;
                lilv_instance_connect_port(m_instance, v.port,
                                           v.disconnect ? nullptr : &m_controls[v.port - kFirstControl]);
            }
            for (int c = 0; c < 2; ++c) {
                // The audio ports move on by the frames already run, so the steps form one
                // continuous stream. A step of 0 frames leaves the position where it was.
                lilv_instance_connect_port(m_instance, pInL + c, in.ch[c].data() + at);
                lilv_instance_connect_port(m_instance, pOutL + c, target.ch[c].data() + at);
            }
            // Only the run itself executes in the given floating-point state; connecting ports and
            // checking results stay in the test's own.
            const FpCall run = CallUnder(host, [&] { lilv_instance_run(m_instance, s.frames); });
            // These are EXPECT and not ASSERT because a function that returns a value cannot use
            // the fatal form.
            EXPECT_FALSE(run.trapped) << "run trapped";
            EXPECT_EQ(run.after, run.kept) << "run did not hand the host's floating-point state back";
            at += s.frames;
        }
        return target;
    }

    LilvInstance* get() const { return m_instance; }

private:
    static constexpr float kGuard = -7.0f;
    // Looked up by port index, not by control index. The bundle's data is read once and shared by
    // the instances; passing null for the minimum and maximum skips them.
    static float defaultOf(std::uint32_t index)
    {
        static const std::vector<float> defaults = [] {
            std::vector<float> d(lilv_plugin_get_num_ports(world().plugin), 0.0f);
            lilv_plugin_get_port_ranges_float(world().plugin, nullptr, nullptr, d.data());
            return d;
        }();
        return defaults.at(index);
    }

    // Declared before m_instance because the initializer list instantiates the plug-in with these
    // features.
    Features m_features;
    LilvInstance* m_instance;
    float m_controls[kControls];
    bool m_active = false;
};

PluginLibrary& vstLibrary()
{
    static PluginLibrary lib;
    return lib;
}

// orbasil-render's warm-up: 256 silent calls of at most 32 frames.
void warmUp(AEffect* e, VstInt32 block)
{
    // The scratch buffer is two channels of 32 frames side by side, and both inputs read the same
    // silence. With a block size of 1 the 256 calls cover 256 frames, with 32 or more they cover
    // 8192.
    std::vector<float> silence(32, 0.0f), scratch(64);
    float* in[2] = {silence.data(), silence.data()};
    float* out[2] = {scratch.data(), scratch.data() + 32};
    for (int i = 0; i < 256; ++i) e->processReplacing(e, in, out, std::min<VstInt32>(block, 32));
}

// The same steps through the VST plug-in: a fresh instance, rate, block size,
// the first step's parameters and orbasil-render's warm-up, then each step's
// parameters and processReplacing calls of at most block frames.
Stereo renderVst(float rate, VstInt32 block, const std::vector<Step>& steps)
{
    Instance e(vstLibrary().create(quietHost));
    EXPECT_TRUE(e) << vstLibrary().error();
    // The empty result cannot match a real render, so the caller's comparison fails as well.
    if (!e) return {};
    dispatch(e.get(), effOpen);
    // Rate and block size are set while the effect is still off; effMainsChanged with 1 then
    // switches it on.
    dispatch(e.get(), effSetSampleRate, 0, 0, nullptr, rate);
    dispatch(e.get(), effSetBlockSize, 0, block);
    dispatch(e.get(), effMainsChanged, 0, 1);

    const std::size_t total = totalFrames(steps);
    Stereo in{{signal(total, 0), signal(total, 1)}};
    Stereo out{{std::vector<float>(total), std::vector<float>(total)}};
    std::size_t at = 0;
    for (std::size_t k = 0; k < steps.size(); ++k) {
        std::vector<ParamValue> params = steps[k].params;
        // The first step sends the full set: the defaults, with the step's own values in place of
        // those with the same index. Later steps send just what they list.
        if (k == 0) {
            std::vector<ParamValue> all = defaultParams(rate);
            for (const ParamValue& p : params) all[static_cast<std::size_t>(p.index)] = p;
            params = all;
        }
        for (const ParamValue& p : params) e->setParameter(e.get(), p.index, p.value);
        // Comes after the first parameters, so the silent calls already run with the settings of
        // the first step.
        if (k == 0) warmUp(e.get(), block);
        // Cuts a step into calls of at most block frames and starts afresh with each step: 200
        // frames at a block of 64 become 64, 64, 64 and 8. A step of 0 frames makes no call,
        // though its parameters are still set.
        for (std::uint32_t done = 0; done < steps[k].frames;) {
            const auto n = std::min<std::uint32_t>(steps[k].frames - done, static_cast<std::uint32_t>(block));
            float* i[2] = {in.ch[0].data() + at + done, in.ch[1].data() + at + done};
            float* o[2] = {out.ch[0].data() + at + done, out.ch[1].data() + at + done};
            e->processReplacing(e.get(), i, o, static_cast<VstInt32>(n));
            done += n;
        }
        at += steps[k].frames;
    }
    dispatch(e.get(), effMainsChanged, 0, 0);
    return out;
}

class Lv2Host : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Fatal, so that no test goes on to use a null plug-in or a library that failed to load.
        ASSERT_NE(world().plugin, nullptr) << kUri << " not found under LV2_PATH=" << ORBASIL_LV2_PATH;
        ASSERT_TRUE(vstLibrary().loaded()) << vstLibrary().error();
    }
};

// ---------------------------------------------------------------------------
// The port table

struct PortRow {
    const char* symbol;
    const char* name;
    // A row that is neither audio nor atom is a control port; the meters are such rows with input
    // false.
    bool audio;
    bool input;
    float minimum, maximum, defaultValue; // controls only
    const char* unit;                     // units: local name, or null
    std::vector<const char*> properties;  // lv2: or pprops: local names
    std::map<float, std::string> scalePoints;
    bool atom = false; // an atom port of sequences
};

const std::vector<PortRow>& portTable()
{
    // The position of a row is its port index, which the PortTable test uses for the lookup, so
    // the order must follow the port enumeration above.
    static const std::vector<PortRow> rows = {
        {"in_l", "In L", true, true, 0, 0, 0, nullptr, {}, {}},
        {"in_r", "In R", true, true, 0, 0, 0, nullptr, {}, {}},
        {"out_l", "Out L", true, false, 0, 0, 0, nullptr, {}, {}},
        {"out_r", "Out R", true, false, 0, 0, 0, nullptr, {}, {}},
        {"filter_type", "Filter-Type", false, true, 0, 1, 1, nullptr, {"integer", "enumeration"},
         {{0.0f, "Lowpass"}, {1.0f, "Highpass"}}},
        {"order", "Order", false, true, 2, 6, 2, nullptr, {"integer", "enumeration"},
         {{2.0f, "2"}, {4.0f, "4"}, {6.0f, "6"}}},
        {"filter_mode", "Filter-Mode", false, true, 0, 2, 1, nullptr, {"integer", "enumeration"},
         {{0.0f, "Bypass"}, {1.0f, "Pre"}, {2.0f, "Post"}}},
        {"tune", "Mid-Hi-Tune", false, true, 20, 20000, 4000, "hz", {"logarithmic"}, {}},
        {"even", "Even Harmonics", false, true, 0, 100, 0, "pc", {}, {}},
        {"odd", "Odd Harmonics", false, true, 0, 100, 18, "pc", {}, {}},
        {"process", "Process", false, true, 0, 100, 20, "pc", {}, {}},
        {"audition", "Audition", false, true, 0, 1, 0, nullptr, {"toggled"}, {{0.0f, "Off"}, {1.0f, "On"}}},
        {"enabled", "Enabled", false, true, 0, 1, 1, nullptr, {"toggled"}, {}},
        {"output", "Output", false, true, -24, 12, 0, "db", {}, {}},
        {"editor_in", "Editor In", false, true, 0, 0, 0, nullptr, {}, {}, true},
        {"editor_out", "Editor Out", false, false, 0, 0, 0, nullptr, {}, {}, true},
        {"in_peak_l", "In Peak L", false, false, 0, 1, 0, nullptr, {}, {}},
        {"in_peak_r", "In Peak R", false, false, 0, 1, 0, nullptr, {}, {}},
        {"in_rms_l", "In RMS L", false, false, 0, 1, 0, nullptr, {}, {}},
        {"in_rms_r", "In RMS R", false, false, 0, 1, 0, nullptr, {}, {}},
        {"out_peak_l", "Out Peak L", false, false, 0, 1, 0, nullptr, {}, {}},
        {"out_peak_r", "Out Peak R", false, false, 0, 1, 0, nullptr, {}, {}},
        {"out_rms_l", "Out RMS L", false, false, 0, 1, 0, nullptr, {}, {}},
        {"out_rms_r", "Out RMS R", false, false, 0, 1, 0, nullptr, {}, {}},
    };
    return rows;
}

std::string propertyUri(const std::string& local)
{
    // Of the properties used in the table, logarithmic comes from the port-props extension and the
    // others from the LV2 core.
    return local == "logarithmic" ? std::string(LV2_PORT_PROPS_PREFIX) + local : std::string(LV2_CORE_PREFIX) + local;
}

TEST_F(Lv2Host, PluginIdentityAndFeatures)
{
    LilvWorld* w = world().world;
    const LilvPlugin* p = world().plugin;
    // lilv hands this name over to the caller, who frees it. The URIs read from the editor below
    // belong to the editor and are not freed.
    LilvNode* name = lilv_plugin_get_name(p);
    EXPECT_STREQ(lilv_node_as_string(name), "Orbasil");
    lilv_node_free(name);
    EXPECT_EQ(lilv_plugin_get_num_ports(p), kPorts);
    LilvNodes* required = lilv_plugin_get_required_features(p);
    EXPECT_EQ(lilv_nodes_size(required), 0u) << "lv2apply offers no features";
    lilv_nodes_free(required);
    // The editor, a binary of its own that the plug-in does not load.
    LilvUIs* uis = lilv_plugin_get_uis(p);
    // Fatal, because the next line takes the first editor from the collection.
    ASSERT_EQ(lilv_uis_size(uis), 1u);
    const LilvUI* ui = lilv_uis_get(uis, lilv_uis_begin(uis));
    EXPECT_STREQ(lilv_node_as_uri(lilv_ui_get_uri(ui)), "urn:orbasil:exciter#ui");
    LilvNode* x11 = lilv_new_uri(w, LV2_UI__X11UI);
    EXPECT_TRUE(lilv_ui_is_a(ui, x11));
    lilv_node_free(x11);
    const std::string uiBinary = lilv_node_as_uri(lilv_ui_get_binary_uri(ui));
    // Compares the part after the last slash, since the directory depends on where the bundle was
    // built.
    EXPECT_EQ(uiBinary.substr(uiBinary.rfind('/') + 1), "orbasil_ui.so");
    lilv_uis_free(uis);
    LilvNode* hardRt = lilv_new_uri(w, LV2_CORE__hardRTCapable);
    EXPECT_TRUE(lilv_plugin_has_feature(p, hardRt));
    lilv_node_free(hardRt);
    EXPECT_FALSE(lilv_plugin_has_latency(p));
}

TEST_F(Lv2Host, PortTable)
{
    LilvWorld* w = world().world;
    const LilvPlugin* p = world().plugin;
    LilvNode* audio = lilv_new_uri(w, LV2_CORE__AudioPort);
    LilvNode* control = lilv_new_uri(w, LV2_CORE__ControlPort);
    LilvNode* input = lilv_new_uri(w, LV2_CORE__InputPort);
    LilvNode* output = lilv_new_uri(w, LV2_CORE__OutputPort);
    LilvNode* unitPred = lilv_new_uri(w, LV2_UNITS__unit);
    LilvNode* atomPort = lilv_new_uri(w, LV2_ATOM__AtomPort);
    LilvNode* optional = lilv_new_uri(w, LV2_CORE__connectionOptional);
    const std::vector<const char*> allProperties{"integer", "enumeration", "toggled", "logarithmic"};

    // Fatal, since the loop uses the table's positions as port indices.
    ASSERT_EQ(portTable().size(), lilv_plugin_get_num_ports(p));
    for (std::uint32_t i = 0; i < portTable().size(); ++i) {
        const PortRow& row = portTable()[i];
        SCOPED_TRACE(row.symbol);
        const LilvPort* port = lilv_plugin_get_port_by_index(p, i);
        ASSERT_NE(port, nullptr);
        EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(p, port)), row.symbol);
        LilvNode* name = lilv_port_get_name(p, port);
        EXPECT_STREQ(lilv_node_as_string(name), row.name);
        lilv_node_free(name);
        EXPECT_EQ(lilv_port_is_a(p, port, input), row.input);
        // A port must be an input or an output and not both.
        EXPECT_EQ(lilv_port_is_a(p, port, output), !row.input);
        EXPECT_EQ(lilv_port_is_a(p, port, atomPort), row.atom);
        // lv2apply and other hosts of audio and controls only leave them out.
        EXPECT_EQ(lilv_port_has_property(p, port, optional), row.atom);
        // The remaining checks concern audio and control ports: their type, unit, properties,
        // scale points and range.
        if (row.atom) continue;
        EXPECT_EQ(lilv_port_is_a(p, port, audio), row.audio);
        EXPECT_EQ(lilv_port_is_a(p, port, control), !row.audio);

        // Null when the port declares no unit, which is what a row without one expects; freeing
        // null is allowed.
        LilvNode* units = lilv_port_get(p, port, unitPred);
        if (row.unit)
            EXPECT_EQ(units ? std::string(lilv_node_as_uri(units)) : "", std::string(LV2_UNITS_PREFIX) + row.unit);
        else
            EXPECT_EQ(units, nullptr);
        lilv_node_free(units);

        // Goes through the full list and not just the row's own properties, so a property the
        // bundle declares beyond the table fails too.
        for (const char* prop : allProperties) {
            LilvNode* uri = lilv_new_uri(w, propertyUri(prop).c_str());
            bool expected = false;
            for (const char* q : row.properties) expected = expected || std::strcmp(q, prop) == 0;
            EXPECT_EQ(lilv_port_has_property(p, port, uri), expected) << prop;
            lilv_node_free(uri);
        }

        // Collected in a map keyed by value, so the order in which the bundle lists the points
        // does not matter. A missing, extra or renamed point makes the maps differ.
        std::map<float, std::string> points;
        LilvScalePoints* sp = lilv_port_get_scale_points(p, port);
        LILV_FOREACH (scale_points, it, sp) {
            const LilvScalePoint* pt = lilv_scale_points_get(sp, it);
            points[lilv_node_as_float(lilv_scale_point_get_value(pt))] = lilv_node_as_string(lilv_scale_point_get_label(pt));
        }
        lilv_scale_points_free(sp);
        EXPECT_EQ(points, row.scalePoints);

        // Ranges are declared for control ports, meters included; audio rows hold placeholders of
        // 0.
        if (row.audio) continue;
        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        lilv_port_get_range(p, port, &def, &min, &max);
        ASSERT_TRUE(def && min && max);
        EXPECT_TRUE(sameBits(lilv_node_as_float(min), row.minimum));
        EXPECT_TRUE(sameBits(lilv_node_as_float(max), row.maximum));
        EXPECT_TRUE(sameBits(lilv_node_as_float(def), row.defaultValue));
        lilv_node_free(def);
        lilv_node_free(min);
        lilv_node_free(max);
    }
    for (LilvNode* n : {audio, control, input, output, unitPred, atomPort, optional}) lilv_node_free(n);
}

// ---------------------------------------------------------------------------
// Renders against the VST plug-in

// Block lengths from the host's options, run lengths around them, in place or not.
struct BlockCase {
    const char* name;
    double rate;
    std::int32_t maxBlock; // offered as bufsz:maxBlockLength
    bool withOptions;
    // The chunk length the VST render must use to give the same bits. It equals maxBlock where the
    // option is accepted and 4096 where it is absent or refused.
    VstInt32 effectiveBlock;
    bool inPlace;
    std::vector<std::uint32_t> runs;
};

TEST_F(Lv2Host, RendersLikeTheVstAcrossBlockLengths)
{
    // The lengths lie on, just below, just above and well beyond the block size, and one run has 0
    // frames. 1 and 65536 are accepted, while 0, 65537 and a negative length fall back to 4096; a
    // 10000-frame run is then cut into 4096, 4096 and 1808.
    const std::vector<BlockCase> cases = {
        {"no options", 44100.0, 0, false, 4096, false, {5000, 4096, 1, 300}},
        {"64", 48000.0, 64, true, 64, false, {1, 63, 64, 65, 200, 1000}},
        {"64 in place", 48000.0, 64, true, 64, true, {1, 63, 64, 65, 200, 1000}},
        {"512 in place", 96000.0, 512, true, 512, true, {512, 511, 1537, 0, 7}},
        {"1", 44100.0, 1, true, 1, false, {3, 1, 100}},
        {"65536", 44100.0, 65536, true, 65536, false, {70000}},
        {"0 is refused", 44100.0, 0, true, 4096, false, {10000}},
        {"65537 is refused", 44100.0, 65537, true, 4096, false, {10000}},
        {"negative is refused", 22050.0, -1, true, 4096, true, {9000}},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Step> steps;
        for (std::uint32_t n : c.runs) steps.push_back({n, {}, {}});
        // A heavy setting in the middle, so that every stage runs across chunk borders.
        if (steps.size() > 2) {
            // The same settings in both units: order 6 and filter mode 2 are the top of their
            // ranges and become 1, and 50 percent becomes 0.5. With fewer than three runs the
            // defaults stay.
            steps[1].ports = {{pOrder, 6.0f}, {pFilterMode, 2.0f}, {pEven, 50.0f}, {pOdd, 50.0f}};
            steps[1].params = {{eParamOrder, 1.0f}, {eParamFilterMode, 1.0f}, {eParamEvenHarmonics, 0.5f},
                               {eParamOddHarmonics, 0.5f}};
        }
        Lv2Instance lv2(c.rate, c.maxBlock, c.withOptions);
        ASSERT_TRUE(lv2);
        lv2.activate();
        // Each side makes its own input with signal(), so an in-place render that overwrites its
        // input does not disturb the other.
        EXPECT_SAME_RENDER(lv2.render(steps, c.inPlace), renderVst(static_cast<float>(c.rate), c.effectiveBlock, steps));
    }
}

// Whatever floating-point state the host's thread runs in (every exception
// unmasked, so an inexact result would trap; another rounding mode), run
// neither traps nor changes a bit, signalling NaNs on the ports included.
TEST_F(Lv2Host, RendersLikeTheVstInAnyHostFloatingPointState)
{
#if defined(__aarch64__)
    // FPCR: every trap enabled, round down, round up with FZ, toward zero with default NaN.
    std::vector<FpState> states = {0x9f00, 0x800000, 0x400000 | 0x1000000, 0xc00000 | 0x2000000};
#else
    std::vector<FpState> states = {0x0000, 0x1b80, 0x3f80, 0x5f80 | 0x8040, 0x7f80};
#endif
    // Adds the shared list of host states to the ones written out above.
    for (FpState s : FpHostStates()) states.push_back(s);
    constexpr float sNaN = std::numeric_limits<float>::signaling_NaN();
    for (FpState host : states) {
        SCOPED_TRACE(host);
        // The third step puts signalling NaNs on three ports and expects no parameter from them,
        // as the last valid values stay in force. The fourth names no port, so the NaNs are still
        // there and are read a second time.
        std::vector<Step> steps = {{300, {}, {}},
                                   {700, {{pOrder, 6.0f}, {pFilterMode, 2.0f}, {pEven, 50.0f}, {pOdd, 50.0f}},
                                    {{eParamOrder, 1.0f}, {eParamFilterMode, 1.0f}, {eParamEvenHarmonics, 0.5f},
                                     {eParamOddHarmonics, 0.5f}}},
                                   {64, {{pTune, sNaN}, {pProcess, sNaN}, {pEnabled, sNaN}}, {}},
                                   {64, {}, {}}};
        Lv2Instance lv2(48000.0, 512);
        ASSERT_TRUE(lv2);
        lv2.activate();
        // The reference is rendered in the test's ordinary state; only the LV2 run gets the host
        // state of the loop.
        EXPECT_SAME_RENDER(lv2.render(steps, false, host), renderVst(48000.0f, 512, steps));
    }
}

// One port value, made valid and converted, as the VST host would send it.
struct SettingCase {
    const char* name;
    PortValue port;
    std::vector<ParamValue> params; // what replaces the defaults
};

TEST_F(Lv2Host, ControlValuesAreMadeValidThenConverted)
{
    constexpr float rate = 44100.0f;
    // Full scale of the normalized tune, 22050 Hz here, so 1000 Hz is expected as 1000 / 22050,
    // about 0.045.
    const float hz = 0.5f * rate;
    // Finite values out of range are clamped, while infinities and NaN leave the value as it was:
    // 1e9 becomes 20000 Hz, but minus infinity keeps 4000. Steps go to the nearest, ties upward,
    // so order 3 becomes 4, sent as 0.5. The type just below 0.5 catches rounding by adding 0.5 in
    // float, where the sum is already 1. Audition is on for anything above 0.
    const std::vector<SettingCase> cases = {
        {"defaults", {pOdd, 18.0f}, {}},
        {"lowpass", {pFilterType, 0.0f}, {{eParamFilterType, 0.0f}}},
        {"type 0.4 rounds down", {pFilterType, 0.4f}, {{eParamFilterType, 0.0f}}},
        {"type 0.5 rounds up", {pFilterType, 0.5f}, {{eParamFilterType, 1.0f}}},
        {"type just below 0.5 rounds down", {pFilterType, 0.49999997f}, {{eParamFilterType, 0.0f}}},
        {"type -3 clamps", {pFilterType, -3.0f}, {{eParamFilterType, 0.0f}}},
        {"order 4", {pOrder, 4.0f}, {{eParamOrder, 0.5f}}},
        {"order 6", {pOrder, 6.0f}, {{eParamOrder, 1.0f}}},
        {"order 2.9 is nearest 2", {pOrder, 2.9f}, {{eParamOrder, 0.0f}}},
        {"order 3 ties up to 4", {pOrder, 3.0f}, {{eParamOrder, 0.5f}}},
        {"order 5.2 is nearest 6", {pOrder, 5.2f}, {{eParamOrder, 1.0f}}},
        {"order just below 3 is nearest 2", {pOrder, 2.9999998f}, {{eParamOrder, 0.0f}}},
        {"order 100 clamps", {pOrder, 100.0f}, {{eParamOrder, 1.0f}}},
        {"order 0 clamps", {pOrder, 0.0f}, {{eParamOrder, 0.0f}}},
        {"bypass", {pFilterMode, 0.0f}, {{eParamFilterMode, 0.0f}}},
        {"post", {pFilterMode, 2.0f}, {{eParamFilterMode, 1.0f}}},
        {"mode 1.6 rounds to post", {pFilterMode, 1.6f}, {{eParamFilterMode, 1.0f}}},
        {"mode 7 clamps", {pFilterMode, 7.0f}, {{eParamFilterMode, 1.0f}}},
        {"tune 1000", {pTune, 1000.0f}, {{eParamMidHiTune, 1000.0f / hz}}},
        {"tune off grid", {pTune, 1234.567f}, {{eParamMidHiTune, 1234.567f / hz}}},
        {"tune 10 clamps", {pTune, 10.0f}, {{eParamMidHiTune, 20.0f / hz}}},
        {"tune 1e9 clamps", {pTune, 1e9f}, {{eParamMidHiTune, 20000.0f / hz}}},
        {"tune -inf ignored", {pTune, -kInf}, {}},
        {"even 50", {pEven, 50.0f}, {{eParamEvenHarmonics, 0.5f}}},
        {"even 33.3", {pEven, 33.3f}, {{eParamEvenHarmonics, 33.3f / 100.0f}}},
        {"even 150 clamps", {pEven, 150.0f}, {{eParamEvenHarmonics, 1.0f}}},
        {"odd -5 clamps", {pOdd, -5.0f}, {{eParamOddHarmonics, 0.0f}}},
        {"odd inf ignored", {pOdd, kInf}, {}},
        {"process 100", {pProcess, 100.0f}, {{eParamProcess, 1.0f}}},
        {"process NaN ignored", {pProcess, kNaN}, {}},
        {"audition on", {pAudition, 1.0f}, {{eParamAudition, 1.0f}}},
        {"audition 0.01 is on", {pAudition, 0.01f}, {{eParamAudition, 1.0f}}},
        {"audition -1 is off", {pAudition, -1.0f}, {}},
        {"audition 9 is on", {pAudition, 9.0f}, {{eParamAudition, 1.0f}}},
        {"disconnected port keeps its default", {pEven, 80.0f, true}, {}},
    };
    for (const SettingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The second run changes nothing, so nothing is handed over again.
        const std::vector<Step> steps = {{1500, {c.port}, c.params}, {1500, {}, {}}};
        // Each case gets a fresh instance, so no value or filter state carries over from the one
        // before.
        Lv2Instance lv2(rate, 256);
        ASSERT_TRUE(lv2);
        lv2.activate();
        EXPECT_SAME_RENDER(lv2.render(steps, false), renderVst(rate, 256, steps));
    }
}

TEST_F(Lv2Host, OnlyChangedValuesAreHandedOverBetweenRuns)
{
    constexpr float rate = 48000.0f;
    // The ports repeat values that the parameters leave out. The second step writes odd 40 again
    // and sends just the order; in the third, 4.4 is nearest to order 4, NaN keeps odd at 40 and
    // -0 equals 0. The tune written for the empty run reaches the VST side one step later, as 9000
    // / 24000 = 0.375. Audition 0.5 is on, as it already was.
    const std::vector<Step> steps = {
        {700, {{pOdd, 40.0f}}, {{eParamOddHarmonics, 0.4f}}},
        {700, {{pOdd, 40.0f}, {pOrder, 4.0f}}, {{eParamOrder, 0.5f}}},
        // Unchanged after being made valid: no hand-over, the glide goes on.
        {700, {{pOrder, 4.4f}, {pOdd, kNaN}, {pEven, -0.0f}}, {}},
        {0, {{pTune, 9000.0f}}, {}}, // n = 0 does nothing; the next run hands it over
        {700, {{pAudition, 1.0f}}, {{eParamMidHiTune, 9000.0f / (0.5f * rate)}, {eParamAudition, 1.0f}}},
        {700, {{pOdd, 40.0f}, {pAudition, 0.5f}}, {}},
        {700, {{pAudition, 0.0f}, {pProcess, 60.0f}}, {{eParamAudition, 0.0f}, {eParamProcess, 0.6f}}},
    };
    Lv2Instance lv2(rate, 128);
    ASSERT_TRUE(lv2);
    lv2.activate();
    // Rendered in place with blocks of 128, so a 700-frame step is five full chunks and one of 60.
    EXPECT_SAME_RENDER(lv2.render(steps, true), renderVst(rate, 128, steps));
}

TEST_F(Lv2Host, ReactivatedSoundsLikeANewInstance)
{
    constexpr float rate = 44100.0f;
    const std::vector<Step> heavy = {
        {3000, {{pOrder, 6.0f}, {pFilterMode, 2.0f}, {pEven, 50.0f}, {pOdd, 50.0f}, {pTune, 800.0f}},
         {{eParamOrder, 1.0f}, {eParamFilterMode, 1.0f}, {eParamEvenHarmonics, 0.5f}, {eParamOddHarmonics, 0.5f},
          {eParamMidHiTune, 800.0f / (0.5f * rate)}}},
        {1000, {{pOdd, 70.0f}}, {{eParamOddHarmonics, 0.7f}}},
    };
    // After re-activation the ports still hold the last values: all are handed over again.
    const std::vector<Step> again = {
        {4000, {},
         {{eParamOrder, 1.0f}, {eParamFilterMode, 1.0f}, {eParamEvenHarmonics, 0.5f}, {eParamOddHarmonics, 0.7f},
          {eParamMidHiTune, 800.0f / (0.5f * rate)}}},
    };
    Lv2Instance lv2(rate, 512);
    ASSERT_TRUE(lv2);
    lv2.activate();
    const Stereo first = lv2.render(heavy, false);
    EXPECT_SAME_RENDER(first, renderVst(rate, 512, heavy));
    // The pair must clear what the heavy render left behind: the next render starts its input
    // again at frame 0 and is compared with a VST instance that has never played.
    lv2.deactivate();
    lv2.activate();
    EXPECT_SAME_RENDER(lv2.render(again, false), renderVst(rate, 512, again));
}

TEST_F(Lv2Host, RefusesAnUnusableRate)
{
    Features features(512);
    for (double rate : {0.0, -44100.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        LilvInstance* instance = lilv_plugin_instantiate(world().plugin, rate, features.get());
        EXPECT_EQ(instance, nullptr) << rate;
        // Reached only if the expectation above failed; it keeps the unwanted instance from
        // leaking.
        if (instance) lilv_instance_free(instance);
    }
    // A signalling NaN where the host unmasked exceptions: refused, no trap.
    Lv2Instance made(48000.0, 512);
    ASSERT_TRUE(made);
    // Taken from a live instance so that instantiate can be called directly, with no lilv code
    // running in the trapping state.
    const LV2_Descriptor* d = lilv_instance_get_descriptor(made.get());
    for (FpState host : FpTrappingStates()) {
        SCOPED_TRACE(host);
        // Starts as a value other than null, so the null checked below must have come from
        // instantiate.
        LV2_Handle handle = reinterpret_cast<LV2_Handle>(1);
        const FpCall call = CallUnder(host, [&] {
            handle = d->instantiate(d, std::numeric_limits<double>::signaling_NaN(), "", features.get());
        });
        EXPECT_FALSE(call.trapped);
        EXPECT_EQ(call.after, call.kept);
        EXPECT_EQ(handle, nullptr);
    }
}

// ---------------------------------------------------------------------------
// What hosts show: identity, explanations, presets

std::string firstValue(const LilvPlugin* p, const char* predicate)
{
    LilvNode* pred = lilv_new_uri(world().world, predicate);
    LilvNodes* values = lilv_plugin_get_value(p, pred);
    // A missing predicate gives an empty string. The text is copied into v before the nodes that
    // own it are freed.
    std::string v = values && lilv_nodes_size(values) ? lilv_node_as_string(lilv_nodes_get_first(values)) : "";
    lilv_nodes_free(values);
    lilv_node_free(pred);
    return v;
}

TEST_F(Lv2Host, HostsSeeAMaintainerAReleaseAndAnExplanationPerPort)
{
    const LilvPlugin* p = world().plugin;
    LilvNode* author = lilv_plugin_get_author_name(p);
    ASSERT_NE(author, nullptr) << "hosts would list the creator as unknown";
    EXPECT_STREQ(lilv_node_as_string(author), "Orbasil");
    lilv_node_free(author);
    // A missing version becomes an empty string and then 0, which the next check rejects.
    const int minor = std::atoi(firstValue(p, LV2_CORE__minorVersion).c_str());
    EXPECT_GT(minor, 0);
    EXPECT_EQ(minor % 2, 0) << "a zero or odd minor version is a development release";
    EXPECT_FALSE(firstValue(p, LV2_CORE__microVersion).empty());

    LilvNode* comment = lilv_new_uri(world().world, LILV_NS_RDFS "comment");
    for (std::uint32_t i = 0; i < kPorts; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(p, i);
        LilvNodes* texts = lilv_port_get_value(p, port, comment);
        // Exactly one text per port; the index in the message tells which port has none or
        // several.
        EXPECT_TRUE(texts && lilv_nodes_size(texts) == 1) << i;
        lilv_nodes_free(texts);
    }
    lilv_node_free(comment);
    LilvNode* enabled = lilv_new_uri(world().world, LV2_CORE__enabled);
    LilvNode* input = lilv_new_uri(world().world, LV2_CORE__InputPort);
    // Finds the port by its role, as a host does to tie its own bypass switch to it, and not by
    // symbol or index.
    const LilvPort* bypass = lilv_plugin_get_port_by_designation(p, input, enabled);
    lilv_node_free(input);
    lilv_node_free(enabled);
    ASSERT_NE(bypass, nullptr);
    EXPECT_EQ(lilv_port_get_index(p, bypass), pEnabled);
}

// Collects a preset's port values.
struct PresetValues {
    // Must come from the same URID map the preset was loaded with, or the type comparison in
    // takePresetValue() would never match.
    LV2_URID floatType;
    std::map<std::string, float> values;
};
void takePresetValue(const char* symbol, void* data, const void* value, std::uint32_t size, std::uint32_t type)
{
    auto* p = static_cast<PresetValues*>(data);
    // A value of another type or size is left out, so it shows as a wrong count in the test that
    // checks the number of settings.
    if (size == sizeof(float) && type == p->floatType) p->values[symbol] = *static_cast<const float*>(value);
}

std::map<std::string, std::map<std::string, float>> bundlePresets(LV2_URID_Map* map)
{
    LilvWorld* w = world().world;
    LilvNode* presetClass = lilv_new_uri(w, LV2_PRESETS__Preset);
    LilvNodes* presets = lilv_plugin_get_related(world().plugin, presetClass);
    std::map<std::string, std::map<std::string, float>> found;
    LILV_FOREACH (nodes, it, presets) {
        const LilvNode* preset = lilv_nodes_get(presets, it);
        // The plug-in's own data merely names a preset; its port values are in a resource that has
        // to be loaded before a state can be made from it.
        lilv_world_load_resource(w, preset);
        LilvState* state = lilv_state_new_from_world(w, map, preset);
        // A preset that cannot be read is left out, and the test's list of labels then comes up
        // short.
        if (!state) continue;
        PresetValues values{map->map(map->handle, LV2_ATOM__Float), {}};
        // Without an instance the restore changes no plug-in; it just passes the port values to
        // takePresetValue().
        lilv_state_restore(state, nullptr, takePresetValue, &values, 0, nullptr);
        // Keyed by label: a preset without one is stored under the empty string, and a second
        // preset of the same label would replace the first.
        found[lilv_state_get_label(state) ? lilv_state_get_label(state) : ""] = values.values;
        lilv_state_free(state);
    }
    lilv_nodes_free(presets);
    lilv_node_free(presetClass);
    return found;
}

TEST_F(Lv2Host, FactoryPresetsAreListedAndTheBrightOneIsTheDemosSetting)
{
    Features features(256);
    const auto presets = bundlePresets(features.urid());
    std::vector<std::string> labels;
    for (const auto& [label, values] : presets) {
        labels.push_back(label);
        // Eight are the ten control ports less enabled and output, which a preset must leave to
        // the user.
        EXPECT_EQ(values.size(), 8u) << label << ": every setting, and not the bypass or the trim";
        EXPECT_EQ(values.count("enabled"), 0u) << label;
        EXPECT_EQ(values.count("output"), 0u) << label;
    }
    // The labels come out of a map and are therefore sorted, so the expected list is alphabetical
    // whatever the bundle's order.
    EXPECT_EQ(labels, (std::vector<std::string>{"Bright", "Gentle Air", "Harmonics Only", "Vocal Presence", "Warm Bass"}));
    ASSERT_EQ(presets.count("Bright"), 1u);

    // scripts/demo.sh's bright setting at 48 kHz, as the VST host sets it.
    constexpr float rate = 48000.0f;
    // Normalized as the VST takes them: a tune of 0.12 is 0.12 x 24000 = 2880 Hz and an order of
    // 0.5 is 4. Filter type, filter mode and audition are not named, so the preset has to carry
    // their defaults.
    Step step{3000, {}, {{eParamOddHarmonics, 0.5f}, {eParamEvenHarmonics, 0.4f}, {eParamProcess, 0.6f},
                         {eParamMidHiTune, 0.12f}, {eParamOrder, 0.5f}}};
    // Stops before pEnabled, which leaves the ports of the eight settings. A symbol the preset
    // lacks makes at() throw.
    for (std::uint32_t i = kFirstControl; i < pEnabled; ++i) {
        const char* symbol = lilv_node_as_string(lilv_port_get_symbol(world().plugin, lilv_plugin_get_port_by_index(world().plugin, i)));
        step.ports.push_back({i, presets.at("Bright").at(symbol)});
    }
    Lv2Instance lv2(rate, 256);
    ASSERT_TRUE(lv2);
    lv2.activate();
    const Stereo untrimmed = renderVst(rate, 256, {step});
    EXPECT_SAME_RENDER(lv2.render({step}, false), untrimmed);

    // Applied over a trim, the preset leaves it: the trimmed preset.
    Step trimmed = step;
    // Placed ahead of the preset's ports, as a trim the user had set before choosing the preset.
    trimmed.ports.insert(trimmed.ports.begin(), {pOutput, -6.0f});
    Lv2Instance withTrim(rate, 256);
    ASSERT_TRUE(withTrim);
    withTrim.activate();
    EXPECT_TRIMMED_RENDER(withTrim.render({trimmed}, false), untrimmed, -6.0, 0);
}

// The Output port, from the start and changed mid-stream; with the bypass
// port off, the dry input whatever the trim.
TEST_F(Lv2Host, OutputPortTrimsTheEffectAndNotTheBypass)
{
    constexpr double rate = 192000.0;
    const std::vector<ParamValue> heavy = {{eParamOddHarmonics, 0.6f}, {eParamProcess, 1.0f}};
    const std::vector<PortValue> heavyPorts = {{pOdd, 60.0f}, {pProcess, 100.0f}};
    // Two halves of 19200 frames, 100 ms each at this rate. The VST side never trims, so one
    // render serves as the reference for each trim value.
    const std::vector<Step> plain = {{19200, heavyPorts, heavy}, {19200, {}, {}}};
    const Stereo untrimmed = renderVst(static_cast<float>(rate), 4096, plain);
    for (float dB : {-24.0f, -6.0f, 6.0f, 12.0f}) {
        SCOPED_TRACE(dB);
        std::vector<PortValue> first = heavyPorts;
        // The trim is there from the first run, so the first half must be trimmed from its first
        // frame on.
        first.push_back({pOutput, dB});
        Lv2Instance lv2(rate, 4096);
        ASSERT_TRUE(lv2);
        lv2.activate();
        // Back to 0 dB for the second half: within 50 ms, the untrimmed bits.
        const Stereo out = lv2.render({{19200, first, {}}, {19200, {{pOutput, 0.0f}}, {}}}, false);
        // The head is the first half alone. In the tail, the first half and the next 9600 frames,
        // 50 ms, are overwritten with the reference, so the comparison really tests frames 28800
        // to 38399, after the trim has returned to 0 dB.
        Stereo head = out, headRef = untrimmed, tail = out;
        for (int c = 0; c < 2; ++c) {
            head.ch[c].resize(19200);
            headRef.ch[c].resize(19200);
            std::copy_n(untrimmed.ch[c].begin(), 19200 + 9600, tail.ch[c].begin());
        }
        EXPECT_TRIMMED_RENDER(head, headRef, dB, 0);
        EXPECT_SAME_RENDER(tail, untrimmed);

        // Added to the same settings and trim, so a dry result shows that the bypass overrides
        // both.
        first.push_back({pEnabled, 0.0f});
        Lv2Instance dry(rate, 4096);
        ASSERT_TRUE(dry);
        dry.activate();
        // The trim changes sign halfway while bypassed, and the output must still be the untouched
        // input. Rendered in place, the buffers already hold that input.
        const Stereo bypassed = dry.render({{19200, first, {}}, {19200, {{pOutput, -dB}}, {}}}, true);
        // The extra parentheses keep the commas of the initializer from splitting the macro's
        // arguments.
        EXPECT_SAME_RENDER(bypassed, (Stereo{{signal(38400, 0), signal(38400, 1)}}));
    }
}

// ---------------------------------------------------------------------------
// The host bypass port

TEST_F(Lv2Host, BypassPortCrossfadesToTheDryInputAndBack)
{
    constexpr float rate = 48000.0f; // the fade is 480 frames
    const std::vector<ParamValue> heavy = {{eParamOddHarmonics, 0.6f}, {eParamProcess, 1.0f}};
    const std::vector<PortValue> heavyPorts = {{pOdd, 60.0f}, {pProcess, 100.0f}};
    struct Case {
        const char* name;
        bool inPlace;
        std::vector<Step> steps;
        // Frames that must be the dry input; the others the VST's output,
        // except those in the fades.
        std::size_t dryFrom, dryTo, fadeFrom, fadeTo;
    };
    std::vector<PortValue> off = heavyPorts, offHalf = heavyPorts;
    off.push_back({pEnabled, 0.0f});
    // In the third case the port goes off at frame 1000, the fade ends at 1480, the port goes on
    // at 2000 and the second fade ends at 2480. So 0.5 counts as on, while -1 is off and NaN keeps
    // the state. An instance that starts bypassed has no fade: it is dry from frame 0.
    const std::vector<Case> cases = {
        {"bypassed from the start", false, {{2000, off, heavy}}, 0, 2000, 0, 0},
        {"bypassed from the start, in place", true, {{1000, off, heavy}, {1000, {{pEnabled, kNaN}}, {}}}, 0, 2000, 0, 0},
        {"off, then on again", false,
         {{1000, heavyPorts, heavy}, {1000, {{pEnabled, 0.0f}}, {}}, {1500, {{pEnabled, 0.5f}}, {}}},
         1480, 2000, 1000, 2480},
        {"off in place, never on", true, {{700, heavyPorts, heavy}, {1300, {{pEnabled, -1.0f}}, {}}}, 1180, 2000, 700, 1180},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lv2Instance lv2(rate, 256);
        ASSERT_TRUE(lv2);
        lv2.activate();
        const Stereo out = lv2.render(c.steps, c.inPlace);
        // The VST render has no bypass and processes throughout. Matching it again after the fade
        // back requires the effect to have kept running on the input while it was bypassed.
        const Stereo vst = renderVst(rate, 256, c.steps);
        const std::size_t total = totalFrames(c.steps);
        const Stereo dry{{signal(total, 0), signal(total, 1)}};
        for (int ch = 0; ch < 2; ++ch)
            for (std::size_t i = 0; i < total; ++i) {
                // The dry range is tested first because in the third case it lies inside the fade
                // range, which spans both fades. Frames left over in that range are not compared.
                if (i >= c.dryFrom && i < c.dryTo) {
                    // Fatal, so that a wrong render reports its first bad frame and not thousands
                    // of them.
                    ASSERT_TRUE(sameBits(out.ch[ch][i], dry.ch[ch][i])) << "dry at " << i;
                } else if (i < c.fadeFrom || i >= c.fadeTo) {
                    ASSERT_TRUE(sameBits(out.ch[ch][i], vst.ch[ch][i])) << "processed at " << i;
                }
            }
    }
}

#if defined(ORBASIL_WATCHES_ALLOCATIONS)
// The meter ports while the editor asks, measured from the frames taken out
// of the tap, whether or not the frames' output port is connected; nothing
// once it stops asking.
TEST_F(Lv2Host, MeterPortsShowTheLevelsWhileTheEditorAsks)
{
    // Keeps the library loaded, and its descriptor valid, while instances are made directly
    // through the descriptor.
    Lv2Instance probe(48000.0, 256);
    ASSERT_TRUE(probe);
    const LV2_Descriptor* d = lilv_instance_get_descriptor(probe.get());
    for (const bool frameOutput : {true, false}) {
        Features features(256);
        LV2_Handle h = d->instantiate(d, 48000.0, "", features.get());
        ASSERT_NE(h, nullptr);
        LV2_URID_Map* map = features.urid();
        // One contiguous block laid out as the sequence, its single event and the event's value,
        // as an atom port expects. The padding brings the 4-byte value up to the 8 bytes events
        // are aligned to.
        struct Request {
            LV2_Atom_Sequence seq;
            LV2_Atom_Event ev;
            std::int32_t value, pad;
        } request{};
        request.seq.atom.type = map->map(map->handle, LV2_ATOM__Sequence);
        // Counts what follows the sequence's own header: 8 bytes of body, 16 of event and 8 of
        // padded value, 32 in all. The event's own size below is the unpadded 4.
        request.seq.atom.size = sizeof(LV2_Atom_Sequence_Body) + sizeof(LV2_Atom_Event) + 8;
        request.ev.body = {sizeof(std::int32_t), map->map(map->handle, LV2_ATOM__Bool)};
        // 64-bit elements give the buffer the 8-byte alignment atoms need; it holds 131072 bytes.
        std::vector<std::uint64_t> frames(1 << 14);
        auto* out = reinterpret_cast<LV2_Atom_Sequence*>(frames.data());
        std::vector<float> in[2] = {std::vector<float>(256, 0.5f), std::vector<float>(256, -0.25f)};
        std::vector<float> audioOut[2] = {std::vector<float>(256), std::vector<float>(256)};
        float meters[8] = {};
        // The control ports are not connected here, so the plug-in runs with its defaults.
        for (std::uint32_t c = 0; c < 2; ++c) {
            d->connect_port(h, pInL + c, in[c].data());
            d->connect_port(h, pOutL + c, audioOut[c].data());
        }
        d->connect_port(h, pEditorIn, &request);
        d->connect_port(h, pEditorOut, frameOutput ? out : nullptr);
        for (std::uint32_t m = 0; m < 8; ++m) d->connect_port(h, pFirstMeter + m, &meters[m]);
        d->activate(h);
        const auto run = [&](int blocks) {
            for (int k = 0; k < blocks; ++k) {
                // The plug-in writes its sequence header over the capacity, so the capacity is
                // restored before each run.
                out->atom.size = static_cast<std::uint32_t>(frames.size() * sizeof frames[0] - sizeof(LV2_Atom));
                d->run(h, 256);
            }
        };
        request.value = 1;
        // 20 blocks are 5120 frames, about 107 ms, for the levels to reach the meters.
        run(20);
        // Input peak L, R, then RMS L, R: a constant is its own peak and RMS.
        EXPECT_EQ(meters[0], 0.5f) << frameOutput;
        // The right input is -0.25, so the peak has to be taken from the magnitude.
        EXPECT_EQ(meters[1], 0.25f) << frameOutput;
        EXPECT_EQ(meters[2], 0.5f) << frameOutput;
        EXPECT_EQ(meters[3], 0.25f) << frameOutput;
        EXPECT_GT(meters[4], 0.0f) << "the output meters too";
        // The port still points at this structure, so changing the value is enough to send the
        // opposite request in the runs that follow.
        request.value = 0;
        run(2);
        for (float m : meters) EXPECT_EQ(m, 0.0f) << frameOutput;
        d->deactivate(h);
        d->cleanup(h);
    }
}

TEST_F(Lv2Host, RunAllocatesNothing)
{
    Lv2Instance lv2(48000.0, 64);
    ASSERT_TRUE(lv2);
    lv2.activate();
    // 1000 frames against a block of 64 make a run of 15 full chunks and one of 40, so the
    // splitting is covered as well. Input and output share these buffers.
    std::vector<float> l(1000, 0.25f), r(1000, -0.25f);
    float odd = 60.0f;
    // Replaces the instance's own memory for this port, so the loop can change the value without
    // another call.
    lilv_instance_connect_port(lv2.get(), pOdd, &odd);
    for (std::uint32_t port : {pInL, pOutL}) lilv_instance_connect_port(lv2.get(), port, l.data());
    for (std::uint32_t port : {pInR, pOutR}) lilv_instance_connect_port(lv2.get(), port, r.data());
    const LV2_Descriptor* d = lilv_instance_get_descriptor(lv2.get());
    LV2_Handle h = lilv_instance_get_handle(lv2.get());
    // Read after activation and the connections, which may allocate; from here on just the runs
    // are counted.
    const long before = gAllocations.load();
    for (std::uint32_t n : {1000u, 1u, 64u, 999u}) {
        // The value differs in each run, so handing a parameter to the effect is part of what must
        // not allocate.
        odd = odd == 60.0f ? 30.0f : 60.0f;
        d->run(h, n);
    }
    EXPECT_EQ(gAllocations.load(), before);
}

TEST_F(Lv2Host, AllocationFailureLeavesNoInstanceOrASilentOne)
{
    Features features(64);
    // Keeps the library loaded while its descriptor is called directly.
    Lv2Instance probe(48000.0, 64);
    ASSERT_TRUE(probe);
    const LV2_Descriptor* d = lilv_instance_get_descriptor(probe.get());
    // Refusal is switched on for this one call, so the test framework's own allocations still
    // succeed.
    gRefuse = true;
    LV2_Handle none = d->instantiate(d, 48000.0, "", features.get());
    gRefuse = false;
    EXPECT_EQ(none, nullptr);

    // An activation that cannot build the effect runs as silence.
    LV2_Handle h = d->instantiate(d, 48000.0, "", features.get());
    ASSERT_NE(h, nullptr);
    gRefuse = true;
    d->activate(h);
    gRefuse = false;
    // The output starts at 3, so the zeros expected below must have been written by run and cannot
    // be left over.
    std::vector<float> in(100, 0.5f), out(100, 3.0f);
    for (std::uint32_t port : {pInL, pInR}) d->connect_port(h, port, in.data());
    for (std::uint32_t port : {pOutL, pOutR}) d->connect_port(h, port, out.data());
    d->run(h, 100);
    EXPECT_EQ(out, std::vector<float>(100, 0.0f));
    // A later activation with memory works again.
    d->deactivate(h);
    // The handle survived the failed activation; this one can build the effect, and the same input
    // now gives an output that is not silent.
    d->activate(h);
    d->run(h, 100);
    EXPECT_NE(out, std::vector<float>(100, 0.0f));
    d->deactivate(h);
    d->cleanup(h);
}
#endif

} // namespace
