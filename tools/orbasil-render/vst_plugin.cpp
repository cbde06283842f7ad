#include "vst_plugin.h"

#include <cstdio>
#include <cstring>

#include "tool_error.h"
#include "wording.h"

namespace orbasil_render {
namespace {

// What an offline host says of itself. "startStopProcess" is the one
// optional part of the host side the tool implements; it has no events, no
// time info, no windows and no offline-read interface.
const char* const kHostCanDo[] = {"startStopProcess"};
const char* const kHostCannotDo[] = {"sendVstEvents",   "sendVstMidiEvent",        "sendVstTimeInfo",
                                     "receiveVstEvents", "receiveVstMidiEvent",     "reportConnectionChanges",
                                     "acceptIOChanges",  "sizeWindow",              "offline",
                                     "openFileSelector", "closeFileSelector",       "supplyIdle",
                                     "shellCategory",    "sendVstMidiEventFlagIsRealtime"};

VstIntPtr canDo(const void* ptr) noexcept
{
    if (!ptr) return 0;
    const auto* text = static_cast<const char*>(ptr);
    for (const char* yes : kHostCanDo)
        if (std::strcmp(text, yes) == 0) return 1;
    for (const char* no : kHostCannotDo)
        if (std::strcmp(text, no) == 0) return -1;
    return 0;
}

VstIntPtr writeHostText(void* ptr, const char* text) noexcept
{
    if (!ptr) return 0;
    std::snprintf(static_cast<char*>(ptr), kVstMaxVendorStrLen, "%s", text);
    return 1;
}

// Plug-ins may call back at any time, from the entry point on (when the
// AEffect pointer may still be null and the tool's resvd1 not yet set).
// Every question the tool does not answer gets 0, which plug-ins take as
// "the host does not know".
VstIntPtr hostCallback(AEffect* effect, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float) noexcept
{
    const auto* host = effect ? reinterpret_cast<const VstPlugin*>(effect->resvd1) : nullptr;
    switch (opcode) {
    case audioMasterVersion: return 2400;
    case audioMasterCurrentId: return effect ? effect->uniqueID : 0;
    case audioMasterGetSampleRate: return host ? static_cast<VstIntPtr>(host->sampleRate()) : 0;
    case audioMasterGetBlockSize: return host ? host->maxBlock() : 0;
    case audioMasterGetCurrentProcessLevel: return kVstProcessLevelOffline;
    case audioMasterGetVendorString: return writeHostText(ptr, "Orbasil");
    case audioMasterGetProductString: return writeHostText(ptr, "orbasil-render");
    case audioMasterGetVendorVersion: return ORBASIL_VENDOR_VERSION;
    case audioMasterCanDo: return canDo(ptr);
    default: return 0;
    }
}

} // namespace

VstPlugin::VstPlugin(const std::string& path) : m_path(path), m_module(path)
{
    if (!m_module.loaded()) throw ToolError("cannot load plug-in " + path + ": " + m_module.error());
    if (!m_module.entry()) throw ToolError(path + " is not a VST 2.4 plug-in (no VSTPluginMain or main)");
    AEffect* effect = m_module.instantiate(hostCallback);
    if (!effect) throw ToolError(path + " refused to create an instance");
    m_effect = effect;
    // resvd1 is the host's own field: it leads the callback back to this host.
    m_effect->resvd1 = reinterpret_cast<VstIntPtr>(this);
    dispatch(effOpen);
    std::string problem;
    if (m_effect->numInputs != 2 || m_effect->numOutputs != 2)
        problem = " has " + counted(m_effect->numInputs, "input") + " and " +
                  counted(m_effect->numOutputs, "output") + "; orbasil-render needs 2 and 2";
    else if (!(m_effect->flags & effFlagsCanReplacing) || !m_effect->processReplacing)
        problem = " does not offer processReplacing";
    if (!problem.empty()) {
        dispatch(effClose);
        throw ToolError(path + problem);
    }
}

VstPlugin::~VstPlugin()
{
    stop();
    dispatch(effClose);
}

void VstPlugin::configure(float sampleRate, int maxBlock)
{
    // Set first: plug-ins ask the host back while they take the new values.
    m_sampleRate = sampleRate;
    m_maxBlock = maxBlock;
    dispatch(effSetSampleRate, 0, 0, nullptr, sampleRate);
    dispatch(effSetBlockSize, 0, maxBlock);
}

void VstPlugin::start(float sampleRate, int maxBlock)
{
    if (sampleRate != m_sampleRate || maxBlock != m_maxBlock) configure(sampleRate, maxBlock);
    if (m_effect->flags & effFlagsCanDoubleReplacing) dispatch(effSetProcessPrecision, 0, 0);
    dispatch(effMainsChanged, 0, 1);
    dispatch(effStartProcess);
    m_running = true;
}

void VstPlugin::stop()
{
    if (!m_running) return;
    dispatch(effStopProcess);
    dispatch(effMainsChanged, 0, 0);
    m_running = false;
}

long long VstPlugin::tailFrames() const
{
    // 0 means "no answer" and 1 "no tail"; anything larger is the tail.
    const VstIntPtr answer = dispatch(effGetTailSize);
    return answer > 1 ? static_cast<long long>(answer) : 0;
}

std::string VstPlugin::paramName(int index) const { return vst2_loader::queryText(m_effect, effGetParamName, index); }
std::string VstPlugin::paramDisplay(int index) const { return vst2_loader::queryText(m_effect, effGetParamDisplay, index); }
std::string VstPlugin::paramLabel(int index) const { return vst2_loader::queryText(m_effect, effGetParamLabel, index); }

} // namespace orbasil_render
