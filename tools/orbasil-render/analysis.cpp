#include "analysis.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <numbers>
#include <utility>

#include "tool_error.h"
#include "vst_plugin.h"

namespace orbasil_render {
namespace {

// Bins on each side of a harmonic's centre that hold its energy: the
// window's main lobe is 4 bins wide each way, plus one for off-bin tones.
constexpr int kLobeBins = 5;

std::vector<float> blackmanHarris(std::size_t n)
{
    constexpr double a0 = 0.35875, a1 = 0.48829, a2 = 0.14128, a3 = 0.01168;
    std::vector<float> w(n);
    const double step = 2.0 * std::numbers::pi / static_cast<double>(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = step * static_cast<double>(i);
        w[i] = static_cast<float>(a0 - a1 * std::cos(x) + a2 * std::cos(2 * x) - a3 * std::cos(3 * x));
    }
    return w;
}

double toDb(double ratio, double scale)
{
    return ratio > 0.0 ? std::max(kFloorDb, scale * std::log10(ratio)) : kFloorDb;
}

double bandPower(const Spectrum& s, double hz)
{
    const long centre = std::lround(hz / s.binHz);
    const long first = std::max(0L, centre - kLobeBins);
    const long last = std::min(static_cast<long>(s.power.size()) - 1, centre + kLobeBins);
    double sum = 0.0;
    for (long k = first; k <= last; ++k) sum += s.power[static_cast<std::size_t>(k)];
    return sum;
}

std::string shortNumber(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// The loudest bin from 20 Hz up.
double loudestHz(const Spectrum& s)
{
    const auto first = static_cast<std::size_t>(std::ceil(20.0 / s.binHz));
    if (first >= s.power.size()) return 0.0;
    const auto peak = std::max_element(s.power.begin() + static_cast<std::ptrdiff_t>(first), s.power.end());
    return s.binHz * static_cast<double>(peak - s.power.begin());
}

struct Levels {
    double peak = 0.0, rms = 0.0;
};

Levels levelsOf(const float* x, std::size_t n)
{
    Levels l;
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        l.peak = std::max(l.peak, static_cast<double>(std::fabs(x[i])));
        sum += static_cast<double>(x[i]) * x[i];
    }
    l.rms = std::sqrt(sum / static_cast<double>(n));
    return l;
}

std::string levelText(double db)
{
    if (std::isnan(db)) return "-";
    if (db <= kFloorDb) return "<" + std::to_string(static_cast<int>(kFloorDb));
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", db);
    return text;
}

} // namespace

Spectrum spectrumOf(const float* samples, std::size_t count, double sampleRate)
{
    const std::vector<float> window = blackmanHarris(count);
    const int n = static_cast<int>(count);
    float* in = fftwf_alloc_real(count);
    fftwf_complex* out = fftwf_alloc_complex(count / 2 + 1);
    const std::unique_ptr<float, decltype(&fftwf_free)> inGuard(in, fftwf_free);
    const std::unique_ptr<fftwf_complex, decltype(&fftwf_free)> outGuard(out, fftwf_free);
    // The plan is made before the data goes in: FFTW_ESTIMATE keeps the
    // arrays untouched while planning and is deterministic.
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE);
    double windowSum = 0.0, windowSquares = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        in[i] = samples[i] * window[i];
        windowSum += window[i];
        windowSquares += static_cast<double>(window[i]) * window[i];
    }
    fftwf_execute(plan);
    fftwf_destroy_plan(plan);

    Spectrum s;
    s.binHz = sampleRate / static_cast<double>(count);
    s.windowPower = static_cast<double>(count) * windowSquares;
    s.power.resize(count / 2 + 1);
    s.dbfs.resize(count / 2 + 1);
    for (std::size_t k = 0; k < s.power.size(); ++k) {
        const double re = out[k][0], im = out[k][1];
        s.power[k] = re * re + im * im;
        s.dbfs[k] = toDb(2.0 * std::sqrt(s.power[k]) / windowSum, 20.0);
    }
    return s;
}

HarmonicLevels harmonicsOf(const Spectrum& spectrum, double fundamentalHz)
{
    HarmonicLevels h;
    const double nyquist = spectrum.binHz * static_cast<double>(spectrum.power.size() - 1);
    const double p1 = bandPower(spectrum, fundamentalHz);
    // The lobe sum of a sine of amplitude A is A^2/4 times the window power.
    h.fundamentalDbfs = toDb(2.0 * std::sqrt(p1 / spectrum.windowPower), 20.0);
    double distortion = 0.0;
    h.dbc.fill(std::numeric_limits<double>::quiet_NaN());
    for (int k = 2; k <= kHighestHarmonic; ++k) {
        if (k * fundamentalHz + kLobeBins * spectrum.binHz > nyquist) continue;
        const double pk = bandPower(spectrum, k * fundamentalHz);
        distortion += pk;
        h.dbc[static_cast<std::size_t>(k)] = p1 > 0.0 ? toDb(pk / p1, 10.0) : kFloorDb;
    }
    h.thdPercent = p1 > 0.0 ? 100.0 * std::sqrt(distortion / p1) : 0.0;
    return h;
}

ToneAnalysis analyzeSignal(VstPlugin& plugin, const std::vector<float>& in, double sampleRate,
                           std::optional<double> fundamentalHz, const RenderOptions& options, std::string source)
{
    ToneAnalysis a;
    a.source = std::move(source);
    a.sampleRate = sampleRate;
    a.seconds = static_cast<double>(in.size()) / sampleRate;
    a.settings = options.settings;
    const std::size_t from = in.size() / 2;
    const std::size_t count = in.size() - from;
    a.fromSeconds = static_cast<double>(from) / sampleRate;
    if (count < 1024) throw usageError("cannot analyse " + shortNumber(a.seconds) + " s; give at least " +
                                       shortNumber(2048 / sampleRate) + " s");
    a.inSpectrum = spectrumOf(in.data() + from, count, sampleRate);
    a.fundamentalHz = fundamentalHz ? *fundamentalHz : loudestHz(a.inSpectrum);
    const double lowest = 4 * kLobeBins * a.inSpectrum.binHz;
    if (a.fundamentalHz < lowest || a.fundamentalHz >= sampleRate / 2)
        throw usageError("cannot analyse a fundamental of " + shortNumber(a.fundamentalHz) + " Hz in " +
                         shortNumber(a.seconds) + " s at " + shortNumber(sampleRate) + " Hz; it must lie between " +
                         shortNumber(lowest) + " Hz and half the sample rate (a longer signal lowers the limit)");

    const std::vector<float> out = renderMono(plugin, static_cast<float>(sampleRate), options, in);
    a.outSpectrum = spectrumOf(out.data() + from, count, sampleRate);
    a.input = harmonicsOf(a.inSpectrum, a.fundamentalHz);
    a.output = harmonicsOf(a.outSpectrum, a.fundamentalHz);
    const Levels li = levelsOf(in.data() + from, count), lo = levelsOf(out.data() + from, count);
    a.peakChangeDb = 20.0 * std::log10(lo.peak / li.peak);
    a.rmsChangeDb = 20.0 * std::log10(lo.rms / li.rms);
    return a;
}

ToneAnalysis analyzeTone(VstPlugin& plugin, const SignalRequest& tone, const RenderOptions& options)
{
    SignalRequest sine = tone;
    sine.kind = "tone";
    sine.fades = false;
    return analyzeSignal(plugin, generateSignal(sine), sine.sampleRate, sine.frequency, options,
                         shortNumber(sine.frequency) + " Hz sine, amplitude " + shortNumber(sine.amplitude));
}

void printAnalysis(std::FILE* out, const ToneAnalysis& a)
{
    std::fprintf(out, "signal      %s, %g Hz, %g s (analysed from %g s, Blackman-Harris)\n", a.source.c_str(),
                 a.sampleRate, a.seconds, a.fromSeconds);
    std::fprintf(out, "settings   ");
    if (a.settings.empty()) std::fprintf(out, " plug-in defaults");
    for (const ParamSetting& s : a.settings) std::fprintf(out, " \"%s\"", s.text.c_str());
    std::fprintf(out, "\n\n%-22s %12s %12s\n", "", "input", "output");
    std::fprintf(out, "%-22s %12.6g\n", "fundamental (Hz)", a.fundamentalHz);
    std::fprintf(out, "%-22s %12.2f %12.2f\n", "fundamental (dBFS)", a.input.fundamentalDbfs, a.output.fundamentalDbfs);
    for (int k = 2; k <= kHighestHarmonic; ++k) {
        char label[32];
        std::snprintf(label, sizeof label, "H%d %g Hz (dBc)", k, k * a.fundamentalHz);
        const auto h = static_cast<std::size_t>(k);
        std::fprintf(out, "%-22s %12s %12s\n", label, levelText(a.input.dbc[h]).c_str(), levelText(a.output.dbc[h]).c_str());
    }
    std::fprintf(out, "%-22s %12.4f %12.4f\n", "THD H2-H8 (%)", a.input.thdPercent, a.output.thdPercent);
    std::fprintf(out, "%-22s %12s %+12.2f\n", "peak change (dB)", "", a.peakChangeDb);
    std::fprintf(out, "%-22s %12s %+12.2f\n", "RMS change (dB)", "", a.rmsChangeDb);
}

} // namespace orbasil_render
