// The one description of the plug-in that every face reads: identity, the
// controls a host shows in plain units, their validation and conversion,
// their texts, the factory presets. Everything here is constant from compile
// time on, so any file's initializers may read it.
//
// Controls by id, the same in CLAP and VST3 and in this order everywhere:
//   0..7  the effect's parameters, by eParam (the VST 2.4 face's eight)
//   8     the host bypass (LV2: the inverted `enabled` port)
//   9     Output, a trim in dB after the effect
// One loop walks them all: `for (const ParamDesc& c : kControls)`.
//
// Plain values are the LV2 ports' units: tune in Hz (20..20000, logarithmic),
// the three amounts in %, Output in dB, whole numbers for the stepped
// parameters. A plain value is first made valid (ValidPlain), then converted
// in single precision to the normalized value Filter::setParameter takes
// (FilterValue).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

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

inline constexpr Identity kIdentity = {
    "Orbasil",
    "Orbasil",
    "1.0.0",
    1,
    0,
    0,
    "Stereo harmonic exciter: adds odd and even harmonics of a band-limited copy of the signal",
    "distortion; an exciter",
    "urn:orbasil:exciter",
    "orbasil.exciter",
    2,
    0,
};

// How a valid plain value becomes Filter's normalized value.
enum class Conversion : std::uint8_t {
    Choice,  // whole numbers 0..maximum: value / maximum
    Order,   // 2, 4, 6: (order - 2) / 4
    Hz,      // value / (0.5 * rate), at most 1
    Percent, // value / 100
    Toggle,  // 0 or 1, on when > 0
    Decibel, // not Filter's: the face layer's gain after it
};

struct ParamDesc {
    std::uint32_t index; // the id (CLAP, VST3); eParam for the effect's eight
    const char* name;    // what hosts show; the effect's are pParmStr[index]
    const char* symbol;  // LV2 port symbol, state and preset key
    const char* unit;    // plain unit: "Hz", "%", "dB" or ""
    double minimum, maximum, defaultValue;
    int steps;                 // steps between minimum and maximum; 0 = continuous
    const char* const* labels; // one per step, or null
    bool logarithmic;          // the taper: minimum * (maximum / minimum)^position
    Conversion conversion;
    const char* description; // one line for a tooltip
};

constexpr std::size_t kNumParams = eNumParams;
constexpr std::uint32_t kBypassId = kNumParams;
constexpr std::uint32_t kOutputId = kBypassId + 1;
constexpr std::size_t kNumControls = kOutputId + 1;

// The steps' labels. Filter-Type's are entries 1 and 2 of the effect's
// filter-type names, which take them from here.
inline constexpr const char* kFilterTypeLabels[2] = {"Lowpass", "Highpass"};
inline constexpr const char* kOrderLabels[3] = {"2", "4", "6"};

inline constexpr ParamDesc kControls[kNumControls] = {
    {eParamFilterType, pParmStr[eParamFilterType], "filter_type", "", 0, 1, 1, 1, kFilterTypeLabels, false,
     Conversion::Choice, "Which band the shapers see (Pre) or the harmonics keep (Post)"},
    {eParamOrder, pParmStr[eParamOrder], "order", "", 2, 6, 2, 2, kOrderLabels, false, Conversion::Order,
     "Butterworth order of the band filter: steeper at 4 and 6"},
    {eParamFilterMode, pParmStr[eParamFilterMode], "filter_mode", "", 0, 2, 1, 2, gFilterModeStr, false,
     Conversion::Choice, "Filter the input before the shapers (Pre), the harmonics after them (Post), or neither"},
    {eParamMidHiTune, pParmStr[eParamMidHiTune], "tune", "Hz", 20, 20000, 4000, 0, nullptr, true, Conversion::Hz,
     "Corner frequency of the band filter"},
    {eParamEvenHarmonics, pParmStr[eParamEvenHarmonics], "even", "%", 0, 100, 0, 0, nullptr, false,
     Conversion::Percent, "Drive of the full-wave shaper: even harmonics, a warmer colour"},
    {eParamOddHarmonics, pParmStr[eParamOddHarmonics], "odd", "%", 0, 100, 18, 0, nullptr, false,
     Conversion::Percent, "Drive of the symmetric shaper: odd harmonics, a brighter edge"},
    {eParamProcess, pParmStr[eParamProcess], "process", "%", 0, 100, 20, 0, nullptr, false, Conversion::Percent,
     "How much of the harmonics is mixed into the signal"},
    {eParamAudition, pParmStr[eParamAudition], "audition", "", 0, 1, 0, 1, gSwitchStr, false, Conversion::Toggle,
     "Hear the added harmonics alone"},
    {kBypassId, "Bypass", "bypass", "", 0, 1, 0, 1, gSwitchStr, false, Conversion::Toggle,
     "Pass the input through unchanged, crossfading over 10 ms"},
    {kOutputId, "Output", "output", "dB", -24, 12, 0, 0, nullptr, false, Conversion::Decibel,
     "Level after the effect, for a fair comparison with the bypass"},
};

// The effect's eight, by eParam: what Filter, the VST 2.4 face and the
// presets know.
inline constexpr std::span<const ParamDesc, kNumParams> kParams{kControls, kNumParams};
inline constexpr const ParamDesc& kBypassParam = kControls[kBypassId];
inline constexpr const ParamDesc& kOutputParam = kControls[kOutputId];

// A control by id; null when unknown.
constexpr const ParamDesc* Control(std::uint32_t id) noexcept
{
    return id < kNumControls ? &kControls[id] : nullptr;
}

// Looks a control up by symbol; null when unknown.
const ParamDesc* FindParam(const char* symbol) noexcept;

// The valid plain value for a host's value: false (and nothing written) for a
// non-finite value; else clamped to the range, whole numbers rounded with
// halves up, order to the nearest of 2, 4, 6 (3 and 5 go up), toggles on when
// > 0. Works in the face's own type (float for LV2, double for CLAP, VST3).
bool ValidPlain(const ParamDesc& p, double value, double& valid) noexcept;
bool ValidPlain(const ParamDesc& p, float value, float& valid) noexcept;

// Filter's normalized value for a valid plain value, in single precision,
// at the effect's sample rate (the effect's eight only).
float FilterValue(const ParamDesc& p, float valid, float sampleRate) noexcept;

// The 0..1 value of a host that exchanges normalized values (VST3), and back,
// both in double: a stepped parameter with N steps takes step
// min(N, floor(n * (N + 1))) and has n = k / N at step k; tune is
// 20 * 1000^n Hz; the linear ones are minimum + n * (maximum - minimum).
double PlainToUnit(const ParamDesc& p, double plain) noexcept;
double UnitToPlain(const ParamDesc& p, double unit) noexcept;
// A finite value clamped to 0..1, compared by its bits: the guard counts
// subnormals as zero, and one below 0 must still become 0.
double ClampUnit(double n) noexcept;

// The value a host's control follows where the host shows values as they are
// given (CLAP's values): a stepped parameter's step number (Order 0, 1, 2),
// the taper's position for a logarithmic one (tune 0..1), the plain value
// otherwise. SliderToPlain returns a valid plain value (false for a
// non-finite one); every step number and every position reads back.
struct SliderRange {
    double minimum, maximum, defaultValue;
};
SliderRange SliderOf(const ParamDesc& p) noexcept;
double PlainToSlider(const ParamDesc& p, double plain) noexcept;
bool SliderToPlain(const ParamDesc& p, double slider, double& plain) noexcept;

// Display text of a plain value ("Highpass", "4", "4000.0 Hz", "18.0 %",
// "-6.0 dB"), always terminated, cut to size. Returns false only for size 0.
bool PlainToText(const ParamDesc& p, double plain, char* text, std::size_t size) noexcept;
// A typed value back: a label (any case), or a number with an optional unit
// ("3 kHz", "3000", "25 %", "+6 dB"). The result is valid; false for text
// that is no value of this parameter.
bool TextToPlain(const ParamDesc& p, const char* text, double& plain) noexcept;

// Plain values of the effect's eight parameters, by eParam. Output and the
// bypass are the listener's, not a setting's: presets leave them alone.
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

// Plain values in eParam order: type, order, mode, tune, even, odd, process,
// audition.
inline constexpr Preset kPresets[kNumPresets] = {
    {"bright", "Bright", "Odd and even harmonics above 2.9 kHz, clearly audible",
     {{1, 4, 1, 2880, 40, 50, 60, 0}}},
    {"air", "Gentle Air", "A touch of odd harmonics above 8 kHz for sheen on a mix",
     {{1, 2, 1, 8000, 0, 25, 25, 0}}},
    {"warm-bass", "Warm Bass", "Even harmonics of the low end below 200 Hz, for bass that carries",
     {{0, 4, 1, 200, 50, 10, 30, 0}}},
    {"vocal-presence", "Vocal Presence", "Harmonics of the whole voice, kept above 2.5 kHz, for presence",
     {{1, 2, 2, 2500, 20, 35, 35, 0}}},
    {"harmonics-only", "Harmonics Only", "The harmonics of the bright setting alone, to hear what is added",
     {{1, 4, 1, 2880, 40, 50, 100, 1}}},
};

// By key or name, any case; null when unknown.
const Preset* FindPreset(const char* keyOrName) noexcept;

} // namespace orbasil
