#include "render.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <optional>

#include "audio_file.h"
#include "tool_error.h"
#include "vst_plugin.h"

namespace orbasil_render {
namespace {

constexpr double kProgressMinSeconds = 5.0;
constexpr int kExitInterrupted = 130;

volatile std::sig_atomic_t gStopSignal = 0;

void onStopSignal(int signal) { gStopSignal = signal; }

// Applies every event whose time has come by frame.
class AutomationCursor {
public:
    AutomationCursor(const std::vector<AutomationEvent>& events, float sampleRate)
        : m_events(events), m_rate(sampleRate)
    {
    }
    void applyUpTo(VstPlugin& plugin, long long frame)
    {
        for (; m_next < m_events.size(); ++m_next) {
            const AutomationEvent& e = m_events[m_next];
            if (std::llround(e.seconds * m_rate) > frame) break;
            plugin.setParameter(e.index, e.value);
        }
    }

private:
    const std::vector<AutomationEvent>& m_events;
    double m_rate;
    std::size_t m_next = 0;
};

class ProgressBar {
public:
    explicit ProgressBar(long long total) : m_total(total) {}
    ~ProgressBar()
    {
        if (m_shown >= 0) std::fputs("\r\033[K", stderr);
    }
    void update(long long done)
    {
        constexpr int kWidth = 40;
        const int percent = static_cast<int>(100 * std::min(done, m_total) / std::max(m_total, 1LL));
        if (percent == m_shown) return;
        m_shown = percent;
        const int filled = percent * kWidth / 100;
        std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################",
                     kWidth - filled, "", percent);
        std::fflush(stderr);
    }

private:
    long long m_total;
    int m_shown = -1;
};

} // namespace

void stopRenderingOnSignals()
{
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
}

void render(VstPlugin& plugin, float sampleRate, const RenderOptions& options, const BlockSource& source,
            const BlockSink& sink, const ProgressReport& progress)
{
    const int block = options.blockSize;
    std::vector<float> inL(block), inR(block), outL(block), outR(block);
    float* inputs[2] = {inL.data(), inR.data()};
    float* outputs[2] = {outL.data(), outR.data()};

    plugin.start(sampleRate, block);
    for (const ParamSetting& s : options.settings) plugin.setParameter(s.index, s.value);
    for (int i = 0; i < kPrerollBlocks; ++i) plugin.processReplacing(inputs, outputs, block);

    AutomationCursor automation(options.automation, sampleRate);
    long long done = 0;
    while (const int frames = source(inL.data(), inR.data(), block)) {
        if (gStopSignal) throw ToolError("interrupted", kExitInterrupted);
        automation.applyUpTo(plugin, done);
        plugin.processReplacing(inputs, outputs, frames);
        sink(outL.data(), outR.data(), frames);
        done += frames;
        if (progress) progress(done);
    }
    plugin.stop();
}

std::vector<float> renderMono(VstPlugin& plugin, float sampleRate, const RenderOptions& options,
                              const std::vector<float>& signal)
{
    std::size_t read = 0;
    std::vector<float> out;
    out.reserve(signal.size());
    const BlockSource source = [&](float* left, float* right, int frames) {
        const auto n = std::min<std::size_t>(static_cast<std::size_t>(frames), signal.size() - read);
        std::copy_n(signal.begin() + static_cast<std::ptrdiff_t>(read), n, left);
        std::copy_n(signal.begin() + static_cast<std::ptrdiff_t>(read), n, right);
        read += n;
        return static_cast<int>(n);
    };
    const BlockSink sink = [&](const float* left, const float*, int frames) { out.insert(out.end(), left, left + frames); };
    render(plugin, sampleRate, options, source, sink);
    return out;
}

void renderFile(VstPlugin& plugin, const std::string& input, const std::string& output,
                const FileRenderOptions& options)
{
    SoundFileReader reader(input);
    const SF_INFO& info = reader.info();
    const int inChannels = info.channels;
    const int outChannels = options.monoOut ? 1 : 2;
    SoundFileWriter writer(output, options.format ? options.format : info.format, outChannels, info.samplerate);

    const int block = options.render.blockSize;
    std::vector<float> inFrames(static_cast<std::size_t>(block) * inChannels);
    std::vector<float> outFrames(static_cast<std::size_t>(block) * outChannels);

    // Mono files feed the same samples to both plug-in inputs.
    const BlockSource source = [&](float* left, float* right, int frames) {
        const int got = reader.read(inFrames.data(), frames);
        for (int n = 0; n < got; ++n) {
            left[n] = inFrames[static_cast<std::size_t>(n) * inChannels];
            right[n] = inFrames[static_cast<std::size_t>(n) * inChannels + inChannels - 1];
        }
        return got;
    };
    // A mono output is the mean of both channels: for mono input, where both
    // outputs are equal, that is exactly the left one.
    const BlockSink sink = [&](const float* left, const float* right, int frames) {
        for (int n = 0; n < frames; ++n) {
            if (outChannels == 1) {
                outFrames[static_cast<std::size_t>(n)] = (left[n] + right[n]) * 0.5f;
            } else {
                outFrames[2 * static_cast<std::size_t>(n)] = left[n];
                outFrames[2 * static_cast<std::size_t>(n) + 1] = right[n];
            }
        }
        writer.write(outFrames.data(), frames);
    };

    const bool showProgress =
        options.progress && isatty(STDERR_FILENO) && info.frames > kProgressMinSeconds * info.samplerate;
    std::optional<ProgressBar> bar;
    ProgressReport report;
    if (showProgress) {
        bar.emplace(info.frames);
        report = [&](long long done) { bar->update(done); };
    }
    render(plugin, static_cast<float>(info.samplerate), options.render, source, sink, report);
    bar.reset();
    writer.commit();
}

} // namespace orbasil_render
