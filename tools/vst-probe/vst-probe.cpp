// Loads a VST 2.4 plug-in as a host does and prints what the host sees.
//   vst-probe PLUGIN.so
#include <cstdint>
#include <cstdio>
#include <string>

#include "aeffect.h"
#include "vst2_loader.h"

namespace {

// A plug-in may call this from inside its entry point, before its AEffect exists, so the effect
// pointer stays unused. The version answer 2400 stands for VST 2.4; every other question gets 0.
VstIntPtr hostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? 2400 : 0;
}

// Writes the id's four bytes, highest first, plus a terminator, so out needs all five chars:
// 0x556e6974 gives "Unit".
void fourCC(VstInt32 id, char out[5])
{
    for (int i = 0; i < 4; ++i) {
        // The unsigned cast keeps a negative id from shifting in sign bits; the shifts run 24, 16,
        // 8, 0.
        const char c = static_cast<char>((static_cast<std::uint32_t>(id) >> (24 - 8 * i)) & 0xff);
        // Bytes outside printable ASCII become '?'; main prints the exact id in hex beside this
        // text.
        out[i] = (c >= 32 && c < 127) ? c : '?';
    }
    out[4] = '\0';
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vst-probe PLUGIN.so\n");
        // Status 2 marks a wrong call, 1 a plug-in that cannot be used.
        return 2;
    }
    const vst2_loader::Module lib(argv[1]);
    if (!lib.loaded()) {
        std::fprintf(stderr, "vst-probe: cannot load %s: %s\n", argv[1], lib.error().c_str());
        return 1;
    }
    // Checked before instantiate(), which returns null both for a missing entry and for a refusal,
    // so each gets its own message.
    const char* entryName = lib.entryName();
    if (!entryName) {
        std::fprintf(stderr, "vst-probe: %s has no VST 2.4 entry point\n", argv[1]);
        return 1;
    }
    AEffect* e = lib.instantiate(hostCallback);
    if (!e) {
        std::fprintf(stderr, "vst-probe: %s refused to give an instance\n", argv[1]);
        return 1;
    }
    vst2_loader::dispatch(e, effOpen);

    char id[5];
    fourCC(e->uniqueID, id);
    const std::string program = vst2_loader::queryText(e, effGetProgramName);

    std::printf("plug-in       %s\n", argv[1]);
    std::printf("entry point   %s\n", entryName);
    std::printf("VST version   %ld\n", static_cast<long>(vst2_loader::dispatch(e, effGetVstVersion)));
    std::printf("unique ID     '%s' (0x%08x)\n", id, static_cast<unsigned>(e->uniqueID));
    std::printf("version       %d\n", e->version);
    std::printf("inputs        %d\n", e->numInputs);
    std::printf("outputs       %d\n", e->numOutputs);
    std::printf("programs      %d (current: \"%s\")\n", e->numPrograms, program.c_str());
    std::printf("parameters    %d\n", e->numParams);
    std::printf("flags         0x%x%s%s%s\n", static_cast<unsigned>(e->flags),
                (e->flags & effFlagsCanReplacing) ? " replacing" : "",
                (e->flags & effFlagsCanMono) ? " mono" : "", (e->flags & effFlagsHasEditor) ? " editor" : "");
    std::printf("latency       %d samples\n", e->initialDelay);
    // A plug-in with no parameters prints no rows.
    for (VstInt32 i = 0; i < e->numParams; ++i) {
        const std::string name = vst2_loader::queryText(e, effGetParamName, i);
        const std::string display = vst2_loader::queryText(e, effGetParamDisplay, i);
        const std::string label = vst2_loader::queryText(e, effGetParamLabel, i);
        std::printf("  %2d  %-16s %-16s [%s]  %.6f\n", i, name.c_str(), display.c_str(), label.c_str(),
                    static_cast<double>(e->getParameter(e, i)));
    }
    // Must come before lib goes out of scope, since its destructor calls dlclose on the library
    // holding the dispatcher.
    vst2_loader::dispatch(e, effClose);
    return 0;
}
