// orbasil-render: renders sound files through a VST 2.4 effect, analyses the
// harmonics it adds to a tone, and makes test signals.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "analysis.h"
#include "audio_file.h"
#include "interruption.h"
#include "output_file.h"
#include "params.h"
#include "plugin_path.h"
#include "render.h"
#include "signals.h"
#include "plot_svg.h"
#include "description.h"
#include "tool_error.h"
#include "vst_plugin.h"
#include "wording.h"

namespace orbasil_render {
namespace {

// Written by fputs() and not used as a printf format, so its percent signs need no escaping. The
// ranges it quotes repeat those in parseArguments(), such as -120 to 60 dB for --gain, and have to
// change together with them.
const char* const kHelp = R"(usage: orbasil-render [options] INPUT OUTPUT
       orbasil-render --list [--preset NAME] [--set ...] [--rate R]
       orbasil-render --analyze [--spectrum FILE.svg] [--freq HZ] [--rate R] [--seconds S] [--set ...]
       orbasil-render --analyze [--spectrum FILE.svg] [--freq HZ] [--set ...] INPUT
       orbasil-render --generate tone|chord|sweep [--freq HZ] [--rate R] [--seconds S] OUTPUT

Renders INPUT through a VST 2.4 effect (2 inputs, 2 outputs) into OUTPUT.
Any format libsndfile reads is accepted (WAV, FLAC, AIFF, Ogg, ...); mono
input feeds both plug-in inputs; "-" reads standard input.

The output is stereo unless --mono-out. Its name decides its format, as in
sox: .wav .flac .aif/.aiff .ogg/.oga .opus .mp3 .caf .w64 .au and the other
extensions libsndfile knows, holding the input's sample format where the
container can (float into FLAC becomes 24 bits); --format overrides. "-"
writes to standard output (float WAV unless --format). An existing file is
replaced only once the render is complete, keeping its mode, its owner (when
run as root), its hard links, and a symbolic link pointing to it; a pipe or
device is written into as a stream (WAV, AU, FLAC, Ogg, MP3). The output may
not be the input (nor the automation file or the plug-in). An existing file
the user may not write is refused ("Permission denied") unless --force. A
file with other hard links is rewritten in place only after its new size is
reserved, so a full disk leaves its old contents. A symbolic link is
followed, except another user's link in a sticky world-writable folder such
as /tmp, as the kernel's protected_symlinks rule has it. A WAV that may pass
4 GiB is written as RF64 (plain WAV again if it stays smaller). Integer
output is rounded to nearest; clipped samples are counted on stderr; 16
bits and fewer get TPDF dither; non-finite output samples are written as 0
(NaN) or full scale and counted. Non-finite input samples are read as 0 and
a truncated or damaged input is rendered as far as it goes; both are
reported, with the frames its header promises and those it holds. A pipe
or device as INPUT is first copied to an unnamed temporary file. Sample
rates outside 1 Hz to 768 kHz are refused.

The tool calls the plug-in as a DAW does: open, sample rate, block size,
32-bit precision where offered, resume, start process, audio, stop process,
suspend, close. Settings given here are in force from the first sample:
after applying them the tool runs the plug-in on 256 silent calls of at most
32 frames (the same at any --block) before the file, so that its per-call
smoothing (40 % of the remaining way per call; "Process" 0.2 to 0 takes 200
calls) has arrived. For Orbasil silence leaves the filter and DC state at
zero. A plug-in's reported latency is compensated: the output lines up with
the input frame for frame.

options:
  --plugin PLUGIN    the plug-in .so: a path, a file in the current folder,
                     or a name (.so optional) looked up in $VST_PATH,
                     $LXVST_PATH, ~/.vst, ~/.lxvst, /usr/local/lib/vst,
                     /usr/lib/vst, /usr/lib/lxvst and their subfolders
                     (default: Orbasil.so beside this tool, in its install
                     tree, then in those folders)
  --preset NAME      start from a factory preset of Orbasil (--list shows
                     them); --set options then change single parameters
  --set NAME=VALUE   set a parameter, by name or index; repeatable. A number
                     from 0 to 1 is a normalized value ("Odd Harmonics=0.5",
                     3=0.2); anything else is what the plug-in displays, with
                     or without its unit ("Mid-Hi-Tune=3 kHz", "Odd
                     Harmonics=50%", "Filter-Type=Lowpass", "Order=6")
  --block N          processing block size in frames (default 512)
  --tail SECONDS|auto
                     silence rendered after the input (default: the tail
                     the plug-in reports, else 0); auto: until the output
                     has stayed below -120 dBFS for 100 ms; at most 60 s
  --verbose          print on stderr each setting's normalized value and
                     display, the latency compensated and the tail rendered
  --automate FILE    parameter changes over time: lines of
                     "seconds  name-or-index  value" (# comments; values as
                     for --set, without blanks: "3kHz"); applied at the
                     first block boundary at or after their time; times
                     after the end of the render are reported and ignored
  --format NAME      output format: wav-float, wav16, wav24, flac, flac16,
                     aiff, aiff-float, ogg, w64, rf64 (default: from
                     OUTPUT's name)
  --mono-out         write one channel, the mean of both outputs
  --gain DB          scale the output after the plug-in (-120 to 60 dB)
  --no-dither        no TPDF dither at 16 bits and fewer
  -n, --no-clobber   refuse to replace an existing OUTPUT, also one that
                     appears while the job runs
  --force            replace an OUTPUT the user may not write, where its
                     folder allows (a new file, owned by the user)
  --quiet            no progress bar (shown only on a terminal, for files
                     longer than 5 s)
  --list             print every parameter: index, name, display text, unit,
                     normalized value, after the --set options
  --analyze          render a sine (default 1000 Hz, amplitude 0.5, 48000 Hz,
                     1 s) and print the fundamental, harmonics 2-8 in dBc,
                     THD, THD+N, the strongest inharmonic component (aliasing
                     shows there), DC offset, the level below 20 Hz and the
                     change of peak and RMS level, measured over the second
                     half, at most its last 2^20 frames (Blackman-Harris
                     window, FFTW); with INPUT, analyse that file (channels
                     mixed) instead, its fundamental from --freq or its
                     loudest frequency
  --spectrum FILE.svg
                     write both spectra as an SVG picture (implies
                     --analyze); the name must end in .svg
  --generate KIND    write a test signal (tone, chord or sweep; mono, in the
                     format OUTPUT's name or --format asks for) to OUTPUT
  --freq HZ          tone frequency (default 1000)
  --amplitude A      tone peak amplitude (default 0.5)
  --rate R           sample rate for --analyze, --generate, --list (48000)
  --seconds S        length for --analyze and --generate (default 1)
  --version          the tool's version
  -h, --help         this text

Options a job does not use are refused, not ignored.

exit status: 0 done (warnings on stderr), 1 failure (files, plug-in, an
output the user may not write), 2 usage error (also: an output that is the
input or a folder, an unknown extension, --no-clobber and an existing file),
128 + the signal's number when stopped by SIGINT (130), SIGTERM (143),
SIGHUP (129), SIGQUIT (131) or SIGPIPE (141): the job ends at its next
check, a blocking read or write included, removes its temporaries and
leaves every output as it was; a second signal ends it at once. A failed
job leaves no output file behind. A hidden .NAME.part-* file beside an
output is the temporary of a run that was killed outright (SIGKILL); the
tool names it in a warning.
)";

// One command line after parsing. Settings stay as text here, because turning names and displayed
// values into parameter values takes a loaded plug-in; resolveSettings() does that later.
struct Options {
    // Needed beside the parsed fields because a field that equals its default cannot show whether
    // the option was written, and checkedMode() must refuse an option the job would ignore.
    std::vector<std::string> given; // option names as written, for the checks
    std::string plugin;
    std::vector<std::string> sets;
    std::string preset;
    TailRequest tail;
    bool verbose = false;
    int block = kDefaultBlock;
    std::string automation;
    std::string format;
    OutputRequest output;
    bool monoOut = false;
    bool quiet = false;
    bool list = false;
    bool analyze = false;
    std::string spectrum;
    std::string generate;
    SignalRequest signal;
    // Tells an explicit --freq from the default in signal. It decides whether analyze() passes on
    // a fundamental and whether --generate refuses the option for kinds other than tone.
    bool frequencyGiven = false;
    std::vector<std::string> positional;
};

// Accepts the text only if strtod() consumes it to the end and the result is finite and within low
// to high, both included. So "3x" stops at the x and is refused, and "1e999" overflows to infinity
// and is refused too.
double parseNumber(const std::string& text, const std::string& option, double low, double high)
{
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // Empty text needs its own test: strtod() converts nothing and leaves end on the terminator,
    // which looks like a complete number. The finite test also catches NaN, for which both range
    // comparisons are false.
    if (text.empty() || *end != '\0' || !std::isfinite(v) || v < low || v > high)
        throw usageError(option + ": \"" + text + "\" is not a number from " + shortNumber(low) + " to " +
                         shortNumber(high));
    return v;
}

int parseWhole(const std::string& text, const std::string& option, int low, int high)
{
    const double v = parseNumber(text, option, low, high);
    // Goes by the value, not the spelling: "5e2" and "500.0" both give 500, while "512.5" is
    // refused. The range check has already passed with int bounds, so the cast below cannot
    // overflow.
    if (v != std::floor(v)) throw usageError(option + ": \"" + text + "\" is not a whole number");
    return static_cast<int>(v);
}

std::string presetChoices()
{
    std::string s = "the presets are";
    for (const orbasil::Preset& p : orbasil::kPresets) s += std::string(" \"") + p.key + "\"";
    return s;
}

// A factory preset as settings, before any --set: the description's plain
// values converted as the other faces convert them, at the plug-in's rate.
std::vector<ParamSetting> presetSettings(VstPlugin& plugin, const std::string& name)
{
    std::vector<ParamSetting> settings;
    if (name.empty()) return settings;
    // Not null here, because parseArguments() has refused unknown names. A new caller with an
    // unchecked name would have to test the pointer.
    const orbasil::Preset* preset = orbasil::FindPreset(name.c_str());
    for (const orbasil::ParamDesc& p : orbasil::kParams) {
        // The conversion takes the plug-in's sample rate, so the plug-in must have been configured
        // with its final rate before this runs; listParameters() and the tone analysis call
        // configure() first for that.
        const float value = orbasil::FilterValue(p, static_cast<float>(preset->setting.values[p.index]), plugin.sampleRate());
        char shown[32];
        orbasil::PlainToText(p, preset->setting.values[p.index], shown, sizeof shown);
        // The parameter is looked up by name in the loaded plug-in, while the preset's values are
        // indexed by the description's own index. The name=value text is what --verbose prints.
        settings.push_back({resolveParam(plugin, p.name), value, std::string(p.name) + "=" + shown, shown});
    }
    return settings;
}

// Walks argv once. A value in the following argument is consumed by value(), which advances i, so
// in "--gain -6" the -6 is not examined as an option. Ranges are checked here; whether the options
// fit together is left to checkedMode(), since that takes the whole line.
Options parseArguments(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::optional<std::string> attached;
        // Splits at the first equals sign only: "--set=Order=6" becomes the option --set with the
        // value "Order=6". Arguments without two leading dashes stay whole, so a file called
        // a=b.wav remains a positional name.
        if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
            attached = arg.substr(arg.find('=') + 1);
            arg = arg.substr(0, arg.find('='));
        }
        // Advances i when the value is a separate argument, so an option's branch must call it
        // just once; a second call would swallow the argument after the value.
        const auto value = [&]() -> std::string {
            if (attached) return *attached;
            if (i + 1 >= argc) throw usageError(arg + " needs a value (see --help)");
            return argv[++i];
        };
        // A name or path that is empty is a mistake, not a default.
        const auto nonEmpty = [&]() -> std::string {
            std::string v = value();
            if (v.empty()) throw usageError(arg + " needs a value, not an empty text");
            return v;
        };
        // Recorded after the split, so "--rate=44100" and "--rate 44100" both leave "--rate" for
        // the lookup in kApplicable. A lone "-" is not an option but standard input or output, and
        // goes to the positional names.
        if (arg.size() > 1 && arg[0] == '-') o.given.push_back(arg);
        if (arg == "-h" || arg == "--help") {
            std::fputs(kHelp, stdout);
            std::exit(kExitOk);
        }
        else if (arg == "--version") {
            std::printf("orbasil-render %s\n", ORBASIL_VERSION);
            std::exit(kExitOk);
        }
        else if (arg == "--plugin") o.plugin = nonEmpty();
        else if (arg == "--set") o.sets.push_back(value());
        else if (arg == "--preset") {
            o.preset = nonEmpty();
            if (!orbasil::FindPreset(o.preset.c_str())) throw usageError("--preset: no preset \"" + o.preset + "\"; " + presetChoices());
        }
        else if (arg == "--tail") {
            const std::string t = value();
            o.tail = t == "auto" ? TailRequest{TailRequest::Kind::Auto, 0.0}
                                 : TailRequest{TailRequest::Kind::Seconds, parseNumber(t, arg, 0, kMaxTailSeconds)};
        }
        else if (arg == "--verbose") o.verbose = true;
        else if (arg == "--block") o.block = parseWhole(value(), arg, 1, 1 << 20);
        else if (arg == "--automate") o.automation = nonEmpty();
        else if (arg == "--format") o.format = o.output.format = nonEmpty();
        else if (arg == "--gain") o.output.gainDb = parseNumber(value(), arg, -120, 60);
        else if (arg == "--no-dither") o.output.dither = false;
        else if (arg == "-n" || arg == "--no-clobber") o.output.noClobber = true;
        else if (arg == "--force") o.output.force = true;
        else if (arg == "--mono-out") o.monoOut = true;
        else if (arg == "--quiet") o.quiet = true;
        else if (arg == "--list") o.list = true;
        else if (arg == "--analyze") o.analyze = true;
        else if (arg == "--spectrum") o.spectrum = nonEmpty();
        else if (arg == "--generate") o.generate = nonEmpty();
        else if (arg == "--freq") {
            o.signal.frequency = parseNumber(value(), arg, 1, 1e6);
            o.frequencyGiven = true;
        }
        else if (arg == "--amplitude") o.signal.amplitude = parseNumber(value(), arg, 0, 1);
        else if (arg == "--rate") o.signal.sampleRate = parseNumber(value(), arg, 1000, 768000);
        else if (arg == "--seconds") o.signal.seconds = parseNumber(value(), arg, 0.001, 3600);
        else if (arg.size() > 1 && arg[0] == '-') throw usageError("unknown option " + arg + " (see --help)");
        else o.positional.push_back(arg);
    }
    return o;
}

void expectPositional(const Options& o, std::size_t count, const char* what)
{
    if (o.positional.size() != count) throw usageError(std::string("expected ") + what + " (see --help)");
}

// Each job has its own bit, so that a table row can name several jobs as one mask while
// checkedMode() returns a single one. The two analyses are apart because --rate, --amplitude and
// --seconds make sense only for a tone the tool makes itself.
enum Mode : unsigned { kRender = 1, kList = 2, kAnalyzeTone = 4, kAnalyzeFile = 8, kGenerate = 16 };
constexpr unsigned kAnalyze = kAnalyzeTone | kAnalyzeFile;

// Pairs one option with the jobs that use it. An alias needs a row of its own, as --no-clobber and
// -n have, because the lookup compares the spelling given on the command line.
struct Applicability {
    const char* option;
    unsigned modes;
    const char* where; // for the message
};

// Options that only some modes use; the rest (--quiet, --help) apply anywhere.
constexpr Applicability kApplicable[] = {
    {"--plugin", kRender | kList | kAnalyze, "a render, --list and --analyze"},
    {"--set", kRender | kList | kAnalyze, "a render, --list and --analyze"},
    {"--preset", kRender | kList | kAnalyze, "a render, --list and --analyze"},
    {"--block", kRender | kList | kAnalyze, "a render, --list and --analyze"},
    {"--automate", kRender | kAnalyze, "a render and --analyze"},
    {"--format", kRender | kGenerate, "a render and --generate"},
    {"--no-dither", kRender | kGenerate, "a render and --generate"},
    {"--no-clobber", kRender | kGenerate | kAnalyze, "a render, --generate and --spectrum"},
    {"-n", kRender | kGenerate | kAnalyze, "a render, --generate and --spectrum"},
    {"--force", kRender | kGenerate | kAnalyze, "a render, --generate and --spectrum"},
    {"--mono-out", kRender, "a render"},
    {"--tail", kRender, "a render"},
    {"--verbose", kRender | kList | kAnalyze, "a render, --list and --analyze"},
    {"--gain", kRender, "a render"},
    {"--freq", kAnalyze | kGenerate, "--analyze and --generate tone"},
    {"--amplitude", kAnalyzeTone | kGenerate, "--analyze without INPUT and --generate"},
    {"--rate", kList | kAnalyzeTone | kGenerate, "--list, --analyze without INPUT and --generate"},
    {"--seconds", kAnalyzeTone | kGenerate, "--analyze without INPUT and --generate"},
};

// The picture's name must say what it is: a forgotten name would otherwise
// take the next argument, a sound file, and write SVG over it.
bool endsInSvg(const std::string& path)
{
    // Also keeps the subtraction below from wrapping around for a shorter name.
    if (path.size() < 4) return false;
    std::string end = path.substr(path.size() - 4);
    // Folds only A to Z, independent of the locale, so "Tone.SVG" passes.
    for (char& c : end) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return end == ".svg";
}

// Which of the tool's jobs the options ask for; two at once, or an option
// the job would ignore, is a usage error that names them.
Mode checkedMode(const Options& o)
{
    const char* modeOption = nullptr;
    Mode mode = kRender;
    for (const std::string& given : o.given) {
        const bool analysis = given == "--analyze" || given == "--spectrum";
        const Mode asked = given == "--list" ? kList : analysis ? kAnalyzeTone : given == "--generate" ? kGenerate : kRender;
        if (asked == kRender) continue;
        // With "--list --generate tone", mode is kList when kGenerate is asked for, and both names
        // reach the message. Repeating an option passes, and so do --analyze and --spectrum
        // together, which ask for the same job.
        if (modeOption && asked != mode)
            throw usageError(std::string(modeOption) + " and " + given + " cannot be combined");
        if (!modeOption) modeOption = given.c_str();
        mode = asked;
    }
    // Must come before the table check, which treats the two analyses differently: the mask of
    // --rate is 2 + 4 + 16 = 22, which includes kAnalyzeTone (4) but not kAnalyzeFile (8).
    if (mode == kAnalyzeTone && !o.positional.empty()) mode = kAnalyzeFile;
    const char* job = mode == kRender ? "a render" : mode == kList ? "--list" : mode == kGenerate ? "--generate"
                    : mode == kAnalyzeFile ? "--analyze of a file" : "--analyze";
    // Options without a row pass for any job. For --tail with --list the row's mask is 1 and the
    // mode is 2, the AND is 0, and the usage error follows.
    for (const std::string& given : o.given)
        for (const Applicability& a : kApplicable)
            if (given == a.option && !(a.modes & mode))
                throw usageError(given + " does not apply to " + job + "; it is for " + a.where);
    const bool noClobber = o.output.noClobber, force = o.output.force;
    if (noClobber && force) throw usageError("--no-clobber and --force cannot be combined");
    // The table admits both options for an analysis because --spectrum writes a file. Without
    // --spectrum there is no output for them to govern, which a mask of jobs cannot express.
    if ((mode & kAnalyze) && o.spectrum.empty() && (noClobber || force))
        throw usageError(std::string(noClobber ? "--no-clobber" : "--force") +
                         " does not apply to --analyze without --spectrum; it is for an output file");
    if (!o.spectrum.empty() && !endsInSvg(o.spectrum))
        throw usageError("--spectrum writes an SVG picture; give a name ending in .svg, not " + o.spectrum);
    if (mode == kGenerate && o.frequencyGiven && o.generate != "tone")
        throw usageError("--freq does not apply to --generate " + o.generate + "; it is for --generate tone");
    return mode;
}

// Automation must come from a file that can be read, not a folder or a typo.
void checkReadableFile(const std::string& path, const char* option)
{
    // The overload with an error_code does not throw. A missing file is then simply not a
    // directory and falls through to open() below, whose errno gives the reason.
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (std::filesystem::is_directory(status))
        throw usageError(std::string(option) + " " + path + " is a folder; give a file");
    // Opened (not read) to fail early; a FIFO may wait here for its writer.
    int fd = -1;
    // An open interrupted by a signal is tried again, unless the signal asked for a stop: then
    // throwIfStopped() ends the wait. O_NOCTTY keeps a terminal given as the file from becoming
    // the controlling one.
    while ((fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)) < 0) {
        if (errno != EINTR) throw ToolError(std::string("cannot read ") + path + ": " + std::strerror(errno));
        throwIfStopped();
    }
    close(fd);
}

// Returns the preset's values followed by the --set options in command-line order. The order
// matters: listParameters() applies the list front to back, so a later entry for the same
// parameter replaces an earlier one and --set overrides the preset.
std::vector<ParamSetting> resolveSettings(VstPlugin& plugin, const Options& o)
{
    std::vector<ParamSetting> settings = presetSettings(plugin, o.preset);
    for (const std::string& s : o.sets) settings.push_back(parseSetting(plugin, s));
    if (o.verbose)
        for (const ParamSetting& s : settings)
            std::fprintf(stderr, "orbasil-render: %s: normalized %s, shows %s\n", s.text.c_str(),
                         normalizedText(s.value).c_str(), s.shown.c_str());
    return settings;
}

// To be called once the plug-in's sample rate is settled, because presets are converted at that
// rate. Where the rate comes from the input file, analyze() and run() therefore hand this on as a
// callback instead of calling it.
RenderOptions renderOptions(VstPlugin& plugin, const Options& o)
{
    RenderOptions r;
    r.blockSize = o.block;
    r.settings = resolveSettings(plugin, o);
    if (!o.automation.empty()) r.automation = readAutomation(plugin, o.automation);
    r.tail = o.tail;
    if (o.verbose) r.log = stderr;
    return r;
}

std::string trimmed(const std::string& s)
{
    const auto first = s.find_first_not_of(' ');
    // Strips spaces only; a text of nothing but blanks gives an empty string. For "  Hz " first is
    // 2 and the last non-blank is at 3, so substr(2, 2) returns "Hz".
    return first == std::string::npos ? std::string() : s.substr(first, s.find_last_not_of(' ') - first + 1);
}

void listParameters(VstPlugin& plugin, const Options& o)
{
    expectPositional(o, 0, "no files with --list");
    plugin.configure(static_cast<float>(o.signal.sampleRate), o.block);
    // Resolved after configure(), so that a preset is converted at --rate, and applied after
    // start(). The table then reads each parameter back from the plug-in, so it shows what the
    // plug-in holds, not what was asked for.
    const std::vector<ParamSetting> settings = resolveSettings(plugin, o);
    plugin.start(static_cast<float>(o.signal.sampleRate), o.block);
    for (const ParamSetting& s : settings) plugin.setParameter(s.index, s.value);
    std::printf("%-5s %-20s %-16s %-6s %s\n", "index", "name", "display", "unit", "value");
    for (int i = 0; i < plugin.numParams(); ++i)
        std::printf("%-5d %-20s %-16s %-6s %s\n", i, plugin.paramName(i).c_str(), plugin.paramDisplay(i).c_str(),
                    trimmed(plugin.paramLabel(i)).c_str(), normalizedText(plugin.getParameter(i)).c_str());
    plugin.stop();
    std::printf("\npresets (--preset NAME):\n");
    for (const orbasil::Preset& p : orbasil::kPresets)
        std::printf("  %-16s %-16s %s\n", p.key, p.name, p.description);
}

// The files a job reads, none of which an output may be.
OutputRules outputRules(const Options& o, const std::string& pluginPath)
{
    OutputRules rules;
    rules.noClobber = o.output.noClobber;
    rules.force = o.output.force;
    // A render's last name and --generate's only one are its output.
    const std::size_t inputs = o.analyze || !o.spectrum.empty() ? o.positional.size()
                             : o.generate.empty() && !o.positional.empty() ? o.positional.size() - 1 : 0;
    for (std::size_t i = 0; i < inputs; ++i)
        if (o.positional[i] != "-") rules.inputs.push_back(identityOf(o.positional[i]));
    if (!o.automation.empty()) rules.inputs.push_back(identityOf(o.automation));
    if (!pluginPath.empty()) rules.inputs.push_back(identityOf(pluginPath));
    return rules;
}

void analyze(VstPlugin& plugin, const Options& o)
{
    if (o.positional.size() > 1) throw usageError("--analyze takes at most one INPUT file (see --help)");
    ToneAnalysis a;
    if (o.positional.empty()) {
        plugin.configure(static_cast<float>(o.signal.sampleRate), o.block);
        a = analyzeTone(plugin, o.signal, renderOptions(plugin, o));
    } else {
        // Left empty without --freq instead of taking the default from o.signal, so that the
        // analysis can go by the file's loudest frequency.
        const std::optional<double> fundamental =
            o.frequencyGiven ? std::optional<double>(o.signal.frequency) : std::nullopt;
        // The settings wait in a callback because the rate is that of the file, which has not been
        // opened yet at this point.
        a = analyzeFile(plugin, o.positional[0], fundamental, o.block, [&] { return renderOptions(plugin, o); });
    }
    // Written before the figures are printed, so if the picture cannot be written the analysis
    // does not appear on stdout either.
    if (!o.spectrum.empty()) {
        const std::string name = std::filesystem::path(plugin.path()).stem().string();
        writeTextFile(o.spectrum, spectrumSvg(a, name), outputRules(o, plugin.path()));
    }
    printAnalysis(stdout, a);
}

void generate(const Options& o)
{
    expectPositional(o, 1, "one OUTPUT file with --generate");
    SignalRequest wanted = o.signal;
    wanted.kind = o.generate;
    // Made and written block by block: an hour at a high rate needs no memory.
    SignalStream signal(wanted);
    // One channel of float samples, with no input files to protect. The length from
    // signal.frames() lets a WAV that may pass 4 GiB be started as RF64.
    SoundFileWriter writer(o.positional[0], o.output, 1, static_cast<int>(std::lround(wanted.sampleRate)),
                           SF_FORMAT_FLOAT, {}, signal.frames());
    std::vector<float> block(4096);
    // Ends when read() returns 0. A block may come back short, so n and not the buffer's size goes
    // to write().
    while (const int n = signal.read(block.data(), static_cast<int>(block.size()))) {
        // Throwing here leaves through the writer's destructor without commit(), so an interrupted
        // signal leaves no output behind.
        throwIfStopped();
        writer.write(block.data(), n);
    }
    writer.commit();
}

// Runs the cheap checks before the costly steps: first the command line, then names and files,
// then loading the plug-in, and last the audio. Errors travel to main() as exceptions, so kExitOk
// is the only status returned from here.
int run(int argc, char** argv)
{
    installInterruptionHandlers();
    const Options o = parseArguments(argc, argv);
    const Mode mode = checkedMode(o);
    // Making a signal uses no plug-in, so this job returns before one is looked for.
    if (mode == kGenerate) {
        generate(o);
        return kExitOk;
    }
    if (mode == kRender) {
        // Also guards the indexing of o.positional[0] and o.positional[1] further down.
        expectPositional(o, 2, "INPUT and OUTPUT");
        // Settled before the plug-in loads: a name without a format stops here.
        chooseOutputFormat(o.positional[1], o.format, SF_FORMAT_FLOAT, o.monoOut ? 1 : 2);
    }
    if (!o.automation.empty()) checkReadableFile(o.automation, "--automate");
    // Only found at this point, not loaded: the output checks below need the path first, because
    // the output may not be the plug-in itself.
    const std::string pluginPath = o.plugin.empty() ? findDefaultPlugin() : findPlugin(o.plugin);
    // A bad output is refused before the plug-in loads or anything renders.
    if (mode == kRender) {
        OutputRules rules = outputRules(o, pluginPath);
        // Standard output is not an existing file that could be replaced, so --no-clobber is
        // dropped for "-" in this check.
        rules.noClobber = rules.noClobber && o.positional[1] != "-";
        checkOutput(o.positional[1], rules);
    }
    if (!o.spectrum.empty()) checkOutput(o.spectrum, outputRules(o, pluginPath));
    VstPlugin plugin(pluginPath);
    if (mode == kList) {
        listParameters(plugin, o);
    } else if (mode & kAnalyze) {
        analyze(plugin, o);
    } else {
        FileRenderOptions f;
        f.render.blockSize = o.block;
        // Deferred as in analyze(), since INPUT decides the rate at which a preset is converted.
        // The lambda captures plugin and o by reference; both outlive the call to renderFile().
        f.resolve = [&] { return renderOptions(plugin, o); };
        f.output = o.output;
        f.monoOut = o.monoOut;
        f.progress = !o.quiet;
        // Only the identities are used from these rules; noClobber and force travel in f.output.
        const OutputRules rules = outputRules(o, plugin.path());
        f.otherInputs = rules.inputs;
        renderFile(plugin, o.positional[0], o.positional[1], f);
    }
    return kExitOk;
}

} // namespace
} // namespace orbasil_render

// Maps exceptions to exit statuses. A ToolError carries its own, unless a stop signal has arrived,
// which then decides both message and status: after SIGINT (2) the tool returns 130 even if the
// error thrown was a failed write. Other standard exceptions, such as bad_alloc, give
// kExitFailure.
int main(int argc, char** argv)
{
    try {
        return orbasil_render::run(argc, argv);
    } catch (const orbasil_render::ToolError& e) {
        // Whatever failed after a stop signal failed because of it.
        if (const int s = orbasil_render::stopSignal()) {
            std::fprintf(stderr, "orbasil-render: %s\n", orbasil_render::interruptedMessage(s).c_str());
            return orbasil_render::interruptedStatus(s);
        }
        std::fprintf(stderr, "orbasil-render: %s\n", e.what());
        return e.status();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orbasil-render: %s\n", e.what());
        return orbasil_render::kExitFailure;
    }
}
