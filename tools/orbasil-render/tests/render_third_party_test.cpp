// --plugin with unrelated VST 2 plug-ins from Debian's dpf-plugins-vst.
// Skipped when the package is not installed.
#include <gtest/gtest.h>

#include <cmath>

#include "tool_test_support.h"

using namespace render_test;

namespace {

const char* const kEq = "/usr/lib/vst/3BandEQ-vst.so";
const char* const kSynth = "/usr/lib/vst/Kars-vst.so"; // a synth: no inputs, one output

// The EQ splits into bands and adds them up again; at its defaults (every
// band and the master at 0 dB) that sum is the input up to float rounding
// (about 3e-8 seen); 1e-6 is -120 dBFS.
constexpr float kUnityTolerance = 1e-6f;

TEST(ThirdPartyPlugin, ThreeBandEqAtUnityGainPassesTheSignal)
{
    if (!fs::exists(kEq)) GTEST_SKIP() << kEq << " absent (Debian package dpf-plugins-vst)";
    if (!loadableHere(kEq)) GTEST_SKIP() << kEq << " is built for another processor";
    TempDir dir;
    const Sound in = stereoTestSignal(48000, 48000);
    writeSound(dir / "in.wav", in);
    const RunResult r = runTool({"--plugin", kEq, "--block", "300", (dir / "in.wav").string(), (dir / "out.wav").string()}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const Sound out = readSound(dir / "out.wav");
    ASSERT_EQ(out.samples.size(), in.samples.size());
    float worst = 0.0f;
    for (std::size_t i = 0; i < in.samples.size(); ++i) worst = std::max(worst, std::fabs(out.samples[i] - in.samples[i]));
    EXPECT_LT(worst, kUnityTolerance);
}

TEST(ThirdPartyPlugin, RefusesAPluginWithoutTwoInputsAndOutputs)
{
    if (!fs::exists(kSynth)) GTEST_SKIP() << kSynth << " absent (Debian package dpf-plugins-vst)";
    if (!loadableHere(kSynth)) GTEST_SKIP() << kSynth << " is built for another processor";
    TempDir dir;
    writeSound(dir / "in.wav", stereoTestSignal(48000, 1000));
    const RunResult r = runTool({"--plugin", kSynth, (dir / "in.wav").string(), (dir / "out.wav").string()}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("has 0 inputs and 1 output; orbasil-render needs 2 and 2"), std::string::npos) << r.err;
    EXPECT_EQ(dir.entries().size(), 1u);
}

} // namespace
