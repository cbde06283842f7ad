// The tool as a host for any stereo effect, through the built binary: the
// calls it makes, latency and tail, where it finds a plug-in, and settings
// written in a plug-in's own display terms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>

#include "tool_test_support.h"

using namespace render_test;

namespace {

constexpr int kRate = 48000;
// The test delay plug-in's echo: 100 ms.
constexpr std::size_t kEcho = kRate / 10;
constexpr float kQuiet = 1e-6f; // -120 dBFS

// The input through the delay plug-in as it would line up without latency:
// y = x + echo * (feedback ? y : x)[n - kEcho], over frames frames.
std::vector<float> echoed(const Sound& in, float echo, bool feedback, std::size_t frames)
{
    std::vector<float> y(2 * frames, 0.0f);
    for (std::size_t n = 0; n < frames; ++n)
        for (std::size_t c = 0; c < 2; ++c) {
            const float x = n < in.frames() ? in.samples[2 * n + c] : 0.0f;
            float back = 0.0f;
            if (n >= kEcho) back = feedback ? y[2 * (n - kEcho) + c] : (n - kEcho < in.frames() ? in.samples[2 * (n - kEcho) + c] : 0.0f);
            y[2 * n + c] = x + echo * back;
        }
    return y;
}

struct TailCase {
    const char* label;
    std::vector<std::string> args;
    float echo;
    bool feedback;
    long long extraFrames; // beyond the input; -1: until quiet
};

// The input is 0.1 s; the echo comes 0.1 s after it.
const std::vector<TailCase> kTails = {
    {"dry_no_tail", {}, 0.0f, false, 0},
    {"echo_plugin_answer", {"--set", "Echo=50%"}, 0.5f, false, 4800},
    {"echo_cut_by_option", {"--set", "Echo=50%", "--tail", "0"}, 0.5f, false, 0},
    {"echo_given_seconds", {"--set", "Echo=50%", "--tail", "0.25"}, 0.5f, false, 12000},
    {"feedback_no_answer", {"--set", "Echo=50%", "--set", "Feedback=On"}, 0.5f, true, 0},
    {"feedback_until_quiet", {"--set", "Echo=50%", "--set", "Feedback=On", "--tail", "auto"}, 0.5f, true, -1},
    {"dry_until_quiet", {"--tail", "auto"}, 0.0f, false, -1},
};

void PrintTo(const TailCase& c, std::ostream* os) { *os << c.label; }

class LatencyAndTail : public ::testing::TestWithParam<TailCase> {};

// The output lines up with the input frame for frame whatever the block
// size, and runs on for the tail asked for.
TEST_P(LatencyAndTail, OutputLinesUpAndEndsWhereAsked)
{
    const TailCase& c = GetParam();
    TempDir dir;
    const Sound in = stereoTestSignal(kRate, 4800);
    writeSound(dir / "in.wav", in);
    for (const char* block : {"100", "4096"}) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--plugin", ORBASIL_DELAY_PLUGIN_PATH, "--verbose", "--block", block,
                                 (dir / "in.wav").string(), (dir / "out.wav").string()});
        const RunResult r = runTool(args, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        if (c.extraFrames >= 0) {
            EXPECT_NE(r.err.find("latency of 240 frames compensated; tail of " + std::to_string(c.extraFrames) + " frames"),
                      std::string::npos)
                << r.err;
        }
        const Sound out = readSound(dir / "out.wav");
        if (c.extraFrames >= 0) {
            ASSERT_EQ(out.frames(), in.frames() + static_cast<std::size_t>(c.extraFrames)) << "block " << block;
        } else {
            // Until the output has stayed below -120 dBFS for 100 ms, no longer.
            const std::size_t quiet = kRate / 10;
            ASSERT_GE(out.frames(), in.frames() + quiet) << "block " << block;
            const auto loud = [&](std::size_t n) {
                return std::fabs(out.samples[2 * n]) >= kQuiet || std::fabs(out.samples[2 * n + 1]) >= kQuiet;
            };
            EXPECT_TRUE(loud(out.frames() - quiet - 1) || out.frames() - quiet == in.frames()) << "block " << block;
            for (std::size_t n = out.frames() - quiet; n < out.frames(); ++n) ASSERT_FALSE(loud(n)) << n;
        }
        EXPECT_EQ(firstBitDifference(out.samples, echoed(in, c.echo, c.feedback, out.frames())), -1) << "block " << block;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LatencyAndTail, ::testing::ValuesIn(kTails),
                         [](const auto& param) { return std::string(param.param.label); });

// A tail that never decays stops at the cap (60 s; at 8 kHz to stay small).
TEST(LatencyAndTailCap, EndlessFeedbackStopsAtTheCap)
{
    TempDir dir;
    const Sound in = stereoTestSignal(8000, 800);
    writeSound(dir / "in.wav", in);
    const RunResult r = runTool({"--plugin", ORBASIL_DELAY_PLUGIN_PATH, "--set", "Echo=1", "--set", "Feedback=1",
                                 "--tail", "auto", "--block", "4096", (dir / "in.wav").string(), (dir / "out.wav").string()},
                                dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readSound(dir / "out.wav").frames(), in.frames() + 60u * 8000u);
}

// A tail belongs to a render; an analysis measures the signal's own length.
TEST(LatencyAndTailOptions, TailOnlyWithARender)
{
    TempDir dir;
    const std::vector<std::vector<std::string>> cases = {
        {"--analyze", "--tail", "1"},
        {"--list", "--tail", "auto"},
        {"--generate", "tone", "--tail", "1", (dir / "t.wav").string()},
        {"--generate", "tone", "--verbose", (dir / "t.wav").string()},
    };
    for (const std::vector<std::string>& args : cases) {
        const RunResult r = runTool(args, dir);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_NE(r.err.find(" does not apply to "), std::string::npos) << r.err;
    }
    EXPECT_TRUE(dir.entries().empty());
}

// One line per call the plug-in saw, runs of equal lines counted.
std::vector<std::string> hostCalls(const fs::path& log)
{
    std::vector<std::string> lines;
    std::ifstream in(log);
    std::string line, previous;
    int run = 0;
    const auto flush = [&] {
        if (run) lines.push_back(run > 1 ? previous + " x" + std::to_string(run) : previous);
    };
    while (std::getline(in, line)) {
        if (line == previous) {
            ++run;
            continue;
        }
        flush();
        previous = line;
        run = 1;
    }
    flush();
    return lines;
}

// What a DAW does, in its order; the warm-up is the same 256 short calls at
// any block size, and the callback answers what it knows and 0 otherwise.
TEST(HostCalls, DawOrderAndWarmUpIndependentOfBlockSize)
{
    TempDir dir;
    writeSound(dir / "in.wav", stereoTestSignal(44100, 1000));
    struct BlockCase {
        const char* block;
        std::vector<std::string> audio; // the calls after the warm-up and the tail question
    };
    const std::vector<BlockCase> cases = {
        {"64", {"process 64 x15", "process 40", "process 64 x3", "process 48"}},
        {"4096", {"process 1000", "process 240"}},
        {"16", {"process 16 x62", "process 8", "process 16 x15"}},
    };
    for (const BlockCase& c : cases) {
        const std::string log = (dir / "calls.log").string();
        const RunResult r = runIn(dir.path(), {"ORBASIL_TEST_PLUGIN_LOG=" + log},
                                  {"--plugin", ORBASIL_DELAY_PLUGIN_PATH, "--block", c.block, "in.wav", "out.wav"}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> expected = {
            "version 2400",
            "currentId " + std::to_string(vstFourCC('D', 'l', 'y', '1')),
            "idle 0",
            "other 0",
            "call 0 0 0 0",                            // open
            "call 10 0 0 44100",                       // sample rate
            "call 11 0 " + std::string(c.block) + " 0", // block size
            "call 77 0 0 0",                           // 32-bit precision
            "call 12 0 1 0",                           // resume
            "host rate 44100 block " + std::string(c.block) + " level 4",
            "host vendor 1 Orbasil product 1 orbasil-render version 1000",
            "host canDo 1 -1 0",
            "call 71 0 0 0",                           // start process
            "process " + std::to_string(std::min(std::atoi(c.block), 32)) + " x256",
            "call 52 0 0 0", // tail size
        };
        expected.insert(expected.end(), c.audio.begin(), c.audio.end());
        expected.insert(expected.end(), {"call 72 0 0 0", "call 12 0 0 0", "call 1 0 0 0"});
        EXPECT_EQ(hostCalls(log), expected) << "block " << c.block;
    }
}

struct LookupCase {
    const char* label;
    std::string plugin;           // --plugin, "" for none
    std::vector<std::string> env; // DIR stands for the test folder
    const char* place;            // where the test puts the plug-in, under DIR ("" for nowhere)
    int status;
    const char* message; // on stderr when the status is not 0
};

const std::vector<LookupCase> kLookups = {
    {"bare_name_in_current_folder", "Delay.so", {}, "Delay.so", 0, ""},
    {"name_in_vst_path", "Delay.so", {"VST_PATH=DIR/a:DIR/b"}, "b/Delay.so", 0, ""},
    {"name_without_suffix", "Delay", {"LXVST_PATH=DIR/lx"}, "lx/Delay.so", 0, ""},
    {"name_in_a_subfolder", "Delay", {"VST_PATH=DIR/vst"}, "vst/collection/Delay.so", 0, ""},
    {"name_in_home_vst", "Delay", {"HOME=DIR"}, ".vst/Delay.so", 0, ""},
    {"name_nowhere", "Delay", {"HOME=DIR", "VST_PATH=DIR/a"}, "", 1, "cannot find plug-in Delay in the current folder or in "},
    {"path_is_taken_as_given", "./none.so", {}, "", 1, "cannot load plug-in ./none.so"},
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.label; }

class PluginLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(PluginLookup, FindsByPathCurrentFolderOrSearchFolders)
{
    const LookupCase& c = GetParam();
    TempDir dir;
    fs::create_directory(dir / "work");
    writeSound(dir / "work/in.wav", stereoTestSignal(kRate, 480));
    if (*c.place) {
        fs::create_directories((dir / c.place).parent_path());
        fs::copy_file(ORBASIL_DELAY_PLUGIN_PATH, c.place == std::string("Delay.so") ? dir / "work/Delay.so" : dir / c.place);
    }
    std::vector<std::string> env;
    for (std::string e : c.env) {
        for (std::size_t at; (at = e.find("DIR")) != std::string::npos;) e.replace(at, 3, dir.path().string());
        env.push_back(e);
    }
    const RunResult r = runIn(dir / "work", env, {"--plugin", c.plugin, "--list"}, dir);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) EXPECT_NE(r.out.find("Feedback"), std::string::npos) << r.out;
    else EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, PluginLookup, ::testing::ValuesIn(kLookups),
                         [](const auto& param) { return std::string(param.param.label); });

// Without --plugin: Orbasil.so beside the tool, in its install tree, then in
// the plug-in folders. A copy of the tool stands in a test folder, and the
// delay plug-in, named Orbasil.so, shows which place was taken.
TEST(DefaultPlugin, BesideTheToolInItsInstallTreeOrInTheFolders)
{
    struct Case {
        const char* tool;   // under the test folder
        const char* plugin; // where Orbasil.so is put, "" for nowhere
        int status;
    };
    const std::vector<Case> cases = {
        {"beside/orbasil-render", "beside/Orbasil.so", 0},
        {"usr/bin/orbasil-render", "usr/lib/vst/Orbasil.so", 0},
        {"alone/orbasil-render", "home/.vst/Orbasil.so", 0},
        {"alone/orbasil-render", "", 1},
    };
    const bool installed = fs::exists("/usr/local/lib/vst/Orbasil.so") || fs::exists("/usr/lib/vst/Orbasil.so") ||
                           fs::exists("/usr/lib/lxvst/Orbasil.so");
    for (const Case& c : cases) {
        if (!*c.plugin && installed) continue; // this machine has one in a system folder
        TempDir dir;
        fs::create_directories((dir / c.tool).parent_path());
        fs::copy_file(ORBASIL_RENDER_PATH, dir / c.tool);
        fs::create_directories(dir / "home");
        if (*c.plugin) {
            fs::create_directories((dir / c.plugin).parent_path());
            fs::copy_file(ORBASIL_DELAY_PLUGIN_PATH, dir / c.plugin);
        }
        const RunResult r = runIn(dir.path(), {"HOME=" + (dir / "home").string(), "VST_PATH=", "LXVST_PATH="}, {"--list"},
                                  dir, (dir / c.tool).string());
        EXPECT_EQ(r.status, c.status) << c.tool << " " << c.plugin << ": " << r.err;
        if (c.status == 0) EXPECT_NE(r.out.find("Feedback"), std::string::npos) << c.plugin << "\n" << r.out;
        else EXPECT_NE(r.err.find("cannot find Orbasil.so beside the tool or in "), std::string::npos) << r.err;
    }
}

struct DisplayCase {
    const char* label;
    const char* plugin; // nullptr: Orbasil
    std::string set;
    int status;
    const char* expected; // the parameter's --list line starts so, or part of the message
};

const char* const kEq = "/usr/lib/vst/3BandEQ-vst.so";

// At 48 kHz, where Orbasil's corner reaches 24 kHz.
const std::vector<DisplayCase> kDisplays = {
    {"orbasil_frequency_in_khz", nullptr, "Mid-Hi-Tune=3 kHz", 0, "3     Mid-Hi-Tune          3000.000000      Hz     0.125000"},
    {"orbasil_frequency_bare_k", nullptr, "Mid-Hi-Tune=3.5k", 0, "3     Mid-Hi-Tune          3500.000000      Hz"},
    {"orbasil_percent", nullptr, "Odd Harmonics=50%", 0, "5     Odd Harmonics        50.000000        %      0.500000"},
    {"orbasil_number_in_its_unit", nullptr, "Process=12.5", 0, "6     Process              12.500000        %      0.125000"},
    {"orbasil_stepped_text", nullptr, "filter-type=lowpass", 0, "0     Filter-Type          Lowpass                 0.000000"},
    {"orbasil_stepped_number", nullptr, "Order=6", 0, "1     Order                6                       1.000000"},
    {"orbasil_normalized_stays", nullptr, "Order=0.5", 0, "1     Order                4                       0.500000"},
    {"orbasil_beyond_range", nullptr, "Mid-Hi-Tune=30 kHz", 2, "30000 Hz is out of range; it reaches 0 Hz to 24000 Hz"},
    {"orbasil_between_steps", nullptr, "Order=5", 2, "no setting shows 5; it shows 2, 4, 6"},
    {"orbasil_unknown_text", nullptr, "Filter-Type=Bandpass", 2, "no setting shows \"Bandpass\"; it shows Lowpass, Highpass"},
    {"orbasil_wrong_unit", nullptr, "Mid-Hi-Tune=3 dB", 2, "\"3 dB\" is not a number in Hz"},
    {"eq_gain_in_db", kEq, "Low=-6 dB", 0, "0     Low                  -6.000000        dB     0.375000"},
    {"eq_gain_signed", kEq, "Master=+3dB", 0, "3     Master               3.000000         dB     0.562500"},
    {"eq_frequency", kEq, "Low-Mid Freq=440 Hz", 0, "4     Low-Mid Freq         440.000000       Hz     0.440000"},
    {"eq_frequency_in_khz", kEq, "Mid-High Freq=2.5 kHz", 0, "5     Mid-High Freq        2500.000000      Hz"},
    {"eq_beyond_range", kEq, "Low=-60 dB", 2, "-60 dB is out of range; it reaches -24 dB to 24 dB"},
};

void PrintTo(const DisplayCase& c, std::ostream* os) { *os << c.label; }

class DisplaySettings : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplaySettings, ResolveThroughThePluginsOwnTexts)
{
    const DisplayCase& c = GetParam();
    if (c.plugin && !fs::exists(c.plugin)) GTEST_SKIP() << c.plugin << " absent (Debian package dpf-plugins-vst)";
    if (c.plugin && !loadableHere(c.plugin)) GTEST_SKIP() << c.plugin << " is built for another processor";
    TempDir dir;
    const RunResult r = runTool({"--plugin", c.plugin ? c.plugin : ORBASIL_PLUGIN_PATH, "--rate", "48000", "--list",
                                 "--verbose", "--set", c.set},
                                dir);
    ASSERT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
        EXPECT_NE(r.out.find(std::string("\n") + c.expected), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(": normalized "), std::string::npos) << r.err;
    } else {
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DisplaySettings, ::testing::ValuesIn(kDisplays),
                         [](const auto& param) { return std::string(param.param.label); });

// A resolved value renders exactly as the normalized value --verbose names.
TEST(DisplaySettingsRender, SameBitsAsTheNormalizedValue)
{
    TempDir dir;
    writeSound(dir / "in.wav", stereoTestSignal(kRate, 4800));
    const RunResult byUnit = runTool({"--verbose", "--set", "Mid-Hi-Tune=3 kHz", (dir / "in.wav").string(), (dir / "a.wav").string()}, dir);
    ASSERT_EQ(byUnit.status, 0) << byUnit.err;
    EXPECT_NE(byUnit.err.find("Mid-Hi-Tune=3 kHz: normalized 0.125000, shows 3000.000000 Hz"), std::string::npos) << byUnit.err;
    ASSERT_EQ(runTool({"--set", "3=0.125", (dir / "in.wav").string(), (dir / "b.wav").string()}, dir).status, 0);
    EXPECT_EQ(firstBitDifference(readSound(dir / "a.wav").samples, readSound(dir / "b.wav").samples), -1);
}

} // namespace
