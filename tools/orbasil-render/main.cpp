// orbasil-render: renders sound files through a VST 2.4 effect, analyses the
// harmonics it adds to a tone, and makes test signals.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "analysis.h"
#include "audio_file.h"
#include "params.h"
#include "render.h"
#include "signals.h"
#include "plot_svg.h"
#include "tool_error.h"
#include "vst_plugin.h"

namespace orbasil_render {
namespace {

const char* const kHelp = R"(usage: orbasil-render [options] INPUT OUTPUT
       orbasil-render --list [--set ...] [--rate R]
       orbasil-render --analyze [--spectrum FILE.svg] [--freq HZ] [--rate R] [--seconds S] [--set ...]
       orbasil-render --analyze [--spectrum FILE.svg] [--freq HZ] [--set ...] INPUT
       orbasil-render --generate tone|chord|sweep [--freq HZ] [--rate R] [--seconds S] OUTPUT

Renders INPUT through a VST 2.4 effect (2 inputs, 2 outputs) into OUTPUT.
Any format libsndfile reads is accepted (WAV, FLAC, AIFF, Ogg, ...); mono
input feeds both plug-in inputs. The output is stereo, in the input's format,
unless --mono-out or --format say otherwise.

Settings given here are in force from the first sample: after applying them
the tool runs the plug-in on 256 silent blocks before the file, so that its
per-block smoothing (40 % of the remaining way per block; "Process" 0.2 to 0
takes 200 blocks) has arrived. For Orbasil silence leaves the filter and DC
state at zero.

options:
  --plugin PATH      the plug-in .so (default: the Orbasil.so built or
                     installed beside this tool)
  --set NAME=VALUE   set a parameter, by name or index, to a normalized value
                     from 0 to 1; repeatable ("Odd Harmonics=0.5", 3=0.2)
  --block N          processing block size in frames (default 512)
  --automate FILE    parameter changes over time: lines of
                     "seconds  name-or-index  value" (# comments); applied at
                     the first block boundary at or after their time
  --format NAME      output format: wav-float, wav16, wav24, flac, flac16,
                     aiff, aiff-float, ogg (default: as the input)
  --mono-out         write one channel, the mean of both outputs
  --quiet            no progress bar (shown only on a terminal, for files
                     longer than 5 s)
  --list             print every parameter: index, name, display text, unit,
                     after the --set options
  --analyze          render a sine (default 1000 Hz, amplitude 0.5, 48000 Hz,
                     1 s) and print the fundamental, harmonics 2-8 in dBc,
                     THD and the change of peak and RMS level, measured over
                     the second half (Blackman-Harris window, FFTW); with
                     INPUT, analyse that file (channels mixed) instead, its
                     fundamental from --freq or its loudest frequency
  --spectrum FILE    with --analyze: write both spectra as an SVG picture
  --generate KIND    write a test signal (tone, chord or sweep; mono float
                     WAV unless --format) to OUTPUT
  --freq HZ          tone frequency (default 1000)
  --amplitude A      tone peak amplitude (default 0.5)
  --rate R           sample rate for --analyze, --generate, --list (48000)
  --seconds S        length for --analyze and --generate (default 1)
  -h, --help         this text

exit status: 0 done, 1 failure (files, plug-in), 2 usage error, 130
interrupted; a failed render leaves no output file behind.
)";

struct Options {
    std::string plugin;
    std::vector<std::string> sets;
    int block = kDefaultBlock;
    std::string automation;
    std::string format;
    bool monoOut = false;
    bool quiet = false;
    bool list = false;
    bool analyze = false;
    std::string spectrum;
    std::string generate;
    SignalRequest signal;
    bool frequencyGiven = false;
    std::vector<std::string> positional;
};

std::string shortNumber(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

double parseNumber(const std::string& text, const std::string& option, double low, double high)
{
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(v) || v < low || v > high)
        throw usageError(option + ": \"" + text + "\" is not a number from " + shortNumber(low) + " to " +
                         shortNumber(high));
    return v;
}

int parseWhole(const std::string& text, const std::string& option, int low, int high)
{
    const double v = parseNumber(text, option, low, high);
    if (v != std::floor(v)) throw usageError(option + ": \"" + text + "\" is not a whole number");
    return static_cast<int>(v);
}

Options parseArguments(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::optional<std::string> attached;
        if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
            attached = arg.substr(arg.find('=') + 1);
            arg = arg.substr(0, arg.find('='));
        }
        const auto value = [&]() -> std::string {
            if (attached) return *attached;
            if (i + 1 >= argc) throw usageError(arg + " needs a value (see --help)");
            return argv[++i];
        };
        if (arg == "-h" || arg == "--help") {
            std::fputs(kHelp, stdout);
            std::exit(kExitOk);
        }
        else if (arg == "--plugin") o.plugin = value();
        else if (arg == "--set") o.sets.push_back(value());
        else if (arg == "--block") o.block = parseWhole(value(), arg, 1, 1 << 20);
        else if (arg == "--automate") o.automation = value();
        else if (arg == "--format") o.format = value();
        else if (arg == "--mono-out") o.monoOut = true;
        else if (arg == "--quiet") o.quiet = true;
        else if (arg == "--list") o.list = true;
        else if (arg == "--analyze") o.analyze = true;
        else if (arg == "--spectrum") o.spectrum = value();
        else if (arg == "--generate") o.generate = value();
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

// The Orbasil.so of the build tree (tools/orbasil-render/ below it) or of an
// installed layout (bin/ beside lib/vst/).
std::string defaultPlugin()
{
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw ToolError("cannot locate the tool itself; give --plugin PATH");
    const auto dir = self.parent_path();
    for (const auto& candidate : {dir / "../../Orbasil.so", dir / "../lib/vst/Orbasil.so", dir / "Orbasil.so"})
        if (std::filesystem::exists(candidate, error)) return std::filesystem::weakly_canonical(candidate, error).string();
    throw ToolError("cannot find Orbasil.so beside " + self.string() + "; give --plugin PATH");
}

std::vector<ParamSetting> resolveSettings(const VstPlugin& plugin, const Options& o)
{
    std::vector<ParamSetting> settings;
    for (const std::string& s : o.sets) settings.push_back(parseSetting(plugin, s));
    return settings;
}

RenderOptions renderOptions(const VstPlugin& plugin, const Options& o)
{
    RenderOptions r;
    r.blockSize = o.block;
    r.settings = resolveSettings(plugin, o);
    if (!o.automation.empty()) r.automation = readAutomation(plugin, o.automation);
    return r;
}

std::string trimmed(const std::string& s)
{
    const auto first = s.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : s.substr(first, s.find_last_not_of(' ') - first + 1);
}

void listParameters(VstPlugin& plugin, const Options& o)
{
    expectPositional(o, 0, "no files with --list");
    const std::vector<ParamSetting> settings = resolveSettings(plugin, o);
    plugin.start(static_cast<float>(o.signal.sampleRate), o.block);
    for (const ParamSetting& s : settings) plugin.setParameter(s.index, s.value);
    std::printf("%-5s %-20s %-16s %-6s %s\n", "index", "name", "display", "unit", "value");
    for (int i = 0; i < plugin.numParams(); ++i)
        std::printf("%-5d %-20s %-16s %-6s %.6f\n", i, plugin.paramName(i).c_str(), plugin.paramDisplay(i).c_str(),
                    trimmed(plugin.paramLabel(i)).c_str(), static_cast<double>(plugin.getParameter(i)));
    plugin.stop();
}

// A file's channels mixed to one, for analysing its fundamental.
std::vector<float> readMonoMix(const std::string& path, int& sampleRate)
{
    SoundFileReader reader(path);
    const int channels = reader.info().channels;
    sampleRate = reader.info().samplerate;
    std::vector<float> frames(4096 * static_cast<std::size_t>(channels)), mix;
    while (const int got = reader.read(frames.data(), 4096))
        for (int n = 0; n < got; ++n) {
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c) sum += frames[static_cast<std::size_t>(n * channels + c)];
            mix.push_back(sum / static_cast<float>(channels));
        }
    return mix;
}

void analyze(VstPlugin& plugin, const Options& o)
{
    if (o.positional.size() > 1) throw usageError("--analyze takes at most one INPUT file (see --help)");
    const RenderOptions options = renderOptions(plugin, o);
    ToneAnalysis a;
    if (o.positional.empty()) {
        a = analyzeTone(plugin, o.signal, options);
    } else {
        int rate = 0;
        const std::vector<float> signal = readMonoMix(o.positional[0], rate);
        const std::optional<double> fundamental =
            o.frequencyGiven ? std::optional<double>(o.signal.frequency) : std::nullopt;
        a = analyzeSignal(plugin, signal, rate, fundamental, options,
                          std::filesystem::path(o.positional[0]).filename().string());
    }
    if (!o.spectrum.empty()) {
        const std::string name = std::filesystem::path(plugin.path()).stem().string();
        writeFileAtomically(o.spectrum, spectrumSvg(a, name));
    }
    printAnalysis(stdout, a);
}

void generate(const Options& o)
{
    expectPositional(o, 1, "one OUTPUT file with --generate");
    SignalRequest wanted = o.signal;
    wanted.kind = o.generate;
    const std::vector<float> signal = generateSignal(wanted);
    const int format = o.format.empty() ? (SF_FORMAT_WAV | SF_FORMAT_FLOAT) : formatFromName(o.format);
    SoundFileWriter writer(o.positional[0], format, 1, static_cast<int>(std::lround(wanted.sampleRate)));
    writer.write(signal.data(), static_cast<int>(signal.size()));
    writer.commit();
}

int run(int argc, char** argv)
{
    const Options o = parseArguments(argc, argv);
    if (!o.generate.empty()) {
        generate(o);
        return kExitOk;
    }
    if (!o.list && !o.analyze) expectPositional(o, 2, "INPUT and OUTPUT");
    const int format = o.format.empty() ? 0 : formatFromName(o.format);
    VstPlugin plugin(o.plugin.empty() ? defaultPlugin() : o.plugin);
    if (o.list) {
        listParameters(plugin, o);
    } else if (o.analyze) {
        analyze(plugin, o);
    } else {
        FileRenderOptions f;
        f.render = renderOptions(plugin, o);
        f.format = format;
        f.monoOut = o.monoOut;
        f.progress = !o.quiet;
        stopRenderingOnSignals();
        renderFile(plugin, o.positional[0], o.positional[1], f);
    }
    return kExitOk;
}

} // namespace
} // namespace orbasil_render

int main(int argc, char** argv)
{
    try {
        return orbasil_render::run(argc, argv);
    } catch (const orbasil_render::ToolError& e) {
        std::fprintf(stderr, "orbasil-render: %s\n", e.what());
        return e.status();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orbasil-render: %s\n", e.what());
        return orbasil_render::kExitFailure;
    }
}
