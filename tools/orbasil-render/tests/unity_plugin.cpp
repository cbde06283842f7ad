// A stand-in effect whose output is its input, bit for bit: the tests of
// the output side (rounding, clipping, dither, streams) see their own
// samples come out. With ORBASIL_TEST_HOLD_UNTIL naming a file, the first
// call marks NAME.waiting and waits until NAME exists, so that a test can
// act while the tool is in the middle of a job.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "aeffect.h"

namespace {

// Built a second time with one channel, for the tool's refusal of it.
#ifdef UNITY_PLUGIN_CHANNELS
constexpr int kChannels = UNITY_PLUGIN_CHANNELS;
#else
constexpr int kChannels = 2;
#endif

VstIntPtr dispatch(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == effGetVstVersion ? 2400 : 0;
}

void holdOnce()
{
    static bool held = false;
    const char* until = std::getenv("ORBASIL_TEST_HOLD_UNTIL");
    if (held || !until) return;
    held = true;
    if (std::FILE* f = std::fopen((std::string(until) + ".waiting").c_str(), "w")) std::fclose(f);
    for (int i = 0; i < 4000 && access(until, F_OK) != 0; ++i) usleep(5000);
}

void copyThrough(AEffect*, float** inputs, float** outputs, VstInt32 frames)
{
    holdOnce();
    for (int c = 0; c < kChannels; ++c)
        if (inputs[c] != outputs[c]) std::memmove(outputs[c], inputs[c], sizeof(float) * static_cast<std::size_t>(frames));
}

void setParameter(AEffect*, VstInt32, float) {}
float getParameter(AEffect*, VstInt32) { return 0.0f; }

} // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback)
{
    static AEffect effect = [] {
        AEffect e{};
        e.magic = kEffectMagic;
        e.dispatcher = dispatch;
        e.process = copyThrough;
        e.setParameter = setParameter;
        e.getParameter = getParameter;
        e.numInputs = kChannels;
        e.numOutputs = kChannels;
        e.flags = effFlagsCanReplacing;
        e.uniqueID = vstFourCC('U', 'n', 'i', 't');
        e.version = 1;
        e.processReplacing = copyThrough;
        return e;
    }();
    return &effect;
}
