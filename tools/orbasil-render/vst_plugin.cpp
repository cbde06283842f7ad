#include "vst_plugin.h"

#include <dlfcn.h>

#include <vector>

#include "tool_error.h"

namespace orbasil_render {
namespace {

// Plug-ins may call back at any time; the tool answers only the version query.
VstIntPtr hostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? 2400 : 0;
}

VstPluginMainProc findEntry(void* library)
{
    if (void* entry = dlsym(library, "VSTPluginMain")) return reinterpret_cast<VstPluginMainProc>(entry);
    return reinterpret_cast<VstPluginMainProc>(dlsym(library, "main"));
}

} // namespace

VstPlugin::VstPlugin(const std::string& path) : m_path(path)
{
    m_library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_library) {
        const char* why = dlerror();
        throw ToolError("cannot load plug-in " + path + ": " + (why ? why : "dlopen failed"));
    }
    const VstPluginMainProc entry = findEntry(m_library);
    AEffect* effect = entry ? entry(hostCallback) : nullptr;
    if (!entry || !effect || effect->magic != kEffectMagic) {
        dlclose(m_library);
        throw ToolError(path + (entry ? " refused to create an instance" : " is not a VST 2.4 plug-in (no VSTPluginMain or main)"));
    }
    m_effect = effect;
    dispatch(effOpen);
    std::string problem;
    if (m_effect->numInputs != 2 || m_effect->numOutputs != 2)
        problem = " has " + std::to_string(m_effect->numInputs) + " inputs and " +
                  std::to_string(m_effect->numOutputs) + " outputs; orbasil-render needs 2 and 2";
    else if (!(m_effect->flags & effFlagsCanReplacing) || !m_effect->processReplacing)
        problem = " does not offer processReplacing";
    if (!problem.empty()) {
        dispatch(effClose);
        dlclose(m_library);
        throw ToolError(path + problem);
    }
}

VstPlugin::~VstPlugin()
{
    stop();
    dispatch(effClose);
    dlclose(m_library);
}

void VstPlugin::start(float sampleRate, int maxBlock)
{
    dispatch(effSetSampleRate, 0, 0, nullptr, sampleRate);
    dispatch(effSetBlockSize, 0, maxBlock);
    dispatch(effMainsChanged, 0, 1);
    m_running = true;
}

void VstPlugin::stop()
{
    if (!m_running) return;
    dispatch(effMainsChanged, 0, 0);
    m_running = false;
}

std::string VstPlugin::queryText(VstInt32 opcode, int index) const
{
    // VST 2.4 passes no length; a generous buffer guards against long texts.
    std::vector<char> text(512, '\0');
    dispatch(opcode, index, 0, text.data());
    text.back() = '\0';
    return text.data();
}

std::string VstPlugin::paramName(int index) const { return queryText(effGetParamName, index); }
std::string VstPlugin::paramDisplay(int index) const { return queryText(effGetParamDisplay, index); }
std::string VstPlugin::paramLabel(int index) const { return queryText(effGetParamLabel, index); }

} // namespace orbasil_render
