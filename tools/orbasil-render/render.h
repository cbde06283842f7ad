// Driving a plug-in through a signal block by block, as a host does.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "audio_file.h"
#include "params.h"

namespace orbasil_render {

class VstPlugin;

// Silent calls made after the settings and before the signal. The plug-in
// eases its controls 40 % of the remaining way per call, counted in calls
// not time. The corner frequency (4000 Hz to 22050 Hz: 32 calls) and the
// harmonic amounts stop within a threshold; "Process" has none, and on its
// way from 0.2 to 0 it only comes to rest after 200 calls, at the smallest
// denormal float. 256 lets every setting arrive before the first sample, so
// the block size cannot show in a render with fixed settings. Each call is
// short, so that the warm-up costs the same at any block size.
constexpr int kWarmupCalls = 256;
constexpr int kWarmupFrames = 32;
constexpr int kDefaultBlock = 512;

// Silence after the input: the plug-in's own tail-size answer, a fixed
// length, or until the output has stayed below kQuietDbfs for kQuietSeconds.
// Every tail stops at kMaxTailSeconds.
struct TailRequest {
    enum class Kind { FromPlugin, Seconds, Auto };
    Kind kind = Kind::FromPlugin;
    double seconds = 0.0;
};
constexpr double kQuietDbfs = -120.0;
constexpr double kQuietSeconds = 0.1;
constexpr double kMaxTailSeconds = 60.0;

struct RenderOptions {
    int blockSize = kDefaultBlock;
    std::vector<ParamSetting> settings;
    std::vector<AutomationEvent> automation;
    TailRequest tail;
    std::FILE* log = nullptr; // --verbose: latency and tail, one line each
};

// Fills left/right with up to frames samples; returns how many (0 at the end).
using BlockSource = std::function<int(float* left, float* right, int frames)>;
using BlockSink = std::function<void(const float* left, const float* right, int frames)>;
using ProgressReport = std::function<void(long long framesDone)>;

// A stop signal ends it between blocks with a ToolError, so that a
// temporary output is removed on the way out. Automation events after the
// end are reported on stderr. Start, settings, warm-up, the whole source in blocks of blockSize (the
// last one short), automation at block boundaries, then silence for the
// plug-in's latency and the tail, stop. The first latency() output frames
// are dropped, so the output lines up with the input frame for frame and
// is as long as the input plus the tail.
void render(VstPlugin& plugin, float sampleRate, const RenderOptions& options, const BlockSource& source,
            const BlockSink& sink, const ProgressReport& progress = {});

// Display texts may depend on the sample rate, so settings written in them
// are resolved once the plug-in has it.
using ResolveOptions = std::function<RenderOptions()>;

struct FileRenderOptions {
    RenderOptions render;
    ResolveOptions resolve; // when set, replaces render once the input's rate is set
    OutputRequest output;
    bool monoOut = false;
    bool progress = false; // a bar on stderr for long files
    std::vector<FileIdentity> otherInputs; // besides INPUT: files the output may not be
};

void renderFile(VstPlugin& plugin, const std::string& input, const std::string& output,
                const FileRenderOptions& options);

} // namespace orbasil_render
