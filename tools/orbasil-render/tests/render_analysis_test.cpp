// Harmonic analysis: the measurement itself on signals of known content,
// then what it shows for the plug-in's main settings.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "analysis.h"
#include "tool_test_support.h"
#include "vst_plugin.h"

using namespace orbasil_render;

namespace {

// Harmonics of a clean tone through "Process" 0 stay below this.
constexpr double kCleanFloorDbc = -100.0;

std::vector<float> harmonicTone(double f0, double rate, std::size_t n, const std::vector<std::pair<int, double>>& parts)
{
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        double v = 0.0;
        for (const auto& [k, a] : parts) v += a * std::sin(2.0 * std::numbers::pi * k * f0 * t + 0.3 * k);
        x[i] = static_cast<float>(v);
    }
    return x;
}

// On a bin and between bins: -40 dBc 3rd, -60 dBc 2nd, nothing else.
TEST(HarmonicMeasurement, ReadsKnownLevels)
{
    for (const double f0 : {1000.0, 997.3}) {
        const std::vector<float> x = harmonicTone(f0, 48000.0, 24000, {{1, 0.5}, {2, 0.0005}, {3, 0.005}});
        const HarmonicLevels h = harmonicsOf(spectrumOf(x.data(), x.size(), 48000.0), f0);
        EXPECT_NEAR(h.fundamentalDbfs, 20.0 * std::log10(0.5), 0.01) << f0;
        EXPECT_NEAR(h.dbc[2], -60.0, 0.05) << f0;
        EXPECT_NEAR(h.dbc[3], -40.0, 0.05) << f0;
        for (int k = 4; k <= kHighestHarmonic; ++k) EXPECT_LT(h.dbc[static_cast<std::size_t>(k)], -120.0) << f0 << " H" << k;
        EXPECT_NEAR(h.thdPercent, 100.0 * std::sqrt(1e-4 + 1e-6), 0.001) << f0;
    }
}

// What lies between and below the harmonics, on a tone with a -40 dBc 3rd,
// a -60 dBc component at 486 Hz (where a 7919 Hz tone's 6th harmonic folds
// at 48 kHz), a DC offset and a 7 Hz rumble at -46 dBFS; on a bin and off.
TEST(HarmonicMeasurement, ReadsThdPlusNoiseInharmonicDcAndRumble)
{
    for (const double f0 : {1000.0, 997.3}) {
        const double rate = 48000.0;
        std::vector<float> x = harmonicTone(f0, rate, 48000, {{1, 0.5}, {3, 0.005}});
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double t = static_cast<double>(i) / rate;
            x[i] += static_cast<float>(0.01 + 0.0005 * std::sin(2.0 * std::numbers::pi * 486.0 * t) +
                                       0.005 * std::sin(2.0 * std::numbers::pi * 7.0 * t));
        }
        const HarmonicLevels h = harmonicsOf(spectrumOf(x.data(), x.size(), rate), f0);
        EXPECT_NEAR(h.inharmonicHz, 486.0, 0.1) << f0;
        EXPECT_NEAR(h.inharmonicDbc, -60.0, 0.05) << f0;
        EXPECT_NEAR(h.dcOffset, 0.01, 1e-6) << f0;
        EXPECT_NEAR(h.below20Dbfs, 20.0 * std::log10(0.005), 0.05) << f0;
        // The 3rd and the 486 Hz component; the rumble lies below 20 Hz.
        EXPECT_NEAR(h.thdnPercent, 100.0 * std::sqrt(1e-4 + 1e-6), 0.001) << f0;
        EXPECT_NEAR(h.thdPercent, 1.0, 0.001) << f0;
    }
}

// A clean tone shows nothing beside the fundamental down to the float floor.
TEST(HarmonicMeasurement, CleanToneHasNoInharmonicOrRumble)
{
    const std::vector<float> x = harmonicTone(7919.0, 48000.0, 24000, {{1, 0.5}});
    const HarmonicLevels h = harmonicsOf(spectrumOf(x.data(), x.size(), 48000.0), 7919.0);
    EXPECT_LT(h.inharmonicDbc, -130.0);
    EXPECT_LT(h.below20Dbfs, -150.0);
    EXPECT_LT(h.thdnPercent, 1e-4);
    EXPECT_LT(std::fabs(h.dcOffset), 1e-7);
}

TEST(HarmonicMeasurement, HarmonicsAboveNyquistAreLeftOut)
{
    const std::vector<float> x = harmonicTone(5000.0, 32000.0, 16000, {{1, 0.5}});
    const HarmonicLevels h = harmonicsOf(spectrumOf(x.data(), x.size(), 32000.0), 5000.0);
    EXPECT_FALSE(std::isnan(h.dbc[3])); // 15 kHz
    EXPECT_TRUE(std::isnan(h.dbc[4]));  // 20 kHz
}

class PluginAnalysis : public ::testing::Test {
protected:
    ToneAnalysis analyze(const std::vector<ParamSetting>& settings)
    {
        RenderOptions options;
        options.settings = settings;
        return analyzeTone(plugin, SignalRequest{}, options);
    }
    static double worst(const HarmonicLevels& h, int first, int step)
    {
        double w = kFloorDb;
        for (int k = first; k <= kHighestHarmonic; k += step) w = std::max(w, h.dbc[static_cast<std::size_t>(k)]);
        return w;
    }
    VstPlugin plugin{ORBASIL_PLUGIN_PATH};
};

// Memory is bounded by design: of a long signal only the last
// kMaxAnalysisFrames of its second half are kept and analysed.
TEST_F(PluginAnalysis, LongSignalIsAnalysedOverABoundedStretch)
{
    SignalRequest tone;
    tone.seconds = 60.0;
    const ToneAnalysis a = analyzeTone(plugin, tone, {});
    EXPECT_EQ(a.seconds, 60.0);
    EXPECT_DOUBLE_EQ(a.fromSeconds, 60.0 - static_cast<double>(kMaxAnalysisFrames) / 48000.0);
    EXPECT_EQ(a.inSpectrum.power.size(), static_cast<std::size_t>(kMaxAnalysisFrames / 2 + 1));
    EXPECT_NEAR(a.input.fundamentalDbfs, 20.0 * std::log10(0.5), 0.01);
}

// The bright setting on a 7919 Hz tone at 48 kHz: harmonics above Nyquist
// fold back between the harmonics, and the loudest of them is reported.
TEST_F(PluginAnalysis, AliasedProductsShowAsInharmonic)
{
    RenderOptions options;
    options.settings = {{5, 0.5f, ""}, {4, 0.4f, ""}, {6, 0.6f, ""}, {3, 0.12f, ""}, {1, 0.5f, ""}};
    SignalRequest tone;
    tone.frequency = 7919.0;
    const ToneAnalysis a = analyzeTone(plugin, tone, options);
    EXPECT_LT(a.input.inharmonicDbc, -130.0);
    EXPECT_GT(a.output.inharmonicDbc, -40.0);
    double nearestFold = 1e9;
    for (int k = 4; k <= 40; ++k) {
        const double f = std::fmod(k * 7919.0, 48000.0);
        nearestFold = std::min(nearestFold, std::fabs(std::min(f, 48000.0 - f) - a.output.inharmonicHz));
    }
    EXPECT_LT(nearestFold, 1.0) << a.output.inharmonicHz;
}

TEST_F(PluginAnalysis, ProcessZeroAddsNothing)
{
    const ToneAnalysis a = analyze({{5, 1.0f, ""}, {4, 1.0f, ""}, {6, 0.0f, ""}});
    EXPECT_LT(worst(a.output, 2, 1), kCleanFloorDbc);
    EXPECT_LT(worst(a.input, 2, 1), kCleanFloorDbc);
    EXPECT_EQ(a.peakChangeDb, 0.0);
    EXPECT_EQ(a.rmsChangeDb, 0.0);
}

// Each shaper alone, no filter. The other shaper, at amount 0, is not quite
// silent: its constants (k = 0.0001, knorm near 10^4) magnify the rounding
// of 1 - expf(-k|x|) into a residue around -85 dBc of its own symmetry, so
// its harmonics are held to a looser floor than a clean tone's.
constexpr double kDrivenDbc = -35.0;
constexpr double kUndrivenFloorDbc = -75.0;

TEST_F(PluginAnalysis, OddShaperRaisesOddHarmonicsOnly)
{
    const ToneAnalysis a = analyze({{4, 0.0f, ""}, {5, 0.5f, ""}, {2, 0.0f, ""}});
    EXPECT_GT(a.output.dbc[3], kDrivenDbc);
    EXPECT_GT(a.output.dbc[5], kDrivenDbc);
    EXPECT_LT(worst(a.output, 2, 2), kUndrivenFloorDbc);
    EXPECT_GT(a.output.thdPercent, 5.0);
}

TEST_F(PluginAnalysis, EvenShaperRaisesEvenHarmonicsOnly)
{
    const ToneAnalysis a = analyze({{4, 0.5f, ""}, {5, 0.0f, ""}, {2, 0.0f, ""}});
    EXPECT_GT(a.output.dbc[2], kDrivenDbc);
    EXPECT_GT(a.output.dbc[4], kDrivenDbc);
    EXPECT_LT(worst(a.output, 3, 2), kUndrivenFloorDbc);
    EXPECT_GT(a.output.thdPercent, 3.0);
}

TEST(AnalysisCli, PrintsTableAndWritesSpectrum)
{
    render_test::TempDir dir;
    const std::string svgPath = (dir / "spectrum.svg").string();
    const render_test::RunResult r = render_test::runTool(
        {"--analyze", "--set", "Odd Harmonics=0.5", "--freq", "500", "--rate", "44100", "--spectrum", svgPath}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* row : {"500 Hz sine", "\"Odd Harmonics=0.5\"", "fundamental (dBFS)", "H2 1000 Hz (dBc)",
                            "H8 4000 Hz (dBc)", "THD H2-H8 (%)", "THD+N (%)", "inharmonic (Hz)", "inharmonic (dBc)",
                            "DC offset", "below 20 Hz (dBFS)", "peak change (dB)", "RMS change (dB)"})
        EXPECT_NE(r.out.find(row), std::string::npos) << row << "\n" << r.out;
    const std::string svg = render_test::slurp(svgPath);
    EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
    EXPECT_EQ(std::count(svg.begin(), svg.end(), '<'), std::count(svg.begin(), svg.end(), '>'));
    EXPECT_NE(svg.find("Odd Harmonics=0.5"), std::string::npos);
    EXPECT_NE(svg.find(">20k<"), std::string::npos); // the frequency axis reaches 22.05 kHz
    // The output drawn last, over the input, so that its fundamental shows.
    EXPECT_LT(svg.find("<polyline fill=\"none\" stroke=\"#1f77b4\""), svg.find("<polyline fill=\"none\" stroke=\"#d62728\""));
    EXPECT_LT(svg.size(), 200u * 1024u);
}

} // namespace

namespace {

TEST(AnalysisCli, AnalysesAGivenFileAtItsLoudestFrequency)
{
    render_test::TempDir dir;
    const std::string file = (dir / "a.flac").string();
    ASSERT_EQ(render_test::runTool({"--generate", "tone", "--freq", "440", "--rate", "44100", "--seconds", "2",
                                    "--format", "flac", file},
                                   dir)
                  .status,
              0);
    const render_test::RunResult r = render_test::runTool({"--analyze", file, "--set", "Odd Harmonics=0.9"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("signal      a.flac, 44100 Hz, 2 s"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("fundamental (Hz)                440\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("H3 1320 Hz (dBc)"), std::string::npos) << r.out;
}

} // namespace
