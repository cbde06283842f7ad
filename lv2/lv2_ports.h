// The bundle's port indices: four audio ports, the eight parameters in
// eParam order, then the host bypass and the Output trim. Hosts store ports
// by symbol, so later ports come last and older sessions still load.
#pragma once

#include <cstdint>

#include "description.h"

namespace orbasil {

constexpr std::uint32_t kLv2InL = 0, kLv2InR = 1, kLv2OutL = 2, kLv2OutR = 3;
constexpr std::uint32_t kLv2FirstControl = 4;
constexpr std::uint32_t kLv2Enabled = kLv2FirstControl + kNumParams;
constexpr std::uint32_t kLv2Output = kLv2Enabled + 1;
constexpr std::uint32_t kLv2NumPorts = kLv2Output + 1;
static_assert(kLv2Enabled == 12 && kLv2Output == 13);

} // namespace orbasil
