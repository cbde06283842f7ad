// Options that cannot apply together are refused by name, before anything
// is loaded or written; and the small things a user reads.
#include <gtest/gtest.h>

#include <set>

#include "tool_test_support.h"

using namespace render_test;

namespace {

// One command line that must be refused. The label becomes part of the test's name, so it has to
// be unique and made of letters, digits and underscores.
struct ConflictCase {
    const char* label;
    std::vector<std::string> args; // IN, OUT and DIR stand for paths in the test folder
    // Searched for as a part of the error text, so a row can leave out whatever depends on the
    // test folder's path.
    const char* message;
};

const std::vector<ConflictCase> kConflicts = {
    {"list_and_analyze", {"--list", "--analyze"}, "--list and --analyze cannot be combined"},
    {"analyze_and_generate", {"--analyze", "--generate", "tone", "OUT"}, "--analyze and --generate cannot be combined"},
    {"spectrum_and_generate", {"--generate", "tone", "--spectrum", "DIR/s.svg", "OUT"},
     "--generate and --spectrum cannot be combined"},
    {"rate_on_render", {"--rate", "44100", "IN", "OUT"}, "--rate does not apply to a render"},
    {"seconds_on_render", {"--seconds", "2", "IN", "OUT"}, "--seconds does not apply to a render"},
    {"freq_on_render", {"--freq", "440", "IN", "OUT"}, "--freq does not apply to a render"},
    {"amplitude_on_file_analysis", {"--analyze", "--amplitude", "0.3", "IN"},
     "--amplitude does not apply to --analyze of a file"},
    {"rate_on_file_analysis", {"--analyze", "--rate", "44100", "IN"}, "--rate does not apply to --analyze of a file"},
    {"format_on_analyze", {"--analyze", "--format", "wav16"}, "--format does not apply to --analyze"},
    {"mono_out_on_analyze", {"--analyze", "--mono-out"}, "--mono-out does not apply to --analyze"},
    {"gain_on_list", {"--list", "--gain", "-3"}, "--gain does not apply to --list"},
    {"mono_out_on_generate", {"--generate", "tone", "--mono-out", "OUT"}, "--mono-out does not apply to --generate"},
    {"set_on_generate", {"--generate", "tone", "--set", "Process=0.5", "OUT"}, "--set does not apply to --generate"},
    {"freq_on_generate_chord", {"--generate", "chord", "--freq", "300", "OUT"},
     "--freq does not apply to --generate chord"},
    {"automate_on_list", {"--list", "--automate", "AUTO"}, "--automate does not apply to --list"},
    {"no_dither_on_analyze", {"--analyze", "--no-dither"}, "--no-dither does not apply to --analyze"},
    {"empty_plugin", {"--plugin", "", "IN", "OUT"}, "--plugin needs a value, not an empty text"},
    {"empty_format", {"--format=", "IN", "OUT"}, "--format needs a value, not an empty text"},
    {"automate_folder", {"--automate", "DIR", "IN", "OUT"}, "is a folder; give a file"},
    {"unknown_extension", {"IN", "DIR/out.xyz"}, "cannot tell the format of"},
    {"no_extension", {"IN", "DIR/out"}, "from a name without an extension"},
    {"unknown_extension_generate", {"--generate", "tone", "DIR/tone.xyz"}, "cannot tell the format of"},
    {"gain_out_of_range", {"--gain", "99", "IN", "OUT"}, "--gain: \"99\" is not a number from -120 to 60"},
    {"whole_numbers_as_integers", {"--block", "2000000", "IN", "OUT"}, "is not a number from 1 to 1048576"},
    // The picture follows the output rules: never over a file the job reads.
    {"spectrum_name_forgotten", {"--analyze", "--spectrum", "IN"}, "give a name ending in .svg"},
    {"spectrum_onto_the_input", {"--analyze", "--spectrum", "SVGIN", "SVGIN"}, "is the input file"},
    {"spectrum_onto_the_automation", {"--analyze", "--automate", "SVGIN", "--spectrum", "SVGIN"}, "is the input file"},
    {"spectrum_no_clobber", {"--analyze", "-n", "--spectrum", "SVGIN"}, "exists and --no-clobber is given"},
    {"no_clobber_and_force", {"-n", "--force", "IN", "OUT"}, "--no-clobber and --force cannot be combined"},
    {"force_on_analyze_without_spectrum", {"--analyze", "--force"}, "does not apply to --analyze without --spectrum"},
    {"force_on_list", {"--list", "--force"}, "--force does not apply to --list"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ConflictCase. Failures then show the label instead of the raw bytes of the struct.
void PrintTo(const ConflictCase& c, std::ostream* os) { *os << c.label; }

class ArgumentConflict : public ::testing::TestWithParam<ConflictCase> {};

// Sets up real input files first, so that a refusal comes from the options and not from a missing
// file. The row's placeholders are then replaced by paths and the tool is run once.
TEST_P(ArgumentConflict, IsAUsageErrorNamingItAndWritesNothing)
{
    TempDir dir;
    writeSound(dir / "in.wav", stereoTestSignal(48000, 2000));
    std::ofstream(dir / "auto.txt") << "0 Process 0.5\n";
    std::ofstream(dir / "in.svg") << "0 Process 0.5\n"; // read as automation or as a sound
    // Taken after the inputs are written, so that the comparison at the end counts only what the
    // run added.
    const auto before = dir.entries();
    std::vector<std::string> args;
    for (const std::string& a : GetParam().args) {
        // Whole words are compared before the "DIR/" prefix, whose four characters are cut off:
        // "DIR/out.xyz" becomes out.xyz inside the test folder. Anything else, such as "--gain" or
        // "99", is passed on unchanged.
        if (a == "IN") args.push_back((dir / "in.wav").string());
        else if (a == "OUT") args.push_back((dir / "out.wav").string());
        else if (a == "AUTO") args.push_back((dir / "auto.txt").string());
        else if (a == "SVGIN") args.push_back((dir / "in.svg").string());
        else if (a == "DIR") args.push_back(dir.path().string());
        else if (a.rfind("DIR/", 0) == 0) args.push_back((dir / a.substr(4)).string());
        else args.push_back(a);
    }
    const RunResult r = runTool(args, dir);
    // Status 2 marks a usage error; a job that fails for another reason, such as an unreadable
    // file, ends with 1.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err.rfind("orbasil-render: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    // One newline means one line of message, with no help text after it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(dir.entries().size(), before.size()) << "a file was written";
    // Counting entries cannot reveal an overwritten file, so the one that some rows name as both
    // input and picture is compared by content.
    EXPECT_EQ(slurp(dir / "in.svg"), "0 Process 0.5\n");
}

// Names each case by its label in place of a running number, so a single row can be picked with a
// test filter and keeps its name when rows are added above it.
INSTANTIATE_TEST_SUITE_P(Cases, ArgumentConflict, ::testing::ValuesIn(kConflicts),
                         [](const auto& param) { return std::string(param.param.label); });

// The options fit together here and only the file is missing, hence status 1 and not 2. The output
// must not exist afterwards, so the automation has to be read before a result is left under that
// name.
TEST(Arguments, AutomationThatCannotBeReadIsAFailure)
{
    TempDir dir;
    writeSound(dir / "in.wav", stereoTestSignal(48000, 2000));
    const RunResult r =
        runTool({"--automate", (dir / "none.txt").string(), (dir / "in.wav").string(), (dir / "out.wav").string()}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot read " + (dir / "none.txt").string()), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
}

// --spectrum asks for an analysis by itself.
TEST(Arguments, SpectrumImpliesAnalyze)
{
    // With no input named, the analysis runs on the tool's own test signal, cut to 0.2 s to keep
    // the test short.
    TempDir dir;
    const RunResult r = runTool({"--spectrum", (dir / "s.svg").string(), "--seconds", "0.2"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("THD"), std::string::npos) << r.out;
    EXPECT_NE(slurp(dir / "s.svg").find("<svg"), std::string::npos);
}

TEST(Arguments, VersionAndHelp)
{
    TempDir dir;
    const RunResult version = runTool({"--version"}, dir);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("orbasil-render ", 0), 0u) << version.out;
    EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 1);
    const RunResult help = runTool({"--help"}, dir);
    for (const char* text : {"--version", "--gain DB", "--no-dither", "--no-clobber", "130"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
}

// The manual page and --help name the same options, formats and exit
// statuses, so that neither can fall behind the other.
std::set<std::string> optionNames(const std::string& text, const std::string& dash)
{
    // The dash argument is the way the text spells the two leading dashes: plain in the help, each
    // with a backslash in the manual page's source. Names are stored with plain dashes either way,
    // so the two sets can be compared directly.
    std::set<std::string> names;
    for (std::size_t at = 0; (at = text.find(dash, at)) != std::string::npos;) {
        std::size_t end = at + dash.size();
        std::string name = "--";
        // A backslash belongs to a name only when a dash follows. It is skipped and the dash kept,
        // so "\-\-no\-dither" yields "--no-dither", while a font change such as "\fR" ends the
        // name.
        while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-' ||
                                     (text[end] == '\\' && text.compare(end, 2, "\\-") == 0))) {
            if (text[end] == '\\') ++end;
            name += text[end++];
        }
        // Needs at least two characters after the dashes, which drops a bare "--".
        if (name.size() > 3) names.insert(name);
        // Goes on behind the name just read. This is always past the dashes found, so the search
        // moves forward even when no name followed them.
        at = end;
    }
    return names;
}

std::string squeezed(const std::string& text)
{
    std::string out;
    // A whitespace character is dropped at the start or after a space already written, and
    // otherwise becomes one space. "Permission", a line break, an indent and "denied" thus come
    // out as "Permission denied", and a phrase is found wherever its line was wrapped.
    for (char c : text)
        if (!(std::isspace(static_cast<unsigned char>(c)) && (out.empty() || out.back() == ' '))) out += std::isspace(static_cast<unsigned char>(c)) ? ' ' : c;
    return out;
}

TEST(ManualPage, AgreesWithTheHelp)
{
    TempDir dir;
    const std::string help = runTool({"--help"}, dir).out;
    const std::string manual = slurp(fs::path(ORBASIL_SOURCE_DIR) / "cmake" / "debian" / "orbasil-render.1");
    ASSERT_FALSE(manual.empty());
    const std::set<std::string> inHelp = optionNames(help, "--"), inManual = optionNames(manual, "\\-\\-");
    EXPECT_EQ(inHelp, inManual);
    // Two empty sets would be equal as well, so a minimum size shows that options were really
    // found.
    EXPECT_GE(inHelp.size(), 20u) << "the option list was not read";
    for (const char* text : {"129", "130", "131", "141", "143", "SIGKILL", "Permission denied", "protected_symlinks",
                             "RF64", ".part-", "768 kHz", "wav-float, wav16, wav24, flac, flac16, aiff, aiff-float, ogg, w64, rf64"}) {
        EXPECT_NE(squeezed(help).find(text), std::string::npos) << "--help lacks " << text;
        EXPECT_NE(squeezed(manual).find(text), std::string::npos) << "the manual page lacks " << text;
    }
}

// Counts in messages take the noun's number.
TEST(Arguments, MessagesCountInWords)
{
    // The plug-in used here has one input and one output, so both nouns must be in the singular.
    // The arguments themselves are valid, which makes this a failure with status 1.
    TempDir dir;
    writeSound(dir / "in.wav", stereoTestSignal(48000, 2000));
    const RunResult r = runTool({"--plugin", ORBASIL_MONO_PLUGIN_PATH, (dir / "in.wav").string(), (dir / "out.wav").string()}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(" has 1 input and 1 output; orbasil-render needs 2 and 2"), std::string::npos) << r.err;
}

// --generate writes the format its output's name asks for.
TEST(Arguments, GenerateFollowsTheOutputName)
{
    // Neither a format nor a rate is given: the .flac ending alone selects 24-bit FLAC, and 0.1 s
    // at the default 48000 Hz makes 4800 frames.
    TempDir dir;
    ASSERT_EQ(runTool({"--generate", "tone", "--seconds", "0.1", (dir / "t.flac").string()}, dir).status, 0);
    const Sound s = readSound(dir / "t.flac");
    EXPECT_EQ(s.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    EXPECT_EQ(s.frames(), 4800u);
}

} // namespace
