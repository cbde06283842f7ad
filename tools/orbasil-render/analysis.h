// Harmonic analysis of a tone before and after the plug-in: windowed FFT
// spectra, the levels of the fundamental and harmonics 2 to 8, THD, and the
// change of peak and RMS level.
#pragma once

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "render.h"
#include "signals.h"

namespace orbasil_render {

constexpr int kHighestHarmonic = 8;
// Levels at or below this are reported as the floor; a float FFT resolves
// little below it.
constexpr double kFloorDb = -200.0;

// Magnitude spectrum in dBFS: a sine of peak amplitude 1 on a bin reads 0 dB.
struct Spectrum {
    double binHz = 0.0;
    std::vector<double> dbfs;
    std::vector<double> power; // |X|^2, for summing over a window's main lobe
    double windowPower = 0.0;  // N times the sum of the squared window
};

// 4-term Blackman-Harris window, FFTW real transform.
Spectrum spectrumOf(const float* samples, std::size_t count, double sampleRate);

struct HarmonicLevels {
    double fundamentalDbfs = 0.0;
    std::array<double, kHighestHarmonic + 1> dbc{}; // [h] for h = 2..8; NaN above Nyquist
    double thdPercent = 0.0;
};

HarmonicLevels harmonicsOf(const Spectrum& spectrum, double fundamentalHz);

struct ToneAnalysis {
    std::string source; // "1000 Hz sine, amplitude 0.5" or the file analysed
    double sampleRate = 0.0;
    double seconds = 0.0;
    double fundamentalHz = 0.0;
    double fromSeconds = 0.0; // start of the analysed stretch
    std::vector<ParamSetting> settings;
    Spectrum inSpectrum, outSpectrum;
    HarmonicLevels input, output;
    double peakChangeDb = 0.0;
    double rmsChangeDb = 0.0;
};

// Renders a signal and analyses the second half of it and of the result,
// leaving the first half for the effect to settle (DC removal, filter
// transients). Without a fundamental the input's loudest bin gives it.
ToneAnalysis analyzeSignal(VstPlugin& plugin, const std::vector<float>& signal, double sampleRate,
                           std::optional<double> fundamentalHz, const RenderOptions& options, std::string source);

// The same for a generated sine (no fades).
ToneAnalysis analyzeTone(VstPlugin& plugin, const SignalRequest& tone, const RenderOptions& options);

void printAnalysis(std::FILE* out, const ToneAnalysis& analysis);

} // namespace orbasil_render
