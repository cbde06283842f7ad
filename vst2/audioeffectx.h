// Base classes of a VST 2.4 effect: they own the AEffect record the host
// holds, keep sample rate, block size, channel counts, unique ID and flags,
// and turn the host's calls into virtual operations.
//
// Every operation the host can reach is noexcept, so an override cannot let
// an exception out into the host: the compiler rejects one that is not.
//
// The sample rate is atomic: hosts set it from their set-up thread while the
// parameter operations and the audio path read it. Relaxed is enough; a
// reader that must see a rate together with other state pairs it with a flag.
#pragma once

#include <atomic>

#include "aeffect.h"

class AudioEffect {
public:
    AudioEffect(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams) noexcept;
    virtual ~AudioEffect();

    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    AEffect* getAeffect() noexcept { return &cEffect; }
    float getSampleRate() const noexcept { return sampleRate.load(std::memory_order_relaxed); }
    VstInt32 getBlockSize() const noexcept { return blockSize; }

    // Opcode routing; overridable so a derived layer can answer more opcodes.
    virtual VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                 float opt) noexcept;

    virtual void open() noexcept {}
    virtual void close() noexcept {}
    virtual void suspend() noexcept {}
    virtual void resume() noexcept {}

    virtual void setSampleRate(float newSampleRate) noexcept
    {
        sampleRate.store(newSampleRate, std::memory_order_relaxed);
    }
    virtual void setBlockSize(VstInt32 newBlockSize) noexcept { blockSize = newBlockSize; }

    virtual void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) noexcept = 0;

    virtual void setParameter(VstInt32 index, float value) noexcept
    {
        (void)index;
        (void)value;
    }
    virtual float getParameter(VstInt32 index) noexcept
    {
        (void)index;
        return 0.0f;
    }

    virtual void setProgram(VstInt32 program) noexcept;
    virtual VstInt32 getProgram() noexcept { return curProgram; }
    virtual void setProgramName(char* name) noexcept { (void)name; }
    virtual void getProgramName(char* name) noexcept
    {
        if (name) *name = '\0';
    }

    virtual void getParameterLabel(VstInt32 index, char* label) noexcept
    {
        (void)index;
        (void)label;
    }
    virtual void getParameterDisplay(VstInt32 index, char* text) noexcept
    {
        (void)index;
        (void)text;
    }
    virtual void getParameterName(VstInt32 index, char* text) noexcept
    {
        (void)index;
        (void)text;
    }

    // The older accumulating call; the default adds nothing.
    virtual void process(float** inputs, float** outputs, VstInt32 sampleFrames) noexcept
    {
        (void)inputs;
        (void)outputs;
        (void)sampleFrames;
    }

    virtual bool canParameterBeAutomated(VstInt32 index) noexcept
    {
        return index >= 0 && index < paramCount;
    }

protected:
    void setUniqueID(VstInt32 id) noexcept { cEffect.uniqueID = id; }
    void setNumInputs(VstInt32 inputs) noexcept { cEffect.numInputs = inputs; }
    void setNumOutputs(VstInt32 outputs) noexcept { cEffect.numOutputs = outputs; }
    void canProcessReplacing(bool state) noexcept { setFlag(effFlagsCanReplacing, state); }
    void canMono(bool state) noexcept { setFlag(effFlagsCanMono, state); }

    std::atomic<float> sampleRate{44100.0f};
    VstInt32 blockSize = 1024;
    VstInt32 programCount;
    VstInt32 paramCount;
    VstInt32 curProgram = 0;
    audioMasterCallback hostCallback;

private:
    void setFlag(VstInt32 flag, bool state) noexcept
    {
        cEffect.flags = state ? (cEffect.flags | flag) : (cEffect.flags & ~flag);
    }

    AEffect cEffect;
};

static_assert(std::atomic<float>::is_always_lock_free && sizeof(std::atomic<float>) == sizeof(float));

class AudioEffectX : public AudioEffect {
public:
    AudioEffectX(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams) noexcept
        : AudioEffect(audioMaster, numPrograms, numParams)
    {
    }

    VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                         float opt) noexcept override;

    virtual VstInt32 getVstVersion() noexcept { return 2300; }
    virtual VstInt32 getPlugCategory() noexcept { return kPlugCategUnknown; }
    virtual VstInt32 getTailSize() noexcept { return 0; }
    virtual VstInt32 canDo(char* text) noexcept
    {
        (void)text;
        return 0;
    }
};
