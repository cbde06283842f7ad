// The exciter as an LV2 plug-in: a thin adapter over the shared face layer.
// Port values are plain values (the description's units); the layer makes
// them valid, hands the effect only what changed, settles on the first run
// and crossfades the host bypass port.
//
// Threads, in LV2's classes: instantiate, activate, deactivate and cleanup
// are instantiation-class (never concurrent with run); connect_port and run
// are audio-class. Only activate allocates. The calls that compute in
// floating point (instantiate, activate, run) each run under one FpGuard
// taken here, before the first operation on a host's value.
//
// The editor is another binary (orbasil_lv2_ui.cpp), maybe in another
// process: it reaches the tap through ports only. While it asks (editor_in),
// run opens the tap, moves the tapped frames to editor_out and writes the
// levels to the meter ports, about 30 times a second.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include "face_effect.h"
#include "face_tap.h"
#include "fp_guard.h"
#include "lv2_ports.h"

namespace {

using namespace orbasil;

constexpr std::int32_t kDefaultBlockLength = 4096;
constexpr std::int32_t kMaxBlockLength = 65536;

// The block length the host promises in its options, if it offers one.
std::int32_t hostBlockLength(const LV2_Feature* const* features) noexcept
{
    const LV2_URID_Map* map = nullptr;
    const LV2_Options_Option* options = nullptr;
    for (const LV2_Feature* const* f = features; f && *f; ++f) {
        if (!(*f)->URI) continue;
        if (std::strcmp((*f)->URI, LV2_URID__map) == 0) map = static_cast<const LV2_URID_Map*>((*f)->data);
        if (std::strcmp((*f)->URI, LV2_OPTIONS__options) == 0)
            options = static_cast<const LV2_Options_Option*>((*f)->data);
    }
    if (!map || !map->map || !options) return kDefaultBlockLength;

    const LV2_URID maxLength = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
    const LV2_URID atomInt = map->map(map->handle, LV2_ATOM__Int);
    const LV2_URID atomLong = map->map(map->handle, LV2_ATOM__Long);
    for (const LV2_Options_Option* o = options; o->key != 0; ++o) {
        if (o->key != maxLength || o->context != LV2_OPTIONS_INSTANCE || !o->value) continue;
        std::int64_t length = -1;
        if (o->type == atomInt && o->size == sizeof(std::int32_t))
            length = *static_cast<const std::int32_t*>(o->value);
        else if (o->type == atomLong && o->size == sizeof(std::int64_t))
            length = *static_cast<const std::int64_t*>(o->value);
        if (length >= 1 && length <= kMaxBlockLength) return static_cast<std::int32_t>(length);
        return kDefaultBlockLength;
    }
    return kDefaultBlockLength;
}

const LV2_URID_Map* urid(const LV2_Feature* const* features) noexcept
{
    for (const LV2_Feature* const* f = features; f && *f; ++f)
        if ((*f)->URI && std::strcmp((*f)->URI, LV2_URID__map) == 0 && (*f)->data)
            return static_cast<const LV2_URID_Map*>((*f)->data);
    return nullptr;
}

constexpr std::uint32_t kTapChunk = kLv2TapEventFrames;

struct Plugin {
    double rate;
    std::int32_t blockLength;
    FaceEffect effect;
    const float* audioIn[2] = {nullptr, nullptr};
    float* audioOut[2] = {nullptr, nullptr};
    const float* controls[kNumParams] = {};
    const float* enabled = nullptr;
    const float* output = nullptr;

    // The editor's ports and what they need; no tap without urid:map.
    const LV2_Atom_Sequence* editorIn = nullptr;
    LV2_Atom_Sequence* editorOut = nullptr;
    float* meters[kLv2NumMeters] = {};
    bool canTap = false;
    LV2_URID atomBool = 0, atomFloat = 0, atomVector = 0, atomDouble = 0;
    bool sendRate = false; // the editor asked: it hears the rate first
    LV2_Atom_Forge forge{};
    double sinceAsked = 0.0;  // seconds since the editor last asked
    double sinceLevels = 0.0; // seconds since the levels were read
    TapLevels levels{};
    float chunk[4 * kTapChunk] = {};

    void takeRequests() noexcept;
    void sendFrames() noexcept;
    void writeMeters(std::uint32_t frames) noexcept;

    // A disconnected port keeps its last value; a non-finite one is ignored
    // by the layer.
    void takeControls() noexcept
    {
        for (std::uint32_t i = 0; i < kNumParams; ++i)
            if (controls[i]) effect.setPlain(i, *controls[i]);
        // 1 = processing; toggled, so on when > 0.
        if (enabled && std::isfinite(*enabled)) effect.setBypass(!(*enabled > 0.0f));
        if (output) effect.setPlain(kOutputId, *output);
    }
};

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) noexcept
{
    const FpGuard fp;
    if (!std::isfinite(rate) || !(rate >= 1.0) || rate > 1e7) return nullptr;
    Plugin* p = new (std::nothrow) Plugin;
    if (!p) return nullptr;
    p->rate = rate;
    p->blockLength = hostBlockLength(features);
    if (const LV2_URID_Map* map = urid(features); map && map->map) {
        p->canTap = true;
        p->atomBool = map->map(map->handle, LV2_ATOM__Bool);
        p->atomFloat = map->map(map->handle, LV2_ATOM__Float);
        p->atomVector = map->map(map->handle, LV2_ATOM__Vector);
        p->atomDouble = map->map(map->handle, LV2_ATOM__Double);
        lv2_atom_forge_init(&p->forge, const_cast<LV2_URID_Map*>(map));
    }
    return p;
}

// The editor's last word wins; one that stops asking is gone.
void Plugin::takeRequests() noexcept
{
    FaceTap& tap = effect.tap();
    if (editorIn && canTap) {
        LV2_ATOM_SEQUENCE_FOREACH (editorIn, ev) {
            if (ev->body.type != atomBool || ev->body.size < sizeof(std::int32_t)) continue;
            const bool open = reinterpret_cast<const LV2_Atom_Bool*>(&ev->body)->body != 0;
            if (open && !tap.open()) tap.discard();
            tap.setOpen(open);
            sinceAsked = 0.0;
            sendRate = open;
        }
    }
    if (tap.open() && sinceAsked > kLv2TapKeepAlive) tap.setOpen(false);
}

// As many whole events of tapped frames as the output buffer holds; the
// rest waits in the ring for the next run.
void Plugin::sendFrames() noexcept
{
    if (!editorOut) return;
    if (!canTap) {
        // An empty sequence, as far as it can be told without urid:map.
        editorOut->atom.size = sizeof(LV2_Atom_Sequence_Body);
        editorOut->body = {0, 0};
        return;
    }
    const std::uint32_t capacity = editorOut->atom.size;
    lv2_atom_forge_set_buffer(&forge, reinterpret_cast<std::uint8_t*>(editorOut), capacity);
    LV2_Atom_Forge_Frame frame;
    if (!lv2_atom_forge_sequence_head(&forge, &frame, 0)) return;
    if (sendRate) {
        lv2_atom_forge_frame_time(&forge, 0);
        sendRate = !lv2_atom_forge_double(&forge, rate);
    }
    FaceTap& tap = effect.tap();
    while (tap.open()) {
        const std::uint32_t ready = tap.available();
        if (ready == 0) break;
        const std::uint32_t n = ready < kTapChunk ? ready : kTapChunk;
        const std::uint32_t need = static_cast<std::uint32_t>(
            sizeof(LV2_Atom_Event) + sizeof(LV2_Atom_Vector_Body) + 4 * n * sizeof(float) + 8);
        if (forge.offset + need > forge.size) break;
        float* in[2] = {chunk, chunk + n};
        float* out[2] = {chunk + 2 * n, chunk + 3 * n};
        tap.read(in, out, n);
        lv2_atom_forge_frame_time(&forge, 0);
        lv2_atom_forge_vector(&forge, sizeof(float), atomFloat, 4 * n, chunk);
    }
    lv2_atom_forge_pop(&forge, &frame);
}

// The levels are measured as sendFrames takes the frames from the ring; with
// no output for the frames they are taken here, for the meters alone.
void Plugin::writeMeters(std::uint32_t frames) noexcept
{
    FaceTap& tap = effect.tap();
    if (tap.open() && !editorOut) {
        float* in[2] = {chunk, chunk + kTapChunk};
        float* out[2] = {chunk + 2 * kTapChunk, chunk + 3 * kTapChunk};
        while (tap.read(in, out, kTapChunk) > 0) {
        }
    }
    if (!tap.open()) {
        levels = {};
    } else if ((sinceLevels += frames / rate) >= 1.0 / 30.0) {
        tap.readMeters(levels);
        sinceLevels = 0.0;
    }
    for (int side = 0; side < 2; ++side)
        for (int c = 0; c < 2; ++c) {
            if (float* peak = meters[Lv2MeterPort(side, 0, c) - kLv2FirstMeter]) *peak = levels.peak[side][c];
            if (float* rms = meters[Lv2MeterPort(side, 1, c) - kLv2FirstMeter]) *rms = levels.rms[side][c];
        }
}

void connectPort(LV2_Handle handle, uint32_t port, void* data) noexcept
{
    Plugin* p = static_cast<Plugin*>(handle);
    switch (port) {
    case kLv2InL:
    case kLv2InR: p->audioIn[port - kLv2InL] = static_cast<const float*>(data); break;
    case kLv2OutL:
    case kLv2OutR: p->audioOut[port - kLv2OutL] = static_cast<float*>(data); break;
    case kLv2Enabled: p->enabled = static_cast<const float*>(data); break;
    case kLv2Output: p->output = static_cast<const float*>(data); break;
    case kLv2EditorIn: p->editorIn = static_cast<const LV2_Atom_Sequence*>(data); break;
    case kLv2EditorOut: p->editorOut = static_cast<LV2_Atom_Sequence*>(data); break;
    default:
        if (port < kLv2Enabled)
            p->controls[port - kLv2FirstControl] = static_cast<const float*>(data);
        else if (port >= kLv2FirstMeter && port < kLv2NumPorts)
            p->meters[port - kLv2FirstMeter] = static_cast<float*>(data);
        break;
    }
}

// A fresh effect each time: deactivate + activate must clear all history.
// Without memory, run writes silence.
void activate(LV2_Handle handle) noexcept
{
    Plugin* p = static_cast<Plugin*>(handle);
    const FpGuard fp;
    p->effect.activate(p->rate, static_cast<std::uint32_t>(p->blockLength));
}

void run(LV2_Handle handle, uint32_t frames) noexcept
{
    // The whole run, the hand-over of the controls included, under the
    // audio state.
    const FpGuard fp;
    Plugin* p = static_cast<Plugin*>(handle);
    p->takeRequests();
    if (frames == 0 || !p->audioIn[0] || !p->audioIn[1] || !p->audioOut[0] || !p->audioOut[1]) {
        p->sendFrames();
        return;
    }
    p->takeControls();
    p->effect.process(fp, p->audioIn, p->audioOut, frames);
    p->sinceAsked += frames / p->rate;
    p->sendFrames();
    p->writeMeters(frames);
}

void deactivate(LV2_Handle handle) noexcept
{
    static_cast<Plugin*>(handle)->effect.deactivate();
}

void cleanup(LV2_Handle handle) noexcept
{
    delete static_cast<Plugin*>(handle);
}

const void* extensionData(const char*) noexcept
{
    return nullptr;
}

const LV2_Descriptor kDescriptor = {
    "urn:orbasil:exciter", instantiate, connectPort, activate, run, deactivate, cleanup, extensionData,
};

} // namespace

// lv2.h declares the entry point without noexcept; it cannot throw.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    return index == 0 ? &kDescriptor : nullptr;
}
