// A stereo VST 2.4 effect hosted as a DAW hosts one: loaded with the shared
// loader (vst2_loader.h), every further call through the AEffect record.
#pragma once

#include <string>

#include "aeffect.h"
#include "vst2_loader.h"

namespace orbasil_render {

class VstPlugin {
public:
    // Loads the library, asks for an instance and opens it; throws ToolError
    // when the file is not a usable stereo VST 2.4 effect.
    explicit VstPlugin(const std::string& path);
    ~VstPlugin();
    VstPlugin(const VstPlugin&) = delete;
    VstPlugin& operator=(const VstPlugin&) = delete;

    const std::string& path() const noexcept { return m_path; }
    int numParams() const noexcept { return m_effect->numParams; }
    std::string paramName(int index) const;
    std::string paramDisplay(int index) const;
    std::string paramLabel(int index) const;
    float getParameter(int index) const { return m_effect->getParameter(m_effect, index); }
    void setParameter(int index, float value) { m_effect->setParameter(m_effect, index, value); }

    // Sample rate and largest block, the first calls a DAW makes after
    // opening; parameter displays may depend on them.
    void configure(float sampleRate, int maxBlock);
    // configure() unless already done with the same values, single
    // precision when the plug-in also offers double, resume, start process.
    void start(float sampleRate, int maxBlock);
    // Stop process, suspend; also done by the destructor when still running.
    void stop();
    void processReplacing(float** inputs, float** outputs, int frames)
    {
        m_effect->processReplacing(m_effect, inputs, outputs, frames);
    }

    // What the host callback answers; 0 before configure().
    float sampleRate() const noexcept { return m_sampleRate; }
    int maxBlock() const noexcept { return m_maxBlock; }

    // Frames the output lags the input; plug-ins may change it on resume,
    // so it is read after start(). Never negative.
    int latency() const noexcept { return m_effect->initialDelay > 0 ? m_effect->initialDelay : 0; }
    // Frames of tail the plug-in says it rings on after its input ends;
    // 0 when it gives no answer or says it has none.
    long long tailFrames() const;

private:
    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f) const
    {
        return vst2_loader::dispatch(m_effect, opcode, index, value, ptr, opt);
    }

    std::string m_path;
    vst2_loader::Module m_module;
    AEffect* m_effect = nullptr;
    bool m_running = false;
    float m_sampleRate = 0.0f;
    int m_maxBlock = 0;
};

} // namespace orbasil_render
