/*
 * Converts parameter values between the scales their users need: plain units, the 0..1 unit scale,
 * slider positions, display text and the numbers the filter takes. The conversions read their
 * range, steps, labels and unit from a ParamDesc, and the functions hold no state of their own.
 * Most paths meet in validPlain, which refuses non-finite input, clamps to the range and snaps
 * stepped values. Conversions that return a value fall back to the default on bad input, while
 * those that return bool report false and leave their output unwritten.
 */
#include "description.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace orbasil {

namespace {

// Folds ASCII letters by hand, so the match does not depend on the locale. Neither pointer may be
// null.
bool sameText(const char* a, const char* b) noexcept
{
    for (; *a && *b; ++a, ++b) {
        const char ca = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a - 'A' + 'a') : *a;
        const char cb = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b - 'A' + 'a') : *b;
        if (ca != cb) return false;
    }
    // The loop also stops when one text ends first; "Pre" against "Preset" compares the terminator
    // with 's' and fails.
    return *a == *b;
}

// Finite values in their numeric order, from their bits: the audio
// thread's guard counts subnormals as zero, and a value a subnormal below
// the range must still be clamped into it.
template <class T>
auto orderOf(T value) noexcept
{
    using Bits = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
    using Signed = std::make_signed_t<Bits>;
    const Bits b = std::bit_cast<Bits>(value);
    // Clearing the sign bit leaves a magnitude that fits the signed type, so negating it cannot
    // overflow. Both zeros map to 0.
    const auto magnitude = static_cast<Signed>(b & (~Bits{0} >> 1));
    return (b >> (8 * sizeof(T) - 1)) ? -magnitude : magnitude;
}

template <class T>
bool validPlain(const ParamDesc& p, T value, T& valid) noexcept
{
    // Must come before the clamp: by its bits a positive NaN sorts above every finite number and
    // would become the maximum.
    if (!std::isfinite(value)) return false;
    const T lo = static_cast<T>(p.minimum), hi = static_cast<T>(p.maximum);
    const T v = orderOf(value) < orderOf(lo) ? lo : (orderOf(value) > orderOf(hi) ? hi : value);
    // std::round: values here are >= 0, so halves go up; floor(v + 0.5)
    // would take 0.49999997 to 1.
    switch (p.conversion) {
    case Conversion::Choice: valid = std::round(v); break;
    // Snaps to even numbers with halves going up: 3 gives 2 + 2 * round(0.5) = 4, and 2.9 gives 2
    // + 2 * round(0.45) = 2.
    case Conversion::Order: valid = T(2) + T(2) * std::round((v - T(2)) * T(0.5)); break;
    case Conversion::Toggle: valid = v > T(0) ? T(1) : T(0); break;
    // -0 dB reads as 0 dB; by the bits, as the guard would flush a subnormal.
    case Conversion::Decibel: valid = orderOf(v) == 0 ? T(0) : v; break;
    case Conversion::Hz:
    case Conversion::Percent: valid = v; break;
    }
    return true;
}

// The step number of a valid stepped value, and back.
int stepOf(const ParamDesc& p, double valid) noexcept
{
    // Rounding absorbs the error of the division, so the result can index the labels. Needs a
    // maximum above the minimum.
    return static_cast<int>(std::lround((valid - p.minimum) * p.steps / (p.maximum - p.minimum)));
}

double stepValue(const ParamDesc& p, int k) noexcept
{
    return p.minimum + k * ((p.maximum - p.minimum) / p.steps);
}

double validOrDefault(const ParamDesc& p, double plain) noexcept
{
    // Left unset on purpose: it is read only when ValidPlain returned true and so has written it.
    double v;
    return ValidPlain(p, plain, v) ? v : p.defaultValue;
}

} // namespace

double ClampUnit(double n) noexcept
{
    // Does not filter NaN; the callers here test for finite input first.
    return orderOf(n) < orderOf(0.0) ? 0.0 : (n > 1.0 ? 1.0 : n);
}

bool ValidPlain(const ParamDesc& p, double value, double& valid) noexcept
{
    return validPlain(p, value, valid);
}

// Runs the same template in float, so clamping and rounding happen in the caller's precision.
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
        // A fraction of half the sample rate, held at 1: 12000 Hz at 48000 gives 0.5. The sample
        // rate must be positive.
        const float n = valid / (0.5f * sampleRate);
        return n > 1.0f ? 1.0f : n;
    }
    case Conversion::Percent: return valid / 100.0f;
    case Conversion::Toggle:
    case Conversion::Decibel: return valid;
    }
    return valid;
}

const ParamDesc* FindParam(const char* symbol) noexcept
{
    if (!symbol) return nullptr;
    // The symbol must match exactly, case included, unlike preset names. The result points into
    // the table, so the caller must not free it.
    for (const ParamDesc& p : kControls)
        if (std::strcmp(p.symbol, symbol) == 0) return &p;
    return nullptr;
}

double PlainToUnit(const ParamDesc& p, double plain) noexcept
{
    const double v = validOrDefault(p, plain);
    if (p.steps > 0) return (v - p.minimum) / (p.maximum - p.minimum);
    // Equal ratios take equal distances: with a range of 20 to 20000, 200 lands at log(10) /
    // log(1000) = 1/3. The minimum must be above zero.
    if (p.logarithmic) return std::log(v / p.minimum) / std::log(p.maximum / p.minimum);
    return (v - p.minimum) / (p.maximum - p.minimum);
}

double UnitToPlain(const ParamDesc& p, double unit) noexcept
{
    if (!std::isfinite(unit)) return p.defaultValue;
    const double n = ClampUnit(unit);
    if (p.steps > 0) {
        // Splits 0..1 into steps + 1 equal bands. With 2 steps, 0.5 gives floor(1.5) = 1, while
        // 1.0 gives 3, which fmin holds at 2. A step k sent as k / steps by PlainToUnit comes back
        // as k.
        const double k = std::fmin(static_cast<double>(p.steps), std::floor(n * (p.steps + 1)));
        return p.minimum + k * ((p.maximum - p.minimum) / p.steps);
    }
    if (p.logarithmic) return p.minimum * std::pow(p.maximum / p.minimum, n);
    return p.minimum + n * (p.maximum - p.minimum);
}

SliderRange SliderOf(const ParamDesc& p) noexcept
{
    // Stepped sliders count whole steps, logarithmic ones run over 0..1 and the rest use plain
    // units; PlainToSlider and SliderToPlain must keep to the same three scales.
    if (p.steps > 0) return {0.0, static_cast<double>(p.steps), static_cast<double>(stepOf(p, p.defaultValue))};
    if (p.logarithmic) return {0.0, 1.0, PlainToUnit(p, p.defaultValue)};
    return {p.minimum, p.maximum, p.defaultValue};
}

double PlainToSlider(const ParamDesc& p, double plain) noexcept
{
    const double v = validOrDefault(p, plain);
    if (p.steps > 0) return stepOf(p, v);
    if (p.logarithmic) return PlainToUnit(p, v);
    return v;
}

bool SliderToPlain(const ParamDesc& p, double slider, double& plain) noexcept
{
    if (!std::isfinite(slider)) return false;
    if (p.steps > 0) {
        // Halves up, as ValidPlain rounds.
        const double k = std::round(slider < 0.0 ? 0.0 : (slider > p.steps ? p.steps : slider));
        plain = stepValue(p, static_cast<int>(k));
        return true;
    }
    // ValidPlain also catches a product that rounding has pushed just past the maximum.
    if (p.logarithmic) return ValidPlain(p, p.minimum * std::pow(p.maximum / p.minimum, ClampUnit(slider)), plain);
    return ValidPlain(p, slider, plain);
}

bool PlainToText(const ParamDesc& p, double plain, char* text, std::size_t size) noexcept
{
    if (!text || size == 0) return false;
    const double v = validOrDefault(p, plain);
    // to_chars, not printf: a host's numeric locale must not turn the point
    // into a comma that TextToPlain then refuses.
    char buffer[48];
    char* end = buffer;
    if (p.labels) {
        // The copy below is unchecked, so a label must fit the 48-byte buffer; a unit has the 15
        // bytes left after a 32-byte number and the space.
        const char* label = p.labels[stepOf(p, v)];
        const std::size_t n = std::strlen(label);
        std::memcpy(buffer, label, n);
        end = buffer + n;
    } else {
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
    // Text that does not fit is cut, leaving room for the terminator, and still counts as success.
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
    // Overlong text is refused rather than cut, since a shortened number could read as a different
    // value.
    if (length == 0 || length >= sizeof trimmed) return false;
    std::memcpy(trimmed, text, length);
    trimmed[length] = '\0';

    // Labels are tried first; a labelled parameter still accepts a typed number if none matches.
    if (p.labels)
        for (int k = 0; k <= p.steps; ++k)
            if (sameText(trimmed, p.labels[k])) {
                plain = stepValue(p, k);
                return true;
            }

    // from_chars takes no plus sign; a trim is typed with one.
    const char* number = trimmed[0] == '+' && trimmed[1] != '-' ? trimmed + 1 : trimmed;
    double value = 0.0;
    const auto r = std::from_chars(number, trimmed + length, value);
    if (r.ec != std::errc()) return false;
    const char* unit = r.ptr;
    while (*unit == ' ') ++unit;
    if (*unit) {
        // "1.5 kHz" parses as 1.5 with "kHz" left over and becomes 1500. Other text after the
        // number must equal the parameter's own unit.
        if (p.conversion == Conversion::Hz && (sameText(unit, "khz") || sameText(unit, "k")))
            value *= 1000.0;
        else if (!(*p.unit && sameText(unit, p.unit)))
            return false;
    }
    // from_chars also accepts "inf" and "nan"; they are refused here, and finite numbers outside
    // the range are clamped.
    return ValidPlain(p, value, plain);
}

Setting DefaultSetting() noexcept
{
    Setting s{};
    // Values are stored by the parameter's index, not by table position, so the table's order does
    // not matter.
    for (const ParamDesc& p : kParams) s.values[p.index] = p.defaultValue;
    return s;
}

const Preset* FindPreset(const char* keyOrName) noexcept
{
    if (!keyOrName) return nullptr;
    // Case is ignored, and the first preset whose key or name matches wins.
    for (const Preset& preset : kPresets)
        if (sameText(keyOrName, preset.key) || sameText(keyOrName, preset.name)) return &preset;
    return nullptr;
}

} // namespace orbasil
