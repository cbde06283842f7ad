// Loads a VST 2.4 plug-in as a host does and prints what the host sees.
//   vst-probe PLUGIN.so
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "aeffect.h"

namespace {

// A plug-in may call this from inside its entry function, before main has an AEffect to work with,
// so the answer depends on the opcode alone.
VstIntPtr hostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    // 2400 stands for VST 2.4. Zero tells the plug-in that a request is not supported.
    return opcode == audioMasterVersion ? 2400 : 0;
}

// Takes the top byte first, so 0x56737450 becomes "VstP". The buffer needs five bytes, four
// characters and the terminator.
void fourCC(VstInt32 id, char out[5])
{
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((static_cast<std::uint32_t>(id) >> (24 - 8 * i)) & 0xff);
        // Control and non-ASCII bytes become '?', which keeps the report on one readable line.
        out[i] = (c >= 32 && c < 127) ? c : '?';
    }
    out[4] = '\0';
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vst-probe PLUGIN.so\n");
        return 2;
    }
    // RTLD_NOW resolves functions at load time, so a missing symbol is reported here through
    // dlerror instead of ending the run at a later call.
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "vst-probe: cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    const char* entryName = "VSTPluginMain";
    auto entry = reinterpret_cast<VstPluginMainProc>(dlsym(lib, entryName));
    if (!entry) {
        // Older plug-ins export their entry point as "main". entryName keeps whichever name was
        // tried last for the report.
        entryName = "main";
        entry = reinterpret_cast<VstPluginMainProc>(dlsym(lib, entryName));
    }
    if (!entry) {
        std::fprintf(stderr, "vst-probe: %s has no VST 2.4 entry point\n", argv[1]);
        return 1;
    }
    AEffect* e = entry(hostCallback);
    // The magic is checked before any function pointer of the record is called.
    if (!e || e->magic != kEffectMagic) {
        std::fprintf(stderr, "vst-probe: %s refused to give an instance\n", argv[1]);
        return 1;
    }
    // effOpen comes before the other opcodes, as in a host.
    e->dispatcher(e, effOpen, 0, 0, nullptr, 0.0f);

    char id[5];
    fourCC(e->uniqueID, id);
    char program[256] = {};
    e->dispatcher(e, effGetProgramName, 0, 0, program, 0.0f);

    std::printf("plug-in       %s\n", argv[1]);
    std::printf("entry point   %s\n", entryName);
    std::printf("VST version   %ld\n", static_cast<long>(e->dispatcher(e, effGetVstVersion, 0, 0, nullptr, 0.0f)));
    std::printf("unique ID     '%s' (0x%08x)\n", id, static_cast<unsigned>(e->uniqueID));
    std::printf("version       %d\n", e->version);
    std::printf("inputs        %d\n", e->numInputs);
    std::printf("outputs       %d\n", e->numOutputs);
    std::printf("programs      %d (current: \"%s\")\n", e->numPrograms, program);
    std::printf("parameters    %d\n", e->numParams);
    std::printf("flags         0x%x%s%s%s\n", static_cast<unsigned>(e->flags),
                (e->flags & effFlagsCanReplacing) ? " replacing" : "",
                (e->flags & effFlagsCanMono) ? " mono" : "", (e->flags & effFlagsHasEditor) ? " editor" : "");
    std::printf("latency       %d samples\n", e->initialDelay);
    for (VstInt32 i = 0; i < e->numParams; ++i) {
        // Cleared for each parameter, so a plug-in that writes nothing prints an empty text and
        // not the previous parameter's.
        char name[256] = {}, display[256] = {}, label[256] = {};
        e->dispatcher(e, effGetParamName, i, 0, name, 0.0f);
        e->dispatcher(e, effGetParamDisplay, i, 0, display, 0.0f);
        e->dispatcher(e, effGetParamLabel, i, 0, label, 0.0f);
        std::printf("  %2d  %-16s %-16s [%s]  %.6f\n", i, name, display, label,
                    static_cast<double>(e->getParameter(e, i)));
    }
    // The instance may free itself here, as AudioEffect does, so e is not used afterwards. This
    // has to come before dlclose, which can unmap the code that the call runs.
    e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
    dlclose(lib);
    return 0;
}
