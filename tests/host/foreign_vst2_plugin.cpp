// Another VST 2 plug-in, for tests that load it globally beside Orbasil: it
// exports the same names (VSTPluginMain, main, oome) and hands out one static
// record whose unique ID is "Frgn". Its oome refuses nothing; tests set it to
// tell whose flag an entry point reads.
#include "aeffect.h"

#define FOREIGN_EXPORT __attribute__((visibility("default")))

namespace {

VstIntPtr foreignDispatcher(AEffect*, VstInt32, VstInt32, VstIntPtr, void*, float) { return 0; }

AEffect gRecord = [] {
    AEffect e{};
    e.magic = kEffectMagic;
    e.dispatcher = foreignDispatcher;
    e.numInputs = 2;
    e.numOutputs = 2;
    e.uniqueID = vstFourCC('F', 'r', 'g', 'n');
    return e;
}();

} // namespace

extern "C" {

FOREIGN_EXPORT bool oome = false;

FOREIGN_EXPORT AEffect* VSTPluginMain(audioMasterCallback) noexcept
{
    return &gRecord;
}

FOREIGN_EXPORT AEffect* foreign_main(audioMasterCallback audioMaster) noexcept __asm__("main");
AEffect* foreign_main(audioMasterCallback audioMaster) noexcept
{
    return VSTPluginMain(audioMaster);
}

} // extern "C"
