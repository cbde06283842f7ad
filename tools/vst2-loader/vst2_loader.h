// A VST 2.4 plug-in loaded the way a host loads one: dlopen, the entry
// point found with dlsym, every further call through the AEffect record.
// Header-only and free of the product's code, so that the render tool, the
// probe, the tests and the fuzzer load plug-ins alike.
//
//   vst2_loader::Module module(path);          // dlopen; closed by the destructor
//   if (!module.loaded()) report(module.error());
//   AEffect* e = module.instantiate(hostCallback);   // null: no entry, refused
//   vst2_loader::dispatch(e, effOpen);
#pragma once

#include <dlfcn.h>

#include <string>
#include <vector>

#include "aeffect.h"

namespace vst2_loader {

class Module {
public:
    // RTLD_LOCAL keeps the plug-in's names out of the process's scope; a
    // test that wants them there asks for RTLD_GLOBAL.
    explicit Module(const std::string& path, int mode = RTLD_NOW | RTLD_LOCAL) noexcept
        : m_handle(dlopen(path.c_str(), mode))
    {
        if (!m_handle) {
            const char* why = dlerror();
            m_error = why ? why : "dlopen failed";
            return;
        }
        m_vstPluginMain = reinterpret_cast<VstPluginMainProc>(dlsym(m_handle, "VSTPluginMain"));
        m_legacyMain = reinterpret_cast<VstPluginMainProc>(dlsym(m_handle, "main"));
    }
    ~Module()
    {
        if (m_handle) dlclose(m_handle);
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    bool loaded() const noexcept { return m_handle != nullptr; }
    // Why dlopen failed.
    const std::string& error() const noexcept { return m_error; }
    void* handle() const noexcept { return m_handle; }
    // Null where the library does not export it.
    template <class T>
    T* symbol(const char* name) const noexcept
    {
        return m_handle ? static_cast<T*>(dlsym(m_handle, name)) : nullptr;
    }

    VstPluginMainProc vstPluginMain() const noexcept { return m_vstPluginMain; }
    // Older hosts' entry, "main".
    VstPluginMainProc legacyMain() const noexcept { return m_legacyMain; }
    // The entry a host calls: VSTPluginMain, else main; null for a library
    // that is no VST 2.4 plug-in.
    VstPluginMainProc entry() const noexcept { return m_vstPluginMain ? m_vstPluginMain : m_legacyMain; }
    const char* entryName() const noexcept
    {
        return m_vstPluginMain ? "VSTPluginMain" : m_legacyMain ? "main" : nullptr;
    }

    // A new instance through entry(); null when there is no entry, the
    // plug-in refuses, or what it returns is no AEffect record.
    AEffect* instantiate(audioMasterCallback host) const
    {
        const VstPluginMainProc main = entry();
        AEffect* effect = main ? main(host) : nullptr;
        return effect && effect->magic == kEffectMagic ? effect : nullptr;
    }

private:
    void* m_handle;
    std::string m_error;
    VstPluginMainProc m_vstPluginMain = nullptr;
    VstPluginMainProc m_legacyMain = nullptr;
};

inline VstIntPtr dispatch(AEffect* e, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                          float opt = 0.0f)
{
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

// A text query (names, labels, displays, strings). VST 2.4 passes no
// length: a generous buffer guards against long answers, and the text ends
// at its last byte whatever the plug-in wrote.
inline std::string queryText(AEffect* e, VstInt32 opcode, VstInt32 index = 0)
{
    std::vector<char> text(512, '\0');
    dispatch(e, opcode, index, 0, text.data());
    text.back() = '\0';
    return text.data();
}

} // namespace vst2_loader
