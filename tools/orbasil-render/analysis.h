// Harmonic analysis of a tone before and after the plug-in: windowed FFT
// spectra, the levels of the fundamental and harmonics 2 to 8, THD, THD+N,
// the strongest inharmonic component (where aliasing shows), DC offset,
// energy below 20 Hz, and the change of peak and RMS level.
#pragma once

#include <array>
#include <cstdio>
#include <functional>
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
    double mean = 0.0;         // DC, removed before the transform
    // The same through a window with far lower sidelobes, for what lies
    // between the harmonics.
    std::vector<double> finePower;
    double fineWindowPower = 0.0;
};

// DC removed, 4-term and 7-term Blackman-Harris windows, FFTW real transforms.
Spectrum spectrumOf(const float* samples, std::size_t count, double sampleRate);

struct HarmonicLevels {
    double fundamentalDbfs = 0.0;
    std::array<double, kHighestHarmonic + 1> dbc{}; // [h] for h = 2..8; NaN above Nyquist
    double thdPercent = 0.0;
    double thdnPercent = 0.0; // everything from 20 Hz up but the fundamental
    double inharmonicHz = 0.0; // loudest component off the harmonic series; NaN if none
    double inharmonicDbc = 0.0;
    double dcOffset = 0.0;
    double below20Dbfs = 0.0; // what lies below 20 Hz, DC apart, as a sine's level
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

// Analysed at most: the last this many frames of the second half, so that
// memory stays bounded for any length (about 22 s at 48 kHz).
constexpr long long kMaxAnalysisFrames = 1LL << 20;

// Fills up to frames samples of a mono signal; returns how many (0 at the end).
using MonoSource = std::function<int(float* out, int frames)>;

// Renders a signal and analyses the second half of it and of the result,
// leaving the first half for the effect to settle (DC removal, filter
// transients); of a long signal, only its last kMaxAnalysisFrames. Without
// a fundamental the input's loudest bin gives it.
ToneAnalysis analyzeStream(VstPlugin& plugin, const MonoSource& source, double sampleRate,
                           std::optional<double> fundamentalHz, const RenderOptions& options, std::string sourceName);

// The same for a file, its channels mixed; the options are resolved once
// the plug-in has the file's sample rate.
ToneAnalysis analyzeFile(VstPlugin& plugin, const std::string& path, std::optional<double> fundamentalHz,
                         int blockSize, const ResolveOptions& resolve);

// The same for a generated sine (no fades).
ToneAnalysis analyzeTone(VstPlugin& plugin, const SignalRequest& tone, const RenderOptions& options);

void printAnalysis(std::FILE* out, const ToneAnalysis& analysis);

} // namespace orbasil_render
