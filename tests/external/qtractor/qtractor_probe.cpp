// The test's side of a Qtractor session: the plug-in's state as Qtractor
// stores it, the level the effect predicts for a 1 kHz sine, and a JACK
// client of its own that plays that sine into Qtractor's Master bus and
// records what comes out.
//
//   qtractor_probe state CLAP PRESET [bypassed]    the base64 text of <config key="state">
//   qtractor_probe predict CLAP PRESET [bypassed]  RMS of the effect's output, dBFS
//   qtractor_probe wait                      until the JACK server answers
//   qtractor_probe play                      plays into Qtractor:Master/in_*,
//                                            records Qtractor:Master/out_*, prints
//                                            the input's and the output's RMS, dBFS
//
// QTRACTOR_PROBE_DUMP=FILE keeps the recorded left channel (raw float32).
//
// libjack is loaded at run time with declarations of our own (the machine
// has the library, not its headers).
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../../../clap/clap_abi.h"
#include "description.h"
#include "face_effect.h"

namespace {

constexpr double kRate = 48000.0;
constexpr double kFrequency = 1000.0;
// The peak is about -6.02 dBFS. Levels here are RMS, so the undisturbed sine measures 0.5 /
// sqrt(2) = 0.354, or about -9.03 dBFS.
constexpr double kAmplitude = 0.5; // -6 dBFS
// Levels are taken over 0.2 s (200 periods) from 0.5 s on: past every glide
// and the DC removal's settling, whatever the host's latency. A recording
// takes the median of ten such windows, so that a dropout of the dummy JACK
// server on a busy machine does not decide.
constexpr std::size_t kFrom = 24000, kLength = 9600, kWindows = 10;

// Takes the absolute frame index, so blocks generated one after another join without a phase jump.
// One period is 48 frames: frame 12 gives the peak 0.5, frame 48 starts over.
float sine(std::size_t i)
{
    return static_cast<float>(kAmplitude * std::sin(2.0 * M_PI * kFrequency * static_cast<double>(i) / kRate));
}

// Divides by the full length even when x ends early, so frames past the end count as silence. A
// window of whole periods gives the same level at any phase, which is why latency does not shift
// the result. The 1e-30 keeps the logarithm finite: pure silence gives -300.
double rmsDbfs(const std::vector<float>& x, std::size_t from, std::size_t length)
{
    double sum = 0.0;
    for (std::size_t i = from; i < from + length && i < x.size(); ++i) sum += static_cast<double>(x[i]) * x[i];
    return 10.0 * std::log10(sum / static_cast<double>(length) + 1e-30);
}

// --- the plug-in, as a CLAP host loads it ---------------------------------

struct Plugin {
    void* library = nullptr;
    const clap_plugin_entry* entry = nullptr;
    // Stays null if any step of the constructor fails, so callers need to test this one pointer
    // and nothing else before using the plug-in.
    const clap_plugin* plugin = nullptr;
    explicit Plugin(const char* path)
    {
        // The handle is counted by the loader: when two Plugin objects open the same path, each
        // dlclose balances its own dlopen.
        library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!library) return;
        entry = static_cast<const clap_plugin_entry*>(dlsym(library, "clap_entry"));
        if (!entry || !entry->init(path)) return;
        const auto* factory = static_cast<const clap_plugin_factory*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
        // Static because the plug-in keeps a pointer to its host for as long as it lives. This
        // host offers no extensions and ignores requests for a restart, processing or a
        // main-thread callback.
        static const clap_host host = {{1, 1, 6}, nullptr, "qtractor_probe", "", "", "1",
                                       [](const clap_host*, const char*) -> const void* { return nullptr; },
                                       [](const clap_host*) {}, [](const clap_host*) {}, [](const clap_host*) {}};
        plugin = factory ? factory->create_plugin(factory, &host, "orbasil.exciter") : nullptr;
        if (plugin && !plugin->init(plugin)) plugin = nullptr;
    }
    // The order matters: the plug-in's code and its entry live in the library, so the instance
    // goes first, then the entry, and the library is unmapped last.
    ~Plugin()
    {
        if (plugin) plugin->destroy(plugin);
        if (entry) entry->deinit();
        if (library) dlclose(library);
    }
    // The cast is unchecked, so T has to be the struct that belongs to id, and plugin must not be
    // null. Gives null when the plug-in does not offer the extension.
    template <class T>
    const T* ext(const char* id) const
    {
        return static_cast<const T*>(plugin->get_extension(plugin, id));
    }
};

// A CLAP input event list over a vector; left empty, it serves as "no events". The callback table
// holds the address of its own object, so a copy would still read the list of the original: pass
// the address of `in` and keep the object in place.
struct Events {
    std::vector<clap_event_param_value> list;
    clap_input_events in{this, [](const clap_input_events* e) { return static_cast<std::uint32_t>(self(e)->list.size()); },
                         [](const clap_input_events* e, std::uint32_t i) -> const clap_event_header* {
                             // The header is the first member of the event, so the plug-in can
                             // cast the pointer back to the full type. It points into the vector
                             // and becomes invalid if the list grows.
                             return &self(e)->list[i].header;
                         }};
    static const Events* self(const clap_input_events* e) { return static_cast<const Events*>(e->ctx); }
};

// Refuses each event the plug-in tries to send back.
const clap_output_events kNoOutput = {nullptr, [](const clap_output_events*, const clap_event_header*) { return false; }};

// The preset (and the host bypass) handed over with flush, as a host's
// automation would.
bool applyPreset(const Plugin& p, const orbasil::Preset& preset, bool bypassed)
{
    Events events;
    for (const orbasil::ParamDesc& d : orbasil::kParams) {
        // Value-initialised, so whatever is not set below is zero or null.
        clap_event_param_value v{};
        v.header = {sizeof v, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
        v.param_id = static_cast<clap_id>(d.index);
        // In CLAP, -1 is the wildcard: the value addresses the parameter as a whole, not one note,
        // port, channel or key.
        v.note_id = v.port_index = v.channel = v.key = -1;
        v.value = orbasil::PlainToSlider(d, preset.setting.values[d.index]); // CLAP's value, not the plain one
        events.list.push_back(v);
    }
    // Copied from the last parameter's event for its header and wildcards, which needs kParams not
    // to be empty. The bypass is sent when off as well, as 0.0, so the saved state does not depend
    // on the plug-in's default.
    clap_event_param_value bypass = events.list.back();
    bypass.param_id = orbasil::kBypassId;
    bypass.value = bypassed ? 1.0 : 0.0;
    events.list.push_back(bypass);
    const auto* params = p.ext<clap_plugin_params>(CLAP_EXT_PARAMS);
    if (!params) return false;
    params->flush(p.plugin, &events.in, &kNoOutput);
    return true;
}

// An empty result means failure: the extension is absent, or the save was refused and whatever had
// been written is dropped.
std::vector<std::uint8_t> savedState(const Plugin& p)
{
    std::vector<std::uint8_t> bytes;
    // Appends each piece and reports it as fully written, so the plug-in may save in as many
    // pieces as it likes.
    clap_ostream out{&bytes, [](const clap_ostream* s, const void* b, std::uint64_t n) -> std::int64_t {
                         auto* v = static_cast<std::vector<std::uint8_t>*>(s->ctx);
                         v->insert(v->end(), static_cast<const std::uint8_t*>(b), static_cast<const std::uint8_t*>(b) + n);
                         return static_cast<std::int64_t>(n);
                     }};
    const auto* state = p.ext<clap_plugin_state>(CLAP_EXT_STATE);
    if (!state || !state->save(p.plugin, &out)) bytes.clear();
    return bytes;
}

// Qt's qCompress form, which Qtractor keeps plug-in states in: the length as
// a big-endian uint32, then a zlib stream (here one stored block).
std::vector<std::uint8_t> qCompressed(const std::vector<std::uint8_t>& data)
{
    std::vector<std::uint8_t> z;
    const auto n = static_cast<std::uint32_t>(data.size());
    for (int s = 24; s >= 0; s -= 8) z.push_back(static_cast<std::uint8_t>(n >> s));
    // 0x78 0x01 is the zlib header; read as one big-endian number it is 30721 = 31 * 991, and zlib
    // demands a multiple of 31. The next 0x01 marks the final block, of the stored kind.
    z.insert(z.end(), {0x78, 0x01, 0x01});
    const auto len = static_cast<std::uint16_t>(n);
    // A stored block carries its 16-bit length low byte first, followed by the complement. For 300
    // bytes (0x012c) that is 2c 01 d3 fe.
    z.insert(z.end(), {static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8),
                       static_cast<std::uint8_t>(~len), static_cast<std::uint8_t>(~len >> 8)});
    z.insert(z.end(), data.begin(), data.end());
    // Adler-32 over the uncompressed bytes, which ends the zlib stream high byte first, unlike the
    // block length. The single byte 0x61 gives a = 98 and b = 98, so 0x00620062.
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t c : data) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    const std::uint32_t adler = (b << 16) | a;
    for (int s = 24; s >= 0; s -= 8) z.push_back(static_cast<std::uint8_t>(adler >> s));
    return z;
}

std::string base64(const std::vector<std::uint8_t>& data)
{
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    // Three bytes become four characters; missing bytes count as zero and their characters become
    // '='. The single byte 0x4d gives v = 0x4d0000, indices 19 and 16, and so "TQ==".
    for (std::size_t i = 0; i < data.size(); i += 3) {
        const std::uint32_t v = (static_cast<std::uint32_t>(data[i]) << 16) |
                                (i + 1 < data.size() ? static_cast<std::uint32_t>(data[i + 1]) << 8 : 0) |
                                (i + 2 < data.size() ? data[i + 2] : 0);
        s += table[(v >> 18) & 63];
        s += table[(v >> 12) & 63];
        s += i + 1 < data.size() ? table[(v >> 6) & 63] : '=';
        s += i + 2 < data.size() ? table[v & 63] : '=';
    }
    return s;
}

// Prints nothing on failure and returns 1, so a script never takes a partial state for a real one.
int state(const char* clap, const orbasil::Preset& preset, bool bypassed)
{
    Plugin p(clap);
    if (!p.plugin || !applyPreset(p, preset, bypassed)) return 1;
    const std::vector<std::uint8_t> bytes = savedState(p);
    if (bytes.empty()) return 1;
    std::printf("%s\n", base64(qCompressed(bytes)).c_str());
    return 0;
}

// The sine through the plug-in as Qtractor runs it: activate, the state,
// flush, blocks of 256 frames.
int predict(const char* clap, const orbasil::Preset& preset, bool bypassed)
{
    // This instance exists to produce the state. The sine goes through a second one that gets its
    // settings by loading that state, so the prediction covers the save and load a stored session
    // goes through.
    Plugin source(clap);
    if (!source.plugin || !applyPreset(source, preset, bypassed)) return 1;
    std::vector<std::uint8_t> bytes = savedState(source);
    Plugin p(clap);
    if (!p.plugin || bytes.empty() || !p.plugin->activate(p.plugin, kRate, 256, 1024)) return 1;
    struct Reader {
        const std::vector<std::uint8_t>* bytes;
        std::size_t at = 0;
    } reader{&bytes};
    clap_istream in{&reader, [](const clap_istream* s, void* b, std::uint64_t n) -> std::int64_t {
                        auto* r = static_cast<Reader*>(s->ctx);
                        // Hands out at most what is left; once everything is read k is 0, which
                        // tells the plug-in that the stream has ended.
                        const std::size_t k = std::min<std::size_t>(n, r->bytes->size() - r->at);
                        if (k) std::memcpy(b, r->bytes->data() + r->at, k);
                        r->at += k;
                        return static_cast<std::int64_t>(k);
                    }};
    if (!p.ext<clap_plugin_state>(CLAP_EXT_STATE)->load(p.plugin, &in)) return 1;
    Events none;
    p.ext<clap_plugin_params>(CLAP_EXT_PARAMS)->flush(p.plugin, &none.in, &kNoOutput);
    p.plugin->start_processing(p.plugin);
    // 33600 frames, 0.7 s: the lead-in and one measured window.
    const std::size_t total = kFrom + kLength;
    std::vector<float> l(total), r(total), outL(total), outR(total);
    for (std::size_t i = 0; i < total; ++i) l[i] = r[i] = sine(i);
    for (std::size_t at = 0; at < total; at += 256) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(256, total - at));
        float* ins[2] = {l.data() + at, r.data() + at};
        float* outs[2] = {outL.data() + at, outR.data() + at};
        clap_audio_buffer ib{ins, nullptr, 2, 0, 0}, ob{outs, nullptr, 2, 0, 0};
        const clap_process proc{static_cast<std::int64_t>(at), n, nullptr, &ib, &ob, 1, 1, &none.in, &kNoOutput};
        p.plugin->process(p.plugin, &proc);
    }
    p.plugin->deactivate(p.plugin);
    // The left output alone is measured; both inputs carried the same sine.
    std::printf("%.3f\n", rmsDbfs(outL, kFrom, kLength));
    return 0;
}

// --- a JACK client of our own ---------------------------------------------

using jack_nframes_t = std::uint32_t;
struct jack_client_t;
struct jack_port_t;
// No header checks these constants or the signatures below: they have to match the library's ABI
// exactly.
constexpr unsigned long JackPortIsInput = 0x1, JackPortIsOutput = 0x2;
constexpr int JackNoStartServer = 0x01;
// JACK connects ports of equal type only, so this must be the string that audio ports of other
// clients use.
constexpr char kAudioType[] = "32 bit float mono audio";

// The library's functions as members, each looked up by its initialiser. Members are initialised
// in the order of declaration, so lib has to stay first: get() reads it for every pointer that
// follows.
struct Jack {
    void* lib = dlopen("libjack.so.0", RTLD_NOW | RTLD_LOCAL);
    template <class F>
    F get(const char* name) const
    {
        return lib ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
    }
    jack_client_t* (*client_open)(const char*, int, int*, ...) = get<decltype(client_open)>("jack_client_open");
    int (*set_process_callback)(jack_client_t*, int (*)(jack_nframes_t, void*), void*) =
        get<decltype(set_process_callback)>("jack_set_process_callback");
    jack_port_t* (*port_register)(jack_client_t*, const char*, const char*, unsigned long, unsigned long) =
        get<decltype(port_register)>("jack_port_register");
    void* (*port_get_buffer)(jack_port_t*, jack_nframes_t) = get<decltype(port_get_buffer)>("jack_port_get_buffer");
    const char* (*port_name)(const jack_port_t*) = get<decltype(port_name)>("jack_port_name");
    int (*activate)(jack_client_t*) = get<decltype(activate)>("jack_activate");
    int (*deactivate)(jack_client_t*) = get<decltype(deactivate)>("jack_deactivate");
    int (*client_close)(jack_client_t*) = get<decltype(client_close)>("jack_client_close");
    int (*connect)(jack_client_t*, const char*, const char*) = get<decltype(connect)>("jack_connect");
    jack_nframes_t (*get_sample_rate)(jack_client_t*) = get<decltype(get_sample_rate)>("jack_get_sample_rate");
    // One test for both cases: without the library get() gives null for each name, just as it does
    // for a missing symbol.
    bool complete() const
    {
        return client_open && set_process_callback && port_register && port_get_buffer && port_name && activate &&
               deactivate && client_close && connect && get_sample_rate;
    }
};

// Shared between play(), on the main thread, and processCallback, on JACK's thread. The ports and
// the size of the buffers are settled before the client is activated; after that the atomics
// coordinate the two.
struct Session {
    Jack* jack;
    jack_port_t* out[2];
    jack_port_t* in[2];
    std::vector<float> recorded[2];
    // Frames generated so far, and so the sine's phase. Touched by the callback alone, hence the
    // relaxed order.
    std::atomic<std::size_t> played{0};
    // Frames recorded so far; written by the callback and watched by play() to see when it is
    // done.
    std::atomic<std::size_t> kept{0};
    std::atomic<bool> recording{false};
};

// Plays the sine from the first call on; records once both connections
// stand, so the recording starts with audio already flowing.
int processCallback(jack_nframes_t frames, void* arg)
{
    auto* s = static_cast<Session*>(arg);
    // JACK's port buffers are valid for the current cycle only, so they are fetched anew in each
    // call.
    float* out[2] = {static_cast<float*>(s->jack->port_get_buffer(s->out[0], frames)),
                     static_cast<float*>(s->jack->port_get_buffer(s->out[1], frames))};
    const float* in[2] = {static_cast<const float*>(s->jack->port_get_buffer(s->in[0], frames)),
                          static_cast<const float*>(s->jack->port_get_buffer(s->in[1], frames))};
    const std::size_t t = s->played.load(std::memory_order_relaxed);
    for (jack_nframes_t i = 0; i < frames; ++i) out[0][i] = out[1][i] = sine(t + i);
    s->played.store(t + frames, std::memory_order_relaxed);
    if (s->recording.load(std::memory_order_acquire)) {
        // Stops at the size allocated in advance: nothing is allocated on the real-time thread,
        // and frames beyond it are ignored.
        std::size_t k = s->kept.load(std::memory_order_relaxed);
        for (jack_nframes_t i = 0; i < frames && k < s->recorded[0].size(); ++i, ++k)
            for (int c = 0; c < 2; ++c) s->recorded[c][k] = in[c][i];
        // Release pairs with the acquire load in play(): whoever sees the count also sees the
        // samples below it.
        s->kept.store(k, std::memory_order_release);
    }
    return 0;
}

// The server may still be starting: tries for up to 10 s.
jack_client_t* openClient(const Jack& jack)
{
    if (!jack.complete()) {
        std::fprintf(stderr, "qtractor_probe: libjack.so.0 not usable\n");
        return nullptr;
    }
    int status = 0;
    for (int tries = 0; tries < 100; ++tries) {
        // JackNoStartServer keeps libjack from launching a server by itself, which would make the
        // wait succeed without the server the test is waiting for.
        if (jack_client_t* client = jack.client_open("orbasil_probe", JackNoStartServer, &status)) return client;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::fprintf(stderr, "qtractor_probe: no JACK server (status %#x)\n", status);
    return nullptr;
}

int waitForServer()
{
    Jack jack;
    jack_client_t* client = openClient(jack);
    if (!client) return 1;
    jack.client_close(client);
    return 0;
}

int play(double seconds)
{
    Jack jack;
    jack_client_t* client = openClient(jack);
    if (!client) return 1;
    // sine() and the windows are counted in frames at 48 kHz, so at another rate both the
    // frequency and the times would be off.
    if (jack.get_sample_rate(client) != static_cast<jack_nframes_t>(kRate)) {
        std::fprintf(stderr, "qtractor_probe: the server runs at %u Hz, not 48000\n", jack.get_sample_rate(client));
        return 1;
    }
    Session s{&jack, {}, {}, {}};
    const auto frames = static_cast<std::size_t>(seconds * kRate);
    for (int c = 0; c < 2; ++c) {
        // Sized before activation, because the callback takes this size as its limit.
        s.recorded[c].assign(frames, 0.0f);
        const std::string n = std::to_string(c + 1);
        // The direction is seen from this client: its output port feeds the Master bus's input,
        // and the bus's output feeds its input port.
        s.out[c] = jack.port_register(client, ("out_" + n).c_str(), kAudioType, JackPortIsOutput, 0);
        s.in[c] = jack.port_register(client, ("in_" + n).c_str(), kAudioType, JackPortIsInput, 0);
        if (!s.out[c] || !s.in[c]) return 1;
    }
    jack.set_process_callback(client, processCallback, &s);
    // JACK refuses connections for a client that is not active, so this comes before the loop
    // below, and the callback is set before both.
    if (jack.activate(client) != 0) return 1;
    // Qtractor's ports appear once its session has loaded.
    bool connected = false;
    // Up to 300 tries 100 ms apart, about 30 s. A try may connect some of the four pairs and fail
    // on the rest; on the next one the finished pairs answer EEXIST, which therefore counts as
    // connected.
    for (int tries = 0; tries < 300 && !connected; ++tries) {
        connected = true;
        for (int c = 0; c < 2; ++c) {
            const std::string n = std::to_string(c + 1);
            const int a = jack.connect(client, jack.port_name(s.out[c]), ("Qtractor:Master/in_" + n).c_str());
            const int b = jack.connect(client, ("Qtractor:Master/out_" + n).c_str(), jack.port_name(s.in[c]));
            connected = connected && (a == 0 || a == 17) && (b == 0 || b == 17); // 17: EEXIST
        }
        if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!connected) {
        std::fprintf(stderr, "qtractor_probe: Qtractor's Master bus ports did not appear\n");
        return 1;
    }
    s.recording.store(true, std::memory_order_release);
    // Real time may run slower than the audio clock on a busy machine: for the 2.5 s that main
    // asks for, the limit is 20 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds * 4 + 10);
    while (s.kept.load(std::memory_order_acquire) < frames && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // After this the callback no longer runs, so the recording can be read freely and the session
    // may go out of scope.
    jack.deactivate(client);
    jack.client_close(client);
    if (s.kept.load() < frames) {
        std::fprintf(stderr, "qtractor_probe: recorded %zu of %zu frames\n", s.kept.load(), frames);
        return 1;
    }
    if (const char* dump = std::getenv("QTRACTOR_PROBE_DUMP"))
        if (std::FILE* f = std::fopen(dump, "wb")) {
            std::fwrite(s.recorded[0].data(), sizeof(float), s.recorded[0].size(), f);
            std::fclose(f);
        }
    // The input level is computed from the same generator, not recorded.
    std::vector<float> input(kFrom + kLength);
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = sine(i);
    const auto median = [](const std::vector<float>& x) {
        std::vector<double> levels;
        // The last window ends at 24000 + 10 * 9600 = 120000 frames, exactly the length main asks
        // for.
        for (std::size_t k = 0; k < kWindows; ++k) levels.push_back(rmsDbfs(x, kFrom + k * kLength, kLength));
        std::sort(levels.begin(), levels.end());
        // Of ten sorted levels this is the sixth, the upper of the middle two. Dropouts lower a
        // level, so up to five spoilt windows leave the result to an intact one.
        return levels[kWindows / 2];
    };
    std::printf("%.3f %.3f %.3f\n", rmsDbfs(input, kFrom, kLength), median(s.recorded[0]), median(s.recorded[1]));
    return 0;
}

} // namespace

// Exit codes: 0 for success, 1 when the command ran and failed, 2 for wrong arguments or an
// unknown preset.
int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if ((command == "state" || command == "predict") && (argc == 4 || argc == 5)) {
        const orbasil::Preset* preset = orbasil::FindPreset(argv[3]);
        const bool bypassed = argc == 5 && std::string(argv[4]) == "bypassed";
        // A fifth argument other than "bypassed" is refused, so that a misspelling does not
        // quietly measure the active effect.
        if (!preset || (argc == 5 && !bypassed)) return 2;
        return command == "state" ? state(argv[2], *preset, bypassed) : predict(argv[2], *preset, bypassed);
    }
    // 120000 / 48000 = 2.5 s, which a double holds exactly, so play() gets back all 120000 frames
    // when it multiplies by the rate.
    if (command == "play" && argc == 2) return play(static_cast<double>(kFrom + kWindows * kLength) / kRate);
    if (command == "wait" && argc == 2) return waitForServer();
    std::fprintf(stderr, "usage: qtractor_probe state|predict CLAP PRESET [bypassed] | wait | play\n");
    return 2;
}
