// The shared face layer, in microseconds per host call:
//   - the first call after activate, which settles the effect (hands every
//     value over and runs the silent warm-up) before its block, against a
//     settled call of the same length: the price of a settled start where a
//     host first sends the values (Ardour's and Qtractor's first block);
//   - a block while the bypass crossfades, against one with bypass unused;
//   - a settled block at an Output trim other than 0 dB, and one while the
//     trim glides.
// Not a test: taskset -c 3 build/bench/orbasil-face-bench --benchmark_repetitions=5

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "face_effect.h"
#include "fp_guard.h"

namespace {

constexpr double kRate = 48000.0;

struct Buffers {
    std::vector<float> l, r;
    explicit Buffers(std::size_t n) : l(n), r(n)
    {
        for (std::size_t i = 0; i < n; ++i) l[i] = r[i] = 0.5f * std::sin(0.13f * static_cast<float>(i));
    }
};

void heavy(orbasil::FaceEffect& fx)
{
    fx.setPlain(eParamOrder, 6.0);
    fx.setPlain(eParamFilterMode, 2.0);
    fx.setPlain(eParamEvenHarmonics, 60.0);
    fx.setPlain(eParamOddHarmonics, 60.0);
}

void BM_FirstCallSettles(benchmark::State& state)
{
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    Buffers in(frames), out(frames);
    const float* i[2] = {in.l.data(), in.r.data()};
    float* o[2] = {out.l.data(), out.r.data()};
    orbasil::FaceEffect fx;
    heavy(fx);
    for (auto _ : state) {
        state.PauseTiming();
        fx.activate(kRate, frames);
        state.ResumeTiming();
        const FpGuard guard; // as a face takes it, once per host call
        fx.process(guard, i, o, frames);
        benchmark::DoNotOptimize(out.l.data());
    }
}
BENCHMARK(BM_FirstCallSettles)->Unit(benchmark::kMicrosecond)->Arg(64)->Arg(256)->Arg(1024)->Arg(8192);

void BM_SettledCall(benchmark::State& state)
{
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    Buffers in(frames), out(frames);
    const float* i[2] = {in.l.data(), in.r.data()};
    float* o[2] = {out.l.data(), out.r.data()};
    orbasil::FaceEffect fx;
    heavy(fx);
    fx.activate(kRate, frames);
    fx.process(FpGuard(), i, o, frames);
    for (auto _ : state) {
        const FpGuard guard;
        fx.process(guard, i, o, frames);
        benchmark::DoNotOptimize(out.l.data());
    }
}
BENCHMARK(BM_SettledCall)->Unit(benchmark::kMicrosecond)->Arg(64)->Arg(256)->Arg(1024)->Arg(8192);

// Toggled every call: each block mixes the two signals (480-frame fade).
void BM_BypassFading(benchmark::State& state)
{
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    Buffers in(frames), out(frames);
    const float* i[2] = {in.l.data(), in.r.data()};
    float* o[2] = {out.l.data(), out.r.data()};
    orbasil::FaceEffect fx;
    heavy(fx);
    fx.activate(kRate, frames);
    fx.process(FpGuard(), i, o, frames);
    bool bypass = false;
    for (auto _ : state) {
        bypass = !bypass;
        fx.setBypass(bypass);
        const FpGuard guard;
        fx.process(guard, i, o, frames);
        benchmark::DoNotOptimize(out.l.data());
    }
}
BENCHMARK(BM_BypassFading)->Unit(benchmark::kMicrosecond)->Arg(256);

// Output at -6 dB settled (range 1 = 0), or moved every call so that each
// block glides (range 1 = 1).
void BM_OutputTrim(benchmark::State& state)
{
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    const bool gliding = state.range(1) != 0;
    Buffers in(frames), out(frames);
    const float* i[2] = {in.l.data(), in.r.data()};
    float* o[2] = {out.l.data(), out.r.data()};
    orbasil::FaceEffect fx;
    heavy(fx);
    fx.setPlain(orbasil::kOutputId, -6.0);
    fx.activate(kRate, frames);
    fx.process(FpGuard(), i, o, frames);
    bool low = false;
    for (auto _ : state) {
        if (gliding) {
            low = !low;
            fx.setPlain(orbasil::kOutputId, low ? -12.0 : -6.0);
        }
        const FpGuard guard;
        fx.process(guard, i, o, frames);
        benchmark::DoNotOptimize(out.l.data());
    }
}
BENCHMARK(BM_OutputTrim)->Unit(benchmark::kMicrosecond)->Args({256, 0})->Args({256, 1});

} // namespace

BENCHMARK_MAIN();
