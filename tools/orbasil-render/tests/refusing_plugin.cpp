// A stand-in plug-in whose entry point refuses to create an instance, as a
// VST 2 plug-in does when the host is too old or memory runs out.
#include "aeffect.h"

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback)
{
    return nullptr;
}
