// The exciter as a CLAP plug-in: a thin adapter over the shared face layer.
// Parameters are the description's controls by id (the effect's eight, the
// host bypass, Output); events of a block all take effect at its start.
// Their values are what a host's control follows (see SliderToPlain): Order
// and the other choices by step number, tune by its position on the taper,
// the rest in plain units. activate
// allocates, process and flush never do; deactivate works without
// stop_processing (Qtractor skips it). reset clears the signal state without
// allocating (see FaceEffect::reset). Factory presets: clap_presets.h.
//
// Threads: params get_value/value_to_text and state run on the main thread
// while process runs on the audio thread; the layer keeps values in atomics.
// Every call that computes in floating point, from its first operation on a
// host's value, runs under one FpGuard taken here: whatever state the host's
// thread is in, nothing traps and the bits stay.
// The editor (clap_gui.h) runs on the main thread; its edits reach the host
// as events of the next process or flush.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "clap_abi.h"
#include "clap_presets.h"
#include "clap_gui.h"
#include "face_effect.h"
#include "fp_guard.h"

namespace {

using namespace orbasil;

constexpr std::uint32_t kNumClapParams = kNumControls;
// Used for both the input and the output port. Ids need to be unique within one direction only.
constexpr clap_id kPortId = 0;

const char* const kFeatures[] = {"audio-effect", "distortion", "stereo", nullptr};

// Filled by position, so the entries have to follow the member order of clap_plugin_descriptor.
const clap_plugin_descriptor kDescriptor = {
    {1, 2, 10},   kIdentity.clapId, kIdentity.name, kIdentity.vendor, "", "", "", kIdentity.version,
    kIdentity.description, kFeatures,
};

struct Instance {
    explicit Instance(const clap_host* h) noexcept : host(h), gui(h, effect, kNumClapParams) {}
    clap_plugin plugin;
    const clap_host* host;
    FaceEffect effect;
    ClapGui gui;
    // The tune's value goes to Hz, the layer's plain value, and back, which
    // need not give the host's bits again: the last position a host sent is
    // what it reads while the tune is still where that position put it.
    std::atomic<double> tunePosition{-1.0};
};

Instance& instanceOf(const clap_plugin* plugin) noexcept
{
    return *static_cast<Instance*>(plugin->plugin_data);
}

FaceEffect& effectOf(const clap_plugin* plugin) noexcept
{
    return instanceOf(plugin).effect;
}

// PARAM_VALUE events of the core space; others are skipped by their size.
void applyEvents(Instance& instance, const clap_input_events* events) noexcept
{
    FaceEffect& effect = instance.effect;
    if (!events || !events->size || !events->get) return;
    const std::uint32_t n = events->size(events);
    for (std::uint32_t i = 0; i < n; ++i) {
        const clap_event_header* h = events->get(events, i);
        if (!h || h->space_id != CLAP_CORE_EVENT_SPACE_ID || h->type != CLAP_EVENT_PARAM_VALUE ||
            h->size < sizeof(clap_event_param_value))
            continue;
        const auto* e = reinterpret_cast<const clap_event_param_value*>(h);
        const ParamDesc* p = Control(e->param_id);
        double plain;
        if (!p || !SliderToPlain(*p, e->value, plain)) continue;
        effect.setPlain(e->param_id, plain);
        if (e->param_id == eParamMidHiTune)
            instance.tunePosition.store(!std::signbit(e->value) && e->value <= 1.0 ? e->value : -1.0,
                                        std::memory_order_relaxed);
    }
}

// --- audio ports --------------------------------------------------------

std::uint32_t portsCount(const clap_plugin*, bool) noexcept
{
    return 1;
}

bool portsGet(const clap_plugin*, std::uint32_t index, bool isInput, clap_audio_port_info* info) noexcept
{
    if (index != 0 || !info) return false;
    // Clears the tail of the name array and any field not set below.
    std::memset(info, 0, sizeof *info);
    info->id = kPortId;
    std::snprintf(info->name, sizeof info->name, "%s", isInput ? "Stereo In" : "Stereo Out");
    info->flags = CLAP_AUDIO_PORT_IS_MAIN;
    info->channel_count = 2;
    info->port_type = "stereo";
    info->in_place_pair = kPortId; // the layer copies the dry input before writing
    return true;
}

const clap_plugin_audio_ports kAudioPorts = {portsCount, portsGet};

// --- params -------------------------------------------------------------

std::uint32_t paramsCount(const clap_plugin*) noexcept
{
    return kNumClapParams;
}

bool paramsGetInfo(const clap_plugin*, std::uint32_t index, clap_param_info* info) noexcept
{
    if (index >= kNumClapParams || !info) return false;
    std::memset(info, 0, sizeof *info);
    info->id = index;
    const FpGuard guard; // the taper's default position is computed
    const ParamDesc& p = kControls[index];
    info->flags = CLAP_PARAM_IS_AUTOMATABLE;
    if (p.steps > 0) info->flags |= CLAP_PARAM_IS_STEPPED;
    if (index == kBypassId)
        info->flags |= CLAP_PARAM_IS_BYPASS;
    else if (p.labels)
        info->flags |= CLAP_PARAM_IS_ENUM;
    std::snprintf(info->name, sizeof info->name, "%s", p.name);
    const SliderRange range = SliderOf(p);
    info->min_value = range.minimum;
    info->max_value = range.maximum;
    info->default_value = range.defaultValue;
    return true;
}

bool paramsGetValue(const clap_plugin* plugin, clap_id id, double* value) noexcept
{
    if (id >= kNumClapParams || !value) return false;
    const FpGuard guard;
    const double plain = effectOf(plugin).plain(id);
    if (id == eParamMidHiTune) {
        const double position = instanceOf(plugin).tunePosition.load(std::memory_order_relaxed);
        double hz;
        if (position >= 0.0 && SliderToPlain(kControls[id], position, hz) && hz == plain) {
            *value = position;
            return true;
        }
    }
    *value = PlainToSlider(kControls[id], plain);
    return true;
}

bool paramsValueToText(const clap_plugin*, clap_id id, double value, char* text, std::uint32_t size) noexcept
{
    if (id >= kNumClapParams || !text || size == 0) return false;
    const FpGuard guard;
    double plain;
    return SliderToPlain(kControls[id], value, plain) && PlainToText(kControls[id], plain, text, size);
}

bool paramsTextToValue(const clap_plugin*, clap_id id, const char* text, double* value) noexcept
{
    if (id >= kNumClapParams || !text || !value) return false;
    const FpGuard guard;
    double plain;
    if (!TextToPlain(kControls[id], text, plain)) return false;
    *value = PlainToSlider(kControls[id], plain);
    return true;
}

void paramsFlush(const clap_plugin* plugin, const clap_input_events* in, const clap_output_events* out) noexcept
{
    const FpGuard guard;
    FaceEffect& effect = effectOf(plugin);
    applyEvents(instanceOf(plugin), in);
    effect.flush(guard);
    guiOf(plugin).emitEdits(out);
}

const clap_plugin_params kParamsExt = {paramsCount,       paramsGetInfo,     paramsGetValue,
                                       paramsValueToText, paramsTextToValue, paramsFlush};

// --- state --------------------------------------------------------------

bool stateSave(const clap_plugin* plugin, const clap_ostream* stream) noexcept
{
    if (!stream || !stream->write) return false;
    std::uint8_t blob[kStateSize];
    effectOf(plugin).saveState(blob);
    // Repeats until all bytes are taken. If a stream takes 60 of 100 bytes, the next call offers
    // the remaining 40 from offset 60.
    for (std::size_t done = 0; done < sizeof blob;) {
        const std::int64_t n = stream->write(stream, blob + done, sizeof blob - done);
        // Zero counts as failure, since retrying could loop forever. A count above what was
        // offered would push done past the end and wrap the unsigned remainder.
        if (n <= 0 || static_cast<std::uint64_t>(n) > sizeof blob - done) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool stateLoad(const clap_plugin* plugin, const clap_istream* stream) noexcept
{
    if (!stream || !stream->read) return false;
    // One byte more than a blob, so that an oversized stream shows.
    std::uint8_t blob[kStateSize + 1];
    std::size_t size = 0;
    while (size < sizeof blob) {
        const std::int64_t n = stream->read(stream, blob + size, sizeof blob - size);
        if (n < 0 || static_cast<std::uint64_t>(n) > sizeof blob - size) return false;
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
    }
    const FpGuard guard;
    return effectOf(plugin).loadState(blob, size);
}

const clap_plugin_state kState = {stateSave, stateLoad};

std::uint32_t latencyGet(const clap_plugin*) noexcept
{
    // The bypass crossfade mixes dry and processed samples of the same index. A figure other than
    // 0 would need the dry copy delayed to match.
    return 0;
}

const clap_plugin_latency kLatency = {latencyGet};

// --- preset load --------------------------------------------------------

// Main thread; the values reach the audio thread as any set does.
bool presetFromLocation(const clap_plugin* plugin, std::uint32_t kind, const char* location,
                        const char* loadKey) noexcept
{
    auto* instance = static_cast<Instance*>(plugin->plugin_data);
    Setting setting;
    if (!clap_presets::PresetForKey(kind, location, loadKey, setting)) {
        clap_presets::TellFailed(instance->host, kind, location, loadKey);
        return false;
    }
    {
        const FpGuard guard; // the values are made valid; the host's callbacks run outside
        instance->effect.setSetting(setting);
    }
    clap_presets::TellLoaded(instance->host, kind, location, loadKey);
    return true;
}

const clap_plugin_preset_load kPresetLoad = {presetFromLocation};

// --- the instance -------------------------------------------------------

bool pluginInit(const clap_plugin*) noexcept
{
    return true;
}

void pluginDestroy(const clap_plugin* plugin) noexcept
{
    // Frees the memory that plugin itself lies in, so the pointer is dead afterwards. The effect's
    // destructor deactivates, which also covers an instance destroyed while active.
    delete static_cast<Instance*>(plugin->plugin_data);
}

bool pluginActivate(const clap_plugin* plugin, double rate, std::uint32_t, std::uint32_t maxFrames) noexcept
{
    const FpGuard guard;
    return effectOf(plugin).activate(rate, maxFrames);
}

void pluginDeactivate(const clap_plugin* plugin) noexcept
{
    effectOf(plugin).deactivate();
}

bool pluginStartProcessing(const clap_plugin*) noexcept
{
    return true;
}

void pluginStopProcessing(const clap_plugin*) noexcept {}

// Effective every time: a spare effect made on the main thread takes over,
// or the effect is cleared in place. The host is asked for a main-thread call
// to make the next spare.
void pluginReset(const clap_plugin* plugin) noexcept
{
    auto* instance = static_cast<Instance*>(plugin->plugin_data);
    // reset() returns true only if it swapped filters. Without a swap there is nothing to free or
    // replace, so no callback is requested.
    if (instance->effect.reset() && instance->host && instance->host->request_callback)
        instance->host->request_callback(instance->host);
}

clap_process_status pluginProcess(const clap_plugin* plugin, const clap_process* process) noexcept
{
    if (!process) return CLAP_PROCESS_ERROR;
    // Before the events: their values are checked in floating point.
    const FpGuard guard;
    FaceEffect& effect = effectOf(plugin);
    applyEvents(instanceOf(plugin), process->in_events);
    guiOf(plugin).emitEdits(process->out_events);
    const std::uint32_t frames = process->frames_count;
    if (frames == 0) return CLAP_PROCESS_CONTINUE;
    if (process->audio_outputs_count < 1 || !process->audio_outputs) return CLAP_PROCESS_CONTINUE;
    clap_audio_buffer& outBuffer = process->audio_outputs[0];
    if (outBuffer.channel_count < 2 || !outBuffer.data32) return CLAP_PROCESS_ERROR;
    outBuffer.constant_mask = 0;
    float* const out[2] = {outBuffer.data32[0], outBuffer.data32[1]};
    const clap_audio_buffer* inBuffer =
        process->audio_inputs_count >= 1 && process->audio_inputs ? &process->audio_inputs[0] : nullptr;
    const bool haveInput = inBuffer && inBuffer->channel_count >= 2 && inBuffer->data32;
    const float* const in[2] = {haveInput ? inBuffer->data32[0] : nullptr, haveInput ? inBuffer->data32[1] : nullptr};
    effect.process(guard, in, out, frames);
    return CLAP_PROCESS_CONTINUE;
}

const void* pluginGetExtension(const clap_plugin*, const char* id) noexcept
{
    if (!id) return nullptr;
    if (std::strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0) return &kAudioPorts;
    if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &kParamsExt;
    if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &kState;
    if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &kLatency;
    if (clap_presets::IsPresetLoadId(id)) return &kPresetLoad;
    if (std::strcmp(id, CLAP_EXT_GUI) == 0) return &ClapGui::kGui;
    if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &ClapGui::kTimer;
    if (std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0) return &ClapGui::kPosixFd;
    return nullptr;
}

void pluginOnMainThread(const clap_plugin* plugin) noexcept
{
    const FpGuard guard;
    effectOf(plugin).prepareSpare();
}

// --- factory and entry --------------------------------------------------

std::uint32_t factoryCount(const clap_plugin_factory*) noexcept
{
    return 1;
}

const clap_plugin_descriptor* factoryDescriptor(const clap_plugin_factory*, std::uint32_t index) noexcept
{
    return index == 0 ? &kDescriptor : nullptr;
}

// No host call here: the host may call nothing back before init.
const clap_plugin* factoryCreate(const clap_plugin_factory*, const clap_host* host, const char* id) noexcept
{
    if (!id || std::strcmp(id, kDescriptor.id) != 0) return nullptr;
    Instance* instance = new (std::nothrow) Instance(host);
    if (!instance) return nullptr;
    instance->plugin = {&kDescriptor,          instance,           pluginInit,          pluginDestroy,
                        pluginActivate,        pluginDeactivate,   pluginStartProcessing, pluginStopProcessing,
                        pluginReset,           pluginProcess,      pluginGetExtension,  pluginOnMainThread};
    return &instance->plugin;
}

const clap_plugin_factory kFactory = {factoryCount, factoryDescriptor, factoryCreate};

// Nothing to set up: repeated init and deinit are harmless.
bool entryInit(const char*) noexcept
{
    return true;
}

void entryDeinit() noexcept {}

const void* entryGetFactory(const char* id) noexcept
{
    if (id && std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0) return &kFactory;
    return clap_presets::Factory(id);
}

} // namespace

ClapGui& orbasil::guiOf(const clap_plugin* plugin) noexcept
{
    return static_cast<Instance*>(plugin->plugin_data)->gui;
}

// A const object at namespace scope would otherwise be local to this unit. C linkage gives it the
// unmangled name hosts look up, and default visibility keeps it exported when the build hides
// symbols.
extern "C" __attribute__((visibility("default"))) const clap_plugin_entry clap_entry = {
    {1, 2, 10},
    entryInit,
    entryDeinit,
    entryGetFactory,
};
