/*
 * Serves the compiled-in presets to a CLAP host by two routes. For discovery, Factory hands out a
 * static factory whose single provider declares one location and then reports an entry per preset.
 * For loading, PresetForKey turns a reported load key back into a setting, and TellLoaded or
 * TellFailed passes the outcome to the host. Both routes read the same default key and kPresets
 * table, so an announced key is also one that loads.
 */
#include "clap_presets.h"

#include <cstring>
#include <new>

namespace orbasil::clap_presets {

namespace {

// Load keys are the description's preset keys; they are stored in host
// databases and must never change.
constexpr char kDefaultKey[] = "default";
constexpr char kDefaultName[] = "Default";
constexpr char kDefaultDescription[] = "Every parameter at its default";
constexpr std::uint32_t kNumEntries = 1 + kNumPresets;

struct Entry {
    const char* key;
    const char* name;
    const char* description;
};

// Index 0 is the default entry, which has no row in kPresets, so the rows shift by one: index 1
// reads kPresets[0]. There is no range check; the caller keeps index below kNumEntries.
Entry entry(std::uint32_t index) noexcept
{
    if (index == 0) return {kDefaultKey, kDefaultName, kDefaultDescription};
    const Preset& p = kPresets[index - 1];
    return {p.key, p.name, p.description};
}

const clap_preset_discovery_provider_descriptor kProviderDescriptor = {
    {1, 2, 10},
    "orbasil.exciter.factory-presets",
    "Orbasil factory presets",
    "Orbasil",
};

// The indexer belongs to the host; create only keeps it for init.
struct Provider {
    // The host is given a pointer to this member, and its provider_data points back at the
    // enclosing Provider, which is how the callbacks find their object.
    clap_preset_discovery_provider provider;
    const clap_preset_discovery_indexer* indexer;
};

bool providerInit(const clap_preset_discovery_provider* provider) noexcept
{
    const auto* self = static_cast<const Provider*>(provider->provider_data);
    const clap_preset_discovery_indexer* indexer = self->indexer;
    if (!indexer || !indexer->declare_location) return false;
    // The null location goes with the PLUGIN kind, whose presets have no path; providerGetMetadata
    // and PresetForKey accept only null here too.
    const clap_preset_discovery_location location = {CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT, "Factory presets",
                                                     CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr};
    return indexer->declare_location(indexer, &location);
}

void providerDestroy(const clap_preset_discovery_provider* provider) noexcept
{
    // Frees the whole Provider from factoryCreate, so the host's pointer is dead afterwards. The
    // indexer is the host's and is left alone.
    delete static_cast<Provider*>(provider->provider_data);
}

bool providerGetMetadata(const clap_preset_discovery_provider*, std::uint32_t kind, const char* location,
                         const clap_preset_discovery_metadata_receiver* receiver) noexcept
{
    if (kind != CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN || location || !receiver || !receiver->begin_preset)
        return false;
    const clap_universal_plugin_id id = {"clap", kIdentity.clapId};
    for (std::uint32_t i = 0; i < kNumEntries; ++i) {
        const Entry e = entry(i);
        // Must come first for each entry, since the calls below describe the preset just begun.
        // False means the receiver wants no more: the loop ends, and the call still succeeds.
        if (!receiver->begin_preset(receiver, e.name, e.key)) break;
        if (receiver->add_plugin_id) receiver->add_plugin_id(receiver, &id);
        if (receiver->set_description) receiver->set_description(receiver, e.description);
    }
    return true;
}

const void* providerGetExtension(const clap_preset_discovery_provider*, const char*) noexcept
{
    return nullptr;
}

std::uint32_t factoryCount(const clap_preset_discovery_factory*) noexcept
{
    return 1;
}

const clap_preset_discovery_provider_descriptor* factoryDescriptor(const clap_preset_discovery_factory*,
                                                                   std::uint32_t index) noexcept
{
    return index == 0 ? &kProviderDescriptor : nullptr;
}

const clap_preset_discovery_provider* factoryCreate(const clap_preset_discovery_factory*,
                                                    const clap_preset_discovery_indexer* indexer,
                                                    const char* providerId) noexcept
{
    if (!indexer || !providerId || std::strcmp(providerId, kProviderDescriptor.id) != 0) return nullptr;
    // The nothrow form turns a failed allocation into a null return; an exception leaving this
    // noexcept function would end the process.
    auto* self = new (std::nothrow) Provider;
    if (!self) return nullptr;
    self->provider = {&kProviderDescriptor, self,         providerInit, providerDestroy, providerGetMetadata,
                      providerGetExtension};
    self->indexer = indexer;
    return &self->provider;
}

const clap_preset_discovery_factory kFactory = {factoryCount, factoryDescriptor, factoryCreate};

const clap_host_preset_load* hostPresetLoad(const clap_host* host) noexcept
{
    if (!host || !host->get_extension) return nullptr;
    const void* ext = host->get_extension(host, CLAP_EXT_PRESET_LOAD);
    // Asked only when the host lacks the final id. Both answers are read through the same struct,
    // so this relies on the two layouts agreeing.
    if (!ext) ext = host->get_extension(host, CLAP_EXT_PRESET_LOAD_COMPAT);
    return static_cast<const clap_host_preset_load*>(ext);
}

} // namespace

const clap_preset_discovery_factory* Factory(const char* factoryId) noexcept
{
    if (!factoryId) return nullptr;
    return std::strcmp(factoryId, CLAP_PRESET_DISCOVERY_FACTORY_ID) == 0 ||
                   std::strcmp(factoryId, CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT) == 0
               ? &kFactory
               : nullptr;
}

bool IsPresetLoadId(const char* extensionId) noexcept
{
    return extensionId && (std::strcmp(extensionId, CLAP_EXT_PRESET_LOAD) == 0 ||
                           std::strcmp(extensionId, CLAP_EXT_PRESET_LOAD_COMPAT) == 0);
}

// Writes setting only when it returns true. The default key is tested apart because it has no row
// in kPresets.
bool PresetForKey(std::uint32_t kind, const char* location, const char* loadKey, Setting& setting) noexcept
{
    if (kind != CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN || location || !loadKey) return false;
    if (std::strcmp(loadKey, kDefaultKey) == 0) {
        setting = DefaultSetting();
        return true;
    }
    for (const Preset& p : kPresets)
        if (std::strcmp(loadKey, p.key) == 0) {
            setting = p.setting;
            return true;
        }
    return false;
}

// Call it once the new values are in place, since the rescan makes the host read them back. The
// two notices are independent: a host without preset-load still gets the rescan.
void TellLoaded(const clap_host* host, std::uint32_t kind, const char* location, const char* loadKey) noexcept
{
    if (const clap_host_preset_load* load = hostPresetLoad(host); load && load->loaded)
        load->loaded(host, kind, location, loadKey);
    if (!host || !host->get_extension) return;
    const auto* params = static_cast<const clap_host_params*>(host->get_extension(host, CLAP_EXT_PARAMS));
    if (params && params->rescan) params->rescan(host, CLAP_PARAM_RESCAN_VALUES);
}

void TellFailed(const clap_host* host, std::uint32_t kind, const char* location, const char* loadKey) noexcept
{
    if (const clap_host_preset_load* load = hostPresetLoad(host); load && load->on_error)
        load->on_error(host, kind, location, loadKey, 0, "no such factory preset of Orbasil");
}

} // namespace orbasil::clap_presets
