// The exciter as an LV2 plug-in: a thin adapter over the same Filter the VST
// 2.4 entry points hand out. It turns port values into the normalized values
// the VST host would send, hands them over through setParameter and runs the
// block through processReplacing, so both formats produce the same bits.
//
// Threads, in LV2's classes: instantiate, activate, deactivate and cleanup
// are instantiation-class (never concurrent with run); connect_port and run
// are audio-class. Only activate allocates.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include "Orbasil2.h"
#include "fp_guard.h"

namespace {

constexpr char kPluginUri[] = "urn:orbasil:exciter";

// Port indices, in the order orbasil.ttl declares them.
enum ePort : std::uint32_t {
    ePortInL = 0,
    ePortInR,
    ePortOutL,
    ePortOutR,
    ePortFilterType,
    ePortOrder,
    ePortFilterMode,
    ePortTune,
    ePortEven,
    ePortOdd,
    ePortProcess,
    ePortAudition,
    eNumPorts
};
constexpr std::uint32_t kFirstControl = ePortFilterType;
constexpr std::uint32_t kNumControls = eNumPorts - kFirstControl;

// How a port's valid value becomes the effect's normalized value.
enum class Conversion {
    Choice,  // integer enumeration 0..n: value / n
    Order,   // 2, 4, 6: (order - 2) / 4
    Hz,      // value / (0.5 * rate)
    Percent, // value / 100
    Toggle,  // on when > 0
};

// One row per control port, the same range and default as the TTL.
struct ControlDesc {
    VstInt32 param;
    Conversion conversion;
    float minimum;
    float maximum;
    float defaultValue;
};

const ControlDesc kControls[kNumControls] = {
    {eParamFilterType, Conversion::Choice, 0.0f, 1.0f, 1.0f},
    {eParamOrder, Conversion::Order, 2.0f, 6.0f, 2.0f},
    {eParamFilterMode, Conversion::Choice, 0.0f, 2.0f, 1.0f},
    {eParamMidHiTune, Conversion::Hz, 20.0f, 20000.0f, 4000.0f},
    {eParamEvenHarmonics, Conversion::Percent, 0.0f, 100.0f, 0.0f},
    {eParamOddHarmonics, Conversion::Percent, 0.0f, 100.0f, 18.0f},
    {eParamProcess, Conversion::Percent, 0.0f, 100.0f, 20.0f},
    {eParamAudition, Conversion::Toggle, 0.0f, 1.0f, 0.0f},
};
static_assert(ePortAudition - kFirstControl == eParamAudition && ePortFilterType - kFirstControl == eParamFilterType);

constexpr std::int32_t kDefaultBlockLength = 4096;
constexpr std::int32_t kMaxBlockLength = 65536;

// The value a host sent made valid: clamped, then put on the port's grid.
// Ties go up (1.5 to 2, order 3 to 4); std::round, as floor(v + 0.5) would
// take 0.49999997 to 1.
float validValue(const ControlDesc& c, float value) noexcept
{
    const float v = value < c.minimum ? c.minimum : (value > c.maximum ? c.maximum : value);
    switch (c.conversion) {
    case Conversion::Choice: return std::round(v);
    case Conversion::Order: return 2.0f + 2.0f * std::round((v - 2.0f) * 0.5f);
    case Conversion::Toggle: return v > 0.0f ? 1.0f : 0.0f;
    default: return v;
    }
}

float normalized(const ControlDesc& c, float valid, float rate) noexcept
{
    switch (c.conversion) {
    case Conversion::Choice: return valid / c.maximum;
    case Conversion::Order: return (valid - 2.0f) / 4.0f;
    case Conversion::Hz: {
        const float n = valid / (0.5f * rate);
        return n < 0.0f ? 0.0f : (n > 1.0f ? 1.0f : n);
    }
    case Conversion::Percent: return valid / 100.0f;
    case Conversion::Toggle: return valid;
    }
    return valid;
}

// Filter only keeps the callback; nothing of the effect asks the host.
VstIntPtr silentHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? 2400 : 0;
}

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

struct Plugin {
    float rate;
    std::int32_t blockLength;
    Filter* effect = nullptr;
    const float* audioIn[2] = {nullptr, nullptr};
    float* audioOut[2] = {nullptr, nullptr};
    const float* controls[kNumControls] = {};
    float valid[kNumControls];
    bool handOverAll = true;

    // Gives the effect every control whose valid value changed, or all of
    // them on the first run after activate. A non-finite value is ignored.
    void handOverControls() noexcept
    {
        const float effectRate = effect->getSampleRate();
        for (std::uint32_t i = 0; i < kNumControls; ++i) {
            const ControlDesc& c = kControls[i];
            bool changed = handOverAll;
            if (controls[i] && std::isfinite(*controls[i])) {
                const float v = validValue(c, *controls[i]);
                changed = changed || v != valid[i];
                valid[i] = v;
            }
            if (changed) effect->setParameter(c.param, normalized(c, valid[i], effectRate));
        }
        handOverAll = false;
    }
};

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) noexcept
{
    if (!std::isfinite(rate) || !(rate > 0.0)) return nullptr;
    Plugin* p = new (std::nothrow) Plugin;
    if (!p) return nullptr;
    p->rate = static_cast<float>(rate);
    p->blockLength = hostBlockLength(features);
    for (std::uint32_t i = 0; i < kNumControls; ++i) p->valid[i] = kControls[i].defaultValue;
    return p;
}

void connectPort(LV2_Handle handle, uint32_t port, void* data) noexcept
{
    Plugin* p = static_cast<Plugin*>(handle);
    switch (port) {
    case ePortInL:
    case ePortInR: p->audioIn[port - ePortInL] = static_cast<const float*>(data); break;
    case ePortOutL:
    case ePortOutR: p->audioOut[port - ePortOutL] = static_cast<float*>(data); break;
    default:
        if (port < eNumPorts) p->controls[port - kFirstControl] = static_cast<const float*>(data);
        break;
    }
}

// A fresh effect each time: deactivate + activate must clear all history.
void activate(LV2_Handle handle) noexcept
{
    Plugin* p = static_cast<Plugin*>(handle);
    delete p->effect;
    p->effect = nullptr;
    try {
        p->effect = new Filter(silentHost);
    } catch (...) {
        return; // run then writes silence
    }
    p->effect->setSampleRate(p->rate);
    p->effect->setBlockSize(p->blockLength);
    p->handOverAll = true;
}

void run(LV2_Handle handle, uint32_t frames) noexcept
{
    // The whole run, the hand-over of the controls included, under the
    // audio state.
    const FpGuard fp;
    Plugin* p = static_cast<Plugin*>(handle);
    if (frames == 0 || !p->audioIn[0] || !p->audioIn[1] || !p->audioOut[0] || !p->audioOut[1]) return;
    if (!p->effect) {
        for (float* out : p->audioOut) std::memset(out, 0, frames * sizeof(float));
        return;
    }
    p->handOverControls();

    const auto block = static_cast<std::uint32_t>(p->blockLength);
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t n = frames - done < block ? frames - done : block;
        // processReplacing takes non-const inputs but only reads them.
        float* in[2] = {const_cast<float*>(p->audioIn[0] + done), const_cast<float*>(p->audioIn[1] + done)};
        float* out[2] = {p->audioOut[0] + done, p->audioOut[1] + done};
        p->effect->processReplacing(in, out, static_cast<VstInt32>(n));
        done += n;
    }
}

void deactivate(LV2_Handle handle) noexcept
{
    Plugin* p = static_cast<Plugin*>(handle);
    delete p->effect;
    p->effect = nullptr;
}

void cleanup(LV2_Handle handle) noexcept
{
    Plugin* p = static_cast<Plugin*>(handle);
    delete p->effect;
    delete p;
}

const void* extensionData(const char*) noexcept
{
    return nullptr;
}

const LV2_Descriptor kDescriptor = {
    kPluginUri, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData,
};

} // namespace

// lv2.h declares the entry point without noexcept; it cannot throw.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    return index == 0 ? &kDescriptor : nullptr;
}
