/*
 * Streams audio through a plug-in block by block. renderFile opens the reader and the writer,
 * wraps them as source and sink and hands them to render, which feeds the input and then silence
 * for the tail. The count of frames fed places the automation, trims the latency and bounds the
 * tail. The output is committed only after render has returned, so an exception on the way skips
 * the commit.
 */
#include "render.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "audio_file.h"
#include "interruption.h"
#include "progress_bar.h"
#include "tool_error.h"
#include "vst_plugin.h"
#include "wording.h"

namespace orbasil_render {
namespace {

constexpr double kProgressMinSeconds = 5.0;

// Applies every event whose time has come by frame.
class AutomationCursor {
public:
    // Keeps a reference, so the events must outlive the cursor. They must be sorted by time,
    // because applyUpTo stops at the first one not yet due.
    AutomationCursor(const std::vector<AutomationEvent>& events, float sampleRate)
        : m_events(events), m_rate(sampleRate)
    {
    }
    void applyUpTo(VstPlugin& plugin, long long frame)
    {
        // m_next only moves forward, so an event is applied once, and of equal times the later in
        // the list wins. The half frame rounds to the nearest frame: 0.5 s at 48000 Hz is due at
        // frame 24000. render calls this at block starts, so an event inside a block waits for the
        // next one.
        for (; m_next < m_events.size(); ++m_next) {
            const AutomationEvent& e = m_events[m_next];
            // Compared as doubles: a time beyond any frame count must not
            // wrap around to an early frame.
            if (e.seconds * m_rate >= static_cast<double>(frame) + 0.5) break;
            plugin.setParameter(e.index, e.value);
        }
    }
    std::size_t left() const noexcept { return m_events.size() - m_next; }
    // Only valid while left() is above 0.
    double nextSeconds() const noexcept { return m_events[m_next].seconds; }

private:
    const std::vector<AutomationEvent>& m_events;
    double m_rate;
    std::size_t m_next = 0;
};

} // namespace

namespace {

long long fixedTailFrames(const VstPlugin& plugin, const TailRequest& tail, double sampleRate)
{
    const double cap = kMaxTailSeconds * sampleRate;
    switch (tail.kind) {
    // Capped before rounding, so a huge --tail value cannot overflow the integer.
    case TailRequest::Kind::Seconds: return std::llround(std::min(tail.seconds * sampleRate, cap));
    case TailRequest::Kind::FromPlugin: return std::min(plugin.tailFrames(), static_cast<long long>(cap));
    case TailRequest::Kind::Auto: break;
    }
    // For Auto this is just the upper limit; render stops earlier once the output is quiet.
    return static_cast<long long>(cap);
}

const char* tailOrigin(TailRequest::Kind kind, long long frames)
{
    switch (kind) {
    case TailRequest::Kind::Seconds: return "from --tail";
    case TailRequest::Kind::FromPlugin: return frames ? "as the plug-in reports" : "the plug-in reports none";
    case TailRequest::Kind::Auto: return "until quiet";
    }
    return "";
}

} // namespace

void render(VstPlugin& plugin, float sampleRate, const RenderOptions& options, const BlockSource& source,
            const BlockSink& sink, const ProgressReport& progress)
{
    const int block = options.blockSize;
    std::vector<float> inL(static_cast<std::size_t>(block)), inR(inL.size()), outL(inL.size()), outR(inL.size());
    float* inputs[2] = {inL.data(), inR.data()};
    float* outputs[2] = {outL.data(), outR.data()};

    // The order matters: start, then the settings, then the warm-up, so that the warm-up already
    // runs with the chosen values.
    plugin.start(sampleRate, block);
    for (const ParamSetting& s : options.settings) plugin.setParameter(s.index, s.value);
    // The buffers hold one block, so a warm-up call must not ask for more.
    const int warmupFrames = std::min(block, kWarmupFrames);
    // The input vectors are still all zero here, so the plug-in gets silence; the output is thrown
    // away and not counted in fed.
    for (int i = 0; i < kWarmupCalls; ++i) plugin.processReplacing(inputs, outputs, warmupFrames);

    // Read after the settings, as a plug-in's latency can depend on them.
    const long long latency = plugin.latency();
    const long long tail = fixedTailFrames(plugin, options.tail, sampleRate);
    const bool untilQuiet = options.tail.kind == TailRequest::Kind::Auto;
    const long long quietNeeded = std::llround(kQuietSeconds * sampleRate);
    // From decibels to linear amplitude: -60 dBFS, for example, would be 0.001.
    const float quietLevel = static_cast<float>(std::pow(10.0, kQuietDbfs / 20.0));

    AutomationCursor automation(options.automation, sampleRate);
    // inputFrames stays -1 until the source runs dry, which also tells emit not to count quiet
    // frames yet.
    long long fed = 0, written = 0, inputFrames = -1, quietRun = 0;
    // Output frames before the plug-in's latency are dropped; after the
    // input, silence goes in until the tail has come out.
    const auto emit = [&](int frames) {
        // fed already includes this block, so fed - frames is its first frame. With a latency of
        // 700 and blocks of 512, the first block is dropped whole, the second loses 188 frames and
        // the third none.
        const int skip = static_cast<int>(std::clamp(latency - (fed - frames), 0LL, static_cast<long long>(frames)));
        if (skip == frames) return;
        const int n = frames - skip;
        sink(outL.data() + skip, outR.data() + skip, n);
        // Both channels must be below the level; one louder sample starts the count again.
        if (inputFrames >= 0)
            for (int i = skip; i < frames; ++i)
                quietRun = std::fabs(outL[static_cast<std::size_t>(i)]) < quietLevel &&
                                   std::fabs(outR[static_cast<std::size_t>(i)]) < quietLevel
                               ? quietRun + 1
                               : 0;
        written += n;
        if (progress) progress(written);
    };
    const auto step = [&](int frames) {
        // Checked before each block, so a stop request takes effect within one block.
        throwIfStopped();
        // Must come before fed moves on: fed is still the first frame of the block about to be
        // processed.
        automation.applyUpTo(plugin, fed);
        plugin.processReplacing(inputs, outputs, frames);
        fed += frames;
        emit(frames);
    };
    while (const int frames = source(inL.data(), inR.data(), block)) step(frames);
    inputFrames = fed;
    // The buffers still hold the last input, which would otherwise be played again during the
    // tail.
    std::fill(inL.begin(), inL.end(), 0.0f);
    std::fill(inR.begin(), inR.end(), 0.0f);
    // The latency is added because emit drops as many frames at the start: 1000 input frames,
    // latency 100 and tail 500 feed 1600 and write 1500.
    const long long end = inputFrames + latency + tail;
    while (fed < end) {
        long long frames = std::min<long long>(block, end - fed);
        if (untilQuiet) {
            // Shorter calls near the end, so that the tail stops right where
            // its quiet stretch is complete; the stretch counts only output
            // after the input.
            if (written > inputFrames && quietRun >= quietNeeded) break;
            // With 4800 quiet frames needed and 4700 seen, the next call takes 100. The floor of 1
            // keeps the loop moving when the stretch is already full but the break above was not
            // taken.
            frames = std::min(frames, std::max(1LL, quietNeeded - quietRun));
        }
        step(static_cast<int>(frames));
    }
    plugin.stop();
    // Events are left over when their time lies past the last block start; the test also guards
    // nextSeconds.
    if (automation.left() > 0)
        std::fprintf(stderr, "orbasil-render: warning: %s after the end of the render (%s s) ignored, the first at %s s\n",
                     counted(static_cast<long long>(automation.left()), "automation event").c_str(),
                     shortNumber(static_cast<double>(fed) / sampleRate).c_str(),
                     shortNumber(automation.nextSeconds()).c_str());
    if (options.log)
        std::fprintf(options.log, "orbasil-render: latency of %s compensated; tail of %s (%s)\n",
                     counted(latency, "frame").c_str(), counted(written - inputFrames, "frame").c_str(),
                     tailOrigin(options.tail.kind, written - inputFrames));
}

void renderFile(VstPlugin& plugin, const std::string& input, const std::string& output,
                const FileRenderOptions& options)
{
    SoundFileReader reader(input);
    const SF_INFO& info = reader.info();
    const int inChannels = info.channels;
    const int outChannels = options.monoOut ? 1 : 2;
    std::vector<FileIdentity> inputs = options.otherInputs;
    inputs.push_back(reader.identity());
    // The input and the longest tail: a WAV that may pass 4 GiB is RF64.
    const long long expected = reader.expectedFrames();
    // An unknown length is passed on as -1, without a tail added to it.
    const long long maxFrames = expected < 0 ? -1 : expected + std::llround(kMaxTailSeconds * info.samplerate);
    SoundFileWriter writer(output, options.output, outChannels, info.samplerate, info.format, inputs, maxFrames);

    const int block = options.render.blockSize;
    // Interleaved frames of one block; render never asks the source for more.
    std::vector<float> inFrames(static_cast<std::size_t>(block) * inChannels);
    std::vector<float> outFrames(static_cast<std::size_t>(block) * outChannels);

    // Mono files feed the same samples to both plug-in inputs.
    const BlockSource source = [&](float* left, float* right, int frames) {
        const int got = reader.read(inFrames.data(), frames);
        for (int n = 0; n < got; ++n) {
            left[n] = inFrames[static_cast<std::size_t>(n) * inChannels];
            // The last channel of the frame: frame 3 reads sample 3 again for mono and sample 7
            // for stereo.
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

    // No bar when stderr is redirected, where its control characters would end up in a file, nor
    // for short inputs.
    const bool showProgress =
        options.progress && isatty(STDERR_FILENO) && info.frames > kProgressMinSeconds * info.samplerate;
    std::optional<ProgressBar> bar;
    // Stays empty without a bar; render tests it before calling.
    ProgressReport report;
    if (showProgress) {
        // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole name is kept.
        bar.emplace(info.frames, input == "-" ? std::string("standard input") : input.substr(input.rfind('/') + 1));
        report = [&](long long done) { bar->update(done); };
    }
    // Comes before resolve, so that resolve finds the plug-in already set to this file's sample
    // rate and block size.
    plugin.configure(static_cast<float>(info.samplerate), options.render.blockSize);
    const RenderOptions resolved = options.resolve ? options.resolve() : options.render;
    render(plugin, static_cast<float>(info.samplerate), resolved, source, sink, report);
    // Destroying the bar wipes its line before the commit.
    bar.reset();
    writer.commit();
}

} // namespace orbasil_render
