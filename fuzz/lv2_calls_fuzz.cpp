// A hostile LV2 host for libFuzzer. The bundle (built in this tree, its
// binary instrumented, see CMakeLists.txt) is read with lilv for its ports,
// as a host reads it, and its binary is loaded with dlopen and entered
// through lv2_descriptor. Each input is decoded into a sequence of host calls
// made on two instances, A and B, alike, except that B's ports are connected
// in another order and its audio comes in another buffer layout; their
// outputs must agree bit for bit.
//
// The first input byte holds the mode: bit 0 lax, else strict; bit 1 lets
// main-thread calls too find the exceptions unmasked. Strict keeps
// LV2's rules (every port connected before run, activate and deactivate in
// turn, run only while active, control values within the ports' ranges,
// integers and toggles as the ports say). Lax breaks what the face takes on:
// ports never connected or connected to null, indices beyond the ports, run
// while inactive, activate and deactivate twice, any control value,
// cleanup while active.
//
// What a refusal must look like, as the face answers it:
// - lv2_descriptor beyond the last index: null.
// - instantiate with a rate not finite within [1, 1e7]: null. Features of
//   any shape (no URID map, a map that maps nothing, options of odd type,
//   size, context or value) are survived; the block length only shapes the
//   chunks the effect runs in, never the output bits.
// - extension_data of any URI the face does not offer: null.
// - a control value that is not finite: ignored, the last value stays.
// - run of 0 samples: no output written.
// After each call the host's MXCSR is as the call found it; run and
// connect_port (audio class) allocate nothing.
#include <dlfcn.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "fuzz_host.h"

using namespace fuzz_host;

namespace {

constexpr int kMaxCalls = 160;
constexpr std::uint32_t kMaxBlock = 1u << 16;

const LV2_Descriptor* gDescriptor = nullptr;
std::string gBundle;

struct Port {
    enum Kind { AudioIn, AudioOut, ControlIn, ControlOut, Other } kind;
    float min, max, def;
    bool toggled, integer;
};
std::vector<Port> gPorts;
std::vector<std::uint32_t> gAudioIn, gAudioOut; // port indices, left then right

// --- features -------------------------------------------------------------

struct UridMap {
    std::map<std::string, LV2_URID> ids;
    bool mapsNothing = false;
    static LV2_URID map(LV2_URID_Map_Handle h, const char* uri)
    {
        auto* self = static_cast<UridMap*>(h);
        if (self->mapsNothing || !uri) return 0;
        auto [it, fresh] = self->ids.emplace(uri, static_cast<LV2_URID>(self->ids.size() + 1));
        (void)fresh;
        return it->second;
    }
};

// The features of one instantiation, decoded from the input and kept alive
// as long as the instances are.
struct Features {
    Features() = default;
    Features(const Features&) = delete;
    Features& operator=(const Features&) = delete;
    UridMap urids;
    LV2_URID_Map map{&urids, UridMap::map};
    std::int64_t length = 0;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature{LV2_URID__map, &map};
    LV2_Feature optionsFeature{LV2_OPTIONS__options, nullptr};
    LV2_Feature bounded{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    LV2_Feature nullUri{nullptr, nullptr};
    std::vector<const LV2_Feature*> list;
    bool none = false;

    void decode(Reader& in, bool lax)
    {
        const std::uint8_t f = in.u8();
        static const std::int64_t kLengths[] = {1024, 1, 0, -1, 4096, 65536, 65537, 0x7FFFFFFF, 256, 32, 7, 1 << 20};
        length = in.pick(kLengths);
        if (f & 1) map.map = nullptr;       // a map without its function
        urids.mapsNothing = f & 2;
        if (f & 4) list.push_back(&mapFeature);
        if (f & 8) {
            const LV2_URID key = UridMap::map(&urids, LV2_BUF_SIZE__maxBlockLength);
            const std::uint8_t shape = in.u8() % 6;
            LV2_URID type = UridMap::map(&urids, shape == 1 ? LV2_ATOM__Long : shape == 2 ? LV2_ATOM__Float : LV2_ATOM__Int);
            std::uint32_t size = shape == 1 ? 8 : shape == 3 ? 2 : 4;
            const LV2_Options_Context context = shape == 4 ? LV2_OPTIONS_PORT : LV2_OPTIONS_INSTANCE;
            const void* value = shape == 5 ? nullptr : &length;
            // An unrelated option first, then the block length.
            options.push_back({LV2_OPTIONS_INSTANCE, 0, UridMap::map(&urids, LV2_BUF_SIZE__minBlockLength), 4,
                               UridMap::map(&urids, LV2_ATOM__Int), &length});
            options.push_back({context, 0, key, size, type, value});
            options.push_back({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});
            optionsFeature.data = options.data();
            list.push_back(&optionsFeature);
        }
        if (f & 16) list.push_back(&bounded);
        if (lax && (f & 32)) list.push_back(&nullUri);
        list.push_back(nullptr);
        none = lax && (f & 64);
    }
    const LV2_Feature* const* get() const { return none ? nullptr : list.data(); }
};

// --- instances ------------------------------------------------------------

struct Instance {
    LV2_Handle handle = nullptr;
    bool active = false;
    // One heap cell per control port, so that ASan sees a read beyond it.
    std::vector<std::unique_ptr<float>> cells;
    std::vector<const float*> connected; // per port: what the plug-in was given last
};

struct Model {
    bool lax = false;
    double rate = 44100.0;
    bool tame = true;
    bool freshPending = false;
    std::vector<float> controls; // per port (control inputs): the value a host writes
    std::unique_ptr<Features> features;
};

LV2_Handle instantiate(Model& m, unsigned csr)
{
    return hostCall(Thread::Main, csr, "instantiate",
                    [&] { return gDescriptor->instantiate(gDescriptor, m.rate, gBundle.c_str(), m.features->get()); });
}

void connect(Instance& x, std::uint32_t port, void* data, unsigned csr)
{
    hostCallVoid(Thread::Audio, csr, "connect_port", [&] { gDescriptor->connect_port(x.handle, port, data); });
    if (port < x.connected.size()) x.connected[port] = static_cast<const float*>(data);
}

// Every control port to its own cell; B in the reverse order.
void connectControls(Instance& x, bool reverse, unsigned csr)
{
    const std::size_t n = gPorts.size();
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint32_t p = static_cast<std::uint32_t>(reverse ? n - 1 - k : k);
        if (gPorts[p].kind == Port::ControlIn || gPorts[p].kind == Port::ControlOut) connect(x, p, x.cells[p].get(), csr);
    }
}

std::unique_ptr<Instance> create(Model& m, bool reverse, unsigned csr)
{
    auto x = std::make_unique<Instance>();
    x->handle = instantiate(m, csr);
    if (!x->handle) return nullptr;
    x->connected.assign(gPorts.size(), nullptr);
    for (std::size_t p = 0; p < gPorts.size(); ++p) x->cells.emplace_back(new float(m.controls[p]));
    connectControls(*x, reverse, csr);
    return x;
}

void destroy(std::unique_ptr<Instance>& x, unsigned csr, bool properly)
{
    if (!x) return;
    if (properly && x->active && gDescriptor->deactivate)
        hostCallVoid(Thread::Main, csr, "deactivate", [&] { gDescriptor->deactivate(x->handle); });
    hostCallVoid(Thread::Main, csr, "cleanup", [&] { gDescriptor->cleanup(x->handle); });
    x.reset();
}

struct Pair {
    std::unique_ptr<Instance> a, b;
    bool alive() const { return a && b; }
    Instance& operator[](int i) { return i == 0 ? *a : *b; }
};

void newPair(Pair& pair, Model& m, Reader& in, unsigned csr)
{
    // Built in place: the features point into themselves.
    m.features = std::make_unique<Features>();
    m.features->decode(in, m.lax);
    m.rate = in.pick(kOddRates);
    trace("instantiate(%a)", m.rate);
    pair.a = create(m, false, csr);
    pair.b = create(m, true, csr);
    const bool usable = std::isfinite(m.rate) && m.rate >= 1.0 && m.rate <= 1e7;
    expect(bool(pair.a) == usable && bool(pair.b) == usable, "instantiate answered other than the rate allows");
    if (m.rate < 1000.0 || m.rate > 1e6) m.tame = false;
    m.freshPending = false;
}

// A new instance with A's rate, features and control values, activated: the
// run after an activation must sound as its first run.
std::unique_ptr<Instance> freshTwin(Pair& pair, Model& m, unsigned csr)
{
    std::vector<float> saved = m.controls;
    for (std::size_t p = 0; p < gPorts.size(); ++p)
        if (gPorts[p].kind == Port::ControlIn) m.controls[p] = *pair.a->connected[p];
    auto c = create(m, false, csr);
    m.controls = saved;
    expect(c != nullptr, "a fresh instance failed");
    hostCallVoid(Thread::Main, csr, "activate", [&] { gDescriptor->activate(c->handle); });
    c->active = true;
    return c;
}

// --- the calls ------------------------------------------------------------

// A value a strict host may write to the port.
float strictValue(const Port& p, float v)
{
    if (!std::isfinite(v)) v = p.def;
    v = std::clamp(v, p.min, p.max);
    if (p.toggled) v = v > 0.0f ? 1.0f : 0.0f;
    if (p.integer) v = std::round(v);
    return std::clamp(v, p.min, p.max);
}

void controlCall(Pair& pair, Model& m, Reader& in, unsigned csr)
{
    const std::uint8_t what = in.u8();
    const std::uint32_t port = in.u8() % static_cast<std::uint32_t>(gPorts.size() + (m.lax ? 3 : 0));
    if (port >= gPorts.size()) {
        // Beyond the ports: ignored.
        float junk = 0.0f;
        const std::uint32_t index = (what & 1) ? port : in.raw<std::uint32_t>();
        if (index < gPorts.size()) return;
        trace("connect_port(%u) beyond the ports", index);
        for (int k = 0; k < 2; ++k) connect(pair[k], index, &junk, csr);
        return;
    }
    const Port& p = gPorts[port];
    if (p.kind != Port::ControlIn) return;
    float v = in.pick(kOddFloats);
    if (!m.lax) v = strictValue(p, v);
    m.controls[port] = v;
    for (int k = 0; k < 2; ++k) *pair[k].cells[port] = v;
    trace("control %u = %a", port, static_cast<double>(v));
    if (m.lax && (what & 2)) {
        // Disconnected (null) in both, or moved to a new cell in A only.
        if (what & 4) {
            for (int k = 0; k < 2; ++k) connect(pair[k], port, nullptr, csr);
        } else {
            pair.a->cells[port].reset(new float(v));
            connect(*pair.a, port, pair.a->cells[port].get(), csr);
            if (!pair.b->connected[port]) connect(*pair.b, port, pair.b->cells[port].get(), csr);
        }
    } else if (!pair.a->connected[port]) {
        for (int k = 0; k < 2; ++k) connect(pair[k], port, pair[k].cells[port].get(), csr);
    }
}

void runCall(Pair& pair, Model& m, Reader& in, unsigned csr)
{
    const bool active = pair.a->active;
    if (!m.lax && !active) return;
    const std::uint32_t raw = in.raw<std::uint16_t>();
    // Mostly a host's usual blocks; now and then a few samples, or a long
    // block that runs in chunks.
    std::uint32_t frames = raw % 4 == 0 ? raw % 9 : raw % 8193;
    if (raw % 16 == 1) frames = kMaxBlock - raw % 300;
    frames = budgetFrames(frames);
    const std::uint8_t mode = in.u8();
    Layout layout = static_cast<Layout>(in.u8() % static_cast<int>(Layout::kCount));
    if (!m.lax && !fullLayout(layout)) layout = Layout::Separate;
    const Layout twin = twinLayout(layout, in.u8());
    std::vector<float> source[2];
    fillInput(in, mode, source, frames, m.tame);
    if (layout == Layout::SharedInput) source[1] = source[0];

    Block blocks[2];
    blocks[0].make(layout, frames, source);
    blocks[1].make(twin, frames, source);

    // Every control connected and finite: the run must sound as a fresh
    // instance's after an activation.
    bool controlsKnown = true;
    for (std::size_t p = 0; p < gPorts.size(); ++p)
        if (gPorts[p].kind == Port::ControlIn)
            controlsKnown &= pair.a->connected[p] && std::isfinite(*pair.a->connected[p]) &&
                             pair.b->connected[p] && std::isfinite(*pair.b->connected[p]);
    std::unique_ptr<Instance> fresh;
    Block freshBlock;
    const bool checkFresh = m.freshPending && active && frames > 0 && fullLayout(layout) && controlsKnown;
    if (checkFresh) {
        fresh = freshTwin(pair, m, csr);
        freshBlock.make(Layout::Separate, frames, source);
    }
    if (frames > 0) m.freshPending = false; // checked now, or the instance moved on

    trace("run(%u, layout %d/%d%s)", frames, static_cast<int>(layout), static_cast<int>(twin), checkFresh ? ", fresh check" : "");
    auto run = [&](Instance& x, Block& b) {
        for (int c = 0; c < 2; ++c) {
            connect(x, gAudioIn[c], b.in[c], csr);
            connect(x, gAudioOut[c], b.out[c], csr);
        }
        hostCallVoid(Thread::Audio, csr, "run", [&] { gDescriptor->run(x.handle, frames); });
    };
    for (int k = 0; k < 2; ++k) run(pair[k], blocks[k]);
    if (frames == 0) {
        expect(blocks[0].outputsUntouched() && blocks[1].outputsUntouched(), "a run of no samples wrote output");
        return;
    }
    if (blocks[0].hasOutputs() && blocks[0].hasInputs()) {
        if (!blocks[0].sameOutput(blocks[1])) {
            std::fprintf(stderr, "lv2: first difference at frame %ld\n", blocks[0].firstDifference(blocks[1]));
            finding("A and B output differ for the same calls in another buffer layout");
        }
        if (active) expectBounded(blocks[0], m.tame);
    }
    for (std::size_t p = 0; p < gPorts.size(); ++p)
        if (gPorts[p].kind == Port::ControlOut && pair.a->connected[p])
            expect(std::isfinite(*pair.a->connected[p]), "a control output not finite", static_cast<long long>(p));
    if (checkFresh) {
        run(*fresh, freshBlock);
        if (!blocks[0].sameOutput(freshBlock)) {
            std::fprintf(stderr, "lv2: first difference at frame %ld\n", blocks[0].firstDifference(freshBlock));
            finding("the run after an activation differs from a fresh instance's");
        }
        destroy(fresh, csr, true);
    }
    // The buffers go away: a plug-in that kept a pointer would be caught by
    // ASan at the next run, as a host reuses its buffers.
    for (int k = 0; k < 2; ++k)
        for (int c = 0; c < 2; ++c) {
            connect(pair[k], gAudioIn[c], nullptr, csr);
            connect(pair[k], gAudioOut[c], nullptr, csr);
        }
}

void activation(Pair& pair, Model& m, bool on, unsigned csr)
{
    if (!m.lax && pair.a->active == on) return;
    trace(on ? "activate" : "deactivate");
    for (int k = 0; k < 2; ++k) {
        if (on && gDescriptor->activate)
            hostCallVoid(Thread::Main, csr, "activate", [&] { gDescriptor->activate(pair[k].handle); });
        if (!on && gDescriptor->deactivate)
            hostCallVoid(Thread::Main, csr, "deactivate", [&] { gDescriptor->deactivate(pair[k].handle); });
        pair[k].active = on;
    }
    if (on) m.freshPending = true;
}

void extensionCall(Reader& in, unsigned csr)
{
    std::size_t length = 0;
    const auto uri = garbageText(in, length);
    static const char* const kKnown[] = {"http://lv2plug.in/ns/ext/state#interface",
                                         "http://lv2plug.in/ns/ext/options#interface",
                                         "http://lv2plug.in/ns/ext/worker#interface"};
    const char* asked = in.u8() & 1 ? kKnown[in.u8() % 3] : uri.get();
    const void* e = hostCall(Thread::Main, csr, "extension_data", [&] { return gDescriptor->extension_data(asked); });
    if (asked == uri.get() && std::strncmp(asked, "http://", 7) != 0)
        expect(e == nullptr, "extension_data answered an unknown URI");
}

std::string nodeString(const LilvNode* n)
{
    return n ? lilv_node_as_string(n) : "";
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    gHarness = "lv2_calls_fuzz";
    // The bundle as a host finds it: its own directory on LV2_PATH.
    setenv("LV2_PATH", ORBASIL_FUZZ_LV2_PATH, 1);
    LilvWorld* world = lilv_world_new();
    lilv_world_load_all(world);
    const LilvPlugins* plugins = lilv_world_get_all_plugins(world);
    const LilvPlugin* plugin = nullptr;
    LILV_FOREACH (plugins, i, plugins) {
        const LilvPlugin* p = lilv_plugins_get(plugins, i);
        const std::string bundle = nodeString(lilv_plugin_get_bundle_uri(p));
        if (bundle.find(ORBASIL_FUZZ_LV2_PATH) != std::string::npos) plugin = p;
    }
    if (!plugin) {
        std::fprintf(stderr, "%s: no plug-in in %s\n", gHarness, ORBASIL_FUZZ_LV2_PATH);
        std::exit(2);
    }
    const std::string uri = nodeString(lilv_plugin_get_uri(plugin));
    char* binary = lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_library_uri(plugin)), nullptr);
    char* bundle = lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_bundle_uri(plugin)), nullptr);
    gBundle = bundle;
    LilvNode* audio = lilv_new_uri(world, LV2_CORE__AudioPort);
    LilvNode* control = lilv_new_uri(world, LV2_CORE__ControlPort);
    LilvNode* input = lilv_new_uri(world, LV2_CORE__InputPort);
    LilvNode* toggled = lilv_new_uri(world, LV2_CORE__toggled);
    LilvNode* integer = lilv_new_uri(world, LV2_CORE__integer);
    for (std::uint32_t i = 0; i < lilv_plugin_get_num_ports(plugin); ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        const bool in = lilv_port_is_a(plugin, port, input);
        Port p{Port::Other, 0.0f, 1.0f, 0.0f, false, false};
        if (lilv_port_is_a(plugin, port, audio)) {
            p.kind = in ? Port::AudioIn : Port::AudioOut;
            (in ? gAudioIn : gAudioOut).push_back(i);
        } else if (lilv_port_is_a(plugin, port, control)) {
            p.kind = in ? Port::ControlIn : Port::ControlOut;
            LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
            lilv_port_get_range(plugin, port, &def, &min, &max);
            if (min) p.min = lilv_node_as_float(min);
            if (max) p.max = lilv_node_as_float(max);
            p.def = def ? lilv_node_as_float(def) : p.min;
            lilv_node_free(def);
            lilv_node_free(min);
            lilv_node_free(max);
            p.toggled = lilv_port_has_property(plugin, port, toggled);
            p.integer = lilv_port_has_property(plugin, port, integer);
        }
        gPorts.push_back(p);
    }
    if (gAudioIn.size() != 2 || gAudioOut.size() != 2) {
        std::fprintf(stderr, "%s: not a stereo plug-in\n", gHarness);
        std::exit(2);
    }
    void* lib = dlopen(binary, RTLD_NOW | RTLD_LOCAL);
    auto entry = lib ? reinterpret_cast<LV2_Descriptor_Function>(dlsym(lib, "lv2_descriptor")) : nullptr;
    for (std::uint32_t i = 0; entry && !gDescriptor; ++i) {
        const LV2_Descriptor* d = entry(i);
        if (!d) break;
        if (uri == d->URI) gDescriptor = d;
    }
    if (!gDescriptor) {
        std::fprintf(stderr, "%s: no descriptor for %s in %s\n", gHarness, uri.c_str(), binary);
        std::exit(2);
    }
    for (std::uint32_t i = 1; i < 64; ++i)
        if (!entry(i)) break;
    lilv_free(binary);
    lilv_free(bundle);
    lilv_node_free(audio);
    lilv_node_free(control);
    lilv_node_free(input);
    lilv_node_free(toggled);
    lilv_node_free(integer);
    lilv_world_free(world);
    gTrace = std::getenv("ORBASIL_FUZZ_TRACE") != nullptr;
    installAllocationHooks();
    std::atexit(report);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ++gInputs;
    gFramesLeft = kFramesPerInput;
    Reader in(data, size);
    auto m = std::make_unique<Model>();
    const std::uint8_t mode = in.u8();
    m->lax = mode & 1;
    gMainTraps = mode & 2;
    for (const Port& p : gPorts) m->controls.push_back(p.def);
    Pair pair;
    newPair(pair, *m, in, kCsrDefault);
    for (int call = 0; call < kMaxCalls && !in.empty(); ++call) {
        const std::uint8_t kind = in.u8();
        const unsigned csr = decodeCsr(in.u8());
        if (!pair.alive()) {
            destroy(pair.a, csr, true);
            destroy(pair.b, csr, true);
            newPair(pair, *m, in, csr);
            continue;
        }
        switch (kind % 10) {
        case 0: activation(pair, *m, true, csr); break;
        case 1: activation(pair, *m, false, csr); break;
        case 2:
        case 3:
        case 4: runCall(pair, *m, in, csr); break;
        case 5:
        case 6: controlCall(pair, *m, in, csr); break;
        case 7: extensionCall(in, csr); break;
        case 8:
            trace("cleanup and instantiate");
            destroy(pair.a, csr, !m->lax);
            destroy(pair.b, csr, !m->lax);
            newPair(pair, *m, in, csr);
            break;
        default: {
            // Ports in another order, all again.
            if (!pair.alive()) break;
            for (int k = 0; k < 2; ++k) connectControls(pair[k], (in.u8() & 1) != 0, csr);
            break;
        }
        }
    }
    destroy(pair.a, kCsrDefault, !m->lax);
    destroy(pair.b, kCsrDefault, !m->lax);
    return 0;
}
