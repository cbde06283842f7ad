#include "signals.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tool_error.h"

namespace orbasil_render {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kFadeSeconds = 0.01;

template <typename PhaseAt>
std::vector<float> synthesize(const SignalRequest& wanted, PhaseAt phaseAt)
{
    const auto frames = static_cast<std::size_t>(std::llround(wanted.seconds * wanted.sampleRate));
    std::vector<float> out(frames);
    for (std::size_t n = 0; n < frames; ++n) out[n] = static_cast<float>(phaseAt(static_cast<double>(n) / wanted.sampleRate));
    return out;
}

void applyFades(std::vector<float>& signal, double sampleRate)
{
    const std::size_t fade = std::min(signal.size() / 2, static_cast<std::size_t>(kFadeSeconds * sampleRate));
    for (std::size_t n = 0; n < fade; ++n) {
        const float g = static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(n) / static_cast<double>(fade)));
        signal[n] *= g;
        signal[signal.size() - 1 - n] *= g;
    }
}

} // namespace

std::vector<float> generateSignal(const SignalRequest& wanted)
{
    const double a = wanted.amplitude;
    std::vector<float> out;
    if (wanted.kind == "tone") {
        out = synthesize(wanted, [&](double t) { return a * std::sin(kTwoPi * wanted.frequency * t); });
    } else if (wanted.kind == "chord") {
        // A minor triad around middle A, equal parts summing to the peak.
        constexpr double kNotes[] = {220.0, 261.6256, 329.6276};
        out = synthesize(wanted, [&](double t) {
            double sum = 0.0;
            for (double f : kNotes) sum += std::sin(kTwoPi * f * t);
            return a * sum / 3.0;
        });
    } else if (wanted.kind == "sweep") {
        // Exponential sine sweep from 20 Hz to 0.45 of the sample rate.
        const double f0 = 20.0, f1 = std::min(20000.0, 0.45 * wanted.sampleRate);
        const double rate = std::log(f1 / f0) / wanted.seconds;
        out = synthesize(wanted, [&](double t) { return a * std::sin(kTwoPi * f0 * (std::exp(rate * t) - 1.0) / rate); });
    } else {
        throw usageError("unknown signal \"" + wanted.kind + "\"; valid: tone, chord, sweep");
    }
    if (wanted.fades) applyFades(out, wanted.sampleRate);
    return out;
}

} // namespace orbasil_render
