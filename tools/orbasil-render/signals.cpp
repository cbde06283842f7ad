/*
 * Works out each sample of a tone, chord or sweep from its frame number, so no audio is stored.
 * The constructor refuses an unknown kind and settles length and fade; read then advances a frame
 * counter, takes each value from sampleAt and scales it near the ends. Block sizes may therefore
 * vary between calls without altering the signal.
 */
#include "signals.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tool_error.h"

namespace orbasil_render {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kFadeSeconds = 0.01;

// A minor triad around middle A, equal parts summing to the peak.
constexpr double kChordNotes[] = {220.0, 261.6256, 329.6276};

} // namespace

SignalStream::SignalStream(const SignalRequest& wanted)
    : m_wanted(wanted), m_frames(std::llround(wanted.seconds * wanted.sampleRate))
{
    if (wanted.kind != "tone" && wanted.kind != "chord" && wanted.kind != "sweep")
        throw usageError("unknown signal \"" + wanted.kind + "\"; valid: tone, chord, sweep");
    // At most half the length, so that the two fades cannot overlap: 480 frames each at 48 kHz,
    // but 50 in a signal of 100 frames.
    if (wanted.fades) m_fade = std::min(m_frames / 2, static_cast<long long>(kFadeSeconds * wanted.sampleRate));
}

double SignalStream::sampleAt(long long n) const
{
    const double a = m_wanted.amplitude;
    const double t = static_cast<double>(n) / m_wanted.sampleRate;
    if (m_wanted.kind == "tone") return a * std::sin(kTwoPi * m_wanted.frequency * t);
    if (m_wanted.kind == "chord") {
        double sum = 0.0;
        for (double f : kChordNotes) sum += std::sin(kTwoPi * f * t);
        return a * sum / 3.0;
    }
    // Exponential sine sweep from 20 Hz to 0.45 of the sample rate.
    const double f0 = 20.0, f1 = std::min(20000.0, 0.45 * m_wanted.sampleRate);
    // The frequency grows as f0 * exp(rate * t) and reaches f1 at the full length; the phase below
    // is its integral, starting at 0.
    const double rate = std::log(f1 / f0) / m_wanted.seconds;
    return a * std::sin(kTwoPi * f0 * (std::exp(rate * t) - 1.0) / rate);
}

int SignalStream::read(float* out, int count)
{
    const int n = static_cast<int>(std::min<long long>(count, m_frames - m_next));
    for (int i = 0; i < n; ++i, ++m_next) {
        out[i] = static_cast<float>(sampleAt(m_next));
        // Short raised-cosine fades at both ends.
        const long long fromEdge = std::min(m_next, m_frames - 1 - m_next);
        if (fromEdge < m_fade)
            out[i] *= static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(fromEdge) /
                                                               static_cast<double>(m_fade)));
    }
    return n;
}

} // namespace orbasil_render
