// A stand-in effect with a known latency and a known tail, for the host
// tests: the input comes out kLatency frames late, plus an echo 100 ms
// later at the "Echo" gain, fed back or not ("Feedback"). The latency is
// only reported on resume, as plug-ins that size it from the sample rate
// do. With ORBASIL_TEST_PLUGIN_LOG naming a file, every host call and the
// host's answers to its own questions are written there, one per line.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "aeffect.h"

namespace {

constexpr VstInt32 kLatency = 240;
constexpr int kHistory = 16384; // a power of two above latency + echo

struct DelayEffect {
    AEffect effect{};
    std::FILE* log = nullptr;
    audioMasterCallback host = nullptr;
    float echo = 0.0f;
    float feedback = 0.0f;
    int echoFrames = 4410;
    // Per channel: the delayed input and the output, kHistory frames back.
    float delayed[2][kHistory]{};
    float output[2][kHistory]{};
    float input[2][kHistory]{};
    unsigned position = 0;
};

DelayEffect* self(AEffect* e) { return static_cast<DelayEffect*>(e->object); }

void copyText(void* ptr, const char* text)
{
    // The tool gives long buffers; "Feedback" is longer than the customary 8.
    if (ptr) std::snprintf(static_cast<char*>(ptr), 24, "%s", text);
}

// What plug-ins ask a host once it has set them up.
void askHost(DelayEffect* d)
{
    if (!d->log) return;
    AEffect* e = &d->effect;
    const auto ask = [&](VstInt32 opcode, void* ptr = nullptr) {
        return static_cast<long>(d->host(e, opcode, 0, 0, ptr, 0.0f));
    };
    std::fprintf(d->log, "host rate %ld block %ld level %ld\n", ask(audioMasterGetSampleRate),
                 ask(audioMasterGetBlockSize), ask(audioMasterGetCurrentProcessLevel));
    char vendor[kVstMaxVendorStrLen] = {};
    char product[kVstMaxProductStrLen] = {};
    const long gotVendor = ask(audioMasterGetVendorString, vendor);
    const long gotProduct = ask(audioMasterGetProductString, product);
    std::fprintf(d->log, "host vendor %ld %s product %ld %s version %ld\n", gotVendor, vendor, gotProduct, product,
                 ask(audioMasterGetVendorVersion));
    char yes[] = "startStopProcess", no[] = "sendVstTimeInfo", unknown[] = "fly";
    std::fprintf(d->log, "host canDo %ld %ld %ld\n", ask(audioMasterCanDo, yes), ask(audioMasterCanDo, no),
                 ask(audioMasterCanDo, unknown));
}

VstIntPtr dispatcher(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    DelayEffect* d = self(e);
    if (d->log) std::fprintf(d->log, "call %d %d %ld %g\n", opcode, index, static_cast<long>(value), static_cast<double>(opt));
    switch (opcode) {
    case effClose:
        if (d->log) std::fclose(d->log);
        delete d;
        return 1;
    case effSetSampleRate: d->echoFrames = std::clamp(static_cast<int>(opt / 10.0f), 1, kHistory - kLatency - 1); return 0;
    case effMainsChanged:
        e->initialDelay = value ? kLatency : 0;
        if (value) askHost(d);
        return 0;
    case effGetParamName: copyText(ptr, index == 0 ? "Echo" : "Feedback"); return 0;
    case effGetParamLabel: copyText(ptr, index == 0 ? "%" : ""); return 0;
    case effGetParamDisplay:
        if (ptr && index == 0) std::snprintf(static_cast<char*>(ptr), 8, "%.1f", static_cast<double>(d->echo * 100.0f));
        else copyText(ptr, d->feedback >= 0.5f ? "On" : "Off");
        return 0;
    case effGetTailSize:
        // 1: no tail; 0: no answer, which a fed-back echo has none of.
        if (d->echo == 0.0f) return 1;
        return d->feedback >= 0.5f ? 0 : d->echoFrames;
    default: return 0;
    }
}

void setParameter(AEffect* e, VstInt32 index, float value)
{
    (index == 0 ? self(e)->echo : self(e)->feedback) = value;
}

float getParameter(AEffect* e, VstInt32 index) { return index == 0 ? self(e)->echo : self(e)->feedback; }

void processReplacing(AEffect* e, float** inputs, float** outputs, VstInt32 frames)
{
    DelayEffect* d = self(e);
    if (d->log) std::fprintf(d->log, "process %d\n", frames);
    constexpr unsigned kMask = kHistory - 1;
    for (VstInt32 n = 0; n < frames; ++n) {
        const unsigned now = (d->position + static_cast<unsigned>(n)) & kMask;
        for (int c = 0; c < 2; ++c) {
            d->input[c][now] = inputs[c][n];
            const float late = d->input[c][(now - kLatency) & kMask];
            const unsigned echo = (now - static_cast<unsigned>(d->echoFrames)) & kMask;
            const float back = d->feedback >= 0.5f ? d->output[c][echo] : d->delayed[c][echo];
            d->delayed[c][now] = late;
            d->output[c][now] = late + d->echo * back;
        }
        outputs[0][n] = d->output[0][now];
        outputs[1][n] = d->output[1][now];
    }
    d->position = (d->position + static_cast<unsigned>(frames)) & kMask;
}

void processDoubleReplacing(AEffect*, double**, double**, VstInt32) {}

} // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback host)
{
    auto* d = new (std::nothrow) DelayEffect;
    if (!d) return nullptr;
    AEffect& e = d->effect;
    e.magic = kEffectMagic;
    e.dispatcher = dispatcher;
    e.setParameter = setParameter;
    e.getParameter = getParameter;
    e.numParams = 2;
    e.numInputs = 2;
    e.numOutputs = 2;
    e.flags = effFlagsCanReplacing | effFlagsCanDoubleReplacing;
    e.ioRatio = 1.0f;
    e.object = d;
    e.uniqueID = vstFourCC('D', 'l', 'y', '1');
    e.version = 1;
    e.processReplacing = processReplacing;
    e.processDoubleReplacing = processDoubleReplacing;
    d->host = host;
    if (const char* path = std::getenv("ORBASIL_TEST_PLUGIN_LOG")) {
        d->log = std::fopen(path, "w");
        if (d->log) {
            std::fprintf(d->log, "version %ld\n", static_cast<long>(host(&e, audioMasterVersion, 0, 0, nullptr, 0.0f)));
            std::fprintf(d->log, "currentId %ld\n", static_cast<long>(host(&e, audioMasterCurrentId, 0, 0, nullptr, 0.0f)));
            std::fprintf(d->log, "idle %ld\n", static_cast<long>(host(&e, audioMasterIdle, 0, 0, nullptr, 0.0f)));
            std::fprintf(d->log, "other %ld\n", static_cast<long>(host(&e, 9999, 0, 0, nullptr, 0.0f)));
        }
    }
    return &e;
}
