// The editor's main-thread work per frame at 30 frames a second, in
// microseconds: one frame's audio (1600 frames at 48 kHz) into the spectrum
// and its transforms, the meters, and the picture drawn at scale 1 and 2;
// the parts alone beside it. The share of one core at 30 fps is
// 30 * time per frame. Not a test:
//   taskset -c 3 build/bench/orbasil-editor-bench --benchmark_repetitions=5

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <vector>

#include "view.h"

namespace {

using namespace orbasil::editor;

constexpr double kRate = 48000.0;
constexpr std::uint32_t kFrameAudio = 1600; // 48 kHz / 30 fps

struct NoHost final : EditorHost {
    void beginEdit(std::uint32_t) noexcept override {}
    void setValue(std::uint32_t, double) noexcept override {}
    void endEdit(std::uint32_t) noexcept override {}
};

struct Signal {
    std::vector<float> in, out;
    Signal() : in(kFrameAudio * 64), out(kFrameAudio * 64)
    {
        for (std::size_t i = 0; i < in.size(); ++i) {
            const double t = static_cast<double>(i) / kRate;
            in[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 440.0 * t));
            out[i] = in[i] + static_cast<float>(0.05 * std::sin(2 * M_PI * 1320.0 * t));
        }
    }
};

// Advances the view by one frame of audio and time; draws when asked.
void frames(benchmark::State& state, double scale, bool audio, bool draw)
{
    NoHost host;
    View view(host, scale);
    view.setSampleRate(kRate);
    Signal s;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(view.width()),
                                                          static_cast<int>(view.height()));
    cairo_t* cr = cairo_create(surface);
    double now = 0.0;
    std::size_t at = 0;
    for (auto _ : state) {
        if (audio) {
            const float* in[2] = {&s.in[at], &s.in[at]};
            const float* out[2] = {&s.out[at], &s.out[at]};
            view.pushAudio(in, out, kFrameAudio, now);
            view.setMeters(Meters{{{0.5f, 0.5f}, {0.55f, 0.55f}}, {{0.35f, 0.35f}, {0.36f, 0.36f}}}, now);
            at = (at + kFrameAudio) % (s.in.size() - kFrameAudio);
        }
        now += 1.0 / 30.0;
        view.advance(now);
        if (draw) {
            view.draw(cr);
            cairo_surface_flush(surface);
        }
        benchmark::ClobberMemory();
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

void BM_EditorFrame(benchmark::State& state) { frames(state, static_cast<double>(state.range(0)), true, true); }
void BM_SpectrumOnly(benchmark::State& state) { frames(state, 1.0, true, false); }
void BM_DrawOnly(benchmark::State& state) { frames(state, static_cast<double>(state.range(0)), false, true); }

} // namespace

BENCHMARK(BM_EditorFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SpectrumOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawOnly)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
