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
                            "H8 4000 Hz (dBc)", "THD H2-H8 (%)", "peak change (dB)", "RMS change (dB)"})
        EXPECT_NE(r.out.find(row), std::string::npos) << row << "\n" << r.out;
    const std::string svg = render_test::slurp(svgPath);
    EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
    EXPECT_EQ(std::count(svg.begin(), svg.end(), '<'), std::count(svg.begin(), svg.end(), '>'));
    EXPECT_NE(svg.find("Odd Harmonics=0.5"), std::string::npos);
    EXPECT_NE(svg.find(">20k<"), std::string::npos); // the frequency axis reaches 22.05 kHz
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
