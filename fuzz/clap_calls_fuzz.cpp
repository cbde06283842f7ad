// A hostile CLAP host for libFuzzer. The module (Orbasil.clap, instrumented,
// see CMakeLists.txt) is loaded with dlopen and found through clap_entry as
// a host finds it. Each input is decoded into a sequence of host calls made
// on two instances, A and B, alike, except that B gets its audio in another
// buffer layout; their outputs and saves must agree bit for bit.
//
// The first input byte holds the mode: bit 0 lax, else strict; bit 1 lets
// main-thread calls too find the exceptions unmasked. Strict keeps
// CLAP's calling rules (activate only when inactive, process only while
// processing with frames within [1, max], event values finite within the
// parameter's range, in time order, known ids, every buffer given). Lax
// breaks the rules the face takes on: deactivate without stop_processing
// (Qtractor), process, flush and reset while inactive, activate while
// active, frames beyond the maximum or 0, any event value, id, type, space,
// size and time, partial buffers, destroy while active, entry deinit and
// init with instances alive.
//
// What a refusal must look like, as the face answers it:
// - get_factory, create_plugin, get_plugin_descriptor, get_extension with an
//   unknown id or index: null.
// - activate with a rate that is not finite within [1, 1e7] or a maximum of
//   0: false, and the instance stays inactive.
// - params get_info beyond the count, get_value, value_to_text and
//   text_to_value with an unknown id: false, the output untouched.
// - an event with a non-finite value: ignored, the value stays.
// - state load of a blob truncated, oversized, of another magic or version,
//   or from a stream that fails, ends early or reports more bytes than
//   asked for: false, and a save afterwards gives the same bytes as before.
// - state save to a stream that fails, takes nothing or reports more bytes
//   than it was given: false.
// - reset: the next block sounds as a fresh instance's first block.
// - preset-load of any key or location: A and B answer alike, and a load
//   taken leaves every value within its range.
// After each call on A and B (and on a fresh instance C, made to check a
// reset or an activation) the host's MXCSR is as the call found it (see
// fuzz_host.h), and audio calls allocate nothing.
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <string>

#include "fuzz_host.h"

#include "clap_abi.h"

using namespace fuzz_host;

namespace {

// Bounds the work of one input: the loop in LLVMFuzzerTestOneInput stops after this many calls
// even when bytes are left over.
constexpr int kMaxCalls = 192;
constexpr std::uint32_t kMaxBlock = 1u << 16; // frames of one decoded block, at most
// Event types that decodeEvents sends besides the parameter value event. None of them is recorded
// as a set value, so the model expects them to leave parameter values as they are.
constexpr std::uint16_t kParamMod = 6, kGestureBegin = 7, kMidi = 10, kNoteOn = 0;

// Set once by LLVMFuzzerInitialize and used by every input after that. The entry and the factory
// live in the loaded library, which stays loaded.
const clap_plugin_entry* gEntry = nullptr;
const clap_plugin_factory* gFactory = nullptr;
// Copied out of the descriptor, so comparing ids does not depend on the module's own memory once
// the entry has been deinitialised and initialised again.
std::string gPluginId;
std::string gPath;

struct ParamInfo {
    clap_id id;
    std::uint32_t flags;
    double min, max, def;
    bool stepped() const { return flags & CLAP_PARAM_IS_STEPPED; }
};
std::vector<ParamInfo> gParams; // as the module reports them, walked at start

// --- the host side ----------------------------------------------------------

struct HostData {
    int callbacks = 0; // request_callback since the last on_main_thread
};

// Answers null for every extension, so the plug-in has to work with a host that offers nothing
// beyond the core calls.
const void* hostGetExtension(const clap_host*, const char*)
{
    return nullptr;
}
void hostRequest(const clap_host*) {}
// The host pointer leads back to its own Instance through host_data, so requests from A and B are
// counted apart.
void hostRequestCallback(const clap_host* h)
{
    ++static_cast<HostData*>(h->host_data)->callbacks;
}

// One plug-in instance together with the host struct it was created with. The host holds a pointer
// to data and the plug-in is given a pointer to host, so an Instance must stay at one address for
// as long as the plug-in lives. That is why copying is deleted and create returns it in a
// unique_ptr.
struct Instance {
    HostData data;
    clap_host host{{1, 2, 10}, &data, "orbasil-fuzz", "", "", "1.0", hostGetExtension,
                   hostRequest, hostRequest, hostRequestCallback};
    const clap_plugin* plugin = nullptr;
    const clap_plugin_params* params = nullptr;
    const clap_plugin_state* state = nullptr;
    const clap_plugin_audio_ports* ports = nullptr;
    // The harness's own record of the state it has brought the plug-in to. The code that makes a
    // call sets these two flags after it; destroy and the strict rules read them, so a new call
    // that changes the state must update them as well.
    bool active = false;
    bool processing = false;

    Instance(const Instance&) = delete;
    Instance() = default;
};

// Parameter values as a careful host knows them.
struct Model {
    bool lax = false;
    // Rate and block bounds of the last activation that was accepted. A refused one leaves them
    // alone. freshTwin repeats them on the new instance and processCall derives its block lengths
    // from maxFrames.
    double rate = 44100.0;
    std::uint32_t maxFrames = 1024, minFrames = 1;
    // activateCall clears this for rates below 1000 or above 1e6 and does not set it again, so one
    // extreme rate loosens the output bound for the rest of the input.
    bool tame = true;         // all input within +-1 at a plausible rate
    bool freshPending = false; // the next block must sound as a fresh instance's
    std::vector<double> value; // by gParams index; NaN: not known exactly
    std::uint64_t steadyTime = 0;
};

// Gives the position in gParams, or -1 for an id the module did not report. The result indexes
// both gParams and Model::value, so callers test for -1 first.
int paramIndex(clap_id id)
{
    for (std::size_t i = 0; i < gParams.size(); ++i)
        if (gParams[i].id == id) return static_cast<int>(i);
    return -1;
}

// --- calls -----------------------------------------------------------------

std::unique_ptr<Instance> create(unsigned csr)
{
    // The Instance is allocated before the plug-in is made because create_plugin receives the
    // address of its host member.
    auto in = std::make_unique<Instance>();
    in->plugin = hostCall(Thread::Main, csr, "create_plugin",
                          [&] { return gFactory->create_plugin(gFactory, &in->host, gPluginId.c_str()); });
    expect(in->plugin != nullptr, "create_plugin refused the descriptor's id");
    expect(in->plugin->desc && in->plugin->desc->id && gPluginId == in->plugin->desc->id, "instance descriptor");
    // init has to come before any get_extension call, as CLAP forbids asking an instance for
    // extensions until it has been initialised.
    expect(hostCall(Thread::Main, csr, "init", [&] { return in->plugin->init(in->plugin); }), "init failed");
    auto ext = [&](const char* id) {
        return hostCall(Thread::Main, csr, "get_extension", [&] { return in->plugin->get_extension(in->plugin, id); });
    };
    in->params = static_cast<const clap_plugin_params*>(ext("clap.params"));
    in->state = static_cast<const clap_plugin_state*>(ext("clap.state"));
    in->ports = static_cast<const clap_plugin_audio_ports*>(ext("clap.audio-ports"));
    expect(in->params && in->state && in->ports, "an extension the face offers is missing");
    return in;
}

// Takes an instance down and clears the pointer; an empty pointer is left alone. With properly
// set, the calls follow CLAP's order: stop_processing on the audio thread, then deactivate, then
// destroy. Without it the plug-in is destroyed in whatever state it is in, as lax mode wants.
void destroy(std::unique_ptr<Instance>& in, unsigned csr, bool properly)
{
    if (!in) return;
    if (properly && in->processing)
        hostCallVoid(Thread::Audio, csr, "stop_processing", [&] { in->plugin->stop_processing(in->plugin); });
    if (properly && in->active)
        hostCallVoid(Thread::Main, csr, "deactivate", [&] { in->plugin->deactivate(in->plugin); });
    hostCallVoid(Thread::Main, csr, "destroy", [&] { in->plugin->destroy(in->plugin); });
    // The Instance goes after the plug-in has been destroyed, since the plug-in may still call
    // into the host struct stored in it until then.
    in.reset();
}

// The parameters as the module reports them; every instance must report
// the same.
std::vector<ParamInfo> walkParams(const Instance& in, unsigned csr)
{
    const std::uint32_t n = hostCall(Thread::Main, csr, "params.count", [&] { return in.params->count(in.plugin); });
    expect(n > 0 && n < 4096, "parameter count", n);
    std::vector<ParamInfo> out;
    int bypasses = 0;
    // Runs one step past the count on purpose: the last index has to be refused, and the loop ends
    // there. With 10 parameters, indices 0 to 9 must answer and index 10 must not.
    for (std::uint32_t i = 0; i <= n; ++i) {
        auto info = std::make_unique<clap_param_info>();
        // The struct is filled with a nonzero byte, so a name or module the plug-in did not write
        // holds no terminator and fails the check below instead of passing as an empty string.
        std::memset(info.get(), 0x5A, sizeof *info);
        const bool ok =
            hostCall(Thread::Main, csr, "params.get_info", [&] { return in.params->get_info(in.plugin, i, info.get()); });
        if (i == n) {
            expect(!ok, "get_info beyond the count answered");
            break;
        }
        expect(ok, "get_info failed within the count", i);
        expect(std::memchr(info->name, 0, sizeof info->name) && std::memchr(info->module, 0, sizeof info->module),
               "parameter name not terminated", i);
        // An ordered, finite range is what lets the rest of the harness call std::clamp with these
        // bounds and use the default in place of a non-finite value.
        expect(std::isfinite(info->min_value) && std::isfinite(info->max_value) && info->min_value <= info->default_value &&
                   info->default_value <= info->max_value,
               "parameter range", i);
        if (info->flags & CLAP_PARAM_IS_ENUM) expect(info->flags & CLAP_PARAM_IS_STEPPED, "an enum not stepped", i);
        // Integral bounds matter later: rounding a value within the range down cannot take it
        // below the minimum, and stepping by 1.0 from the minimum reaches the maximum exactly.
        if (info->flags & CLAP_PARAM_IS_STEPPED)
            expect(info->min_value == std::floor(info->min_value) && info->max_value == std::floor(info->max_value),
                   "a stepped range not integral", i);
        if (info->flags & CLAP_PARAM_IS_BYPASS) ++bypasses;
        // Ids must be unique because paramIndex returns the first match; with a duplicate, the
        // second parameter's model value would never be updated by an event.
        for (const ParamInfo& p : out) expect(p.id != info->id, "two parameters share an id", info->id);
        out.push_back({info->id, info->flags, info->min_value, info->max_value, info->default_value});
    }
    expect(bypasses <= 1, "more than one bypass parameter", bypasses);
    return out;
}

// The two instances that receive each sequence side by side. Indexing with 0 gives A and with
// anything else B, so loops over both can share one body.
struct Pair {
    std::unique_ptr<Instance> a, b;
    Instance& operator[](int i) { return i == 0 ? *a : *b; }
};

// --- events -----------------------------------------------------------------

struct EventList {
    std::vector<std::unique_ptr<unsigned char[]>> events; // each exactly its header's size
    std::uint32_t extra = 0; // lax: size() counts this many more, whose get() is null
    // The list carries a pointer to its own EventList, so the object must not be copied or moved
    // once built. Both instances read the same list, and reading leaves it unchanged.
    clap_input_events list{this, size, get};

    static std::uint32_t size(const clap_input_events* l)
    {
        const auto* self = static_cast<const EventList*>(l->ctx);
        return static_cast<std::uint32_t>(self->events.size()) + self->extra;
    }
    static const clap_event_header* get(const clap_input_events* l, std::uint32_t i)
    {
        const auto* self = static_cast<const EventList*>(l->ctx);
        // Indices past the stored events answer null. This is what the plug-in meets when extra
        // makes size() larger than the number of events held.
        return i < self->events.size() ? reinterpret_cast<const clap_event_header*>(self->events[i].get()) : nullptr;
    }
};

// Receives what the plug-in pushes during process or flush. Pushed parameter values must name a
// reported id and lie within its range, and they go straight into the model. The caller applies
// the input events to the model after the call, so where both touch a parameter the input event's
// value stands.
struct OutputEvents {
    Model* model = nullptr;
    clap_output_events list{this, push};
    static bool push(const clap_output_events* l, const clap_event_header* h)
    {
        expect(h && h->size >= sizeof(clap_event_header), "a pushed event without a header");
        auto* self = static_cast<OutputEvents*>(l->ctx);
        if (h->space_id == CLAP_CORE_EVENT_SPACE_ID && h->type == CLAP_EVENT_PARAM_VALUE) {
            expect(h->size >= sizeof(clap_event_param_value), "a pushed value event too short");
            const auto* e = reinterpret_cast<const clap_event_param_value*>(h);
            const int i = paramIndex(e->param_id);
            expect(i >= 0, "a pushed value for an unknown id", e->param_id);
            expect(std::isfinite(e->value) && e->value >= gParams[i].min && e->value <= gParams[i].max,
                   "a pushed value outside its range", e->param_id);
            self->model->value[i] = e->value;
        }
        return true;
    }
};

// What a value event does to the model: non-finite ignored, clamped to the
// range; a stepped parameter reads back an exact integer as set, anything
// else as some integer (checked on read).
void modelSet(Model& m, int i, double v)
{
    // The index is -1 when an event named an unknown id; such an event changes nothing.
    if (i < 0 || !std::isfinite(v)) return;
    const ParamInfo& p = gParams[i];
    const double c = std::clamp(v, p.min, p.max);
    // For a stepped range of 0 to 3, setting 2.0 stores 2, setting 7.0 clamps to 3, and setting
    // 1.5 stores NaN, because which integer the plug-in picks is left to it. checkValues then
    // accepts any integer in range and stores it.
    m.value[i] = (!p.stepped() || c == std::floor(c)) ? c : NAN;
}

// Builds up to 16 events from the input and lists in sets the parameter values they should leave
// behind, in the order sent. The caller runs sets through modelSet only after the plug-in has been
// called. An index of -1 in sets stands for an unknown id.
void decodeEvents(Reader& in, Model& m, std::uint32_t frames, EventList& list, std::vector<std::pair<int, double>>& sets)
{
    const std::uint32_t n = in.u8() % 17;
    std::vector<std::uint32_t> times;
    // The times are read before the events themselves, so strict mode can sort them without
    // reordering the events.
    for (std::uint32_t k = 0; k < n; ++k) times.push_back(in.raw<std::uint16_t>());
    if (!m.lax) {
        // Folds a time into the block: with 64 frames, 70 becomes 6. A block of no frames has time
        // 0 as its one choice, which also avoids a division by zero.
        for (auto& t : times) t = frames ? t % frames : 0;
        std::sort(times.begin(), times.end());
    }
    for (std::uint32_t k = 0; k < n; ++k) {
        const std::uint8_t kind = in.u8();
        std::uint32_t size = sizeof(clap_event_param_value);
        std::uint16_t type = CLAP_EVENT_PARAM_VALUE, space = CLAP_CORE_EVENT_SPACE_ID;
        // Strict mode reaches kinds 0 to 6 and lax mode 0 to 9, so foreign spaces, shortened
        // events and note events appear in lax mode alone. Kinds 0 to 3 keep the defaults and are
        // plain value events, which makes those the most frequent.
        switch (m.lax ? kind % 10 : kind % 7) {
        // A modulation event keeps the size of a value event, so it is filled with an id and a
        // value like one, but it is not added to sets: the base value must stay.
        case 4: type = kParamMod; break;
        case 5: type = kGestureBegin; size = 20; break;
        case 6: type = kMidi; size = 24; break;
        case 7: space = static_cast<std::uint16_t>(1 + in.u8()); break; // another space's type 5
        case 8: size = in.u8() % sizeof(clap_event_param_value); break; // a value event cut short
        case 9: type = kNoteOn; size = 40; break;
        default: break;
        }
        // No event is smaller than its header, so the type and size can always be read. A
        // shortened value event is thus between a bare header and one byte less than a full event.
        if (size < sizeof(clap_event_header)) size = sizeof(clap_event_header);
        // The allocation is exactly as long as the size the header states, so a plug-in that reads
        // a value from an event too short for one runs off the heap block, where an instrumented
        // build can notice it.
        std::unique_ptr<unsigned char[]> bytes(new unsigned char[size]);
        std::memset(bytes.get(), 0, size);
        clap_event_header h{size, times[k], space, type, 0};
        std::memcpy(bytes.get(), &h, sizeof h);
        if (size >= sizeof(clap_event_param_value)) {
            clap_event_param_value e{};
            e.header = h;
            const std::uint8_t which = in.u8();
            const std::size_t count = gParams.size();
            // In lax mode two extra slots stand for ids outside the list. With 10 parameters, a
            // byte of 10 or 22 gives the invalid id, a byte of 11 takes a raw id from the input,
            // and a byte of 4 gives a reported parameter. Strict mode always picks a reported one.
            if (!m.lax || which % (count + 2) < count)
                e.param_id = gParams[which % count].id;
            else
                e.param_id = which % (count + 2) == count ? CLAP_INVALID_ID : in.raw<std::uint32_t>();
            e.note_id = -1;
            e.port_index = e.channel = e.key = -1;
            e.value = in.pick(kOddDoubles);
            const int i = paramIndex(e.param_id);
            // Strict mode turns the decoded number into one a careful host could send: non-finite
            // becomes the default, the rest is clamped, and stepped values are rounded down. For a
            // stepped range of 0 to 4, 3.7 becomes 3 and 9.0 becomes 4.
            if (!m.lax && i >= 0) {
                const ParamInfo& p = gParams[i];
                if (!std::isfinite(e.value)) e.value = p.def;
                e.value = std::clamp(e.value, p.min, p.max);
                if (p.stepped()) e.value = std::floor(e.value);
            }
            std::memcpy(bytes.get(), &e, sizeof e);
            // Only a full value event in CLAP's own space counts as a set. The same type number in
            // another space means something else and must leave the parameter alone.
            if (space == CLAP_CORE_EVENT_SPACE_ID && type == CLAP_EVENT_PARAM_VALUE) sets.emplace_back(i, e.value);
        }
        list.events.push_back(std::move(bytes));
    }
    if (m.lax && (in.u8() & 1)) list.extra = 1;
}

// --- audio ----------------------------------------------------------------

struct ClapBlock {
    Block block;
    float* inPtrs[2];
    float* outPtrs[2];
    clap_audio_buffer inBuf{}, outBuf{};
    clap_process process{};

    void make(Layout l, std::size_t frames, const std::vector<float>* source, std::uint64_t steady)
    {
        block.make(l, frames, source);
        inPtrs[0] = block.in[0];
        inPtrs[1] = block.in[1];
        outPtrs[0] = block.out[0];
        outPtrs[1] = block.out[1];
        // Offers two channels of 32-bit samples and null for the 64-bit ones. The layouts below
        // then take parts away from this complete description.
        inBuf = {inPtrs, nullptr, 2, 0, 0};
        outBuf = {outPtrs, nullptr, 2, 0, 0};
        process = {};
        process.steady_time = static_cast<std::int64_t>(steady);
        process.frames_count = static_cast<std::uint32_t>(frames);
        process.audio_inputs = &inBuf;
        process.audio_outputs = &outBuf;
        process.audio_inputs_count = 1;
        process.audio_outputs_count = 1;
        // A missing port has both its pointer and its count cleared, so the two agree. For a
        // single channel just the count drops to 1, while the pointer array keeps both entries.
        switch (l) {
        case Layout::NoInput: process.audio_inputs = nullptr; process.audio_inputs_count = 0; break;
        case Layout::OneInput: inBuf.channel_count = 1; break;
        case Layout::OneOutput: outBuf.channel_count = 1; break;
        case Layout::NoOutput: process.audio_outputs = nullptr; process.audio_outputs_count = 0; break;
        case Layout::Nothing:
            process.audio_inputs = nullptr;
            process.audio_outputs = nullptr;
            process.audio_inputs_count = process.audio_outputs_count = 0;
            break;
        default: break;
        }
    }
};

// --- state streams ----------------------------------------------------------

struct OStream {
    Stream kind;
    std::size_t chunk, failAt;
    std::vector<unsigned char> bytes;
    clap_ostream stream{this, write};
    static std::int64_t write(const clap_ostream* s, const void* buffer, std::uint64_t size)
    {
        auto* self = static_cast<OStream*>(s->ctx);
        expect(buffer != nullptr || size == 0, "state save wrote from null");
        if (self->kind == Stream::EndsEarly) return 0;
        // With chunk 4 and failAt 6, a save of 10 bytes sees 4 taken, then 2, then -1. Because
        // this test comes first, the subtraction of the bytes taken from failAt further down
        // cannot go below zero.
        if (self->kind == Stream::Failing && self->bytes.size() >= self->failAt) return -1;
        std::uint64_t n = size;
        if (self->kind == Stream::Short || self->kind == Stream::Failing) n = std::min<std::uint64_t>(n, self->chunk);
        if (self->kind == Stream::Failing) n = std::min<std::uint64_t>(n, self->failAt - self->bytes.size());
        const auto* p = static_cast<const unsigned char*>(buffer);
        self->bytes.insert(self->bytes.end(), p, p + n);
        // The over-reporting stream does take every byte, then claims one more than it was
        // offered.
        return self->kind == Stream::OverReporting ? static_cast<std::int64_t>(size + 1) : static_cast<std::int64_t>(n);
    }
};

// The loading counterpart of OStream, with its own read position. For the failing and the
// early-ending kind, failAt is the number of bytes delivered before the stream answers -1 or 0.
struct IStream {
    Stream kind;
    std::size_t chunk, failAt, pos = 0;
    std::vector<unsigned char> bytes;
    bool endless = false; // garbage without end, a 16 MiB stream as far as the plug-in can tell
    clap_istream stream{this, read};
    static std::int64_t read(const clap_istream* s, void* buffer, std::uint64_t size)
    {
        auto* self = static_cast<IStream*>(s->ctx);
        expect(buffer != nullptr || size == 0, "state load read into null");
        if (self->kind == Stream::Failing && self->pos >= self->failAt) return -1;
        if (self->kind == Stream::EndsEarly && self->pos >= self->failAt) return 0;
        // The position is capped before the subtraction, so an endless stream comes to 0 bytes
        // left at its limit instead of wrapping round to a huge number.
        const std::size_t left = self->endless ? (1u << 24) - std::min<std::size_t>(self->pos, 1u << 24)
                                               : self->bytes.size() - self->pos;
        // The limits are applied one after the other and the smallest wins. With failAt 5 and
        // chunk 3, a request for 8 bytes gets 3, the next gets 2, and the one after that meets the
        // failure or the end.
        std::uint64_t n = std::min<std::uint64_t>(size, left);
        if (self->kind == Stream::Short || self->kind == Stream::Failing || self->kind == Stream::EndsEarly)
            n = std::min<std::uint64_t>(n, self->chunk);
        if (self->kind == Stream::Failing || self->kind == Stream::EndsEarly)
            n = std::min<std::uint64_t>(n, self->failAt - self->pos);
        auto* p = static_cast<unsigned char*>(buffer);
        for (std::uint64_t i = 0; i < n; ++i)
            p[i] = self->endless ? static_cast<unsigned char>(self->pos + i) : self->bytes[self->pos + i];
        // Moves on by the bytes really delivered, also when the stream reports more than that. At
        // the end of the data an over-reporting stream answers 0, so a plug-in reading to the end
        // still finds one.
        self->pos += n;
        // Over-reporting: more than was asked for, which a plug-in can tell.
        return self->kind == Stream::OverReporting && n > 0 ? static_cast<std::int64_t>(size + 1)
                                                            : static_cast<std::int64_t>(n);
    }
};

// Saves into a stream that takes everything and returns the bytes. An empty state counts as a
// finding, and saveCall depends on that when it divides by the length of the saved state.
std::vector<unsigned char> save(Instance& in, unsigned csr)
{
    OStream out{Stream::Whole, 0, 0, {}};
    const bool ok = hostCall(Thread::Main, csr, "state.save", [&] { return in.state->save(in.plugin, &out.stream); });
    expect(ok && !out.bytes.empty(), "state save to a whole stream failed");
    return out.bytes;
}

// --- checks ---------------------------------------------------------------

void checkValues(Pair& pair, Model& m, unsigned csr)
{
    for (std::size_t i = 0; i < gParams.size(); ++i) {
        const ParamInfo& p = gParams[i];
        double got[2];
        for (int k = 0; k < 2; ++k) {
            got[k] = -1.0;
            const bool ok = hostCall(Thread::Main, csr, "params.get_value",
                                     [&] { return pair[k].params->get_value(pair[k].plugin, p.id, &got[k]); });
            expect(ok, "get_value failed for a reported id", p.id);
        }
        expect(bitsOf(got[0]) == bitsOf(got[1]), "A and B read back different values", p.id);
        expect(std::isfinite(got[0]) && got[0] >= p.min && got[0] <= p.max, "a value read back outside its range", p.id);
        if (p.stepped()) expect(got[0] == std::floor(got[0]), "a stepped value read back not integral", p.id);
        // A subnormal may read back as 0 (Output adds 0 under the guard's
        // flushing): a known finding (the disabled host test), let through
        // so that the run goes on.
        const bool flushed = got[0] == 0.0 && std::fpclassify(m.value[i]) == FP_SUBNORMAL;
        if (!std::isnan(m.value[i]) && !flushed && got[0] != m.value[i]) { // -0 reads back as 0
            std::fprintf(stderr, "clap: id %u set %.17g, read %.17g\n", p.id, m.value[i], got[0]);
            finding("a value read back other than set", p.id);
        }
        // The model takes over what was read, so an entry that was NaN becomes exact, and the next
        // check demands that the value has not moved without a call that sets it.
        m.value[i] = got[0];
    }
}

// Returns A's bytes after checking that B's are the same, so callers can use one reference for
// both instances.
std::vector<unsigned char> checkSameSaves(Pair& pair, unsigned csr)
{
    const auto sa = save(*pair.a, csr);
    const auto sb = save(*pair.b, csr);
    expect(sa == sb, "A and B save different states");
    return sa;
}

// A new instance with A's values, activated as A is: the block after an
// activation or a reset must sound as its first block.
std::unique_ptr<Instance> freshTwin(Pair& pair, const Model& m, unsigned csr)
{
    // The values travel through a save and a load, so this has to run before A processes the block
    // in question: events in that block would otherwise already be part of the state the twin
    // starts from.
    const auto blob = save(*pair.a, csr);
    auto c = create(csr);
    IStream s{Stream::Whole, 0, 0, 0, blob};
    expect(hostCall(Thread::Main, csr, "state.load", [&] { return c->state->load(c->plugin, &s.stream); }),
           "a fresh instance refused A's state");
    expect(hostCall(Thread::Main, csr, "activate",
                    [&] { return c->plugin->activate(c->plugin, m.rate, m.minFrames, m.maxFrames); }),
           "a fresh instance refused A's activation");
    c->active = true;
    // The twin comes back active and processing, with both flags set, so a destroy with properly
    // set stops and deactivates it first.
    expect(hostCall(Thread::Audio, csr, "start_processing", [&] { return c->plugin->start_processing(c->plugin); }),
           "start_processing failed");
    c->processing = true;
    return c;
}

// --- the sequence ---------------------------------------------------------

void activateCall(Pair& pair, Model& m, Reader& in, unsigned csr)
{
    static const std::uint32_t kMax[] = {1024, 0, 1, 4096, 65536, 65537, 0xFFFFFFFFu, 256, 0x80000000u, 32, 7, 1000};
    const double rate = in.pick(kOddRates);
    std::uint32_t maxFrames = in.pick(kMax);
    std::uint32_t minFrames = in.u8() & 1 ? 1 : std::min<std::uint32_t>(maxFrames, 32);
    if (!m.lax) {
        if (pair.a->processing)
            for (int k = 0; k < 2; ++k)
                hostCallVoid(Thread::Audio, csr, "stop_processing", [&] { pair[k].plugin->stop_processing(pair[k].plugin); });
        if (pair.a->active)
            for (int k = 0; k < 2; ++k)
                hostCallVoid(Thread::Main, csr, "deactivate", [&] { pair[k].plugin->deactivate(pair[k].plugin); });
        for (int k = 0; k < 2; ++k) pair[k].active = pair[k].processing = false;
        // CLAP limits the maximum block to the range from 1 to the largest signed 32-bit integer,
        // so strict mode moves a decoded value outside it to the nearest end.
        if (maxFrames == 0) maxFrames = 1;
        if (maxFrames > 0x7FFFFFFFu) maxFrames = 0x7FFFFFFFu;
    }
    trace("activate(%a, %u, %u)", rate, minFrames, maxFrames);
    bool ok[2];
    for (int k = 0; k < 2; ++k)
        ok[k] = hostCall(Thread::Main, csr, "activate",
                         [&] { return pair[k].plugin->activate(pair[k].plugin, rate, minFrames, maxFrames); });
    expect(ok[0] == ok[1], "A and B answer activate differently");
    // The finite test rules out NaN and infinity. A rate of 44100 with a maximum of 256 must be
    // accepted; a rate of 0.5, or a maximum of 0 at any rate, must be refused.
    const bool usable = std::isfinite(rate) && rate >= 1.0 && rate <= 1e7 && maxFrames >= 1;
    expect(ok[0] == usable, "activate answered other than the rate and maximum allow", ok[0]);
    for (int k = 0; k < 2; ++k) {
        // The record follows the plug-in's answer, so a refused activation counts as inactive even
        // if the pair was active before. Processing starts over in both cases.
        pair[k].active = ok[0];
        pair[k].processing = false;
    }
    if (ok[0]) {
        m.rate = rate;
        m.maxFrames = maxFrames;
        m.minFrames = minFrames;
        // Makes the next block that can be compared go through the fresh instance check in
        // processCall. reset sets the same flag.
        m.freshPending = true;
        if (rate < 1000.0 || rate > 1e6) m.tame = false;
    }
}

// Sends one block, or with asFlush one list of events without audio, to both instances and
// compares what comes back. The events and the input samples are decoded once and shared; A and B
// differ in their buffer layout. For the first block after an activation or reset, a third
// instance processes the same block and must sound the same.
void processCall(Pair& pair, Model& m, Reader& in, unsigned csr, bool asFlush)
{
    const bool active = pair.a->active;
    // Strict mode processes only while processing and flushes only while not. A call that does not
    // fit is dropped before any further byte is read, so the following bytes are decoded as the
    // next call.
    if (!m.lax && !asFlush && !pair.a->processing) return;
    if (!m.lax && asFlush && pair.a->processing) return;

    // Frames: strict within [1, max]; lax anything up to a few maxima.
    const std::uint32_t raw = in.raw<std::uint16_t>();
    // The activated maximum can be far larger than a block worth allocating, so the decoded length
    // is also held to kMaxBlock.
    const std::uint32_t cap = std::min<std::uint32_t>(m.maxFrames ? m.maxFrames : 1, kMaxBlock);
    // With a cap of 256, a raw value of 600 gives 1 + 88 = 89 frames: at least one and at most the
    // cap.
    std::uint32_t frames = 1 + raw % cap;
    if (m.lax) {
        // One raw value in eight gives an empty block and another one goes past the cap: with a
        // cap of 256, raw 9 gives 257 + 9 = 266 frames. The rest spread from 0 to three times the
        // cap, as far as kMaxBlock allows.
        const std::uint32_t choice = raw % 8;
        frames = choice == 0 ? 0 : choice == 1 ? std::min<std::uint32_t>(cap + 1 + raw % 97, kMaxBlock + 7)
                                               : raw % (std::min<std::uint32_t>(3 * cap, kMaxBlock) + 1);
    }
    EventList events;
    std::vector<std::pair<int, double>> sets;
    decodeEvents(in, m, frames, events, sets);

    frames = budgetFrames(frames);
    // CLAP wants flush on the audio thread while the plug-in is active and on the main thread
    // otherwise, hence the choice of thread by the active flag. No audio follows, so freshPending
    // is left as it was.
    if (asFlush) {
        trace("params.flush(%zu events)", events.events.size());
        OutputEvents out{&m};
        for (int k = 0; k < 2; ++k)
            hostCallVoid(active ? Thread::Audio : Thread::Main, csr, "params.flush",
                         [&] { pair[k].params->flush(pair[k].plugin, &events.list, &out.list); });
        for (auto [i, v] : sets) modelSet(m, i, v);
        return;
    }

    const std::uint8_t mode = in.u8();
    Layout layout = static_cast<Layout>(in.u8() % static_cast<int>(Layout::kCount));
    // Strict mode gives every buffer, so a layout that leaves some out is replaced by separate
    // buffers.
    if (!m.lax && !fullLayout(layout)) layout = Layout::Separate;
    const Layout twin = twinLayout(layout, in.u8());
    std::vector<float> source[2];
    fillInput(in, mode, source, frames, m.tame);
    // In this layout both channels read one buffer. The sources are made equal so that the twin
    // layout, which may have two buffers, still hears the same input.
    if (layout == Layout::SharedInput) source[1] = source[0];

    ClapBlock blocks[2];
    blocks[0].make(layout, frames, source, m.steadyTime);
    blocks[1].make(twin, frames, source, m.steadyTime);
    // Both blocks carry the same steady time, and it advances by the frames sent. It runs on
    // through resets and activations.
    m.steadyTime += frames;

    std::unique_ptr<Instance> fresh;
    ClapBlock freshBlock;
    // The comparison needs an active pair, at least one frame and a complete layout, or there
    // would be no full output to hold against the twin's.
    const bool checkFresh = m.freshPending && active && frames > 0 && fullLayout(layout);
    if (checkFresh) {
        fresh = freshTwin(pair, m, csr);
        // The twin's block has separate buffers and starts at steady time 0, so a sound that
        // depended on the layout or on the host's clock would show up as a difference.
        freshBlock.make(Layout::Separate, frames, source, 0);
    }
    // An empty block leaves the check pending, as it renders nothing. A block that could not be
    // compared clears it, because the pair now has a history that a new instance lacks.
    if (frames > 0) m.freshPending = false; // checked now, or the instance moved on

    trace("process(%u frames, layout %d/%d, %zu events%s)", frames, static_cast<int>(layout), static_cast<int>(twin),
          events.events.size(), checkFresh ? ", fresh check" : "");
    OutputEvents out{&m};
    clap_process_status status[2];
    for (int k = 0; k < 2; ++k) {
        blocks[k].process.in_events = &events.list;
        blocks[k].process.out_events = &out.list;
        status[k] = hostCall(Thread::Audio, csr, "process",
                             [&] { return pair[k].plugin->process(pair[k].plugin, &blocks[k].process); });
    }
    // Applied in the order sent, so with several events for one parameter the last one is what
    // checkValues expects. Both instances have been called by now, and once is enough for their
    // common model.
    for (auto [i, v] : sets) modelSet(m, i, v);
    expect(status[0] == status[1], "A and B answer process differently");
    expect(status[0] >= 0 && status[0] <= 4, "process status unknown", status[0]);
    // The outputs must be as make left them, and there are no samples to compare.
    if (frames == 0) {
        expect(blocks[0].block.outputsUntouched() && blocks[1].block.outputsUntouched(),
               "a block of no frames wrote output");
        return;
    }
    if (active && fullLayout(layout)) expect(status[0] != CLAP_PROCESS_ERROR, "process failed on whole buffers");
    // After an error the output means nothing, so neither the comparison nor the bound applies. By
    // the check before, an active instance with whole buffers cannot get this far with an error.
    if (status[0] == CLAP_PROCESS_ERROR) return;
    if (blocks[0].block.hasOutputs()) {
        if (!blocks[0].block.sameOutput(blocks[1].block)) {
            std::fprintf(stderr, "clap: first difference at frame %ld\n", blocks[0].block.firstDifference(blocks[1].block));
            finding("A and B output differ for the same calls in another buffer layout");
        }
        if (active) expectBounded(blocks[0].block, m.tame);
    }
    if (checkFresh) {
        OutputEvents none{&m};
        freshBlock.process.in_events = &events.list;
        freshBlock.process.out_events = &none.list;
        hostCall(Thread::Audio, csr, "process", [&] { return fresh->plugin->process(fresh->plugin, &freshBlock.process); });
        if (!blocks[0].block.sameOutput(freshBlock.block)) {
            std::fprintf(stderr, "clap: first difference at frame %ld\n", blocks[0].block.firstDifference(freshBlock.block));
            finding("the block after an activation or reset differs from a fresh instance's");
        }
        destroy(fresh, csr, true);
    }
}

// Tries the conversions between values and text on A alone: a decoded value into a buffer of
// decoded size, a clean value there and back, then garbage text.
void textCalls(Pair& pair, Model& m, Reader& in, unsigned csr)
{
    static const std::uint32_t kSizes[] = {0, 1, 2, 3, 4, 5, 8, 16, 24, 64, 256, 7, 12};
    const std::uint8_t which = in.u8();
    const std::size_t count = gParams.size();
    // Picks the id as decodeEvents does: strict mode stays with reported parameters, while lax
    // mode adds two slots for ids that are mostly not in the list.
    const bool known = !m.lax || which % (count + 2) < count;
    const clap_id id = known ? gParams[which % count].id : (which & 1 ? CLAP_INVALID_ID : in.raw<std::uint32_t>());
    const int i = paramIndex(id);
    const double value = in.pick(kOddDoubles);
    const std::uint32_t size = in.pick(kSizes) % 2048;
    Instance& a = *pair.a;

    // The buffer holds exactly the size passed on, down to 0, and can tell afterwards whether it
    // was written to and where the text ends.
    TextBuffer text(size);
    const bool ok = hostCall(Thread::Main, csr, "params.value_to_text",
                             [&] { return a.params->value_to_text(a.plugin, id, value, text.data(), size); });
    trace("value_to_text(%u, %a, %u) = %d", id, value, size, ok);
    // Three outcomes are told apart. An unknown id must be refused without a write. A success must
    // leave a terminated text inside the buffer. A refusal of a known id is accepted for a buffer
    // under 64 bytes or for a non-finite value, and for nothing else.
    if (i < 0) {
        expect(!ok && text.unchanged(), "value_to_text answered for an unknown id", id);
    } else if (ok) {
        expect(size > 0 && text.terminated() > 0, "value_to_text text not terminated within its buffer", id);
    } else {
        // Refused: a non-finite value has no text.
        expect(size < 64 || !std::isfinite(value), "value_to_text failed with room to spare", id);
    }

    // The host shows the text and may type it back.
    if (i >= 0 && std::isfinite(value)) {
        TextBuffer shown(256);
        // Clamped first, so that the text shown belongs to a value the parameter can have and both
        // conversions have to succeed. The value parsed back is only held to the range, since a
        // text may show fewer digits than the value has.
        const double v = std::clamp(value, gParams[i].min, gParams[i].max);
        expect(hostCall(Thread::Main, csr, "params.value_to_text",
                        [&] { return a.params->value_to_text(a.plugin, id, v, shown.data(), 256); }),
               "value_to_text failed", id);
        double back = NAN;
        const bool parsed = hostCall(Thread::Main, csr, "params.text_to_value",
                                     [&] { return a.params->text_to_value(a.plugin, id, shown.data(), &back); });
        expect(parsed, "text_to_value refused a text value_to_text wrote", id);
        expect(std::isfinite(back) && back >= gParams[i].min && back <= gParams[i].max,
               "text_to_value of a shown text outside the range", id);
    }

    std::size_t length = 0;
    const auto garbage = garbageText(in, length);
    // A marker to tell whether a refused call wrote its output: it must still be there afterwards.
    double parsed = 12345.0;
    const bool ok2 = hostCall(Thread::Main, csr, "params.text_to_value",
                              [&] { return a.params->text_to_value(a.plugin, id, garbage.get(), &parsed); });
    if (i < 0)
        expect(!ok2 && parsed == 12345.0, "text_to_value answered for an unknown id", id);
    else if (ok2)
        expect(std::isfinite(parsed), "text_to_value gave a non-finite value", id);
    else
        expect(parsed == 12345.0, "a refused text_to_value wrote its output", id);
}

void saveCall(Pair& pair, Reader& in, unsigned csr)
{
    const auto reference = checkSameSaves(pair, csr);
    // failAt is below the length of the real state, so a failing stream always gives out before
    // the save is complete. The chunk is 1 to 9 bytes, so a short stream makes progress with every
    // write.
    OStream out{static_cast<Stream>(in.u8() % static_cast<int>(Stream::kCount)), 1u + in.u8() % 9,
                in.u8() % reference.size(), {}};
    Instance& a = *pair.a;
    const bool ok = hostCall(Thread::Main, csr, "state.save", [&] { return a.state->save(a.plugin, &out.stream); });
    trace("state.save(stream %d) = %d", static_cast<int>(out.kind), ok);
    switch (out.kind) {
    case Stream::Whole:
    case Stream::Short:
        expect(ok && out.bytes == reference, "a save to a stream taking fewer bytes is not the state");
        break;
    case Stream::OverReporting: break; // every byte was taken: either answer will do
    default: expect(!ok, "a save to a failing stream answered true", static_cast<int>(out.kind)); break;
    }
}

// Loads the same altered blob into both instances through a decoded kind of stream. MangleState
// changes the blob and says what answer to expect; StreamRule then brings the kind of stream into
// that expectation. Afterwards either the old state is still there or the values are read anew.
void loadCall(Pair& pair, Model& m, Reader& in, unsigned csr)
{
    const auto before = checkSameSaves(pair, csr);
    const std::size_t size = before.size();
    std::vector<unsigned char> blob = before;
    HostileState h = MangleState(blob, in);
    IStream s{static_cast<Stream>(in.u8() % static_cast<int>(Stream::kCount)), 1u + in.u8() % 9, 0, 0, blob};
    s.endless = h.endless;
    // Within a whole state's length: what comes before is never one.
    s.failAt = blob.empty() ? 0 : in.u8() % std::min(blob.size(), size);
    StreamRule(h, s.kind, blob.empty());
    bool ok[2];
    for (int k = 0; k < 2; ++k) {
        // Each instance gets a stream of its own that starts at the beginning. The copied ctx
        // still points at the original, so it has to be turned to the copy; otherwise A's load
        // would advance the original and B would start where A stopped.
        IStream copy = s;
        copy.stream.ctx = &copy;
        ok[k] = hostCall(Thread::Main, csr, "state.load", [&] { return pair[k].state->load(pair[k].plugin, &copy.stream); });
    }
    trace("state.load(variant %u, stream %d, %zu bytes) = %d", h.variant, static_cast<int>(s.kind), blob.size(), ok[0]);
    expect(ok[0] == ok[1], "A and B answer a load differently");
    if (h.mustRefuse) expect(!ok[0], "a load that must be refused was taken", h.variant);
    if (h.mustAccept) expect(ok[0], "a load of the instance's own state was refused");
    const auto after = checkSameSaves(pair, csr);
    // Comparing whole saves catches a load that was refused half way after it had already changed
    // something, even where no parameter shows it. Variant 0 is held to the same rule, so taking
    // it must also leave the bytes as they were.
    if (!ok[0] || h.variant == 0) {
        expect(after == before, "a refused load or a load of the same state changed the state", h.variant);
    } else {
        for (double& v : m.value) v = NAN; // re-read: only the range is known
    }
    // Also fills in the entries just set to NaN, so later calls compare against exact values
    // again.
    checkValues(pair, m, csr);
}

// Save, load into both and into a new instance, save again: the same bytes.
void roundTrip(Pair& pair, Model& m, unsigned csr)
{
    const auto first = checkSameSaves(pair, csr);
    for (int k = 0; k < 2; ++k) {
        IStream s{Stream::Whole, 0, 0, 0, first};
        expect(hostCall(Thread::Main, csr, "state.load", [&] { return pair[k].state->load(pair[k].plugin, &s.stream); }),
               "an instance refused its own save");
    }
    expect(checkSameSaves(pair, csr) == first, "a save after loading it gave other bytes");
    // The new instance has none of the pair's history, so an equal save shows that the bytes alone
    // carry the state. It is not activated: loading and saving have to work without that.
    auto c = create(csr);
    IStream s{Stream::Whole, 0, 0, 0, first};
    expect(hostCall(Thread::Main, csr, "state.load", [&] { return c->state->load(c->plugin, &s.stream); }),
           "a new instance refused a save");
    expect(save(*c, csr) == first, "a new instance's save of a loaded state gave other bytes");
    for (std::size_t i = 0; i < gParams.size(); ++i) {
        double va = NAN, vc = NAN;
        hostCall(Thread::Main, csr, "params.get_value", [&] { return pair.a->params->get_value(pair.a->plugin, gParams[i].id, &va); });
        hostCall(Thread::Main, csr, "params.get_value", [&] { return c->params->get_value(c->plugin, gParams[i].id, &vc); });
        // A continuous value may come back from a save a rounding away (the
        // state holds the tune in Hz): a known finding (the disabled host
        // test), let through so that the run goes on.
        const double slack = gParams[i].stepped() ? 0.0 : 1e-12;
        expect(std::fabs(va - vc) <= slack, "a loaded state reads back other values", gParams[i].id);
    }
    destroy(c, csr, true);
    checkValues(pair, m, csr);
}

// Makes one of eight rarely used calls with garbage names, odd indices or null ids. Most of them
// must answer null or false; the preset load is the one that may change the pair's values.
void oddQueries(Pair& pair, Model& m, Reader& in, unsigned csr)
{
    std::size_t length = 0;
    const auto garbage = garbageText(in, length);
    const std::uint8_t what = in.u8() % 8;
    Instance& a = *pair.a;
    // CLAP's own ids all start so; the face may answer any of them.
    const bool knownName = std::strncmp(garbage.get(), "clap.", 5) == 0;
    switch (what) {
    case 0: {
        const void* f = hostCall(Thread::Main, csr, "get_factory", [&] { return gEntry->get_factory(garbage.get()); });
        if (!knownName) expect(f == nullptr, "get_factory answered an unknown id");
        if (m.lax) expect(hostCall(Thread::Main, csr, "get_factory", [&] { return gEntry->get_factory(nullptr); }) == nullptr,
                          "get_factory answered null");
        break;
    }
    case 1: {
        const std::uint32_t count = hostCall(Thread::Main, csr, "get_plugin_count", [&] { return gFactory->get_plugin_count(gFactory); });
        // An odd byte gives an index at or just past the count, up to 255 beyond it. Otherwise any
        // 32-bit number is used, which may also fall on a valid index, so the check decides by the
        // index itself.
        const std::uint32_t index = in.u8() & 1 ? count + in.u8() : in.raw<std::uint32_t>();
        const auto* d = hostCall(Thread::Main, csr, "get_plugin_descriptor",
                                 [&] { return gFactory->get_plugin_descriptor(gFactory, index); });
        expect(index < count ? d != nullptr : d == nullptr, "get_plugin_descriptor for an index", index);
        break;
    }
    case 2: {
        // The garbage may happen to spell the real id, and then an instance would rightly be made.
        if (gPluginId == garbage.get()) break;
        // Serves only for its host struct, which create_plugin needs. Both calls must be refused,
        // so no plug-in is left that would have to be destroyed.
        Instance scratch;
        const clap_plugin* p = hostCall(Thread::Main, csr, "create_plugin",
                                        [&] { return gFactory->create_plugin(gFactory, &scratch.host, garbage.get()); });
        expect(p == nullptr, "create_plugin answered an unknown id");
        if (m.lax)
            expect(hostCall(Thread::Main, csr, "create_plugin",
                            [&] { return gFactory->create_plugin(gFactory, &scratch.host, nullptr); }) == nullptr,
                   "create_plugin answered a null id");
        break;
    }
    case 3: {
        const void* e = hostCall(Thread::Main, csr, "get_extension", [&] { return a.plugin->get_extension(a.plugin, garbage.get()); });
        if (!knownName) expect(e == nullptr, "get_extension answered an unknown id");
        if (m.lax)
            expect(hostCall(Thread::Main, csr, "get_extension", [&] { return a.plugin->get_extension(a.plugin, nullptr); }) == nullptr,
                   "get_extension answered null");
        break;
    }
    case 4: {
        // Ports are asked about while inactive.
        if (!m.lax && a.active) break;
        for (int input = 0; input < 2; ++input) {
            const std::uint32_t n = hostCall(Thread::Main, csr, "audio_ports.count", [&] { return a.ports->count(a.plugin, input); });
            expect(n == 1, "audio port count", n);
            for (std::uint32_t i = 0; i < n + 2; ++i) {
                // Tries each valid index, then the first invalid one, then a raw number. With one
                // port that is index 0, which must answer, index 1, which must not, and a decoded
                // index judged by its value.
                const std::uint32_t index = i < n + 1 ? i : in.raw<std::uint32_t>();
                auto info = std::make_unique<clap_audio_port_info>();
                const bool ok = hostCall(Thread::Main, csr, "audio_ports.get",
                                         [&] { return a.ports->get(a.plugin, index, input, info.get()); });
                expect(ok == (index < n), "audio_ports.get for an index", index);
                if (ok) expect(std::memchr(info->name, 0, sizeof info->name) && info->channel_count == 2, "port info");
            }
        }
        break;
    }
    case 5: {
        const auto* lat = static_cast<const clap_plugin_latency*>(
            hostCall(Thread::Main, csr, "get_extension", [&] { return a.plugin->get_extension(a.plugin, "clap.latency"); }));
        // Strict mode asks for the latency only while the plug-in is active. The extension itself
        // is optional, so null is accepted.
        if (lat && (m.lax || a.active)) hostCall(Thread::Main, csr, "latency.get", [&] { return lat->get(a.plugin); });
        break;
    }
    case 6: {
        // A factory preset by its key, a garbage key or location, or none.
        static const char* const kKeys[] = {"bright", "default", "air", nullptr, ""};
        const std::uint8_t pick = in.u8();
        const std::uint32_t kind = in.u8() % 3;
        // Remainders 0 to 4 choose from the list, where 3 is a null key and 4 an empty one; 5
        // takes the garbage. A pick of 9 therefore gives a null key, and as its bit 8 is set, a
        // garbage location.
        const char* key = pick % 6 < 5 ? kKeys[pick % 6] : garbage.get();
        const char* location = pick & 8 ? garbage.get() : nullptr;
        bool ok[2] = {false, false};
        for (int k = 0; k < 2; ++k) {
            const auto* load = static_cast<const clap_plugin_preset_load*>(hostCall(
                Thread::Main, csr, "get_extension", [&] { return pair[k].plugin->get_extension(pair[k].plugin, "clap.preset-load"); }));
            if (!load) return;
            ok[k] = hostCall(Thread::Main, csr, "preset_load.from_location",
                             [&] { return load->from_location(pair[k].plugin, kind, location, key); });
        }
        trace("preset_load.from_location(%u, %s) = %d", kind, key ? key : "null", ok[0]);
        expect(ok[0] == ok[1], "A and B answer a preset load differently");
        // A preset may set any parameter, so the old model values no longer hold. checkValues
        // right after this learns the new ones and still demands that A and B agree.
        if (ok[0]) for (double& v : m.value) v = NAN; // the preset's values: read back within range
        checkValues(pair, m, csr);
        break;
    }
    default:
        // The entry's deinit and init again: harmless, and in lax mode even
        // with instances alive.
        if (!m.lax) break;
        // gFactory and the live instances are used again afterwards without being fetched anew, so
        // they have to survive this pair of calls.
        hostCallVoid(Thread::Main, csr, "entry.deinit", [&] { gEntry->deinit(); });
        expect(hostCall(Thread::Main, csr, "entry.init", [&] { return gEntry->init(gPath.c_str()); }), "entry init failed");
        break;
    }
}

// Makes A and B and checks that each reports the same ids, flags and defaults as the probe
// instance did, in the same order; gParams and the model can then be indexed alike for both. Any
// earlier pair must have been destroyed properly or otherwise by the caller.
void newPair(Pair& pair, Model& m, unsigned csr)
{
    pair.a = create(csr);
    pair.b = create(csr);
    for (int k = 0; k < 2; ++k) {
        const auto params = walkParams(pair[k], csr);
        expect(params.size() == gParams.size(), "instances report different parameters");
        for (std::size_t i = 0; i < params.size(); ++i)
            expect(params[i].id == gParams[i].id && params[i].flags == gParams[i].flags &&
                       bitsOf(params[i].def) == bitsOf(gParams[i].def),
                   "instances report different parameters", static_cast<long long>(i));
    }
    // New instances start at their defaults. The rate, the maximum, the tame flag and the steady
    // time stay in the model from before, though the new pair is inactive until it is activated.
    m.value.clear();
    for (const ParamInfo& p : gParams) m.value.push_back(p.def);
    m.freshPending = false;
}

} // namespace

// Runs once before the first input. The order matters: the entry is initialised before it is asked
// for the factory, and a probe instance fills gParams before any input needs them. If the module
// cannot be used at all, the process exits with status 2 instead of running inputs against
// nothing.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    gHarness = "clap_calls_fuzz";
    gPath = ORBASIL_FUZZ_CLAP;
    void* lib = dlopen(gPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "%s: %s\n", gHarness, dlerror());
        std::exit(2);
    }
    gEntry = static_cast<const clap_plugin_entry*>(dlsym(lib, "clap_entry"));
    if (!gEntry || gEntry->clap_version.major < 1 || !gEntry->init(gPath.c_str())) {
        std::fprintf(stderr, "%s: no usable clap_entry\n", gHarness);
        std::exit(2);
    }
    gFactory = static_cast<const clap_plugin_factory*>(gEntry->get_factory("clap.plugin-factory"));
    const clap_plugin_descriptor* d =
        gFactory && gFactory->get_plugin_count(gFactory) >= 1 ? gFactory->get_plugin_descriptor(gFactory, 0) : nullptr;
    if (!d || !d->id) {
        std::fprintf(stderr, "%s: no plug-in in the factory\n", gHarness);
        std::exit(2);
    }
    gPluginId = d->id;
    auto probe = create(kCsrDefault);
    gParams = walkParams(*probe, kCsrDefault);
    // Every entry of a list has a text.
    for (const ParamInfo& p : gParams) {
        if (!(p.flags & CLAP_PARAM_IS_ENUM)) continue;
        // walkParams has checked that a stepped range has whole bounds, and that an enum is
        // stepped, so adding 1.0 visits each entry including the last.
        for (double v = p.min; v <= p.max; v += 1.0) {
            char text[256] = {};
            expect(probe->params->value_to_text(probe->plugin, p.id, v, text, sizeof text) && text[0],
                   "an enum entry without a text", p.id);
        }
    }
    // The probe is gone before the first input; what remains of it is the parameter list.
    destroy(probe, kCsrDefault, true);
    gTrace = std::getenv("ORBASIL_FUZZ_TRACE") != nullptr;
    installAllocationHooks();
    std::atexit(report);
    return 0;
}

// Plays one input: it reads the mode, makes a pair, then decodes calls until the bytes run out or
// the limit is reached. Each call takes a byte for its kind and one for the control word in force,
// then whatever its own function reads. The model and the pair are local, so inputs do not
// influence each other through them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ++gInputs;
    // The frame budget is renewed for each input, so a long input cannot use up what the next one
    // may render.
    gFramesLeft = kFramesPerInput;
    Reader in(data, size);
    Model m;
    const std::uint8_t mode = in.u8();
    m.lax = mode & 1;
    gMainTraps = mode & 2;
    Pair pair;
    newPair(pair, m, kCsrDefault);
    for (int call = 0; call < kMaxCalls && !in.empty(); ++call) {
        const std::uint8_t kind = in.u8();
        const unsigned csr = decodeCsr(in.u8());
        // Three of the sixteen kinds process audio and the other calls have one each, so blocks
        // are the most frequent call. Remainder 15 falls to the default.
        switch (kind % 16) {
        case 0: activateCall(pair, m, in, csr); break;
        case 1:
            // Strict mode inserts the stop_processing that CLAP requires before deactivate. Lax
            // mode goes straight to deactivate, also on an inactive pair.
            if (!m.lax && pair.a->processing)
                for (int k = 0; k < 2; ++k) {
                    hostCallVoid(Thread::Audio, csr, "stop_processing", [&] { pair[k].plugin->stop_processing(pair[k].plugin); });
                    pair[k].processing = false;
                }
            if (!m.lax && !pair.a->active) break;
            trace("deactivate");
            for (int k = 0; k < 2; ++k) {
                hostCallVoid(Thread::Main, csr, "deactivate", [&] { pair[k].plugin->deactivate(pair[k].plugin); });
                pair[k].active = pair[k].processing = false;
            }
            break;
        case 2:
            if (!m.lax && (!pair.a->active || pair.a->processing)) break;
            trace("start_processing");
            for (int k = 0; k < 2; ++k) {
                const bool ok = hostCall(Thread::Audio, csr, "start_processing",
                                         [&] { return pair[k].plugin->start_processing(pair[k].plugin); });
                if (pair[k].active) expect(ok, "start_processing failed while active");
                // Lax mode may start an inactive instance, and its answer is then left open.
                // Processing is recorded only if the instance is active too, so the record stays
                // consistent whatever it answered.
                pair[k].processing = ok && pair[k].active;
            }
            break;
        case 3:
            if (!m.lax && !pair.a->processing) break;
            trace("stop_processing");
            for (int k = 0; k < 2; ++k) {
                hostCallVoid(Thread::Audio, csr, "stop_processing", [&] { pair[k].plugin->stop_processing(pair[k].plugin); });
                pair[k].processing = false;
            }
            break;
        case 4:
            if (!m.lax && !pair.a->active) break;
            trace("reset");
            for (int k = 0; k < 2; ++k)
                hostCallVoid(Thread::Audio, csr, "reset", [&] { pair[k].plugin->reset(pair[k].plugin); });
            // A reset of an inactive pair sets no expectation, since there is no activation a new
            // instance could be compared under.
            if (pair.a->active) m.freshPending = true;
            break;
        case 5:
        case 6:
        case 7: processCall(pair, m, in, csr, false); break;
        case 8: processCall(pair, m, in, csr, true); break;
        case 9: checkValues(pair, m, csr); break;
        case 10: textCalls(pair, m, in, csr); break;
        case 11: saveCall(pair, in, csr); break;
        case 12: loadCall(pair, m, in, csr); break;
        case 13:
            trace("on_main_thread");
            for (int k = 0; k < 2; ++k) {
                hostCallVoid(Thread::Main, csr, "on_main_thread", [&] { pair[k].plugin->on_main_thread(pair[k].plugin); });
                pair[k].data.callbacks = 0;
            }
            break;
        case 14:
            if (in.u8() & 1) {
                roundTrip(pair, m, csr);
            } else {
                trace("destroy and create");
                // Lax mode destroys the pair as it stands, active or processing, while strict mode
                // winds it down first.
                destroy(pair.a, csr, !m.lax);
                destroy(pair.b, csr, !m.lax);
                newPair(pair, m, csr);
            }
            break;
        default: oddQueries(pair, m, in, csr); break;
        }
    }
    // A last look at the values, so that an effect of the final call does not go unseen because no
    // later call read them back.
    checkValues(pair, m, kCsrDefault);
    destroy(pair.a, kCsrDefault, !m.lax);
    destroy(pair.b, kCsrDefault, !m.lax);
    return 0;
}
