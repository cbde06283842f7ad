// Driving a plug-in through a signal block by block, as a host does.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "params.h"

namespace orbasil_render {

class VstPlugin;

// Silent blocks processed after the settings and before the signal. The
// plug-in eases its controls 40 % of the remaining way per call, counted in
// calls not time. The corner frequency (4000 Hz to 22050 Hz: 32 calls) and
// the harmonic amounts stop within a threshold; "Process" has none, and on
// its way from 0.2 to 0 it only comes to rest after 200 calls, at the
// smallest denormal float. 256 lets every setting arrive before the first
// sample, so the block size cannot show in a render with fixed settings.
constexpr int kPrerollBlocks = 256;
constexpr int kDefaultBlock = 512;

struct RenderOptions {
    int blockSize = kDefaultBlock;
    std::vector<ParamSetting> settings;
    std::vector<AutomationEvent> automation;
};

// Fills left/right with up to frames samples; returns how many (0 at the end).
using BlockSource = std::function<int(float* left, float* right, int frames)>;
using BlockSink = std::function<void(const float* left, const float* right, int frames)>;
using ProgressReport = std::function<void(long long framesDone)>;

// SIGINT and SIGTERM end a render between blocks with a ToolError, so that
// its temporary output is removed on the way out.
void stopRenderingOnSignals();

// Start, settings, pre-roll, the whole source in blocks of blockSize (the
// last one short), automation at block boundaries, stop.
void render(VstPlugin& plugin, float sampleRate, const RenderOptions& options, const BlockSource& source,
            const BlockSink& sink, const ProgressReport& progress = {});

// A mono signal in memory through both inputs; returns the left output.
std::vector<float> renderMono(VstPlugin& plugin, float sampleRate, const RenderOptions& options,
                              const std::vector<float>& signal);

struct FileRenderOptions {
    RenderOptions render;
    int format = 0; // 0: as the input
    bool monoOut = false;
    bool progress = false; // a bar on stderr for long files
};

void renderFile(VstPlugin& plugin, const std::string& input, const std::string& output,
                const FileRenderOptions& options);

} // namespace orbasil_render
