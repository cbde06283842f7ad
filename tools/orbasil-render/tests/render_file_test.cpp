// End to end through the built tool: its output against the same host
// sequence run here in-process, bit for bit.
#include <gtest/gtest.h>

#include "render.h"
#include "tool_test_support.h"

using namespace render_test;

namespace {

struct Case {
    const char* label;
    std::vector<std::string> args;  // --set options for the tool
    std::vector<Setting> settings;  // the same, as indices and values
};

// Defaults; the demo's bright setting; a lowpass at Nyquist after the
// shapers, the longest corner glide; audition with both shapers driven hard;
// "Process" 0, the slowest glide of all (it has no end threshold).
const std::vector<Case> kCases = {
    {"defaults", {}, {}},
    {"bright",
     {"--set", "Odd Harmonics=0.5", "--set", "Even Harmonics=0.4", "--set", "Process=0.6", "--set", "Mid-Hi-Tune=0.12",
      "--set", "Order=0.5"},
     {{5, 0.5f}, {4, 0.4f}, {6, 0.6f}, {3, 0.12f}, {1, 0.5f}}},
    {"post-lowpass-nyquist",
     {"--set", "0=0", "--set", "1=1", "--set", "2=1", "--set", "3=1", "--set", "4=0.7"},
     {{0, 0.0f}, {1, 1.0f}, {2, 1.0f}, {3, 1.0f}, {4, 0.7f}}},
    {"audition",
     {"--set", "Audition=1", "--set", "Odd Harmonics=1", "--set", "Even Harmonics=1", "--set", "Process=1"},
     {{7, 1.0f}, {5, 1.0f}, {4, 1.0f}, {6, 1.0f}}},
    {"process-zero", {"--set", "Process=0", "--set", "Odd Harmonics=1", "--set", "Filter-Mode=1"},
     {{6, 0.0f}, {5, 1.0f}, {2, 1.0f}}},
    // Factory presets: every parameter, in plain values converted at the
    // file's rate (tune / (0.5 x rate)); a later --set wins.
    {"preset-warm-bass", {"--preset", "warm-bass"},
     {{0, 0.0f}, {1, 0.5f}, {2, 0.5f}, {3, 200.0f / 22050.0f}, {4, 0.5f}, {5, 0.1f}, {6, 0.3f}, {7, 0.0f}}},
    {"preset-bright-then-set", {"--preset", "Bright", "--set", "Odd Harmonics=0.25"},
     {{0, 1.0f}, {1, 0.5f}, {2, 0.5f}, {3, 2880.0f / 22050.0f}, {4, 0.4f}, {5, 0.5f}, {6, 0.6f}, {7, 0.0f}, {5, 0.25f}}},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

class RenderFile : public ::testing::TestWithParam<Case> {
protected:
    // 0.3 s at 44.1 kHz: 13230 frames, not a multiple of the block sizes.
    RenderFile() : input(stereoTestSignal(44100, 13230)) { writeSound(dir / "in.wav", input); }

    Sound render(int block, const std::string& name, std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = GetParam().args;
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"--block", std::to_string(block), (dir / "in.wav").string(), (dir / name).string()});
        const RunResult r = runTool(args, dir);
        EXPECT_EQ(r.status, 0) << r.err;
        return readSound(dir / name);
    }

    TempDir dir;
    Sound input;
};

TEST_P(RenderFile, MatchesInProcessHostBitForBit)
{
    const Sound out = render(512, "out.wav");
    ASSERT_EQ(out.channels, 2);
    EXPECT_EQ(out.sampleRate, 44100);
    EXPECT_EQ(out.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const std::vector<float> expected =
        referenceRender(input, 512, GetParam().settings);
    EXPECT_EQ(firstBitDifference(out.samples, expected), -1);
}

// Every glide arrives during the warm-up, which is counted in calls, and
// silence leaves the filter and DC state at zero; so with fixed settings
// the block size cannot show in the output.
TEST_P(RenderFile, BlockSizeDoesNotChangeBits)
{
    const Sound small = render(64, "b64.wav");
    const Sound large = render(4096, "b4096.wav");
    ASSERT_EQ(small.frames(), input.frames());
    EXPECT_EQ(firstBitDifference(small.samples, large.samples), -1);
}

INSTANTIATE_TEST_SUITE_P(Settings, RenderFile, ::testing::ValuesIn(kCases),
                         [](const auto& param) {
                             std::string n = param.param.label;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

TEST(RenderFileAutomation, AppliesAtTheFirstBlockBoundaryAtOrAfterTheTime)
{
    TempDir dir;
    const Sound input = stereoTestSignal(48000, 24000);
    writeSound(dir / "in.wav", input);
    {
        std::ofstream a(dir / "auto.txt");
        a << "# time  parameter  value\n\n0.1  Odd Harmonics  0.9   # by name, with a blank inside\n"
             "0.25 6 1\n";
    }
    const RunResult r = runTool({"--automate", (dir / "auto.txt").string(), "--block", "1000",
                                 (dir / "in.wav").string(), (dir / "out.wav").string()},
                                dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // 0.1 s is frame 4800, inside the block from 4000: it acts from 5000.
    const std::vector<float> expected =
        referenceRender(input, 1000, {}, {{5000, 5, 0.9f}, {12000, 6, 1.0f}});
    EXPECT_EQ(firstBitDifference(readSound(dir / "out.wav").samples, expected), -1);
}

// Mono in: both plug-in inputs get the file's samples; stereo out unless
// asked, and the mono output is then exactly the left channel.
TEST(RenderFileMono, FeedsBothInputsAndWritesStereoUnlessAsked)
{
    TempDir dir;
    Sound mono = stereoTestSignal(48000, 9000);
    mono.samples = mono.channel(1);
    mono.channels = 1;
    writeSound(dir / "mono.wav", mono);
    const std::vector<float> expected = referenceRender(mono, 512, {{5, 0.6f}});

    ASSERT_EQ(runTool({"--set", "5=0.6", (dir / "mono.wav").string(), (dir / "st.wav").string()}, dir).status, 0);
    EXPECT_EQ(firstBitDifference(readSound(dir / "st.wav").samples, expected), -1);

    ASSERT_EQ(runTool({"--set", "5=0.6", "--mono-out", (dir / "mono.wav").string(), (dir / "m.wav").string()}, dir).status, 0);
    const Sound m = readSound(dir / "m.wav");
    EXPECT_EQ(m.channels, 1);
    Sound reference{2, 48000, 0, expected};
    EXPECT_EQ(firstBitDifference(m.samples, reference.channel(0)), -1);
}

// Output format follows the input unless --format says otherwise.
TEST(RenderFileFormat, FollowsInputOrOption)
{
    TempDir dir;
    const std::string wav = (dir / "in.wav").string();
    writeSound(wav, stereoTestSignal(48000, 4800));
    struct FormatCase {
        std::vector<std::string> args;
        const char* in;
        const char* out;
        int expected;
    };
    const std::vector<FormatCase> cases = {
        {{"--format", "flac"}, "in.wav", "a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {{}, "a.flac", "b.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {{"--format", "wav16"}, "in.wav", "c.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {{"--format", "aiff"}, "in.wav", "d.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
        {{"--format", "ogg"}, "in.wav", "e.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    };
    for (const FormatCase& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back((dir / c.in).string());
        args.push_back((dir / c.out).string());
        const RunResult r = runTool(args, dir);
        ASSERT_EQ(r.status, 0) << c.out << ": " << r.err;
        const Sound s = readSound(dir / c.out);
        EXPECT_EQ(s.format, c.expected) << c.out;
        EXPECT_EQ(s.frames(), 4800u) << c.out;
    }
}

} // namespace
