// The CLAP face's factory presets: "Default" and the description's presets
// in their order, compiled in. Hosts find them through the preset-discovery
// factory (one provider, one location of kind PLUGIN, the load key of each)
// and load one into an instance through the preset-load extension, which
// the plug-in answers with PresetForKey and TellLoaded below.
#pragma once

#include <cstdint>

#include "clap_abi.h"
#include "description.h"

namespace orbasil::clap_presets {

// The factory for its id or the draft's; null for any other id.
const clap_preset_discovery_factory* Factory(const char* factoryId) noexcept;
// True for the preset-load extension's id or the draft's.
bool IsPresetLoadId(const char* extensionId) noexcept;

// The plain values a location and load key name; false for anything that
// is not one of these presets.
bool PresetForKey(std::uint32_t kind, const char* location, const char* loadKey, Setting& setting) noexcept;
// After a load: the host's preset browser learns which, and its parameter
// view re-reads the values. On failure: the host's on_error.
void TellLoaded(const clap_host* host, std::uint32_t kind, const char* location, const char* loadKey) noexcept;
void TellFailed(const clap_host* host, std::uint32_t kind, const char* location, const char* loadKey) noexcept;

} // namespace orbasil::clap_presets
