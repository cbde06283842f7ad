/*
 * Runs a mono signal through a plug-in and measures what comes out against what went in:
 * harmonics, distortion, stray tones, DC offset and level changes. analyzeFile and analyzeTone
 * each build a source and hand it to analyzeStream, which renders the signal, keeps the latest
 * input and output samples in two rings and takes the same closing stretch from both. spectrumOf
 * turns each stretch into two power spectra with a common bin spacing, and harmonicsOf reads both
 * of them at one fundamental shared by input and output. printAnalysis lays the finished result
 * out as a table.
 */
#include "analysis.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <limits>
#include <memory>
#include <numbers>
#include <utility>

#include "audio_file.h"
#include "tool_error.h"
#include "wording.h"
#include "vst_plugin.h"

namespace orbasil_render {
namespace {

// Bins on each side of a harmonic's centre that hold its energy: the
// window's main lobe is 4 bins wide each way, plus one for off-bin tones.
constexpr int kLobeBins = 5;
// Splits the bins between below20Dbfs and THD+N. loudestHz and the printed label carry their own
// 20, so a change here has to reach them too.
constexpr double kAudibleHz = 20.0;

// Cosine-sum windows, terms alternating in sign. The 4-term Blackman-Harris
// (sidelobes -92 dB) measures the harmonics; the 7-term one (sidelobes
// below the float FFT's own floor, main lobe 7 bins each way) looks for
// what lies between them, where the 4-term window's skirts would hide it.
constexpr double kBlackmanHarris4[] = {0.35875, 0.48829, 0.14128, 0.01168};
constexpr double kBlackmanHarris7[] = {0.27105140069342, 0.43329793923448, 0.21812299954311, 0.06592544638803,
                                       0.01081174209837, 0.00077658482522, 0.00001388721735};
// The 7-bin half lobe plus one bin for tones that fall between bin centres, as with kLobeBins.
constexpr int kFineLobeBins = 8;

template <std::size_t Terms>
std::vector<float> cosineSum(std::size_t n, const double (&a)[Terms])
{
    std::vector<float> w(n);
    // Dividing by n rather than n - 1 makes each cosine run whole cycles over the stretch, which
    // confines an on-bin tone to its main lobe.
    const double step = 2.0 * std::numbers::pi / static_cast<double>(n);
    for (std::size_t i = 0; i < n; ++i) {
        double v = 0.0;
        // Odd terms are subtracted, so the window is close to 0 at i = 0 and largest in the
        // middle, where the odd cosines are -1 and the terms add up: 0.35875 + 0.48829 + 0.14128 +
        // 0.01168 = 1.
        for (std::size_t t = 0; t < Terms; ++t)
            v += (t % 2 ? -a[t] : a[t]) * std::cos(static_cast<double>(t) * step * static_cast<double>(i));
        w[i] = static_cast<float>(v);
    }
    return w;
}

// Raw squared magnitudes with the two sums needed to scale them: windowSum turns a single bin into
// an amplitude, windowSquares turns a summed lobe into a power.
struct Transformed {
    std::vector<double> power;
    double windowSum = 0.0, windowSquares = 0.0;
};

// The window must hold at least count values. The offset comes off before windowing, as otherwise
// the lobe around DC would spill into the lowest bins.
Transformed transform(const float* samples, std::size_t count, float offset, const std::vector<float>& window)
{
    // FFTW's own allocator aligns the arrays for its vector code, and such memory has to go back
    // through fftwf_free, hence the guards' deleter.
    float* in = fftwf_alloc_real(count);
    fftwf_complex* out = fftwf_alloc_complex(count / 2 + 1);
    const std::unique_ptr<float, decltype(&fftwf_free)> inGuard(in, fftwf_free);
    const std::unique_ptr<fftwf_complex, decltype(&fftwf_free)> outGuard(out, fftwf_free);
    // The plan is made before the data goes in: FFTW_ESTIMATE keeps the
    // arrays untouched while planning and is deterministic.
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(static_cast<int>(count), in, out, FFTW_ESTIMATE);
    Transformed t;
    for (std::size_t i = 0; i < count; ++i) {
        in[i] = (samples[i] - offset) * window[i];
        t.windowSum += window[i];
        t.windowSquares += static_cast<double>(window[i]) * window[i];
    }
    fftwf_execute(plan);
    fftwf_destroy_plan(plan);
    t.power.resize(count / 2 + 1);
    // A real input of count samples has count / 2 + 1 distinct bins. FFTW leaves the result
    // unscaled, so these powers grow with count and with the window.
    for (std::size_t k = 0; k < t.power.size(); ++k) t.power[k] = double(out[k][0]) * out[k][0] + double(out[k][1]) * out[k][1];
    return t;
}

// Bins outside the spectrum are left out, so a centre near either end gives a shorter sum and one
// far beyond it gives 0.
double lobeSum(const std::vector<double>& power, long centre, int half)
{
    double sum = 0.0;
    for (long k = std::max(0L, centre - half); k <= std::min(static_cast<long>(power.size()) - 1, centre + half); ++k)
        sum += power[static_cast<std::size_t>(k)];
    return sum;
}

// Scale is 20 for amplitude ratios and 10 for power ratios. Zero, negative and NaN ratios all come
// back as kFloorDb, so no minus infinity reaches the table.
double toDb(double ratio, double scale)
{
    return ratio > 0.0 ? std::max(kFloorDb, scale * std::log10(ratio)) : kFloorDb;
}

// Sums up to 11 bins of the 4-term spectrum around the bin nearest to hz. With 1 Hz bins, 1000 Hz
// takes bins 995 to 1005.
double bandPower(const Spectrum& s, double hz)
{
    const long centre = std::lround(hz / s.binHz);
    const long first = std::max(0L, centre - kLobeBins);
    const long last = std::min(static_cast<long>(s.power.size()) - 1, centre + kLobeBins);
    double sum = 0.0;
    for (long k = first; k <= last; ++k) sum += s.power[static_cast<std::size_t>(k)];
    return sum;
}

// The loudest bin from 20 Hz up.
double loudestHz(const Spectrum& s)
{
    // Rounding up keeps the first bin at or above 20 Hz. The result is a bin centre, so it can be
    // half a bin off the true tone. The 0.0 for a spectrum that ends too low is turned down by
    // analyzeStream's lower limit.
    const auto first = static_cast<std::size_t>(std::ceil(20.0 / s.binHz));
    if (first >= s.power.size()) return 0.0;
    const auto peak = std::max_element(s.power.begin() + static_cast<std::ptrdiff_t>(first), s.power.end());
    return s.binHz * static_cast<double>(peak - s.power.begin());
}

struct Levels {
    double peak = 0.0, rms = 0.0;
};

// Linear values, with any DC offset included in both. n must not be 0, since the RMS divides by
// it.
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
    // NaN marks a value that was not measured. It is tested first because it compares false with
    // kFloorDb and would otherwise be printed as a number.
    if (std::isnan(db)) return "-";
    if (db <= kFloorDb) return "<" + std::to_string(static_cast<int>(kFloorDb));
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", db);
    return text;
}

} // namespace

Spectrum spectrumOf(const float* samples, std::size_t count, double sampleRate)
{
    const std::vector<float> fineWindow = cosineSum(count, kBlackmanHarris7);
    // The offset as the fine window weighs it: a plain mean would count a
    // stretch's part of a cycle as DC.
    double weighted = 0.0, weights = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        weighted += static_cast<double>(samples[i]) * fineWindow[i];
        weights += fineWindow[i];
    }
    Spectrum s;
    s.binHz = sampleRate / static_cast<double>(count);
    // With the mean weighted this way, bin 0 of the fine spectrum comes out at zero apart from
    // rounding.
    s.mean = weighted / weights;
    const auto offset = static_cast<float>(s.mean);
    Transformed fine = transform(samples, count, offset, fineWindow);
    s.finePower = std::move(fine.power);
    // By Parseval, a sine of amplitude A puts A^2/4 times this value into its positive-frequency
    // lobe; harmonicsOf divides by it to get amplitudes back.
    s.fineWindowPower = static_cast<double>(count) * fine.windowSquares;

    Transformed t = transform(samples, count, offset, cosineSum(count, kBlackmanHarris4));
    s.windowPower = static_cast<double>(count) * t.windowSquares;
    s.power = std::move(t.power);
    s.dbfs.resize(s.power.size());
    // An on-bin sine of amplitude A peaks at A * windowSum / 2, so this undoes the factor:
    // amplitude 1 reads 0 dBFS and 0.5 reads about -6.02. A tone between bins reads somewhat lower
    // here, which is why harmonicsOf sums lobes instead.
    for (std::size_t k = 0; k < s.power.size(); ++k) s.dbfs[k] = toDb(2.0 * std::sqrt(s.power[k]) / t.windowSum, 20.0);
    return s;
}

// Harmonic levels and THD come from the 4-term spectrum, THD+N, the part below 20 Hz and the
// inharmonic tone from the fine one. fundamentalHz must be above 0, as bins are divided by it to
// find harmonic orders.
HarmonicLevels harmonicsOf(const Spectrum& spectrum, double fundamentalHz)
{
    HarmonicLevels h;
    const double nyquist = spectrum.binHz * static_cast<double>(spectrum.power.size() - 1);
    const double p1 = bandPower(spectrum, fundamentalHz);
    // The lobe sum of a sine of amplitude A is A^2/4 times the window power.
    h.fundamentalDbfs = toDb(2.0 * std::sqrt(p1 / spectrum.windowPower), 20.0);
    double distortion = 0.0;
    // Harmonics skipped below keep NaN, which levelText shows as a dash.
    h.dbc.fill(std::numeric_limits<double>::quiet_NaN());
    for (int k = 2; k <= kHighestHarmonic; ++k) {
        // A harmonic counts only if its whole band fits under the top bin. For 5000 Hz at 48000
        // Hz, H4 at 20000 is measured and H5 at 25000 is not, so THD then covers H2 to H4.
        if (k * fundamentalHz + kLobeBins * spectrum.binHz > nyquist) continue;
        const double pk = bandPower(spectrum, k * fundamentalHz);
        distortion += pk;
        // Powers are compared here, so the scale is 10: a ratio of 0.0001 is -40 dBc, and the
        // square root below makes the same ratio 1 % THD.
        h.dbc[static_cast<std::size_t>(k)] = p1 > 0.0 ? toDb(pk / p1, 10.0) : kFloorDb;
    }
    h.thdPercent = p1 > 0.0 ? 100.0 * std::sqrt(distortion / p1) : 0.0;
    h.dcOffset = spectrum.mean;

    // The rest from the fine spectrum: its lobes are wider, its skirts low.
    const std::vector<double>& fine = spectrum.finePower;
    const auto last = static_cast<long>(fine.size()) - 1;
    // The first bin at or above 20 Hz, held to last + 1 so that a spectrum ending lower counts
    // wholly as low.
    const long from20 = std::min(last + 1, static_cast<long>(std::ceil(kAudibleHz / spectrum.binHz)));
    const long fundamentalBin = std::lround(fundamentalHz / spectrum.binHz);
    const double f1 = lobeSum(fine, fundamentalBin, kFineLobeBins);
    // The bin of the harmonic nearest to k. With 1 Hz bins and a 1000 Hz fundamental, bin 2400
    // gives order 2 and so bin 2000. Orders start at 1, so bins under the fundamental are measured
    // against it and not against DC, and they run on past kHighestHarmonic.
    const auto harmonicBin = [&](long k) {
        const long order = std::max(1L, std::lround(static_cast<double>(k) * spectrum.binHz / fundamentalHz));
        return std::lround(static_cast<double>(order) * fundamentalHz / spectrum.binHz);
    };
    // Starting at -1 lets even a bin of zero power qualify, so loudestBin stays -1 only when no
    // bin is eligible.
    double low = 0.0, rest = 0.0, loudest = -1.0;
    long loudestBin = -1;
    for (long k = 0; k <= last; ++k) {
        const double p = fine[static_cast<std::size_t>(k)];
        // Tested before the 20 Hz split, so a low fundamental's lobe is counted neither as rumble
        // nor as noise.
        if (std::labs(k - fundamentalBin) <= kFineLobeBins) continue;
        if (k < from20) {
            low += p;
            continue;
        }
        // Harmonics are part of this sum on purpose: THD+N is everything from 20 Hz up except the
        // fundamental.
        rest += p;
        // Clear of every harmonic's lobe, so that the band summed around
        // the loudest bin holds none of a harmonic's energy.
        if (std::labs(k - harmonicBin(k)) > 2 * kFineLobeBins && k + kFineLobeBins <= last && p > loudest) {
            loudest = p;
            loudestBin = k;
        }
    }
    h.thdnPercent = f1 > 0.0 ? 100.0 * std::sqrt(rest / f1) : 0.0;
    h.below20Dbfs = toDb(2.0 * std::sqrt(low / spectrum.fineWindowPower), 20.0);
    h.inharmonicHz = std::numeric_limits<double>::quiet_NaN();
    h.inharmonicDbc = std::numeric_limits<double>::quiet_NaN();
    if (loudestBin > 0) {
        // The peak between bins, from a parabola through the log powers.
        const auto at = [&](long k) { return std::log(std::max(fine[static_cast<std::size_t>(k)], 1e-300)); };
        const double a = at(loudestBin - 1), b = at(loudestBin), c = at(loudestBin + 1);
        const double bend = a - 2.0 * b + c;
        // Log powers of -2, 0 and -1 bend by -3 and shift the peak by 0.17 bin towards the louder
        // neighbour. The clamp matters because the chosen bin may lie on a slope whose higher bins
        // were excluded; without a downward bend the bin centre stands.
        const double shift = bend < 0.0 ? std::clamp(0.5 * (a - c) / bend, -0.5, 0.5) : 0.0;
        h.inharmonicHz = (static_cast<double>(loudestBin) + shift) * spectrum.binHz;
        h.inharmonicDbc = f1 > 0.0 ? toDb(lobeSum(fine, loudestBin, kFineLobeBins) / f1, 10.0) : kFloorDb;
    }
    return h;
}

namespace {

// The last capacity samples pushed, in a ring.
class LastSamples {
public:
    // The capacity must not be 0, since last() takes a remainder by it. Once the ring is full,
    // m_next points at the oldest sample.
    explicit LastSamples(std::size_t capacity) : m_ring(capacity) {}
    void push(const float* x, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i) {
            m_ring[m_next] = x[i];
            m_next = m_next + 1 == m_ring.size() ? 0 : m_next + 1;
        }
        // Counts everything pushed, including samples since overwritten; analyzeStream takes the
        // signal's full length from it.
        m_total += static_cast<long long>(n);
    }
    long long total() const noexcept { return m_total; }
    // The last n samples, oldest first; n is at most the capacity.
    std::vector<float> last(std::size_t n) const
    {
        std::vector<float> out(n);
        // The size is added before n is taken off so the unsigned value cannot wrap below zero.
        // With 8 slots, m_next 3 and n 5, reading starts at slot 6 and goes 6, 7, 0, 1, 2. Asking
        // for more than was pushed would return the ring's initial zeros.
        std::size_t from = (m_next + m_ring.size() - n) % m_ring.size();
        for (std::size_t i = 0; i < n; ++i, from = from + 1 == m_ring.size() ? 0 : from + 1) out[i] = m_ring[from];
        return out;
    }

private:
    std::vector<float> m_ring;
    std::size_t m_next = 0;
    long long m_total = 0;
};

} // namespace

ToneAnalysis analyzeStream(VstPlugin& plugin, const MonoSource& source, double sampleRate,
                           std::optional<double> fundamentalHz, const RenderOptions& options, std::string sourceName)
{
    const auto capacity = static_cast<std::size_t>(kMaxAnalysisFrames);
    LastSamples inputs(capacity), outputs(capacity);
    // Feeds the same signal to both channels and records just the frames the source delivered, so
    // a short last block adds no stale samples.
    const BlockSource both = [&](float* left, float* right, int frames) {
        const int got = source(left, frames);
        std::copy_n(left, got, right);
        inputs.push(left, static_cast<std::size_t>(got));
        return got;
    };
    // Only the left output is measured.
    const BlockSink sink = [&](const float* left, const float*, int frames) {
        outputs.push(left, static_cast<std::size_t>(frames));
    };
    RenderOptions noTail = options;
    // The two rings are compared over the same closing stretch, so output beyond the end of the
    // input would shift them against each other.
    noTail.tail = {TailRequest::Kind::Seconds, 0.0};
    render(plugin, static_cast<float>(sampleRate), noTail, both, sink);

    ToneAnalysis a;
    a.source = std::move(sourceName);
    a.sampleRate = sampleRate;
    const long long total = inputs.total();
    a.seconds = static_cast<double>(total) / sampleRate;
    a.settings = options.settings;
    // The second half, rounded up and capped: 96001 frames give 48001, starting at frame 48000.
    // The plug-in's reaction to the start of the signal is thus mostly left out.
    const auto count = static_cast<std::size_t>(std::min(total - total / 2, kMaxAnalysisFrames));
    a.fromSeconds = static_cast<double>(total - static_cast<long long>(count)) / sampleRate;
    if (count < 1024) throw usageError("cannot analyse " + shortNumber(a.seconds) + " s; give at least " +
                                       shortNumber(2048 / sampleRate) + " s");
    const std::vector<float> in = inputs.last(count), out = outputs.last(count);
    a.inSpectrum = spectrumOf(in.data(), count, sampleRate);
    // Found in the input alone, so that a plug-in whose harmonics outweigh the tone cannot move
    // the reference.
    a.fundamentalHz = fundamentalHz ? *fundamentalHz : loudestHz(a.inSpectrum);
    // 20 bins, which keeps the 11-bin bands of neighbouring harmonics apart. For 48000 frames at
    // 48000 Hz that is 20 Hz, for half as many frames 40 Hz.
    const double lowest = 4 * kLobeBins * a.inSpectrum.binHz;
    if (a.fundamentalHz < lowest || a.fundamentalHz >= sampleRate / 2)
        throw usageError("cannot analyse a fundamental of " + shortNumber(a.fundamentalHz) + " Hz in " +
                         shortNumber(a.seconds) + " s at " + shortNumber(sampleRate) + " Hz; it must lie between " +
                         shortNumber(lowest) + " Hz and half the sample rate (a longer signal lowers the limit)");
    a.outSpectrum = spectrumOf(out.data(), count, sampleRate);
    a.input = harmonicsOf(a.inSpectrum, a.fundamentalHz);
    a.output = harmonicsOf(a.outSpectrum, a.fundamentalHz);
    const Levels li = levelsOf(in.data(), count), lo = levelsOf(out.data(), count);
    // No floor applies here, unlike in toDb: a silent output gives minus infinity. A peak going
    // from 0.5 to 0.25 gives about -6.02 dB.
    a.peakChangeDb = 20.0 * std::log10(lo.peak / li.peak);
    a.rmsChangeDb = 20.0 * std::log10(lo.rms / li.rms);
    return a;
}

ToneAnalysis analyzeFile(VstPlugin& plugin, const std::string& path, std::optional<double> fundamentalHz,
                         int blockSize, const ResolveOptions& resolve)
{
    SoundFileReader reader(path);
    const int channels = reader.info().channels;
    const int rate = reader.info().samplerate;
    std::vector<float> frames;
    // Averages the interleaved channels instead of adding them, so identical channels keep their
    // level while opposite ones cancel. The lambda holds reader and frames by reference, which
    // works because the render ends before this function returns.
    const MonoSource mix = [&](float* out, int count) {
        frames.resize(static_cast<std::size_t>(count) * static_cast<std::size_t>(channels));
        const int got = reader.read(frames.data(), count);
        for (int n = 0; n < got; ++n) {
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c) sum += frames[static_cast<std::size_t>(n * channels + c)];
            out[n] = sum / static_cast<float>(channels);
        }
        return got;
    };
    // Done first, so that resolve() runs with the plug-in already at the file's rate and block
    // size.
    plugin.configure(static_cast<float>(rate), blockSize);
    return analyzeStream(plugin, mix, rate, fundamentalHz, resolve(),
                         std::filesystem::path(path).filename().string());
}

ToneAnalysis analyzeTone(VstPlugin& plugin, const SignalRequest& tone, const RenderOptions& options)
{
    // Works on a copy and overrides kind and fades whatever the caller set. The exact frequency is
    // passed on, which avoids the bin rounding of loudestHz.
    SignalRequest sine = tone;
    sine.kind = "tone";
    sine.fades = false;
    SignalStream stream(sine);
    return analyzeStream(plugin, [&](float* out, int frames) { return stream.read(out, frames); }, sine.sampleRate,
                         sine.frequency, options,
                         shortNumber(sine.frequency) + " Hz sine, amplitude " + shortNumber(sine.amplitude));
}

void printAnalysis(std::FILE* out, const ToneAnalysis& a)
{
    std::fprintf(out, "signal      %s, %s Hz, %s s (analysed from %s s, Blackman-Harris)\n", a.source.c_str(),
                 shortNumber(a.sampleRate).c_str(), shortNumber(a.seconds).c_str(), shortNumber(a.fromSeconds).c_str());
    std::fprintf(out, "settings   ");
    if (a.settings.empty()) std::fprintf(out, " plug-in defaults");
    for (const ParamSetting& s : a.settings) std::fprintf(out, " \"%s\"", s.text.c_str());
    std::fprintf(out, "\n\n%-22s %12s %12s\n", "", "input", "output");
    // One column only, as input and output are measured at the same fundamental.
    std::fprintf(out, "%-22s %12.6g\n", "fundamental (Hz)", a.fundamentalHz);
    std::fprintf(out, "%-22s %12.2f %12.2f\n", "fundamental (dBFS)", a.input.fundamentalDbfs, a.output.fundamentalDbfs);
    for (int k = 2; k <= kHighestHarmonic; ++k) {
        char label[32];
        std::snprintf(label, sizeof label, "H%d %g Hz (dBc)", k, k * a.fundamentalHz);
        const auto h = static_cast<std::size_t>(k);
        std::fprintf(out, "%-22s %12s %12s\n", label, levelText(a.input.dbc[h]).c_str(), levelText(a.output.dbc[h]).c_str());
    }
    // The range in the label is fixed text and has to follow kHighestHarmonic.
    std::fprintf(out, "%-22s %12.4f %12.4f\n", "THD H2-H8 (%)", a.input.thdPercent, a.output.thdPercent);
    std::fprintf(out, "%-22s %12.4f %12.4f\n", "THD+N (%)", a.input.thdnPercent, a.output.thdnPercent);
    std::fprintf(out, "%-22s %12.1f %12.1f\n", "inharmonic (Hz)", a.input.inharmonicHz, a.output.inharmonicHz);
    std::fprintf(out, "%-22s %12s %12s\n", "inharmonic (dBc)", levelText(a.input.inharmonicDbc).c_str(),
                 levelText(a.output.inharmonicDbc).c_str());
    std::fprintf(out, "%-22s %12.2e %12.2e\n", "DC offset", a.input.dcOffset, a.output.dcOffset);
    std::fprintf(out, "%-22s %12s %12s\n", "below 20 Hz (dBFS)", levelText(a.input.below20Dbfs).c_str(),
                 levelText(a.output.below20Dbfs).c_str());
    std::fprintf(out, "%-22s %12s %+12.2f\n", "peak change (dB)", "", a.peakChangeDb);
    std::fprintf(out, "%-22s %12s %+12.2f\n", "RMS change (dB)", "", a.rmsChangeDb);
}

} // namespace orbasil_render
