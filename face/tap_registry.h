// Taps a VST3 processor lends its controller, by a token. The controller
// learns of its processor's tap from a message the host carries, so the
// message names no memory: an unknown token reaches nothing, and a tap is
// out of reach once its processor has taken it back. Main thread (any
// thread but the audio thread); the audio thread never touches the registry.
#pragma once

#include <cstdint>

namespace orbasil {

class FaceTap;

// A token for the tap, never 0 and never given twice in a process; 0 when
// the registry is full (then the editor shows no audio).
std::uint64_t TapRegister(FaceTap& tap) noexcept;
void TapUnregister(std::uint64_t token) noexcept;

// Calls use(tap, context) while the token's tap is registered, holding the
// registry so that it cannot be taken back meanwhile; false for a token
// that reaches nothing.
bool TapUse(std::uint64_t token, void (*use)(FaceTap&, void*), void* context) noexcept;

template <class Use>
bool WithTap(std::uint64_t token, Use&& use) noexcept
{
    return TapUse(
        token, [](FaceTap& tap, void* context) { (*static_cast<Use*>(context))(tap); },
        static_cast<void*>(&use));
}

} // namespace orbasil
