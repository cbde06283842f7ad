// The LV2 plug-in against Calf Exciter, both loaded through lilv as a host
// would, per stereo frame at block 512: defaults and a heavy setting. Not a
// test. Calf is looked up in the system's LV2 path; without calf-plugins
// only Orbasil runs.
//   taskset -c 2 build/bench/orbasil-lv2-bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fp_guard.h"

#include "median_reporter.h"

namespace {

// Loads each plug-in through lilv and times its run call on fixed 512-frame blocks, for two
// plug-ins at two settings each. The first benchmark to run builds one process-wide lilv world,
// which finds plug-ins by URI and supplies the URID map every instance is given. A Host then owns
// one instance together with all memory its ports point to, so it must outlive every run call.
// Each benchmark reports time per frame under a fixed name, and the closing table looks the
// medians up by those names. The search path has to be in the environment before that world is
// first used.
constexpr char kOrbasil[] = "urn:orbasil:exciter";
constexpr char kCalf[] = "http://calf.sourceforge.net/plugins/Exciter";
constexpr double kRate = 48000.0;
constexpr std::uint32_t kBlock = 512;

using Settings = std::vector<std::pair<const char*, float>>; // symbol, value

// Heavy for Orbasil: order 6, Post, both amounts 50 %. For Calf: full drive,
// a high amount and its ceiling filter on.
const Settings kOrbasilHeavy = {{"order", 6.0f}, {"filter_mode", 2.0f}, {"even", 50.0f}, {"odd", 50.0f}};
const Settings kCalfHeavy = {{"amount", 4.0f}, {"drive", 10.0f}, {"ceil_active", 1.0f}, {"freq", 2000.0f}};

// Hands out integer IDs for URIs. Both map and feature hold pointers into this same object, so it
// must stay at one address while a plug-in can call the map; here it lives inside the static
// World.
struct UridMap {
    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map map{this, [](LV2_URID_Map_Handle h, const char* uri) -> LV2_URID {
                         auto& table = static_cast<UridMap*>(h)->ids;
                         // IDs start at 1 because LV2 reserves 0 for no mapping: the first URI
                         // gets 1, the second 2. For a URI already present, emplace inserts
                         // nothing and returns the old entry, so its ID stays stable.
                         return table.emplace(uri, static_cast<LV2_URID>(table.size() + 1)).first->second;
                     }};
    LV2_Feature feature{LV2_URID__map, &map};
};

struct World {
    LilvWorld* world = lilv_world_new();
    UridMap urids;
    World() { lilv_world_load_all(world); }
    ~World() { lilv_world_free(world); }
    // Returns null when the URI is not among the loaded bundles. The node serves only the lookup
    // and is freed here; the plug-in belongs to the world and must not be freed by the caller.
    const LilvPlugin* plugin(const char* uri) const
    {
        LilvNode* node = lilv_new_uri(world, uri);
        const LilvPlugin* p = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), node);
        lilv_node_free(node);
        return p;
    }
};

World& world()
{
    // Built on first call, not at static initialisation, so that main can set LV2_PATH before
    // lilv_world_load_all reads it.
    static World w;
    return w;
}

// One activated instance, every port connected: audio to separate input and
// output buffers, controls to their defaults (then the settings), atom ports
// to an empty sequence.
class Host {
public:
    Host(const LilvPlugin* plugin, const Settings& settings)
    {
        LilvWorld* w = world().world;
        const LV2_Feature* features[] = {&world().urids.feature, nullptr};
        m_instance = lilv_plugin_instantiate(plugin, kRate, features);
        // An early return leaves m_instance null. The destructor then does nothing, and the caller
        // must test the object before calling run.
        if (!m_instance) return;
        const std::uint32_t ports = lilv_plugin_get_num_ports(plugin);
        // Control and atom storage gets its final size before the first port is connected. The
        // plug-in keeps the raw addresses, so a later resize would leave it with dangling
        // pointers.
        m_controls.assign(ports, 0.0f);
        // 64-bit elements give the 8-byte alignment that atoms require; 1024 of them make 8192
        // bytes per port. Every port gets a buffer, so the port index can be used directly.
        m_atoms.assign(ports, std::vector<std::uint64_t>(1024, 0));
        std::vector<float> defaults(ports, NAN);
        lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
        for (int c = 0; c < 2; ++c) {
            m_in[c].resize(kBlock);
            m_out[c].assign(kBlock, 0.0f);
            for (std::uint32_t i = 0; i < kBlock; ++i)
                m_in[c][i] = 0.5f * std::sin(0.05f * static_cast<float>(i) + static_cast<float>(c)) +
                             0.2f * std::sin(0.31f * static_cast<float>(i));
        }
        LilvNode* audio = lilv_new_uri(w, LV2_CORE__AudioPort);
        LilvNode* control = lilv_new_uri(w, LV2_CORE__ControlPort);
        LilvNode* input = lilv_new_uri(w, LV2_CORE__InputPort);
        LilvNode* atom = lilv_new_uri(w, LV2_ATOM__AtomPort);
        int audioIn = 0, audioOut = 0;
        for (std::uint32_t i = 0; i < ports; ++i) {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
            const bool isInput = lilv_port_is_a(plugin, port, input);
            if (lilv_port_is_a(plugin, port, audio)) {
                // Buffers are dealt out in port order: the first audio input takes channel 0 and
                // the second channel 1, and outputs likewise.
                float* buffer = isInput ? (audioIn < 2 ? m_in[audioIn++].data() : nullptr)
                                        : (audioOut < 2 ? m_out[audioOut++].data() : nullptr);
                lilv_instance_connect_port(m_instance, i, buffer);
            } else if (lilv_port_is_a(plugin, port, control)) {
                // A port without a default reads as NaN here and starts at 0 instead, so no NaN
                // reaches the plug-in.
                m_controls[i] = std::isnan(defaults[i]) ? 0.0f : defaults[i];
                const char* symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
                // Settings match by port symbol. A symbol the plug-in lacks changes nothing and
                // gives no message; if one is listed twice, the last value wins.
                for (const auto& [s, v] : settings)
                    if (std::string(s) == symbol) m_controls[i] = v;
                lilv_instance_connect_port(m_instance, i, &m_controls[i]);
            } else if (lilv_port_is_a(plugin, port, atom)) {
                auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(m_atoms[i].data());
                seq->atom.type = world().urids.map.map(world().urids.map.handle, LV2_ATOM__Sequence);
                // An input holds just the sequence body, which means no events. An output's size
                // states its room after the atom header: 8192 - 8 = 8184 bytes.
                seq->atom.size = isInput ? sizeof(LV2_Atom_Sequence_Body)
                                         : static_cast<std::uint32_t>(m_atoms[i].size() * 8 - sizeof(LV2_Atom));
                // One entry per atom port, not per port, in port order; resetAtomOutputs relies on
                // that order.
                m_atomInputs.push_back(isInput);
                lilv_instance_connect_port(m_instance, i, seq);
            }
        }
        for (LilvNode* n : {audio, control, input, atom}) lilv_node_free(n);
        lilv_instance_activate(m_instance);
    }
    ~Host()
    {
        if (!m_instance) return;
        lilv_instance_deactivate(m_instance);
        lilv_instance_free(m_instance);
    }
    // A copy would free the same instance twice, and its ports would still point into the first
    // object's buffers.
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    explicit operator bool() const { return m_instance != nullptr; }
    void run() { lilv_instance_run(m_instance, kBlock); }
    // A host gives an output atom port its capacity back before every run.
    void resetAtomOutputs()
    {
        for (std::size_t i = 0, k = 0; i < m_atoms.size(); ++i) {
            auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(m_atoms[i].data());
            // Type 0 marks a port that is not an atom port: its buffer was left zeroed, and the
            // map never issues 0. Skipping it before k advances keeps k in step with m_atomInputs.
            if (seq->atom.type == 0) continue;
            if (!m_atomInputs[k++])
                seq->atom.size = static_cast<std::uint32_t>(m_atoms[i].size() * 8 - sizeof(LV2_Atom));
        }
    }
    float out(int c, std::size_t i) const { return m_out[c][i]; }

private:
    LilvInstance* m_instance = nullptr;
    std::vector<float> m_in[2], m_out[2];
    std::vector<float> m_controls;
    std::vector<std::vector<std::uint64_t>> m_atoms;
    std::vector<bool> m_atomInputs;
};

void BM_Lv2(benchmark::State& state, const char* uri, const Settings* settings)
{
    const LilvPlugin* plugin = world().plugin(uri);
    if (!plugin) {
        state.SkipWithError((std::string(uri) + " not found in the LV2 path").c_str());
        return;
    }
    Host host(plugin, *settings);
    if (!host) {
        state.SkipWithError("instantiation failed");
        return;
    }
    // 200 blocks of 512 frames are 102400 frames, about 2.1 s at 48 kHz.
    for (int i = 0; i < 200; ++i) host.run(); // past the glides
    for (auto _ : state) {
        host.resetAtomOutputs();
        host.run();
        benchmark::DoNotOptimize(host.out(0, kBlock - 1));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBlock));
    // The rate flag multiplies by the iterations and divides by the time, and kInvert flips the
    // result into time per frame. For a 5.12 us block, 512e-9 / 5.12e-6 = 0.1, inverted to 10 ns.
    state.counters["ns_per_frame"] = benchmark::Counter(
        kBlock * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

const Settings kNone;
// The second argument becomes part of the benchmark's name, as in BM_Lv2/orbasil_default.
// printTable builds the same strings, so a rename must be made in both places.
BENCHMARK_CAPTURE(BM_Lv2, orbasil_default, kOrbasil, &kNone);
BENCHMARK_CAPTURE(BM_Lv2, calf_default, kCalf, &kNone);
BENCHMARK_CAPTURE(BM_Lv2, orbasil_heavy, kOrbasil, &kOrbasilHeavy);
BENCHMARK_CAPTURE(BM_Lv2, calf_heavy, kCalf, &kCalfHeavy);

// Medians over repetitions, and Orbasil's cost as a multiple of Calf's.
class RatioReporter : public MedianReporter {
public:
    void printTable() const
    {
        std::printf("\nMedian ns per stereo frame, block %u\n", kBlock);
        for (const char* s : {"default", "heavy"}) {
            // A benchmark that was skipped or filtered out has a NaN median, so its column and the
            // ratio print as nan. A ratio below 1 means Orbasil is the cheaper: 20 ns against 40
            // ns gives 0.50.
            const double o = median(std::string("BM_Lv2/orbasil_") + s);
            const double c = median(std::string("BM_Lv2/calf_") + s);
            std::printf("  %-8s Orbasil %8.2f   Calf Exciter %8.2f   Orbasil / Calf %6.2f\n", s, o, c, o / c);
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    // The build tree's bundle first, then where Calf is installed, unless
    // the caller chose a path.
    setenv("LV2_PATH", ORBASIL_LV2_PATH ":/usr/lib/lv2:/usr/local/lib/lv2", 0);
    // Subnormals flushed, as Ardour's processing threads run.
    FpStateSet(FpAudioState(FpStateGet()));
    return RunWithTable<RatioReporter>(argc, argv);
}
