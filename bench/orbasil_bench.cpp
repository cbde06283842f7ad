// Benchmarks of the audio path, all in nanoseconds per stereo frame
// (counter "ns_per_frame"):
//   - the effect's block call at default and heavy settings, settled, with
//     the exponential kernel chosen for this process and with the libm
//     kernel, libm's expf on each lane, as on a CPU or libm without a
//     certified SIMD kernel ("_libm");
//   - the floor: four expf per stereo frame and nothing else, and the same
//     exponentials through the chosen kernel;
//   - the four cascades alone, as four scalar runs;
//   - long silence after a signal, and the first seconds of it;
//   - the corner gliding, so the cascades are redesigned every block;
//   - what flush-to-zero saves on the DC recursion.
// The ratio table printed at the end takes the median over repetitions, and
// beside it the minimum, which other work on a shared machine disturbs least.
// Pin to one core: taskset -c 3 orbasil-bench --benchmark_repetitions=5

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Orbasil2.h"
#include "simd/expf4.h"
#include "fp_guard.h"
#include "iir.h"
#include "median_reporter.h"

namespace {

constexpr float kRate = 44100.0f;
constexpr int kMaxBlock = 4096;
// Short enough to stay in the second-level cache, as a host's buffers do.
constexpr int kSignalFrames = 4 * kMaxBlock;

// Two sines per channel and low noise; peak below 0.9.
struct Signal {
    std::vector<float> ch[2];
    Signal()
    {
        std::uint32_t seed = 0x2545f491u;
        auto noise = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return (static_cast<float>(seed >> 8) * (1.0f / 16777216.0f) - 0.5f) * 0.02f;
        };
        const double w = 6.283185307179586 / 44100.0;
        for (auto& c : ch) c.resize(kSignalFrames);
        for (int n = 0; n < kSignalFrames; ++n) {
            ch[0][n] = static_cast<float>(0.5 * std::sin(w * 220.0 * n) + 0.3 * std::sin(w * 3100.0 * n)) + noise();
            ch[1][n] = static_cast<float>(0.45 * std::sin(w * 330.0 * n + 1.0) + 0.3 * std::sin(w * 5200.0 * n)) +
                       noise();
        }
    }
};

Signal& testSignal()
{
    static Signal s;
    return s;
}

// Which exponential kernel an instance is made with.
enum class Path { Selected, Libm };

audioMasterCallback forcePath(Path p)
{
    Expf4Force(p == Path::Libm ? eExpf4KernelLibm : -1);
    return nullptr;
}

// The effect with its pending work and its state in reach.
class BenchFilter : public Filter {
public:
    explicit BenchFilter(Path p = Path::Selected) : Filter(forcePath(p)) { Expf4Force(-1); }
    bool settled() const
    {
        return !(isFilterFgChanged | isFilterTypedChanged | isFilterOrderChanged | isSampleRateChanged |
                 isHarmonicsEvenChanged | isHarmonicsOddChanged);
    }
    bool fgPending() const { return isFilterFgChanged != 0; }
    float dcState(int ch) const { return m_pDC[ch]; }
    float kodd() const { return m_kodd; }
    float keven() const { return m_keven; }
};

enum class Setting { Default, Heavy };

void configure(BenchFilter& f, Setting s)
{
    f.setSampleRate(kRate);
    f.setBlockSize(kMaxBlock);
    if (s == Setting::Heavy) {
        f.setParameter(eParamOrder, 1.0f);      // order 6
        f.setParameter(eParamFilterMode, 1.0f); // Post
        f.setParameter(eParamEvenHarmonics, 0.5f);
        f.setParameter(eParamOddHarmonics, 0.5f);
    }
}

// Hands the effect consecutive blocks of the test signal, or of silence.
class Feeder {
public:
    explicit Feeder(int block) : m_block(block), m_out{std::vector<float>(kMaxBlock), std::vector<float>(kMaxBlock)},
                                 m_zero(kMaxBlock, 0.0f) {}

    void signal(Filter& f)
    {
        Signal& s = testSignal();
        float* in[2] = {s.ch[0].data() + m_pos, s.ch[1].data() + m_pos};
        float* out[2] = {m_out[0].data(), m_out[1].data()};
        f.processReplacing(in, out, m_block);
        m_pos += m_block;
        if (m_pos + m_block > kSignalFrames) m_pos = 0;
        benchmark::ClobberMemory();
    }

    void silence(Filter& f)
    {
        float* in[2] = {m_zero.data(), m_zero.data()};
        float* out[2] = {m_out[0].data(), m_out[1].data()};
        f.processReplacing(in, out, m_block);
        benchmark::ClobberMemory();
    }

private:
    int m_block;
    int m_pos = 0;
    std::vector<float> m_out[2];
    std::vector<float> m_zero;
};

void reportFrames(benchmark::State& state, double framesPerIteration)
{
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * framesPerIteration));
    state.counters["ns_per_frame"] = benchmark::Counter(
        framesPerIteration * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

bool settle(BenchFilter& f, Feeder& feed, benchmark::State& state)
{
    for (int i = 0; i < 300; ++i) feed.signal(f);
    if (!f.settled()) state.SkipWithError("a change flag is still pending after 300 blocks");
    return f.settled();
}

// ---------------------------------------------------------------------------
// The effect

void BM_Plugin(benchmark::State& state, Setting s, Path p)
{
    const int block = static_cast<int>(state.range(0));
    BenchFilter f(p);
    configure(f, s);
    Feeder feed(block);
    if (!settle(f, feed, state)) return;
    for (auto _ : state) feed.signal(f);
    reportFrames(state, block);
}
BENCHMARK_CAPTURE(BM_Plugin, default, Setting::Default, Path::Selected)->Arg(64)->Arg(512)->Arg(4096);
BENCHMARK_CAPTURE(BM_Plugin, heavy, Setting::Heavy, Path::Selected)->Arg(64)->Arg(512)->Arg(4096);
BENCHMARK_CAPTURE(BM_Plugin, default_libm, Setting::Default, Path::Libm)->Arg(64)->Arg(512)->Arg(4096);
BENCHMARK_CAPTURE(BM_Plugin, heavy_libm, Setting::Heavy, Path::Libm)->Arg(64)->Arg(512)->Arg(4096);

// Only the exponentials: the shapers' arguments of both branches of both
// channels, precomputed, each passed to expf and stored.
void BM_ExpfFloor(benchmark::State& state, Setting s, Expf4Fn kernel)
{
    const int block = static_cast<int>(state.range(0));
    BenchFilter f;
    configure(f, s);
    Feeder feed(block);
    if (!settle(f, feed, state)) return;
    const float kodd = f.kodd();
    const float keven = f.keven();

    Signal& sig = testSignal();
    std::vector<float> argOdd[2], argEven[2], outOdd[2], outEven[2];
    for (int c = 0; c < 2; ++c) {
        argOdd[c].resize(kSignalFrames);
        argEven[c].resize(kSignalFrames);
        outOdd[c].resize(kMaxBlock);
        outEven[c].resize(kMaxBlock);
        for (int n = 0; n < kSignalFrames; ++n) {
            argOdd[c][n] = -kodd * std::fabs(sig.ch[c][n]);
            argEven[c][n] = -keven * std::fabs(sig.ch[c][n]);
        }
    }
    int pos = 0;
    for (auto _ : state) {
        for (int c = 0; c < 2; ++c) {
            const float* ao = argOdd[c].data() + pos;
            const float* ae = argEven[c].data() + pos;
            float* oo = outOdd[c].data();
            float* oe = outEven[c].data();
            if (kernel) {
                kernel(ao, oo, static_cast<std::uint32_t>(block));
                kernel(ae, oe, static_cast<std::uint32_t>(block));
            } else {
                for (int n = 0; n < block; ++n) {
                    oo[n] = ::expf(ao[n]);
                    oe[n] = ::expf(ae[n]);
                }
            }
        }
        benchmark::ClobberMemory();
        pos += block;
        if (pos + block > kSignalFrames) pos = 0;
    }
    reportFrames(state, block);
}
BENCHMARK_CAPTURE(BM_ExpfFloor, default, Setting::Default, nullptr)->Arg(64)->Arg(512)->Arg(4096);
BENCHMARK_CAPTURE(BM_ExpfFloor, heavy, Setting::Heavy, nullptr)->Arg(64)->Arg(512)->Arg(4096);
// The same exponentials through the kernel chosen for this process.
BENCHMARK_CAPTURE(BM_ExpfFloor, kernel, Setting::Default, Expf4Function(Expf4Selected()))->Arg(512);

// Silence long after a signal: 1000 blocks of zeros (about 11.6 s) first,
// long enough for the DC state to have decayed to nothing.
void BM_Silence(benchmark::State& state, Setting s, Path p)
{
    const int block = static_cast<int>(state.range(0));
    BenchFilter f(p);
    configure(f, s);
    Feeder feed(block);
    if (!settle(f, feed, state)) return;
    for (int i = 0; i < 1000; ++i) feed.silence(f);
    for (auto _ : state) feed.silence(f);
    char label[64];
    std::snprintf(label, sizeof label, "dc=%g,%g", static_cast<double>(f.dcState(0)),
                  static_cast<double>(f.dcState(1)));
    state.SetLabel(label);
    reportFrames(state, block);
}
BENCHMARK_CAPTURE(BM_Silence, default, Setting::Default, Path::Selected)->Arg(512);
BENCHMARK_CAPTURE(BM_Silence, heavy, Setting::Heavy, Path::Selected)->Arg(512);
BENCHMARK_CAPTURE(BM_Silence, default_libm, Setting::Default, Path::Libm)->Arg(512);
BENCHMARK_CAPTURE(BM_Silence, heavy_libm, Setting::Heavy, Path::Libm)->Arg(512);

// The first 200 blocks (2.3 s) of silence after a signal, where the
// recursions and the DC state decay toward the subnormal range.
void BM_SilenceTail(benchmark::State& state, Setting s, Path p)
{
    const int block = static_cast<int>(state.range(0));
    constexpr int kTailBlocks = 200;
    BenchFilter f(p);
    configure(f, s);
    Feeder feed(block);
    if (!settle(f, feed, state)) return;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 16; ++i) feed.signal(f);
        state.ResumeTiming();
        for (int i = 0; i < kTailBlocks; ++i) feed.silence(f);
    }
    reportFrames(state, static_cast<double>(block) * kTailBlocks);
}
BENCHMARK_CAPTURE(BM_SilenceTail, default, Setting::Default, Path::Selected)->Arg(512);
BENCHMARK_CAPTURE(BM_SilenceTail, heavy, Setting::Heavy, Path::Selected)->Arg(512);
BENCHMARK_CAPTURE(BM_SilenceTail, default_libm, Setting::Default, Path::Libm)->Arg(512);
BENCHMARK_CAPTURE(BM_SilenceTail, heavy_libm, Setting::Heavy, Path::Libm)->Arg(512);

// "Mid-Hi-Tune" moved before every block: the corner never arrives, so the
// four cascades are redesigned on every call.
void BM_Gliding(benchmark::State& state, Setting s, Path p)
{
    const int block = static_cast<int>(state.range(0));
    BenchFilter f(p);
    configure(f, s);
    Feeder feed(block);
    if (!settle(f, feed, state)) return;
    bool up = false;
    for (auto _ : state) {
        f.setParameter(eParamMidHiTune, up ? 0.19f : 0.18f);
        up = !up;
        feed.signal(f);
    }
    if (!f.fgPending()) state.SkipWithError("the corner settled; no redesign was timed");
    reportFrames(state, block);
}
BENCHMARK_CAPTURE(BM_Gliding, default, Setting::Default, Path::Selected)->Arg(64);
BENCHMARK_CAPTURE(BM_Gliding, heavy, Setting::Heavy, Path::Selected)->Arg(64);
BENCHMARK_CAPTURE(BM_Gliding, default_libm, Setting::Default, Path::Libm)->Arg(64);
BENCHMARK_CAPTURE(BM_Gliding, heavy_libm, Setting::Heavy, Path::Libm)->Arg(64);

// ---------------------------------------------------------------------------
// The cascades alone: four highpass cascades at 4 kHz, as in Pre mode.

struct Cascades {
    IIRCOEFF c[4][8]{};
    std::vector<float> out[4];
    explicit Cascades(std::uint32_t order)
    {
        for (int j = 0; j < 4; ++j) {
            IIRInit(c[j], 6);
            IIRCalcFilterCoeff(c[j], kRate, 4000.0f, 1.0f, order, kIIRHighpass);
            out[j].resize(kMaxBlock);
        }
    }
};

void BM_IIRx4(benchmark::State& state)
{
    const auto order = static_cast<std::uint32_t>(state.range(0));
    const int block = static_cast<int>(state.range(1));
    Cascades k(order);
    Signal& sig = testSignal();
    int pos = 0;
    const FpGuard fp;
    for (auto _ : state) {
        for (int j = 0; j < 4; ++j)
            IIR(k.c[j], sig.ch[j / 2].data() + pos, k.out[j].data(), order, static_cast<std::uint32_t>(block));
        benchmark::ClobberMemory();
        pos += block;
        if (pos + block > kSignalFrames) pos = 0;
    }
    reportFrames(state, block);
}
BENCHMARK(BM_IIRx4)->ArgNames({"order", "block"})->ArgsProduct({{2, 6}, {64, 512, 4096}});

// ---------------------------------------------------------------------------
// What the flush-to-zero guard buys: the DC recursion fed with zeros from a
// subnormal start, with and without FTZ/DAZ. Without them it stays on a
// subnormal for good, since 0.0002 of it rounds away.
void BM_DcSubnormal(benchmark::State& state)
{
    const bool ftz = state.range(0) != 0;
    const FpGuard fp;
    if (!ftz) FpStateSet(FpKeepingSubnormals(FpAudioState(fp.host())));
    float dc = 1e-39f;
    for (auto _ : state) {
        for (int n = 0; n < 512; ++n) {
            benchmark::DoNotOptimize(dc);
            dc = dc * 0.9998f + 0.0f * 0.0002f;
        }
        benchmark::DoNotOptimize(dc);
        if (ftz) dc = 1e-39f;
    }
    reportFrames(state, 512);
}
BENCHMARK(BM_DcSubnormal)->ArgName("ftz")->Arg(0)->Arg(1);

// ---------------------------------------------------------------------------
// The ratio table

class RatioReporter : public MedianReporter {
public:
    void printTable() const
    {
        std::printf("\nMedian ns per stereo frame\n");
        for (const auto& [name, v] : m_samples) {
            const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
            std::printf("  %-44s %9.3f   (min %.3f, max %.3f, n=%zu)\n", name.c_str(), median(name), *lo, *hi,
                        v.size());
        }
        std::printf("\nExponential kernel: %s\n", Expf4KernelName(Expf4Selected()));
        std::printf("\nRatios: of medians, and of minima over the repetitions\n");
        std::printf("                                                     median  minimum  target\n");
        // Against the floor: with the chosen kernel, and with the libm
        // kernel (heavy with libm has no target: for reading).
        for (const char* path : {"", "_libm"}) {
            const bool libm = *path != 0;
            for (const char* s : {"default", "heavy"}) {
                const bool isDefault = std::string(s) == "default";
                const double limit = libm ? (isDefault ? 1.0 : 0.0) : (isDefault ? 0.60 : 0.75);
                const std::string name = std::string(s) + path;
                for (const char* b : {"64", "512", "4096"})
                    line(name + "/floor, block " + b, "BM_Plugin/" + name + "/" + b,
                         "BM_ExpfFloor/" + std::string(s) + "/" + b, limit);
            }
            for (const char* s : {"default", "heavy"}) {
                const std::string name = std::string(s) + path;
                line(name + ": block 64 / block 4096", "BM_Plugin/" + name + "/64", "BM_Plugin/" + name + "/4096",
                     1.15);
                line(name + ": gliding / settled, block 64", "BM_Gliding/" + name + "/64",
                     "BM_Plugin/" + name + "/64", 1.15);
                line(name + ": long silence / signal, block 512", "BM_Silence/" + name + "/512",
                     "BM_Plugin/" + name + "/512", 1.10);
                line(name + ": first 2.3 s of silence / signal", "BM_SilenceTail/" + name + "/512",
                     "BM_Plugin/" + name + "/512", 1.10);
            }
        }
        std::printf("\nFor reading (no target)\n");
        for (const char* o : {"2", "6"}) {
            for (const char* b : {"64", "512", "4096"}) {
                const std::string args = std::string("order:") + o + "/block:" + b;
                line("four IIR / expf floor, " + args, "BM_IIRx4/" + args,
                     std::string("BM_ExpfFloor/default/") + b, 0);
            }
        }
        line("kernel / four expf, block 512", "BM_ExpfFloor/kernel/512", "BM_ExpfFloor/default/512", 0);
        line("libm kernel / chosen kernel, default, block 512", "BM_Plugin/default_libm/512",
             "BM_Plugin/default/512", 0);
        line("DC recursion on a subnormal: no FTZ / FTZ", "BM_DcSubnormal/ftz:0", "BM_DcSubnormal/ftz:1", 0);
    }

private:
    void line(const std::string& what, const std::string& num, const std::string& den, double target) const
    {
        const double r = median(num) / median(den);
        const double m = minimum(num) / minimum(den);
        const auto verdict = [target](double x) { return std::isnan(x) ? "not run" : (x <= target ? "met" : "MISSED"); };
        if (target > 0)
            std::printf("  %-50s %7.3f  %7.3f  <= %.2f  %s / %s\n", what.c_str(), r, m, target, verdict(r), verdict(m));
        else
            std::printf("  %-50s %7.3f  %7.3f\n", what.c_str(), r, m);
    }
};

} // namespace

int main(int argc, char** argv)
{
    return RunWithTable<RatioReporter>(argc, argv);
}
