/*
 * Converts parameter values between plain units, the normalized value Filter takes, a host's 0..1
 * value and text, all driven by the rows of kParams. The plain value is the hub: PlainToUnit and
 * PlainToText validate it on the way out and fall back on the row's default, while TextToPlain
 * validates on the way in and reports failure. FilterValue does not check its input, so ValidPlain
 * has to run before it. The tables are constant and the functions keep no state between calls.
 */
#include "description.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace orbasil {

const Identity kIdentity = {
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

namespace {

// The effect's own display table (pFTypeString) is private to it; these are
// its entries 1 and 2, checked against the VST display in the tests.
const char* const kFilterTypeLabels[2] = {"Lowpass", "Highpass"};

} // namespace

// A row with labels must run in steps of one and have steps + 1 labels: PlainToText uses v -
// minimum as the index, and TextToPlain tries labels 0 to steps. A logarithmic row needs a minimum
// above zero, because the conversions divide by it.
const ParamDesc kParams[kNumParams] = {
    {eParamFilterType, pParmStr[eParamFilterType], "filter_type", "", 0, 1, 1, 1, kFilterTypeLabels, false,
     Conversion::Choice, "Which band the shapers see (Pre) or the harmonics keep (Post)"},
    {eParamOrder, pParmStr[eParamOrder], "order", "", 2, 6, 2, 2, nullptr, false, Conversion::Order,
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
};

// Plain values in eParam order: type, order, mode, tune, even, odd, process,
// audition.
const Preset kPresets[kNumPresets] = {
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

namespace {

bool sameText(const char* a, const char* b) noexcept
{
    for (; *a && *b; ++a, ++b) {
        const char ca = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a - 'A' + 'a') : *a;
        const char cb = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b - 'A' + 'a') : *b;
        if (ca != cb) return false;
    }
    // The loop stops at the first terminator of either text, so they match only if both end here:
    // "k" against "khz" compares the terminator with 'h' and fails.
    return *a == *b;
}

// Clamping comes before rounding, so a value past the range still lands on an allowed step: an
// order of 9 becomes 6, then 2 + 2 * round(2) = 6.
template <class T>
bool validPlain(const ParamDesc& p, T value, T& valid) noexcept
{
    if (!std::isfinite(value)) return false;
    const T lo = static_cast<T>(p.minimum), hi = static_cast<T>(p.maximum);
    const T v = value < lo ? lo : (value > hi ? hi : value);
    // std::round: values here are >= 0, so halves go up; floor(v + 0.5)
    // would take 0.49999997 to 1.
    switch (p.conversion) {
    case Conversion::Choice: valid = std::round(v); break;
    // Counts steps of two from 2: 3 gives 0.5, rounds to 1 and becomes 4, while 2.9 gives 0.45,
    // rounds to 0 and becomes 2.
    case Conversion::Order: valid = T(2) + T(2) * std::round((v - T(2)) * T(0.5)); break;
    case Conversion::Toggle: valid = v > T(0) ? T(1) : T(0); break;
    case Conversion::Hz:
    case Conversion::Percent: valid = v; break;
    }
    return true;
}

} // namespace

bool ValidPlain(const ParamDesc& p, double value, double& valid) noexcept
{
    return validPlain(p, value, valid);
}

bool ValidPlain(const ParamDesc& p, float value, float& valid) noexcept
{
    return validPlain(p, value, valid);
}

float FilterValue(const ParamDesc& p, float valid, float sampleRate) noexcept
{
    switch (p.conversion) {
    case Conversion::Choice: return valid / static_cast<float>(p.maximum);
    case Conversion::Order: return (valid - 2.0f) / 4.0f;
    case Conversion::Hz: {
        // Relative to half the sample rate, so a tune must be converted again when the rate
        // changes: 4000 Hz is about 0.181 at 44100 and 0.167 at 48000. At 32000, 20000 Hz would
        // give 1.25 and is cut to 1.
        const float n = valid / (0.5f * sampleRate);
        return n > 1.0f ? 1.0f : n;
    }
    case Conversion::Percent: return valid / 100.0f;
    case Conversion::Toggle: return valid;
    }
    return valid;
}

// The comparison is exact, case included, unlike FindPreset. The result points into the static
// table.
const ParamDesc* FindParam(const char* symbol) noexcept
{
    if (!symbol) return nullptr;
    for (const ParamDesc& p : kParams)
        if (std::strcmp(p.symbol, symbol) == 0) return &p;
    return nullptr;
}

double PlainToUnit(const ParamDesc& p, double plain) noexcept
{
    double v;
    if (!ValidPlain(p, plain, v)) v = p.defaultValue;
    if (p.steps > 0) return (v - p.minimum) / (p.maximum - p.minimum);
    // Equal ratios take equal distances: 200 Hz gives log(10) / log(1000), a third of the way up.
    if (p.logarithmic) return std::log(v / p.minimum) / std::log(p.maximum / p.minimum);
    return (v - p.minimum) / (p.maximum - p.minimum);
}

double UnitToPlain(const ParamDesc& p, double unit) noexcept
{
    if (!std::isfinite(unit)) return p.defaultValue;
    const double n = unit < 0.0 ? 0.0 : (unit > 1.0 ? 1.0 : unit);
    if (p.steps > 0) {
        // Splits 0..1 into steps + 1 equal bands; n = 1 would land one past the last step, hence
        // the fmin. For the order, 0.5 gives floor(1.5) = 1 and so 4.
        const double k = std::fmin(static_cast<double>(p.steps), std::floor(n * (p.steps + 1)));
        return p.minimum + k * ((p.maximum - p.minimum) / p.steps);
    }
    if (p.logarithmic) return p.minimum * std::pow(p.maximum / p.minimum, n);
    return p.minimum + n * (p.maximum - p.minimum);
}

bool PlainToText(const ParamDesc& p, double plain, char* text, std::size_t size) noexcept
{
    if (!text || size == 0) return false;
    double v;
    if (!ValidPlain(p, plain, v)) v = p.defaultValue;
    // to_chars, not printf: a host's numeric locale must not turn the point
    // into a comma that TextToPlain then refuses.
    char buffer[48];
    char* end = buffer;
    if (p.labels) {
        // ValidPlain has made v a whole number within the range, so the index stays inside the
        // label array.
        const char* label = p.labels[static_cast<int>(v - p.minimum)];
        const std::size_t n = std::strlen(label);
        std::memcpy(buffer, label, n);
        end = buffer + n;
    } else {
        // to_chars writes no terminator, so end tracks the length. Its limit of 32 bytes leaves 16
        // for the blank and the unit.
        const auto r = p.steps > 0 ? std::to_chars(buffer, buffer + 32, static_cast<long>(v))
                                   : std::to_chars(buffer, buffer + 32, v, std::chars_format::fixed, 1);
        end = r.ptr;
        if (*p.unit) {
            *end++ = ' ';
            const std::size_t n = std::strlen(p.unit);
            std::memcpy(end, p.unit, n);
            end += n;
        }
    }
    std::size_t n = static_cast<std::size_t>(end - buffer);
    if (n > size - 1) n = size - 1;
    std::memcpy(text, buffer, n);
    text[n] = '\0';
    return true;
}

bool TextToPlain(const ParamDesc& p, const char* text, double& plain) noexcept
{
    if (!text) return false;
    while (*text == ' ' || *text == '\t') ++text;
    const char* end = text + std::strlen(text);
    while (end > text && (end[-1] == ' ' || end[-1] == '\t')) --end;
    char trimmed[64];
    const std::size_t length = static_cast<std::size_t>(end - text);
    // Refuses blank text, and text over 63 characters, which would leave no room for the
    // terminator.
    if (length == 0 || length >= sizeof trimmed) return false;
    std::memcpy(trimmed, text, length);
    trimmed[length] = '\0';

    // Text that matches no label is still read as a number, so "1" selects Highpass too.
    if (p.labels)
        for (int k = 0; k <= p.steps; ++k)
            if (sameText(trimmed, p.labels[k])) {
                plain = p.minimum + k;
                return true;
            }

    double value = 0.0;
    // Parsing stops where the unit begins. A number too large for a double is an error here; "inf"
    // and "nan" parse, but ValidPlain refuses them below.
    const auto r = std::from_chars(trimmed, trimmed + length, value);
    if (r.ec != std::errc()) return false;
    const char* unit = r.ptr;
    while (*unit == ' ') ++unit;
    if (*unit) {
        if (p.conversion == Conversion::Hz && (sameText(unit, "khz") || sameText(unit, "k")))
            value *= 1000.0;
        else if (!(*p.unit && sameText(unit, p.unit)))
            return false;
    }
    // Numbers out of range are clamped, not refused: "50 kHz" succeeds with 20000.
    return ValidPlain(p, value, plain);
}

Setting DefaultSetting() noexcept
{
    Setting s{};
    for (const ParamDesc& p : kParams) s.values[p.index] = p.defaultValue;
    return s;
}

const Preset* FindPreset(const char* keyOrName) noexcept
{
    if (!keyOrName) return nullptr;
    for (const Preset& preset : kPresets)
        if (sameText(keyOrName, preset.key) || sameText(keyOrName, preset.name)) return &preset;
    return nullptr;
}

} // namespace orbasil
