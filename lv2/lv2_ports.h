// The bundle's port indices: four audio ports, the eight parameters in
// eParam order, then the host bypass, the Output trim and the editor's
// ports. Hosts store ports by symbol, so later ports come last and older
// sessions still load.
#pragma once

#include <cstdint>

#include "description.h"

namespace orbasil {

constexpr std::uint32_t kLv2InL = 0, kLv2InR = 1, kLv2OutL = 2, kLv2OutR = 3;
constexpr std::uint32_t kLv2FirstControl = 4;
constexpr std::uint32_t kLv2Enabled = kLv2FirstControl + kNumParams;
constexpr std::uint32_t kLv2Output = kLv2Enabled + 1;
// The editor's ports, after every control: the UI's requests (an atom
// input), the tapped frames (an atom output) and the levels (control
// outputs, linear, by side, kind and channel).
constexpr std::uint32_t kLv2EditorIn = kLv2Output + 1;
constexpr std::uint32_t kLv2EditorOut = kLv2EditorIn + 1;
constexpr std::uint32_t kLv2FirstMeter = kLv2EditorOut + 1;
constexpr std::uint32_t kLv2NumMeters = 8;
constexpr std::uint32_t kLv2NumPorts = kLv2FirstMeter + kLv2NumMeters;
static_assert(kLv2Enabled == 12 && kLv2Output == 13 && kLv2EditorIn == 14);

// Meter port index for a side (0 input, 1 output), kind (0 peak, 1 RMS) and channel.
constexpr std::uint32_t Lv2MeterPort(int side, int kind, int channel) noexcept
{
    return kLv2FirstMeter + static_cast<std::uint32_t>(4 * side + 2 * kind + channel);
}

// What the editor's atoms mean. The UI sends an atom:Bool on editor_in:
// true opens the tap, and must come again within kLv2TapKeepAlive seconds
// or the plug-in closes it (a UI that died says nothing). The plug-in
// answers each request on editor_out with its sample rate (atom:Double),
// then sends atom:Vector events of floats: a block's input left, input
// right, output left and output right, planar, at most kLv2TapEventFrames
// frames each.
constexpr double kLv2TapKeepAlive = 3.0;
constexpr std::uint32_t kLv2TapEventFrames = 1024;
// The atom output's buffer: a host's longest usual block of four channels,
// with room for the event headers.
constexpr std::uint32_t kLv2EditorOutSize = 4 * 4096 * 4 + 1024;

} // namespace orbasil
