/*
 * Connects the host's C-style record to a C++ effect object. The constructor fills the record with
 * the free functions below and stores the object's own address in it; each function reads that
 * address back and makes a virtual call. Control requests arrive as opcodes: AudioEffectX answers
 * the ones it knows and hands the rest to AudioEffect, which returns 0 for an opcode it doesn't
 * handle. The close opcode ends the object's life, and the record's with it.
 */
#include "audioeffectx.h"

#include <cstring>

#include "fp_guard.h"

namespace {

AudioEffect* effectOf(AEffect* e) noexcept
{
    return static_cast<AudioEffect*>(e->object);
}

// The record's function pointers. Each forwards to the instance's virtual
// operation; none of those can throw. The audio calls take the effect's own
// guard; the control calls run with exceptions masked, so a host thread that
// unmasks them gets no trap from a value it passes.
VstIntPtr dispatchEffect(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                         float opt) noexcept
{
    if (!e || !e->object) return 0;
    const FpQuietGuard fp;
    return effectOf(e)->dispatcher(opcode, index, value, ptr, opt);
}

void processEffect(AEffect* e, float** inputs, float** outputs, VstInt32 sampleFrames) noexcept
{
    effectOf(e)->process(inputs, outputs, sampleFrames);
}

void processReplacingEffect(AEffect* e, float** inputs, float** outputs, VstInt32 sampleFrames) noexcept
{
    effectOf(e)->processReplacing(inputs, outputs, sampleFrames);
}

void setParameterEffect(AEffect* e, VstInt32 index, float value) noexcept
{
    const FpQuietGuard fp;
    effectOf(e)->setParameter(index, value);
}

float getParameterEffect(AEffect* e, VstInt32 index) noexcept
{
    const FpQuietGuard fp;
    return effectOf(e)->getParameter(index);
}

} // namespace

AudioEffect::AudioEffect(audioMasterCallback master, VstInt32 programs, VstInt32 params) noexcept
    : programCount(programs), paramCount(params), hostCallback(master)
{
    // Must come before the assignments below. It also zeroes flags, which setFlag later changes
    // bit by bit and so needs a known start.
    std::memset(&cEffect, 0, sizeof cEffect);
    cEffect.magic = kEffectMagic;
    cEffect.dispatcher = dispatchEffect;
    cEffect.process = processEffect;
    cEffect.setParameter = setParameterEffect;
    cEffect.getParameter = getParameterEffect;
    cEffect.numPrograms = programs;
    cEffect.numParams = params;
    cEffect.numInputs = 1;
    cEffect.numOutputs = 2;
    cEffect.ioRatio = 1.0f;
    // Stored as AudioEffect*, the exact type effectOf casts the pointer back to.
    cEffect.object = this;
    cEffect.version = 1;
    cEffect.processReplacing = processReplacingEffect;
    cEffect.processDoubleReplacing = nullptr;
}

AudioEffect::~AudioEffect() = default;

void AudioEffect::setProgram(VstInt32 program) noexcept
{
    // With 8 programs, 0 to 7 are taken; -1 or 8 leaves the current program as it was.
    if (program >= 0 && program < programCount) curProgram = program;
}

VstIntPtr AudioEffect::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                  float opt) noexcept
{
    // Opcodes that write into or read from ptr do nothing without one.
    char* text = static_cast<char*>(ptr);

    switch (opcode) {
    case effOpen:
        open();
        return 0;
    case effClose:
        close();
        // close() has run on the complete object by now. The record is a member, so the host's
        // pointer to it dies here too, and nothing after this may touch a member.
        delete this;
        return 1;
    case effSetProgram:
        setProgram(static_cast<VstInt32>(value));
        return 0;
    case effGetProgram:
        return getProgram();
    case effSetProgramName:
        if (text) setProgramName(text);
        return 0;
    case effGetProgramName:
        // No buffer size comes with ptr, so an override has to limit what it writes.
        if (text) getProgramName(text);
        return 0;
    case effGetParamLabel:
        if (text) getParameterLabel(index, text);
        return 0;
    case effGetParamDisplay:
        if (text) getParameterDisplay(index, text);
        return 0;
    case effGetParamName:
        if (text) getParameterName(index, text);
        return 0;
    case effSetSampleRate:
        setSampleRate(opt);
        return 0;
    case effSetBlockSize:
        setBlockSize(static_cast<VstInt32>(value));
        return 0;
    case effMainsChanged:
        if (value)
            resume();
        else
            suspend();
        return 0;
    default:
        return 0;
    }
}

VstIntPtr AudioEffectX::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                   float opt) noexcept
{
    switch (opcode) {
    case effCanBeAutomated:
        return canParameterBeAutomated(index) ? 1 : 0;
    case effGetPlugCategory:
        return getPlugCategory();
    case effSetBlockSizeAndSampleRate:
        // Routed through the overrides: storing the size alone would leave
        // work buffers that no longer match the block size.
        setBlockSize(static_cast<VstInt32>(value));
        // Going from 1024 frames at 44100 to 256 at 96000, a setBlockSize override still reads
        // 44100 from getSampleRate.
        setSampleRate(opt);
        return 0;
    case effCanDo:
        return ptr ? canDo(static_cast<char*>(ptr)) : 0;
    case effGetTailSize:
        return getTailSize();
    case effGetVstVersion:
        return getVstVersion();
    default:
        // The qualified name calls the base version directly; an unqualified call would come back
        // here without end.
        return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
    }
}
