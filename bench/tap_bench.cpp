// What an open editor costs the audio thread: the face layer's process call
// with the tap closed (no editor) and open (input and output copied into
// the ring), in nanoseconds per frame, and the ratio of the two. The open
// run's reader keeps up (it drops what waits after each call), as an
// editor's timer does; its measuring of the levels is the reader's work.
// Not a test: taskset -c 3 build/bench/orbasil-tap-bench --benchmark_repetitions=9

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "face_effect.h"
#include "fp_guard.h"
#include "median_reporter.h"

namespace {

constexpr double kRate = 48000.0;
const int kFrames[] = {64, 256, 1024};

void BM_Process(benchmark::State& state, bool tapOpen)
{
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    std::vector<float> l(frames), r(frames);
    for (std::uint32_t i = 0; i < frames; ++i) l[i] = r[i] = 0.5f * std::sin(0.13f * static_cast<float>(i));
    float* io[2] = {l.data(), r.data()};
    orbasil::FaceEffect fx;
    fx.setPlain(eParamOrder, 6.0);
    fx.setPlain(eParamFilterMode, 2.0);
    fx.setPlain(eParamEvenHarmonics, 60.0);
    fx.setPlain(eParamOddHarmonics, 60.0);
    fx.activate(kRate, frames);
    fx.tap().setOpen(tapOpen);
    fx.process(FpGuard(), io, io, frames);
    orbasil::TapLevels levels{};
    std::uint32_t calls = 0;
    for (auto _ : state) {
        const FpGuard guard; // as a face takes it, once per host call
        fx.process(guard, io, io, frames);
        // The reader's own work belongs to its thread: only the indices it
        // moves are in the audio thread's measure here.
        if (tapOpen) {
            fx.tap().discard();
            if (++calls % 64 == 0) fx.tap().readMeters(levels);
        }
        benchmark::DoNotOptimize(l.data());
    }
    benchmark::DoNotOptimize(levels);
    state.counters["ns_per_frame"] = benchmark::Counter(
        frames * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

class TapTable : public MedianReporter {
public:
    void printTable() const
    {
        std::printf("\nns per frame (least disturbed repetition)\n%8s %10s %10s %8s\n", "frames", "closed", "open",
                    "open/closed");
        for (int n : kFrames) {
            const double closed = minimum("BM_Process/closed/" + std::to_string(n));
            const double open = minimum("BM_Process/open/" + std::to_string(n));
            std::printf("%8d %10.2f %10.2f %8.3f\n", n, closed, open, open / closed);
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    for (int n : kFrames) {
        benchmark::RegisterBenchmark("BM_Process/closed", BM_Process, false)->Arg(n);
        benchmark::RegisterBenchmark("BM_Process/open", BM_Process, true)->Arg(n);
    }
    return RunWithTable<TapTable>(argc, argv);
}
