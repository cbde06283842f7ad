// The exciter as a VST3 plug-in: a processor class and an edit controller
// class over the layer the plain-valued faces share (face_effect.h) and the
// one description (description.h). This file only translates: VST3's
// normalized values to plain values and back, its parameter queues and buses
// to the layer's blocks, its streams to the layer's state blob.
//
// Threads: the controller and the processor's set-up calls run on the host's
// main thread; process runs on its audio thread and takes no lock. The
// processor's state calls may come while it processes: their values reach
// the audio thread through atomics and take effect at the next block.
//
// Every call that computes in floating point, from its first operation on a
// host's value, runs under one FpGuard taken here: whatever state the host's
// thread is in (hosts call the conversions on the audio thread too), nothing
// traps and the bits stay. Host callbacks (streams) run outside it where
// they can.
//
// The editor (vst3_view.h) belongs to the controller; the processor tells
// the controller where its tap is, and at what rate it runs, by a message
// through their connection points (hosts may put a proxy between them, so
// neither casts the other's pointer).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "description.h"
#include "face_effect.h"
#include "tap_registry.h"
#include "fp_guard.h"
#include "vst3_abi.h"
#include "vst3_units.h"
#include "vst3_view.h"

using namespace vst3;
using orbasil::FaceEffect;
using orbasil::kBypassId;
using orbasil::kIdentity;
using orbasil::kStateSize;
using orbasil::ParamDesc;
using namespace orbasil::vst3_units;

namespace {

// Hosts store these in their sessions: they must never change.
constexpr TUID kProcessorCid = TUID::make(0x4F726241, 0x56535433, 0x9C1E5A27, 0x3D8B0001);
// The processor's message to the controller: its tap's token in the tap
// registry (0: gone) and its sample rate. A token, not an address: the host
// carries the message, and whatever it holds must reach no memory.
constexpr char kTapMessage[] = "orbasil.tap";
constexpr char kTapToken[] = "tap";
constexpr char kTapRate[] = "rate";
constexpr TUID kControllerCid = TUID::make(0x4F726243, 0x56535433, 0x9C1E5A27, 0x3D8B0002);

// Sub-categories are separated by a bar. getClassInfo2 gives them to the processor class and
// leaves the controller's empty.
constexpr char kSubCategories[] = "Fx|Distortion";
constexpr char kSdkVersion[] = "VST 3.7.14";
// VST3 fixes this text and the next: hosts find the audio class by comparing the category string,
// so a changed letter would hide the plug-in.
constexpr char kAudioModuleClass[] = "Audio Module Class";
constexpr char kControllerClass[] = "Component Controller Class";

// Copies at most N - 1 characters and then the terminator, so a long text is cut instead of
// overrunning the field: with N = 64, a name of 70 characters keeps 63. Bytes after the terminator
// are not cleared; the callers zero the whole struct first. src must not be null.
template <std::size_t N>
void copyText(char (&dst)[N], const char* src) noexcept
{
    std::size_t i = 0;
    for (; i + 1 < N && src[i]; ++i) dst[i] = src[i];
    dst[i] = '\0';
}

// size counts 16-bit units, not bytes, and must be at least 1, as the terminator is written in any
// case. Each source byte becomes one unit.
void copyText16(char16* dst, std::size_t size, const char* src) noexcept
{
    std::size_t i = 0;
    // The step through unsigned char matters where char is signed: byte 0xB0 would otherwise
    // extend to 0xFFB0 instead of 0x00B0.
    for (; i + 1 < size && src[i]; ++i) dst[i] = static_cast<char16>(static_cast<unsigned char>(src[i]));
    dst[i] = 0;
}

// ---------------------------------------------------------------------------
// VST3's parameters: the description's controls by id (the effect's eight,
// the host bypass, Output), then the program change (vst3_units.h).
// Normalized values are the description's 0..1 unit values; plain values its
// plain units, except the tune's, which is its position on the taper, so that
// a host's slider for it follows the taper.

constexpr uint32 kNumIds = orbasil::kNumControls;
static_assert(kProgramId >= kNumIds);

const ParamDesc* param(ParamID id) noexcept
{
    return id < kNumIds ? orbasil::Control(id) : nullptr;
}

// A position on the taper is its own plain value: 0..1, the default's
// position for a value that is not finite.
ParamValue onTaper(const ParamDesc& p, ParamValue v) noexcept
{
    if (!std::isfinite(v)) return orbasil::PlainToUnit(p, p.defaultValue);
    return orbasil::ClampUnit(v);
}

// The processor's state from a host stream, which may hand out fewer bytes
// per read than asked for. One byte more than a blob is asked for, so that
// an oversized stream shows.
struct StateBytes {
    unsigned char blob[kStateSize + 1];
    std::size_t size = 0;
};

StateBytes readState(IBStream* stream) noexcept
{
    StateBytes bytes;
    if (!stream) return bytes;
    std::int32_t total = 0;
    while (total < static_cast<std::int32_t>(sizeof bytes.blob)) {
        std::int32_t got = 0;
        const std::int32_t room = static_cast<std::int32_t>(sizeof bytes.blob) - total;
        if (stream->read(bytes.blob + total, room, &got) != kResultOk || got <= 0) break;
        total += std::min(got, room);
    }
    bytes.size = static_cast<std::size_t>(total);
    return bytes;
}

// Writes one blob, continuing after a partial write from where the stream stopped. On failure the
// stream may already hold the first part of the blob.
bool writeState(IBStream* stream, const FaceEffect& from) noexcept
{
    if (!stream) return false;
    std::uint8_t blob[kStateSize];
    // The blob is taken once, before the first write, so partial writes all continue the same
    // snapshot.
    from.saveState(blob);
    std::int32_t total = 0;
    while (total < static_cast<std::int32_t>(kStateSize)) {
        std::int32_t put = 0;
        // Success with nothing written counts as failure, since the loop would otherwise not
        // advance.
        if (stream->write(blob + total, static_cast<std::int32_t>(kStateSize) - total, &put) != kResultOk || put <= 0)
            return false;
        total += put;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The two classes a host makes share their FUnknown: Self names the
// interface an IID asks for (interfaceFor, null for none), the base answers
// queryInterface and counts references. The host owns the first one; the
// last release deletes. No virtual of its own: the vtables stay the
// interfaces'.

template <class Self, class... Interfaces>
class Counted : public Interfaces... {
public:
    tresult queryInterface(const char* iid, void** obj) noexcept final
    {
        if (!obj) return kInvalidArgument;
        *obj = static_cast<Self*>(this)->interfaceFor(iid);
        if (!*obj) return kNoInterface;
        addRef();
        return kResultOk;
    }
    uint32 addRef() noexcept final { return m_refs.fetch_add(1) + 1; }
    uint32 release() noexcept final
    {
        const uint32 left = m_refs.fetch_sub(1) - 1;
        if (left == 0) delete static_cast<Self*>(this);
        return left;
    }

protected:
    Counted() noexcept = default;
    ~Counted() = default;

private:
    std::atomic<uint32> m_refs{1};
};

// ---------------------------------------------------------------------------
// The processor

class Processor final : public Counted<Processor, IComponent, IAudioProcessor, IConnectionPoint> {
public:
    // Only the host context is kept at initialize: hosts may call it and
    // terminate more than once (Ardour does), and in any order.
    tresult initialize(FUnknown* context) noexcept override
    {
        void* app = nullptr;
        if (!m_app && context && context->queryInterface(kIHostApplicationIid.bytes, &app) == kResultOk && app)
            m_app = static_cast<IHostApplication*>(app);
        return kResultOk;
    }
    tresult terminate() noexcept override
    {
        sendTap(false);
        if (m_app) m_app->release();
        m_app = nullptr;
        return kResultOk;
    }

    tresult connect(IConnectionPoint* other) noexcept override
    {
        if (!other) return kInvalidArgument;
        m_peer = other;
        sendTap(true);
        return kResultOk;
    }
    tresult disconnect(IConnectionPoint*) noexcept override
    {
        sendTap(false);
        m_peer = nullptr;
        return kResultOk;
    }
    tresult notify(IMessage*) noexcept override { return kResultOk; }

    tresult getControllerClassId(char* classId) noexcept override
    {
        if (!classId) return kInvalidArgument;
        std::memcpy(classId, kControllerCid.bytes, 16);
        return kResultOk;
    }
    tresult setIoMode(int32) noexcept override { return kNotImplemented; }
    int32 getBusCount(int32 type, int32 dir) noexcept override
    {
        return type == kAudio && (dir == kInput || dir == kOutput) ? 1 : 0;
    }
    tresult getBusInfo(int32 type, int32 dir, int32 index, BusInfo* bus) noexcept override
    {
        if (!bus || type != kAudio || (dir != kInput && dir != kOutput) || index != 0) return kInvalidArgument;
        std::memset(bus, 0, sizeof *bus);
        bus->mediaType = kAudio;
        bus->direction = dir;
        bus->channelCount = 2;
        copyText16(bus->name, 128, dir == kInput ? "Input" : "Output");
        bus->busType = kMain;
        bus->flags = kDefaultActive;
        return kResultOk;
    }
    tresult getRoutingInfo(RoutingInfo*, RoutingInfo*) noexcept override { return kNotImplemented; }
    tresult activateBus(int32 type, int32 dir, int32 index, TBool) noexcept override
    {
        return type == kAudio && (dir == kInput || dir == kOutput) && index == 0 ? kResultOk : kInvalidArgument;
    }
    // A fresh effect on every activation; the values stay.
    tresult setActive(TBool state) noexcept override
    {
        if (!state) {
            m_fx.deactivate();
            return kResultOk;
        }
        {
            const FpGuard fp;
            if (!m_fx.activate(m_setup.sampleRate, static_cast<std::uint32_t>(m_setup.maxSamplesPerBlock)))
                return kOutOfMemory;
        }
        sendTap(true); // the tap's storage exists now, and the rate may be new
        return kResultOk;
    }
    // The layer's values are atomics: a state may arrive while processing,
    // and takes effect at the next block.
    tresult setState(IBStream* state) noexcept override
    {
        if (!state) return kResultFalse;
        const StateBytes bytes = readState(state);
        const FpGuard fp;
        return m_fx.loadState(bytes.blob, bytes.size) ? kResultOk : kResultFalse;
    }
    tresult getState(IBStream* state) noexcept override { return writeState(state, m_fx) ? kResultOk : kResultFalse; }

    tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                               int32 numOuts) noexcept override
    {
        const bool stereo = numIns == 1 && numOuts == 1 && inputs && outputs && inputs[0] == kStereo &&
                            outputs[0] == kStereo;
        return stereo ? kResultTrue : kResultFalse;
    }
    tresult getBusArrangement(int32 dir, int32 index, SpeakerArrangement* arr) noexcept override
    {
        if (!arr || (dir != kInput && dir != kOutput) || index != 0) return kInvalidArgument;
        *arr = kStereo;
        return kResultOk;
    }
    tresult canProcessSampleSize(int32 size) noexcept override { return size == kSample32 ? kResultTrue : kResultFalse; }
    uint32 getLatencySamples() noexcept override { return 0; }
    tresult setupProcessing(ProcessSetup* setup) noexcept override
    {
        if (!setup) return kInvalidArgument;
        const FpGuard fp;
        if (setup->symbolicSampleSize != kSample32) return kResultFalse;
        // The rates the effect can run at; setActive then fails only for memory.
        if (!(setup->sampleRate >= 1.0 && setup->sampleRate <= 1e7) || setup->maxSamplesPerBlock < 1)
            return kInvalidArgument;
        m_setup = *setup;
        return kResultOk;
    }
    tresult setProcessing(TBool) noexcept override { return kResultOk; }
    tresult process(ProcessData* data) noexcept override;
    uint32 getTailSamples() noexcept override { return 0; }

private:
    friend Counted;
    // The peer may be gone by now: no message, only the reference kept.
    ~Processor()
    {
        orbasil::TapUnregister(m_tapToken);
        if (m_app) m_app->release();
    }
    void* interfaceFor(const char* iid) noexcept
    {
        if (kFUnknownIid.equals(iid) || kIPluginBaseIid.equals(iid) || kIComponentIid.equals(iid))
            return static_cast<IComponent*>(this);
        if (kIAudioProcessorIid.equals(iid)) return static_cast<IAudioProcessor*>(this);
        if (kIConnectionPointIid.equals(iid)) return static_cast<IConnectionPoint*>(this);
        return nullptr;
    }
    void sendTap(bool present) noexcept;
    IHostApplication* m_app = nullptr;
    IConnectionPoint* m_peer = nullptr;
    std::uint64_t m_tapToken = 0;
    void takeChanges(IParameterChanges* changes) noexcept;
    void reportProgram(IParameterChanges* changes) noexcept;

    ProcessSetup m_setup{kRealtime, kSample32, 1024, 44100.0};
    FaceEffect m_fx;
    int32 m_program = -1; // selected in this block
};

// The last point of each queue is the block's value, from its start.
void Processor::takeChanges(IParameterChanges* changes) noexcept
{
    if (!changes) return;
    const int32 queues = changes->getParameterCount();
    for (int32 q = 0; q < queues; ++q) {
        IParamValueQueue* queue = changes->getParameterData(q);
        if (!queue) continue;
        const ParamID id = queue->getParameterId();
        const ParamDesc* p = param(id);
        const int32 points = queue->getPointCount();
        int32 offset = 0;
        ParamValue value = 0.0;
        if ((!p && id != kProgramId) || points <= 0 || queue->getPoint(points - 1, &offset, &value) != kResultOk ||
            !std::isfinite(value))
            continue;
        // In queue order: a host that sends a program and the values it
        // set gets the same values either way.
        if (id == kProgramId) {
            m_program = ProgramIndex(value);
            m_fx.setSetting(ProgramSetting(m_program));
        } else
            m_fx.setPlain(id, orbasil::UnitToPlain(*p, value));
    }
}

// A program selected in a block changes the eight values: the host hears
// of them as the processor's own changes, at the block's start.
void Processor::reportProgram(IParameterChanges* changes) noexcept
{
    if (m_program < 0 || !changes) return;
    const orbasil::Setting s = ProgramSetting(m_program);
    for (ParamID id = 0; id < orbasil::kNumParams; ++id) {
        int32 index = 0;
        IParamValueQueue* queue = changes->addParameterData(&id, &index);
        if (queue) queue->addPoint(0, orbasil::PlainToUnit(*param(id), s.values[id]), &index);
    }
}

// A message the host makes: (IMessage, IMessage) is the pair hosts accept.
void Processor::sendTap(bool present) noexcept
{
    if (!m_app || !m_peer) return;
    char iid[16];
    std::memcpy(iid, kIMessageIid.bytes, 16);
    void* made = nullptr;
    if (m_app->createInstance(iid, iid, &made) != kResultOk || !made) return;
    IMessage* message = static_cast<IMessage*>(made);
    message->setMessageID(kTapMessage);
    if (IAttributeList* a = message->getAttributes()) {
        const bool ready = present && m_fx.tap().allocated();
        if (ready && m_tapToken == 0) m_tapToken = orbasil::TapRegister(m_fx.tap());
        a->setInt(kTapToken, ready ? static_cast<int64>(m_tapToken) : 0);
        a->setFloat(kTapRate, m_fx.sampleRate());
        m_peer->notify(message);
    }
    message->release();
}

tresult Processor::process(ProcessData* data) noexcept
{
    if (!data) return kInvalidArgument;
    // The conversions too: their bits must not follow the host's rounding mode.
    const FpGuard fp;
    m_program = -1;
    takeChanges(data->inputParameterChanges);
    reportProgram(data->outputParameterChanges);

    const std::uint32_t frames = data->numSamples > 0 ? static_cast<std::uint32_t>(data->numSamples) : 0;
    AudioBusBuffers* out = data->numOutputs > 0 ? data->outputs : nullptr;
    const bool haveOut = frames && out && out->numChannels >= 2 && out->channelBuffers32 &&
                         out->channelBuffers32[0] && out->channelBuffers32[1];
    if (!haveOut || data->symbolicSampleSize != kSample32) {
        // Changes only: a flush, or nothing this face can write to.
        m_fx.flush(fp);
        return kResultOk;
    }
    float* const o[2] = {out->channelBuffers32[0], out->channelBuffers32[1]};
    AudioBusBuffers* in = data->numInputs > 0 ? data->inputs : nullptr;
    if (in && in->numChannels >= 2 && in->channelBuffers32 && in->channelBuffers32[0] && in->channelBuffers32[1]) {
        const float* const i[2] = {in->channelBuffers32[0], in->channelBuffers32[1]};
        m_fx.process(fp, i, o, frames);
    } else {
        // No input: silence in, in place.
        for (float* c : o) std::memset(c, 0, frames * sizeof(float));
        m_fx.process(fp, o, o, frames);
    }
    out->silenceFlags = 0;
    return kResultOk;
}

// ---------------------------------------------------------------------------
// The edit controller

class Controller final : public Counted<Controller, IEditController, ProgramUnits, IConnectionPoint>,
                         orbasil::ViewOwner {
public:
    // Every parameter starts at its description default, so the controller has valid values before
    // any state arrives.
    Controller() noexcept
    {
        for (ParamID id = 0; id < kNumIds; ++id) m_normalized[id] = orbasil::PlainToUnit(*param(id), param(id)->defaultValue);
    }

    tresult initialize(FUnknown*) noexcept override { return kResultOk; }
    tresult terminate() noexcept override
    {
        // The pointer is forgotten at the end, so it does not outlast the host's handler.
        m_handler = nullptr;
        return kResultOk;
    }

    // The processor's blob, parsed by the same layer (which allocates
    // nothing until it is activated).
    tresult setComponentState(IBStream* state) noexcept override
    {
        if (!state) return kResultFalse;
        const StateBytes bytes = readState(state);
        const FpGuard fp;
        FaceEffect values;
        if (!values.loadState(bytes.blob, bytes.size)) return kResultFalse;
        for (ParamID id = 0; id < kNumIds; ++id) m_normalized[id] = orbasil::PlainToUnit(*param(id), values.plain(id));
        return kResultOk;
    }
    // Nothing of its own beyond the processor's state.
    tresult setState(IBStream*) noexcept override { return kResultOk; }
    tresult getState(IBStream*) noexcept override { return kResultOk; }

    int32 getParameterCount() noexcept override { return static_cast<int32>(kNumIds) + 1; }
    tresult getParameterInfo(int32 index, ParameterInfo* info) noexcept override
    {
        const FpGuard fp;
        if (info && index == static_cast<int32>(kNumIds)) {
            ProgramParameterInfo(*info);
            return kResultOk;
        }
        const ParamDesc* p = index >= 0 ? param(static_cast<ParamID>(index)) : nullptr;
        if (!info || !p) return kInvalidArgument;
        std::memset(info, 0, sizeof *info);
        info->id = static_cast<ParamID>(index);
        copyText16(info->title, 128, p->name);
        copyText16(info->shortTitle, 128, p->name);
        copyText16(info->units, 128, p->unit);
        info->stepCount = p->steps;
        info->defaultNormalizedValue = orbasil::PlainToUnit(*p, p->defaultValue);
        info->unitId = 0;
        info->flags = ParameterInfo::kCanAutomate;
        if (p->steps > 0) info->flags |= ParameterInfo::kIsList;
        if (info->id == kBypassId) info->flags |= ParameterInfo::kIsBypass;
        return kResultOk;
    }
    tresult getParamStringByValue(ParamID id, ParamValue normalized, char16* string) noexcept override
    {
        const FpGuard fp;
        if (id == kProgramId && string) {
            ProgramText(normalized, string);
            return kResultOk;
        }
        const ParamDesc* p = param(id);
        if (!p || !string) return kInvalidArgument;
        char text[128];
        orbasil::PlainToText(*p, orbasil::UnitToPlain(*p, normalized), text, sizeof text);
        copyText16(string, 128, text);
        return kResultOk;
    }
    tresult getParamValueByString(ParamID id, char16* string, ParamValue* normalized) noexcept override
    {
        const FpGuard fp;
        if (id == kProgramId && string && normalized)
            return ProgramFromText(string, *normalized) ? kResultOk : kResultFalse;
        const ParamDesc* p = param(id);
        if (!p || !string || !normalized) return kInvalidArgument;
        char text[128];
        std::size_t i = 0;
        for (; i + 1 < sizeof text && string[i]; ++i) {
            if (string[i] > 0x7f) return kResultFalse;
            text[i] = static_cast<char>(string[i]);
        }
        text[i] = '\0';
        double plain;
        if (!orbasil::TextToPlain(*p, text, plain)) return kResultFalse;
        *normalized = orbasil::PlainToUnit(*p, plain);
        return kResultOk;
    }
    // Pure arithmetic: hosts call these on the audio thread too. Plain
    // values come back valid, as the effect takes them.
    ParamValue normalizedParamToPlain(ParamID id, ParamValue normalized) noexcept override
    {
        const FpGuard fp;
        if (id == kProgramId) return std::max(0, ProgramIndex(normalized));
        const ParamDesc* p = param(id);
        if (p && p->logarithmic) return onTaper(*p, normalized);
        double valid;
        return p && orbasil::ValidPlain(*p, orbasil::UnitToPlain(*p, normalized), valid) ? valid : 0.0;
    }
    ParamValue plainParamToNormalized(ParamID id, ParamValue plain) noexcept override
    {
        const FpGuard fp;
        if (id == kProgramId) {
            if (!std::isfinite(plain)) return 0.0;
            return ProgramNormalized(static_cast<int32>(std::lround(std::clamp(plain, 0.0, double{kProgramSteps}))));
        }
        const ParamDesc* p = param(id);
        if (p && p->logarithmic) return onTaper(*p, plain);
        return p ? orbasil::PlainToUnit(*p, plain) : 0.0;
    }
    ParamValue getParamNormalized(ParamID id) noexcept override
    {
        if (id == kProgramId) {
            const FpGuard fp;
            return ProgramNormalized(m_program);
        }
        return param(id) ? m_normalized[id] : 0.0;
    }
    tresult setParamNormalized(ParamID id, ParamValue value) noexcept override
    {
        const FpGuard fp;
        if (id == kProgramId) return selectProgram(value);
        if (!param(id) || !std::isfinite(value)) return kInvalidArgument;
        m_normalized[id] = orbasil::ClampUnit(value);
        if (m_view) m_view->hostChanged(id);
        return kResultOk;
    }
    tresult setComponentHandler(IComponentHandler* handler) noexcept override
    {
        m_handler = handler;
        return kResultOk;
    }
    // One view at a time, for the editor only.
    IPlugView* createView(FIDString name) noexcept override
    {
        if (!name || std::strcmp(name, kViewTypeEditor) != 0 || m_view) return nullptr;
        m_view = new (std::nothrow) orbasil::EditorView(*this, kNumIds);
        return m_view;
    }

    tresult connect(IConnectionPoint* other) noexcept override { return other ? kResultOk : kInvalidArgument; }
    tresult disconnect(IConnectionPoint*) noexcept override
    {
        setTap(0);
        return kResultOk;
    }
    tresult notify(IMessage* message) noexcept override
    {
        if (!message || !message->getMessageID() || std::strcmp(message->getMessageID(), kTapMessage) != 0)
            return kResultFalse;
        IAttributeList* a = message->getAttributes();
        int64 token = 0;
        double rate = 0.0;
        if (!a || a->getInt(kTapToken, &token) != kResultOk) return kResultFalse;
        if (a->getFloat(kTapRate, &rate) == kResultOk && std::isfinite(rate)) m_rate = rate;
        setTap(static_cast<std::uint64_t>(token));
        return kResultOk;
    }

private:
    friend Counted;
    ~Controller() = default;
    void* interfaceFor(const char* iid) noexcept
    {
        if (kFUnknownIid.equals(iid) || kIPluginBaseIid.equals(iid) || kIEditControllerIid.equals(iid))
            return static_cast<IEditController*>(this);
        if (kIUnitInfoIid.equals(iid)) return static_cast<IUnitInfo*>(this);
        if (kIConnectionPointIid.equals(iid)) return static_cast<IConnectionPoint*>(this);
        return nullptr;
    }

    void setTap(std::uint64_t token) noexcept
    {
        if (token == m_tapToken) return;
        m_tapToken = token;
        if (m_view) m_view->tapChanged();
    }

    // What the view asks of its controller.
    IComponentHandler* componentHandler() noexcept override { return m_handler; }
    double plainValue(ParamID id) noexcept override
    {
        const FpGuard fp;
        const ParamDesc* p = param(id);
        double valid = 0.0;
        return p && orbasil::ValidPlain(*p, orbasil::UnitToPlain(*p, m_normalized[id]), valid) ? valid : 0.0;
    }
    double editedPlain(ParamID id, double plain) noexcept override
    {
        const FpGuard fp;
        const ParamDesc* p = param(id);
        if (!p) return 0.0;
        m_normalized[id] = orbasil::ClampUnit(orbasil::PlainToUnit(*p, plain));
        return m_normalized[id];
    }
    std::uint64_t tapToken() noexcept override { return m_tapToken; }
    double sampleRate() noexcept override { return m_rate; }
    void viewGone() noexcept override { m_view = nullptr; }
    FUnknown* owner() noexcept override { return static_cast<IEditController*>(this); }

    // The host sends the same value to the processor; here the program's
    // values become the controller's. The host is not called back: Ardour 7
    // selects a program holding the lock its restartComponent takes (it would
    // wait on itself), and on loading a session it selects the last program
    // before restoring the state, which edits would then override. The
    // processor reports the values it takes instead.
    tresult selectProgram(ParamValue value) noexcept
    {
        const int32 index = ProgramIndex(value);
        if (index < 0) return kInvalidArgument;
        m_program = index;
        const orbasil::Setting s = ProgramSetting(index);
        for (ParamID id = 0; id < orbasil::kNumParams; ++id) {
            m_normalized[id] = orbasil::PlainToUnit(*param(id), s.values[id]);
            if (m_view) m_view->hostChanged(id);
        }
        return kResultOk;
    }

    IComponentHandler* m_handler = nullptr;
    orbasil::EditorView* m_view = nullptr;
    std::uint64_t m_tapToken = 0;
    double m_rate = 0.0;
    double m_normalized[kNumIds];
    int32 m_program = 0;
};

// ---------------------------------------------------------------------------
// The factory: one static object, never deleted.

class Factory final : public IPluginFactory3 {
public:
    // The three factory interfaces extend one another, so the same pointer answers for each of
    // them.
    tresult queryInterface(const char* iid, void** obj) noexcept override
    {
        if (!obj) return kInvalidArgument;
        if (kFUnknownIid.equals(iid) || kIPluginFactoryIid.equals(iid) || kIPluginFactory2Iid.equals(iid) ||
            kIPluginFactory3Iid.equals(iid)) {
            *obj = static_cast<IPluginFactory3*>(this);
            addRef();
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() noexcept override { return m_refs.fetch_add(1) + 1; }
    uint32 release() noexcept override
    {
        const uint32 r = m_refs.load();
        // A release with no reference left gives 0 and does not count down; 0 - 1 would wrap to
        // 4294967295.
        if (r == 0) return 0;
        return m_refs.fetch_sub(1) - 1;
    }

    tresult getFactoryInfo(PFactoryInfo* info) noexcept override
    {
        if (!info) return kInvalidArgument;
        // Zeroing the struct leaves url and email as empty strings.
        std::memset(info, 0, sizeof *info);
        copyText(info->vendor, kIdentity.vendor);
        info->flags = PFactoryInfo::kUnicode;
        return kResultOk;
    }
    // Must agree with the index range in getClassInfo and with the branches in createInstance; a
    // third class needs all three changed.
    int32 countClasses() noexcept override { return 2; }
    tresult getClassInfo(int32 index, PClassInfo* info) noexcept override
    {
        if (!info || index < 0 || index > 1) return kInvalidArgument;
        std::memset(info, 0, sizeof *info);
        std::memcpy(info->cid, (index == 0 ? kProcessorCid : kControllerCid).bytes, 16);
        info->cardinality = kManyInstances;
        copyText(info->category, index == 0 ? kAudioModuleClass : kControllerClass);
        // Both classes carry the same name; hosts tell them apart by category and ID.
        copyText(info->name, kIdentity.name);
        return kResultOk;
    }
    // Builds on getClassInfo, which checks the index and fills the common fields, so the two
    // answers cannot drift apart.
    tresult getClassInfo2(int32 index, PClassInfo2* info) noexcept override
    {
        PClassInfo base;
        if (!info || getClassInfo(index, &base) != kResultOk) return kInvalidArgument;
        std::memset(info, 0, sizeof *info);
        std::memcpy(info->cid, base.cid, 16);
        info->cardinality = base.cardinality;
        copyText(info->category, base.category);
        copyText(info->name, base.name);
        info->classFlags = 0;
        copyText(info->subCategories, index == 0 ? kSubCategories : "");
        copyText(info->vendor, kIdentity.vendor);
        copyText(info->version, kIdentity.version);
        copyText(info->sdkVersion, kSdkVersion);
        return kResultOk;
    }
    // Widens the result of getClassInfo2. The category and sub-categories stay 8-bit in this
    // struct, so they are copied with copyText.
    tresult getClassInfoUnicode(int32 index, PClassInfoW* info) noexcept override
    {
        PClassInfo2 narrow;
        if (!info || getClassInfo2(index, &narrow) != kResultOk) return kInvalidArgument;
        std::memset(info, 0, sizeof *info);
        std::memcpy(info->cid, narrow.cid, 16);
        info->cardinality = narrow.cardinality;
        copyText(info->category, narrow.category);
        copyText16(info->name, 64, narrow.name);
        info->classFlags = narrow.classFlags;
        copyText(info->subCategories, narrow.subCategories);
        copyText16(info->vendor, 64, narrow.vendor);
        copyText16(info->version, 64, narrow.version);
        copyText16(info->sdkVersion, 64, narrow.sdkVersion);
        return kResultOk;
    }
    tresult setHostContext(FUnknown*) noexcept override { return kResultOk; }

    // The host owns the reference it is given. The controller computes its
    // defaults when made.
    tresult createInstance(const char* cid, const char* iid, void** obj) noexcept override
    {
        if (!obj) return kInvalidArgument;
        const FpGuard fp;
        *obj = nullptr;
        FUnknown* made = nullptr;
        if (kProcessorCid.equals(cid))
            made = static_cast<IComponent*>(new (std::nothrow) Processor);
        else if (kControllerCid.equals(cid))
            made = static_cast<IEditController*>(new (std::nothrow) Controller);
        else
            return kNoInterface;
        if (!made) return kOutOfMemory;
        const tresult r = made->queryInterface(iid, obj);
        made->release();
        return r;
    }

private:
    // Starts at 0, unlike the other two classes: no one creates this object, and GetPluginFactory
    // adds a reference for each caller.
    std::atomic<uint32> m_refs{0};
};

// constinit makes the build fail if this object ever needs code to run at load time, so it is
// ready before any entry point is called.
constinit Factory gFactory;

} // namespace

extern "C" {

// Hosts look the entry points up by name, hence extern "C" and the default visibility, which keeps
// them exported when the build hides other symbols. Each call gives the caller one reference to
// release.
__attribute__((visibility("default"))) IPluginFactory* GetPluginFactory() noexcept
{
    gFactory.addRef();
    return &gFactory;
}

// Hosts on Linux call this after loading the library, with its handle. There is nothing to set up,
// as the factory is initialized at compile time.
__attribute__((visibility("default"))) bool ModuleEntry(void*) noexcept
{
    return true;
}

__attribute__((visibility("default"))) bool ModuleExit() noexcept
{
    return true;
}

} // extern "C"
