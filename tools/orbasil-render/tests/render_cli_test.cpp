// The tool's command line: what it prints, and how it fails.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>

#include "tool_test_support.h"

using namespace render_test;

namespace {

// The shared library that holds cos: a real .so with no VST entry point.
std::string libmPath()
{
    // Starts zeroed, so if dladdr fills nothing in, dli_fname stays null and the result is an
    // empty string.
    Dl_info info{};
    // The inner cast picks the double version of cos, because <cmath> may declare float and long
    // double overloads and a bare &::cos would be ambiguous. dladdr then maps that address back to
    // the library containing it.
    dladdr(reinterpret_cast<void*>(static_cast<double (*)(double)>(&::cos)), &info);
    return info.dli_fname ? info.dli_fname : "";
}

struct ErrorCase {
    // Becomes part of the gtest name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* label;
    std::vector<std::string> args; // IN, OUT and DIR stand for paths in the test folder
    int status;
    const char* message; // part of the one line on stderr
};

// Status 2 goes with options, values or automation text the tool cannot accept, status 1 with a
// file or plug-in that cannot be read, written or used.
const std::vector<ErrorCase> kErrors = {
    {"unknown_name", {"--set", "Brightness=0.5", "IN", "OUT"}, 2, "unknown parameter \"Brightness\"; valid: 0 \"Filter-Type\""},
    {"index_out_of_range", {"--set", "8=0.5", "IN", "OUT"}, 2, "parameter index 8 is out of range"},
    {"value_beyond_display", {"--set", "Process=150", "IN", "OUT"}, 2, "150 % is out of range; it reaches 0 % to 100 %"},
    {"value_negative", {"--set", "3=-0.1", "IN", "OUT"}, 2, "out of range"},
    {"value_not_a_number", {"--set", "Process=loud", "IN", "OUT"}, 2, "is not a number"},
    {"value_nan", {"--set", "Process=nan", "IN", "OUT"}, 2, "is not a number"},
    {"value_trailing_text", {"--set", "Process=0.5x", "IN", "OUT"}, 2, "is not a number"},
    {"no_equals", {"--set", "Process", "IN", "OUT"}, 2, "expected NAME=VALUE"},
    {"bad_automation", {"--automate", "AUTO", "IN", "OUT"}, 2, "auto.txt:2: unknown parameter \"Sparkle\""},
    {"unknown_option", {"--louder", "IN", "OUT"}, 2, "unknown option --louder"},
    {"unknown_preset", {"--preset", "Sparkle", "IN", "OUT"}, 2, "no preset \"Sparkle\"; the presets are \"bright\""},
    {"preset_with_generate", {"--generate", "tone", "--preset", "bright", "OUT"}, 2, "--preset does not apply to --generate"},
    {"missing_output", {"IN"}, 2, "expected INPUT and OUTPUT"},
    {"bad_block", {"--block", "0", "IN", "OUT"}, 2, "--block"},
    {"bad_format", {"--format", "mp9", "IN", "OUT"}, 2, "unknown --format \"mp9\""},
    {"missing_input", {"DIR/absent.wav", "OUT"}, 1, "cannot read"},
    {"input_not_sound", {"AUTO", "OUT"}, 1, "cannot read"},
    {"output_folder_missing", {"IN", "DIR/no/such/folder/out.wav"}, 1, "cannot write"},
    {"plugin_plain_file", {"--plugin", "AUTO", "IN", "OUT"}, 1, "cannot load plug-in"},
    {"plugin_missing", {"--plugin", "DIR/none.so", "IN", "OUT"}, 1, "cannot load plug-in"},
    {"plugin_not_vst", {"--plugin", "LIBM", "IN", "OUT"}, 1, "is not a VST 2.4 plug-in"},
    {"plugin_refuses", {"--plugin", "REFUSING", "IN", "OUT"}, 1, "refused to create an instance"},
};

// Must stay in the namespace of ErrorCase: gtest finds it by argument-dependent lookup and prints
// the label instead of raw bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.label; }

class CliError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(CliError, OneLineNonZeroStatusAndNoOutputFile)
{
    TempDir dir;
    writeSound(dir / "in.wav", stereoTestSignal(48000, 2000));
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // tool runs. Its first line is valid and its second is not, hence "auto.txt:2" in the
    // bad_automation row.
    std::ofstream(dir / "auto.txt") << "0 Process 0.5\n1 Sparkle 0.5\n";
    // Taken after both input files are written, so that they do not count as left behind.
    const auto before = dir.entries();

    std::vector<std::string> args;
    for (const std::string& a : GetParam().args) {
        // Placeholders match only as whole arguments, so "--set" or "Process=150" passes through
        // unchanged. DIR/ alone is a prefix: "DIR/none.so" becomes none.so inside the test folder.
        std::string s = a;
        if (s == "IN") s = (dir / "in.wav").string();
        else if (s == "OUT") s = (dir / "out.wav").string();
        else if (s == "AUTO") s = (dir / "auto.txt").string();
        else if (s == "LIBM") s = libmPath();
        else if (s == "REFUSING") s = ORBASIL_REFUSING_PLUGIN_PATH;
        else if (s.rfind("DIR/", 0) == 0) s = (dir / s.substr(4)).string();
        args.push_back(s);
    }
    const RunResult r = runTool(args, dir);
    EXPECT_EQ(r.status, GetParam().status) << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.err.rfind("orbasil-render: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    // Compares counts, not names: a partial output or a stray temporary file would raise the
    // number.
    EXPECT_EQ(dir.entries().size(), before.size()) << "a file was left behind";
}

INSTANTIATE_TEST_SUITE_P(Cases, CliError, ::testing::ValuesIn(kErrors),
                         [](const auto& param) { return std::string(param.param.label); });

// A failed render must not replace an existing output either.
TEST(Cli, FailedRenderLeavesExistingOutputAlone)
{
    TempDir dir;
    std::ofstream(dir / "out.wav") << "keep me";
    const RunResult r = runTool({(dir / "absent.wav").string(), (dir / "out.wav").string()}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(slurp(dir / "out.wav"), "keep me");
    // The one entry is out.wav itself.
    EXPECT_EQ(dir.entries().size(), 1u);
}

TEST(Cli, ListShowsEveryParameterAfterTheSettings)
{
    TempDir dir;
    // Half of the 22050 Hz Nyquist limit gives the 11025 Hz expected below. The lower-case "odd
    // harmonics" checks that names match whatever their case.
    const RunResult r = runTool({"--list", "--rate", "44100", "--set", "Mid-Hi-Tune=0.5", "--set", "odd harmonics=0.25"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const char* const expected[] = {
        "0     Filter-Type          Highpass                1.000000",
        "1     Order                2                       0.000000",
        "2     Filter-Mode          Pre                     0.500000",
        "3     Mid-Hi-Tune          11025.000000     Hz     0.500000",
        "4     Even Harmonics       0.000000         %      0.000000",
        "5     Odd Harmonics        25.000000        %      0.250000",
        "6     Process              20.000000        %      0.200000",
        "7     Audition             Off                     0.000000",
    };
    // The added newline ties each match to the end of its row, so column widths and trailing text
    // count, but the order of rows does not.
    for (const char* line : expected) EXPECT_NE(r.out.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << r.out;
    // Then the factory presets, by the name --preset takes.
    for (const char* preset : {"bright", "air", "warm-bass", "vocal-presence", "harmonics-only"})
        EXPECT_NE(r.out.find(std::string("  ") + preset + " "), std::string::npos) << preset << "\n" << r.out;
}

TEST(Cli, HelpNamesThePreRoll)
{
    TempDir dir;
    const RunResult r = runTool({"--help"}, dir);
    EXPECT_EQ(r.status, 0);
    // The line break is part of the searched text, so rewrapping the help breaks this test even if
    // the wording stays.
    EXPECT_NE(r.out.find("256 silent calls of at most\n32 frames"), std::string::npos);
    EXPECT_NE(r.out.find("--automate FILE"), std::string::npos);
}

} // namespace
