// The library's entry points: each call hands the host one new, independent
// effect instance, or null.
#include <new>

#include "Orbasil2.h"

#define ORBASIL_EXPORT __attribute__((visibility("default")))

extern "C" {

// Read after every construction; while true, the new instance is refused.
ORBASIL_EXPORT bool oome = false;

ORBASIL_EXPORT AEffect* VSTPluginMain(audioMasterCallback audioMaster) noexcept
{
    if (!audioMaster || audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;

    Filter* effect = nullptr;
    try {
        effect = new Filter(audioMaster);
    } catch (...) {
        // The new-expression has already destroyed the part built and
        // released the storage; the host reads null as "no instance".
        return nullptr;
    }
    if (oome) {
        delete effect;
        return nullptr;
    }
    return effect->getAeffect();
}

// Older hosts look the entry up as "main".
ORBASIL_EXPORT AEffect* deprecated_main(audioMasterCallback audioMaster) noexcept __asm__("main");
AEffect* deprecated_main(audioMasterCallback audioMaster) noexcept
{
    return VSTPluginMain(audioMaster);
}

} // extern "C"
