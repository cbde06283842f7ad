// The one description of the plug-in that every face reads: identity,
// parameters in plain units, their validation and conversion, the factory
// presets. The VST 2.4 face keeps its own texts; the names here point at them.
//
// Plain values are the LV2 ports' units: tune in Hz (20..20000, logarithmic),
// the three amounts in %, whole numbers for the stepped parameters. A plain
// value is first made valid (ValidPlain), then converted in single precision
// to the normalized value Filter::setParameter takes (FilterValue).
#pragma once

#include <cstddef>
#include <cstdint>

#include "Orbasil2.h"

namespace orbasil {

struct Identity {
    const char* name;
    const char* vendor;
    const char* version; // "major.minor.micro"
    int versionMajor, versionMinor, versionMicro;
    const char* description;
    const char* category; // what kind of effect, in words
    const char* lv2Uri;
    const char* clapId;
    // LV2 reads a zero or odd minor version as a development release.
    int lv2MinorVersion, lv2MicroVersion;
};
extern const Identity kIdentity;

// How a valid plain value becomes Filter's normalized value.
enum class Conversion : std::uint8_t {
    Choice,  // whole numbers 0..maximum: value / maximum
    Order,   // 2, 4, 6: (order - 2) / 4
    Hz,      // value / (0.5 * rate), at most 1
    Percent, // value / 100
    Toggle,  // 0 or 1, on when > 0
};

struct ParamDesc {
    eParam index;        // Filter's parameter index; also the id in CLAP and VST3
    const char* name;    // the VST text name, pParmStr[index]
    const char* symbol;  // LV2 port symbol, state and preset key
    const char* unit;    // plain unit: "Hz", "%" or ""
    double minimum, maximum, defaultValue;
    int steps;                 // steps between minimum and maximum; 0 = continuous
    const char* const* labels; // one per step value, or null
    bool logarithmic;
    Conversion conversion;
    const char* description; // one line for a tooltip
};

constexpr std::size_t kNumParams = eNumParams;
extern const ParamDesc kParams[kNumParams];

// Looks a parameter up by symbol; null when unknown.
const ParamDesc* FindParam(const char* symbol) noexcept;

// The valid plain value for a host's value: false (and nothing written) for a
// non-finite value; else clamped to the range, whole numbers rounded with
// halves up, order to the nearest of 2, 4, 6 (3 and 5 go up), toggles on when
// > 0. Works in the face's own type (float for LV2, double for CLAP, VST3).
bool ValidPlain(const ParamDesc& p, double value, double& valid) noexcept;
bool ValidPlain(const ParamDesc& p, float value, float& valid) noexcept;

// Filter's normalized value for a valid plain value, in single precision,
// at the effect's sample rate.
float FilterValue(const ParamDesc& p, float valid, float sampleRate) noexcept;

// The 0..1 value of a host that exchanges normalized values (VST3), and back,
// both in double: a stepped parameter with N steps takes step
// min(N, floor(n * (N + 1))) and has n = k / N at step k; tune is
// 20 * 1000^n Hz; the amounts are 100 * n.
double PlainToUnit(const ParamDesc& p, double plain) noexcept;
double UnitToPlain(const ParamDesc& p, double unit) noexcept;

// Display text of a plain value ("Highpass", "4", "4000.0 Hz", "18.0 %"),
// always terminated, cut to size. Returns false only for size 0.
bool PlainToText(const ParamDesc& p, double plain, char* text, std::size_t size) noexcept;
// A typed value back: a label (any case), or a number with an optional unit
// ("3 kHz", "3000", "25 %"). The result is valid; false for text that is no
// value of this parameter.
bool TextToPlain(const ParamDesc& p, const char* text, double& plain) noexcept;

// Plain values of all eight parameters, by eParam.
struct Setting {
    double values[kNumParams];
};
Setting DefaultSetting() noexcept;

struct Preset {
    const char* key;  // lower case, for URIs and the command line
    const char* name; // what hosts list
    const char* description;
    Setting setting;
};
constexpr std::size_t kNumPresets = 5;
extern const Preset kPresets[kNumPresets];

// By key or name, any case; null when unknown.
const Preset* FindPreset(const char* keyOrName) noexcept;

} // namespace orbasil
