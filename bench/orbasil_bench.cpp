// Benchmarks of the audio path, all in nanoseconds per stereo frame
// (counter "ns_per_frame"):
//   - the effect's block call at default and heavy settings, settled;
//   - the floor: four expf per stereo frame and nothing else;
//   - the four cascades alone, side by side and as four scalar runs;
//   - long silence after a signal, and the first seconds of it;
//   - the corner gliding, so the cascades are redesigned every block;
//   - candidate rewrites of hot spots, each checked bit for bit against the
//     form in use before it is timed.
// The ratio table printed at the end takes the median over repetitions.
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

#include <emmintrin.h>
#include <xmmintrin.h>

#include "Orbasil2.h"
#include "iir.h"

namespace {

constexpr float kRate = 44100.0f;
constexpr int kMaxBlock = 4096;
// Short enough to stay in the second-level cache, as a host's buffers do.
constexpr int kSignalFrames = 4 * kMaxBlock;
constexpr unsigned kFtzDaz = 0x8040;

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

// The effect with its pending work and its state in reach.
class BenchFilter : public Filter {
public:
    BenchFilter() : Filter(nullptr) {}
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

void BM_Plugin(benchmark::State& state, Setting s)
{
    const int block = static_cast<int>(state.range(0));
    BenchFilter f;
    configure(f, s);
    Feeder feed(block);
    if (!settle(f, feed, state)) return;
    for (auto _ : state) feed.signal(f);
    reportFrames(state, block);
}
BENCHMARK_CAPTURE(BM_Plugin, default, Setting::Default)->Arg(64)->Arg(512)->Arg(4096);
BENCHMARK_CAPTURE(BM_Plugin, heavy, Setting::Heavy)->Arg(64)->Arg(512)->Arg(4096);

// Only the exponentials: the shapers' arguments of both branches of both
// channels, precomputed, each passed to expf and stored.
void BM_ExpfFloor(benchmark::State& state, Setting s)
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
            for (int n = 0; n < block; ++n) {
                oo[n] = ::expf(ao[n]);
                oe[n] = ::expf(ae[n]);
            }
        }
        benchmark::ClobberMemory();
        pos += block;
        if (pos + block > kSignalFrames) pos = 0;
    }
    reportFrames(state, block);
}
BENCHMARK_CAPTURE(BM_ExpfFloor, default, Setting::Default)->Arg(64)->Arg(512)->Arg(4096);
BENCHMARK_CAPTURE(BM_ExpfFloor, heavy, Setting::Heavy)->Arg(64)->Arg(512)->Arg(4096);

// Silence long after a signal: 1000 blocks of zeros (about 11.6 s) first,
// long enough for the DC state to have decayed to nothing.
void BM_Silence(benchmark::State& state, Setting s)
{
    const int block = static_cast<int>(state.range(0));
    BenchFilter f;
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
BENCHMARK_CAPTURE(BM_Silence, default, Setting::Default)->Arg(512);
BENCHMARK_CAPTURE(BM_Silence, heavy, Setting::Heavy)->Arg(512);

// The first 200 blocks (2.3 s) of silence after a signal, where the
// recursions and the DC state decay toward the subnormal range.
void BM_SilenceTail(benchmark::State& state, Setting s)
{
    const int block = static_cast<int>(state.range(0));
    constexpr int kTailBlocks = 200;
    BenchFilter f;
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
BENCHMARK_CAPTURE(BM_SilenceTail, default, Setting::Default)->Arg(512);
BENCHMARK_CAPTURE(BM_SilenceTail, heavy, Setting::Heavy)->Arg(512);

// "Mid-Hi-Tune" moved before every block: the corner never arrives, so the
// four cascades are redesigned on every call.
void BM_Gliding(benchmark::State& state, Setting s)
{
    const int block = static_cast<int>(state.range(0));
    BenchFilter f;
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
BENCHMARK_CAPTURE(BM_Gliding, default, Setting::Default)->Arg(64);
BENCHMARK_CAPTURE(BM_Gliding, heavy, Setting::Heavy)->Arg(64);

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

void BM_IIRQuad(benchmark::State& state)
{
    const auto order = static_cast<std::uint32_t>(state.range(0));
    const int block = static_cast<int>(state.range(1));
    Cascades k(order);
    Signal& sig = testSignal();
    IIRCOEFF* const pc[4] = {k.c[0], k.c[1], k.c[2], k.c[3]};
    float* const out[4] = {k.out[0].data(), k.out[1].data(), k.out[2].data(), k.out[3].data()};
    int pos = 0;
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(saved | kFtzDaz);
    for (auto _ : state) {
        const float* const in[4] = {sig.ch[0].data() + pos, sig.ch[0].data() + pos, sig.ch[1].data() + pos,
                                    sig.ch[1].data() + pos};
        IIRQuad(pc, in, out, order, static_cast<std::uint32_t>(block));
        benchmark::ClobberMemory();
        pos += block;
        if (pos + block > kSignalFrames) pos = 0;
    }
    _mm_setcsr(saved);
    reportFrames(state, block);
}
BENCHMARK(BM_IIRQuad)->ArgNames({"order", "block"})->ArgsProduct({{2, 6}, {64, 512, 4096}});
// One-sample blocks: the fixed cost of a call (packing the lanes, writing the
// state back), in ns per call.
BENCHMARK(BM_IIRQuad)->ArgNames({"order", "block"})->Args({2, 1})->Args({6, 1});

void BM_IIRx4(benchmark::State& state)
{
    const auto order = static_cast<std::uint32_t>(state.range(0));
    const int block = static_cast<int>(state.range(1));
    Cascades k(order);
    Signal& sig = testSignal();
    int pos = 0;
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(saved | kFtzDaz);
    for (auto _ : state) {
        for (int j = 0; j < 4; ++j)
            IIR(k.c[j], sig.ch[j / 2].data() + pos, k.out[j].data(), order, static_cast<std::uint32_t>(block));
        benchmark::ClobberMemory();
        pos += block;
        if (pos + block > kSignalFrames) pos = 0;
    }
    _mm_setcsr(saved);
    reportFrames(state, block);
}
BENCHMARK(BM_IIRx4)->ArgNames({"order", "block"})->ArgsProduct({{2, 6}, {64, 512, 4096}});

// ---------------------------------------------------------------------------
// Candidate rewrites, each compared bit for bit with the form in use.

bool sameBits(const float* a, const float* b, std::size_t n)
{
    return std::memcmp(a, b, n * sizeof(float)) == 0;
}

// Shaping as the effect does it now: one channel after the other, each with
// its own DC recursion.
// The input is the raw signal (Post and Bypass mode) or the signal after the
// default 4 kHz highpass (Pre mode), whose sign changes far more often.
struct ShapeData {
    std::vector<float> src[2], odd[2], even[2], dc;
    float kodd = 5.0001f, keven = 5.0001f, knormOdd, knormEven;
    explicit ShapeData(bool highpassed) : dc(2, 0.0f)
    {
        knormOdd = 1.0f / (1.0f - std::exp(-kodd));
        knormEven = 1.0f / (1.0f - std::exp(-keven));
        for (int c = 0; c < 2; ++c) {
            src[c].assign(testSignal().ch[c].begin(), testSignal().ch[c].begin() + kMaxBlock);
            if (highpassed) {
                IIRCOEFF hp[1]{};
                IIRCalcFilterCoeff(hp, kRate, 4000.0f, 1.0f, 2, kIIRHighpass);
                IIR(hp, src[c].data(), src[c].data(), 2, kMaxBlock);
            }
            refill(c, kMaxBlock);
        }
    }
    void refill(int c, int frames)
    {
        odd[c].assign(src[c].begin(), src[c].begin() + frames);
        even[c] = odd[c];
    }
};

void shapeOneChannel(ShapeData& d, int c, int frames)
{
    float* odd = d.odd[c].data();
    float* even = d.even[c].data();
    float dc = d.dc[c];
    for (int n = 0; n < frames; ++n) {
        const float xOdd = odd[n];
        const float absXodd = std::fabs(xOdd);
        const float xEven = even[n];
        const float absXeven = std::fabs(xEven);
        const float g = xOdd > 0.0f ? d.knormOdd : -d.knormOdd;
        odd[n] = (1.0f - std::exp(-d.kodd * absXodd)) * g - xOdd;
        const float y = (1.0f - std::exp(-d.keven * absXeven)) * d.knormEven - absXeven;
        dc = dc * 0.9998f + y * 0.0002f;
        even[n] = y - dc;
    }
    d.dc[c] = dc;
}

// Both channels in one loop: the two DC recursions overlap and the loop
// overhead is paid once. Same operations in the same order per channel.
void shapeBothChannels(ShapeData& d, int frames)
{
    float* odd0 = d.odd[0].data();
    float* even0 = d.even[0].data();
    float* odd1 = d.odd[1].data();
    float* even1 = d.even[1].data();
    float dc0 = d.dc[0];
    float dc1 = d.dc[1];
    const float kodd = d.kodd, keven = d.keven, knormOdd = d.knormOdd, knormEven = d.knormEven;
    for (int n = 0; n < frames; ++n) {
        const float x0 = odd0[n], a0 = std::fabs(x0);
        const float x1 = odd1[n], a1 = std::fabs(x1);
        const float e0 = std::fabs(even0[n]);
        const float e1 = std::fabs(even1[n]);
        const float eo0 = std::exp(-kodd * a0);
        const float eo1 = std::exp(-kodd * a1);
        const float ee0 = std::exp(-keven * e0);
        const float ee1 = std::exp(-keven * e1);
        odd0[n] = (1.0f - eo0) * (x0 > 0.0f ? knormOdd : -knormOdd) - x0;
        odd1[n] = (1.0f - eo1) * (x1 > 0.0f ? knormOdd : -knormOdd) - x1;
        const float y0 = (1.0f - ee0) * knormEven - e0;
        const float y1 = (1.0f - ee1) * knormEven - e1;
        dc0 = dc0 * 0.9998f + y0 * 0.0002f;
        dc1 = dc1 * 0.9998f + y1 * 0.0002f;
        even0[n] = y0 - dc0;
        even1[n] = y1 - dc1;
    }
    d.dc[0] = dc0;
    d.dc[1] = dc1;
}

// One channel as now, with the signed gain taken by a mask instead of a
// branch: -knorm is knorm with the sign bit set, so the bits are the same,
// and a sign change of the input costs no mispredicted jump.
void shapeOneChannelMasked(ShapeData& d, int c, int frames)
{
    float* odd = d.odd[c].data();
    float* even = d.even[c].data();
    float dc = d.dc[c];
    const __m128 knormOdd = _mm_set_ss(d.knormOdd);
    const __m128 sign = _mm_set_ss(-0.0f);
    for (int n = 0; n < frames; ++n) {
        const float xOdd = odd[n];
        const float absXodd = std::fabs(xOdd);
        const float xEven = even[n];
        const float absXeven = std::fabs(xEven);
        const __m128 positive = _mm_cmpgt_ss(_mm_set_ss(xOdd), _mm_setzero_ps());
        const float g = _mm_cvtss_f32(_mm_xor_ps(knormOdd, _mm_andnot_ps(positive, sign)));
        odd[n] = (1.0f - std::exp(-d.kodd * absXodd)) * g - xOdd;
        const float y = (1.0f - std::exp(-d.keven * absXeven)) * d.knormEven - absXeven;
        dc = dc * 0.9998f + y * 0.0002f;
        even[n] = y - dc;
    }
    d.dc[c] = dc;
}

// Two passes: first the shapers alone, with no value carried from sample to
// sample (the even residue ahead of the DC removal parked in the even
// buffer), then the DC recursion of both channels side by side, a loop
// without calls and so without spills around them. Same operations on the
// same values in the same order per channel.
void shapeSplit(ShapeData& d, int frames)
{
    const float kodd = d.kodd, keven = d.keven, knormOdd = d.knormOdd, knormEven = d.knormEven;
    for (int c = 0; c < 2; ++c) {
        float* odd = d.odd[c].data();
        float* even = d.even[c].data();
        for (int n = 0; n < frames; ++n) {
            const float xOdd = odd[n];
            const float absXodd = std::fabs(xOdd);
            const float absXeven = std::fabs(even[n]);
            const float g = xOdd > 0.0f ? knormOdd : -knormOdd;
            odd[n] = (1.0f - std::exp(-kodd * absXodd)) * g - xOdd;
            even[n] = (1.0f - std::exp(-keven * absXeven)) * knormEven - absXeven;
        }
    }
    float* even0 = d.even[0].data();
    float* even1 = d.even[1].data();
    float dc0 = d.dc[0];
    float dc1 = d.dc[1];
    for (int n = 0; n < frames; ++n) {
        const float y0 = even0[n];
        const float y1 = even1[n];
        dc0 = dc0 * 0.9998f + y0 * 0.0002f;
        dc1 = dc1 * 0.9998f + y1 * 0.0002f;
        even0[n] = y0 - dc0;
        even1[n] = y1 - dc1;
    }
    d.dc[0] = dc0;
    d.dc[1] = dc1;
}

// Three passes: the exponentials alone into scratch space (the effect's work
// buffers have room for two blocks), then the shaper arithmetic four samples
// at a time (per element, so the same bits), then the two DC recursions side
// by side. Only the first pass makes calls.
void shapeThreePass(ShapeData& d, int frames)
{
    static std::vector<float> scratch[2][2] = {{std::vector<float>(kMaxBlock), std::vector<float>(kMaxBlock)},
                                               {std::vector<float>(kMaxBlock), std::vector<float>(kMaxBlock)}};
    const float kodd = d.kodd, keven = d.keven;
    for (int c = 0; c < 2; ++c) {
        const float* odd = d.odd[c].data();
        const float* even = d.even[c].data();
        float* eOdd = scratch[c][0].data();
        float* eEven = scratch[c][1].data();
        for (int n = 0; n < frames; ++n) {
            eOdd[n] = std::exp(-kodd * std::fabs(odd[n]));
            eEven[n] = std::exp(-keven * std::fabs(even[n]));
        }
    }
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 knormOdd = _mm_set1_ps(d.knormOdd);
    const __m128 knormEven = _mm_set1_ps(d.knormEven);
    const __m128 share = _mm_set1_ps(0.0002f);
    for (int c = 0; c < 2; ++c) {
        float* odd = d.odd[c].data();
        float* even = d.even[c].data();
        float* eOdd = scratch[c][0].data();
        float* eEven = scratch[c][1].data();
        int n = 0;
        for (; n + 4 <= frames; n += 4) {
            const __m128 x = _mm_loadu_ps(odd + n);
            const __m128 g = _mm_xor_ps(knormOdd, _mm_andnot_ps(_mm_cmpgt_ps(x, _mm_setzero_ps()), sign));
            _mm_storeu_ps(odd + n, _mm_sub_ps(_mm_mul_ps(_mm_sub_ps(one, _mm_loadu_ps(eOdd + n)), g), x));
            const __m128 a = _mm_and_ps(_mm_loadu_ps(even + n), absMask);
            const __m128 y = _mm_sub_ps(_mm_mul_ps(_mm_sub_ps(one, _mm_loadu_ps(eEven + n)), knormEven), a);
            _mm_storeu_ps(even + n, y);
            _mm_storeu_ps(eEven + n, _mm_mul_ps(y, share));
        }
        for (; n < frames; ++n) {
            const float x = odd[n];
            odd[n] = (1.0f - eOdd[n]) * (x > 0.0f ? d.knormOdd : -d.knormOdd) - x;
            const float y = (1.0f - eEven[n]) * d.knormEven - std::fabs(even[n]);
            even[n] = y;
            eEven[n] = y * 0.0002f;
        }
    }
    float* even0 = d.even[0].data();
    float* even1 = d.even[1].data();
    const float* share0 = scratch[0][1].data();
    const float* share1 = scratch[1][1].data();
    float dc0 = d.dc[0];
    float dc1 = d.dc[1];
    for (int n = 0; n < frames; ++n) {
        dc0 = dc0 * 0.9998f + share0[n];
        dc1 = dc1 * 0.9998f + share1[n];
        even0[n] = even0[n] - dc0;
        even1[n] = even1[n] - dc1;
    }
    d.dc[0] = dc0;
    d.dc[1] = dc1;
}

using ShapeFn = void (*)(ShapeData&, int);
void shapeNow(ShapeData& d, int frames)
{
    shapeOneChannel(d, 0, frames);
    shapeOneChannel(d, 1, frames);
}
void shapeMasked(ShapeData& d, int frames)
{
    shapeOneChannelMasked(d, 0, frames);
    shapeOneChannelMasked(d, 1, frames);
}

bool shapeVariantsAgree(ShapeFn variant)
{
    ShapeData a(true), b(true);
    // Inputs of both signs, zeros and the saturation points.
    for (int c = 0; c < 2; ++c) {
        for (float* buf : {a.odd[c].data(), a.even[c].data(), b.odd[c].data(), b.even[c].data()}) {
            buf[0] = 0.0f;
            buf[1] = -0.0f;
            buf[2] = 1.0f;
            buf[3] = -1.0f;
        }
    }
    for (int round = 0; round < 3; ++round) {
        shapeNow(a, kMaxBlock);
        variant(b, kMaxBlock);
    }
    for (int c = 0; c < 2; ++c) {
        if (!sameBits(a.odd[c].data(), b.odd[c].data(), kMaxBlock)) return false;
        if (!sameBits(a.even[c].data(), b.even[c].data(), kMaxBlock)) return false;
    }
    return sameBits(a.dc.data(), b.dc.data(), 2);
}

// Arg: 0 raw input, 1 highpassed input. The refill of the work buffers is
// timed in every variant alike.
template <ShapeFn Variant>
void BM_Shape(benchmark::State& state)
{
    if (!shapeVariantsAgree(Variant)) {
        state.SkipWithError("the variant does not give the same bits");
        return;
    }
    const int block = 512;
    ShapeData d(state.range(0) != 0);
    for (auto _ : state) {
        Variant(d, block);
        benchmark::ClobberMemory();
        for (int c = 0; c < 2; ++c) {
            std::memcpy(d.odd[c].data(), d.src[c].data(), block * sizeof(float));
            std::memcpy(d.even[c].data(), d.src[c].data(), block * sizeof(float));
        }
    }
    reportFrames(state, block);
}
BENCHMARK_TEMPLATE(BM_Shape, shapeNow)->ArgName("highpassed")->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_Shape, shapeBothChannels)->ArgName("highpassed")->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_Shape, shapeMasked)->ArgName("highpassed")->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_Shape, shapeSplit)->ArgName("highpassed")->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_Shape, shapeThreePass)->ArgName("highpassed")->Arg(0)->Arg(1);

// The redesign of one gliding block, as done now: one cascade design (per
// section: a sine and cosine of the same angle, and the pole pair's Q from a
// sine), then a copy into three cascades.
void designNow(IIRCOEFF (*c)[8], float fg, std::uint32_t order)
{
    IIRCalcFilterCoeff(c[0], kRate, fg, 1.0f, order, kIIRHighpass);
    for (int j = 1; j < 4; ++j) {
        for (std::uint32_t s = 0; s < order / 2; ++s) {
            c[j][s].ak0 = c[0][s].ak0;
            c[j][s].ak1 = c[0][s].ak1;
            c[j][s].ak2 = c[0][s].ak2;
            c[j][s].bk0 = c[0][s].bk0;
            c[j][s].bk1 = c[0][s].bk1;
            c[j][s].bk2 = c[0][s].bk2;
        }
    }
}

// The same design with the angle's sine and cosine taken once per cascade
// (they do not depend on the section) and the pole pairs' Q taken from a
// table filled once per order. Highpass only, as timed.
void designShared(IIRCOEFF (*c)[8], float fg, std::uint32_t order)
{
    static float qpTable[4][3];
    static std::uint32_t qpOrder = 0;
    const std::uint32_t sections = order / 2;
    if (qpOrder != order) {
        for (std::uint32_t s = 0; s < sections; ++s) qpTable[sections][s] = IIRCalcQp(s + 1, order);
        qpOrder = order;
    }
    const float omega = static_cast<float>((static_cast<double>(fg) * 6.283185307179586) / static_cast<double>(kRate));
    const float ks = static_cast<float>(std::sin(static_cast<double>(omega)));
    const float kc = static_cast<float>(std::cos(static_cast<double>(omega)));
    for (std::uint32_t s = 0; s < sections; ++s) {
        const float qp = qpTable[sections][s] * 1.0f;
        const float alpha = (0.5f * ks) / qp;
        const float a0 = alpha + 1.0f;
        IIRCOEFF r;
        r.ak0 = 1.0f;
        r.ak1 = (-2.0f * kc) / a0;
        r.ak2 = (1.0f - alpha) / a0;
        r.bk0 = (0.5f * (1.0f + kc)) / a0;
        r.bk1 = -(1.0f + kc) / a0;
        r.bk2 = r.bk0;
        for (int j = 0; j < 4; ++j) {
            c[j][s].ak0 = r.ak0;
            c[j][s].ak1 = r.ak1;
            c[j][s].ak2 = r.ak2;
            c[j][s].bk0 = r.bk0;
            c[j][s].bk1 = r.bk1;
            c[j][s].bk2 = r.bk2;
        }
    }
}

bool designVariantsAgree()
{
    for (std::uint32_t order : {2u, 4u, 6u}) {
        for (float fg = 20.0f; fg < 21600.0f; fg = fg * 1.01f + 0.37f) {
            IIRCOEFF a[4][8]{}, b[4][8]{};
            designNow(a, fg, order);
            designShared(b, fg, order);
            if (std::memcmp(a, b, sizeof a) != 0) return false;
        }
    }
    return true;
}

template <void (*Design)(IIRCOEFF (*)[8], float, std::uint32_t)>
void BM_Design(benchmark::State& state)
{
    if (!designVariantsAgree()) {
        state.SkipWithError("the shared-angle design does not give the same bits");
        return;
    }
    const auto order = static_cast<std::uint32_t>(state.range(0));
    IIRCOEFF c[4][8]{};
    float fg = 3000.0f;
    for (auto _ : state) {
        Design(c, fg, order);
        benchmark::ClobberMemory();
        fg = fg < 5000.0f ? fg + 1.0f : 3000.0f;
    }
    // One design per block of 64 frames, as when gliding.
    reportFrames(state, 64);
}
BENCHMARK_TEMPLATE(BM_Design, designNow)->ArgName("order")->Arg(2)->Arg(6);
BENCHMARK_TEMPLATE(BM_Design, designShared)->ArgName("order")->Arg(2)->Arg(6);

// The four cascades with the sections skewed in time: in one step section k
// works on sample t - k, fed by what section k - 1 produced in the step
// before. The sections of one step are then independent of each other and
// overlap in the pipeline, where in IIRQuad each waits for the one before
// it on the same sample. Every section still sees its own inputs in order,
// through the same operations, so the bits are those of IIRQuad.
struct QuadSection {
    __m128 b0, b1, b2, a1, a2, x1, x2, y1, y2;
    __m128 run(__m128 xp)
    {
        const __m128 yp = _mm_sub_ps(
            _mm_sub_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(b0, xp), _mm_mul_ps(b1, x1)), _mm_mul_ps(b2, x2)),
                       _mm_mul_ps(a1, y1)),
            _mm_mul_ps(a2, y2));
        y2 = y1;
        y1 = yp;
        x2 = x1;
        x1 = xp;
        return yp;
    }
};

template <int NS>
void skewedGroup(QuadSection* sec, const float* const src[4], float* const dst[4], std::int64_t n)
{
    QuadSection s[NS];
    for (int k = 0; k < NS; ++k) s[k] = sec[k];
    __m128 carry[NS > 1 ? NS - 1 : 1] = {};
    const float *s0 = src[0], *s1 = src[1], *s2 = src[2], *s3 = src[3];
    float *d0 = dst[0], *d1 = dst[1], *d2 = dst[2], *d3 = dst[3];
    auto store = [=](std::int64_t i, __m128 v) {
        d0[i] = _mm_cvtss_f32(v);
        d1[i] = _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1)));
        d2[i] = _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 2)));
        d3[i] = _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3)));
    };
    // Later sections first, so each reads its carry before it is replaced.
    auto step = [&](std::int64_t t, bool all) {
#pragma GCC unroll 4
        for (int k = NS - 1; k >= 0; --k) {
            const std::int64_t i = t - k;
            if (!all && (i < 0 || i >= n)) continue;
            const __m128 in = k == 0 ? _mm_setr_ps(s0[i], s1[i], s2[i], s3[i]) : carry[k - 1];
            const __m128 out = s[k].run(in);
            if (k == NS - 1)
                store(i, out);
            else
                carry[k] = out;
        }
    };
    const std::int64_t last = n + NS - 1;
    std::int64_t t = 0;
    for (; t < NS - 1 && t < last; ++t) step(t, false);
    for (; t < n; ++t) step(t, true);
    for (; t < last; ++t) step(t, false);
    for (int k = 0; k < NS; ++k) sec[k] = s[k];
}

void IIRQuadSkewed(IIRCOEFF* const pCoeff[4], const float* const xn[4], float* const yn[4], std::uint32_t order,
                   std::uint32_t numPoints)
{
    if (numPoints == 0 || order < 2) return;
    const std::uint32_t numSec = order / 2;
    const float* src[4] = {xn[0], xn[1], xn[2], xn[3]};
    for (std::uint32_t first = 0; first < numSec; first += 4) {
        const std::uint32_t ns = numSec - first < 4 ? numSec - first : 4;
        QuadSection sec[4];
        for (std::uint32_t k = 0; k < ns; ++k) {
            auto lanes = [&](float IIRCOEFF::*f) {
                return _mm_setr_ps(pCoeff[0][first + k].*f, pCoeff[1][first + k].*f, pCoeff[2][first + k].*f,
                                   pCoeff[3][first + k].*f);
            };
            sec[k] = {lanes(&IIRCOEFF::bk0), lanes(&IIRCOEFF::bk1), lanes(&IIRCOEFF::bk2),
                      lanes(&IIRCOEFF::ak1), lanes(&IIRCOEFF::ak2), lanes(&IIRCOEFF::xn1),
                      lanes(&IIRCOEFF::xn2), lanes(&IIRCOEFF::yn1), lanes(&IIRCOEFF::yn2)};
        }
        switch (ns) {
        case 1: skewedGroup<1>(sec, src, yn, numPoints); break;
        case 2: skewedGroup<2>(sec, src, yn, numPoints); break;
        case 3: skewedGroup<3>(sec, src, yn, numPoints); break;
        default: skewedGroup<4>(sec, src, yn, numPoints); break;
        }
        for (std::uint32_t k = 0; k < ns; ++k) {
            alignas(16) float v[4][4];
            _mm_store_ps(v[0], sec[k].x1);
            _mm_store_ps(v[1], sec[k].x2);
            _mm_store_ps(v[2], sec[k].y1);
            _mm_store_ps(v[3], sec[k].y2);
            for (int j = 0; j < 4; ++j) {
                IIRCOEFF& r = pCoeff[j][first + k];
                r.xn1 = v[0][j];
                r.xn2 = v[1][j];
                r.yn1 = v[2][j];
                r.yn2 = v[3][j];
            }
        }
        for (int j = 0; j < 4; ++j) src[j] = yn[j];
    }
}

// Both runtimes over the same blocks, in place and not, at every order the
// effect uses plus order 8 and 10 (two groups); outputs and state compared.
bool skewedAgrees()
{
    Signal& sig = testSignal();
    for (std::uint32_t order : {2u, 4u, 6u, 8u, 10u}) {
        for (bool inPlace : {false, true}) {
            IIRCOEFF a[4][8]{}, b[4][8]{};
            for (int j = 0; j < 4; ++j) {
                IIRCalcFilterCoeff(a[j], kRate, 1000.0f + 700.0f * j, 1.0f, order, kIIRHighpass);
                std::memcpy(b[j], a[j], sizeof a[j]);
            }
            std::vector<float> bufA[4], bufB[4];
            for (auto& v : bufA) v.resize(kMaxBlock);
            for (auto& v : bufB) v.resize(kMaxBlock);
            IIRCOEFF* const pa[4] = {a[0], a[1], a[2], a[3]};
            IIRCOEFF* const pb[4] = {b[0], b[1], b[2], b[3]};
            float* const oa[4] = {bufA[0].data(), bufA[1].data(), bufA[2].data(), bufA[3].data()};
            float* const ob[4] = {bufB[0].data(), bufB[1].data(), bufB[2].data(), bufB[3].data()};
            int pos = 0;
            for (std::uint32_t frames : {1u, 2u, 3u, 64u, 5u, 512u, 4096u, 7u}) {
                const float* in[4];
                for (int j = 0; j < 4; ++j) {
                    const float* from = sig.ch[j / 2].data() + pos;
                    if (inPlace) {
                        std::memcpy(oa[j], from, frames * sizeof(float));
                        std::memcpy(ob[j], from, frames * sizeof(float));
                    }
                    in[j] = from;
                }
                const float* const ia[4] = {inPlace ? oa[0] : in[0], inPlace ? oa[1] : in[1],
                                            inPlace ? oa[2] : in[2], inPlace ? oa[3] : in[3]};
                const float* const ib[4] = {inPlace ? ob[0] : in[0], inPlace ? ob[1] : in[1],
                                            inPlace ? ob[2] : in[2], inPlace ? ob[3] : in[3]};
                IIRQuad(pa, ia, oa, order, frames);
                IIRQuadSkewed(pb, ib, ob, order, frames);
                for (int j = 0; j < 4; ++j)
                    if (!sameBits(oa[j], ob[j], frames)) return false;
                if (std::memcmp(a, b, sizeof a) != 0) return false;
                pos = (pos + 4096 + 13) % (kSignalFrames - kMaxBlock);
            }
        }
    }
    return true;
}

void BM_IIRQuadSkewed(benchmark::State& state)
{
    if (!skewedAgrees()) {
        state.SkipWithError("the skewed runtime does not give the bits of IIRQuad");
        return;
    }
    const auto order = static_cast<std::uint32_t>(state.range(0));
    const int block = static_cast<int>(state.range(1));
    Cascades k(order);
    Signal& sig = testSignal();
    IIRCOEFF* const pc[4] = {k.c[0], k.c[1], k.c[2], k.c[3]};
    float* const out[4] = {k.out[0].data(), k.out[1].data(), k.out[2].data(), k.out[3].data()};
    int pos = 0;
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(saved | kFtzDaz);
    for (auto _ : state) {
        const float* const in[4] = {sig.ch[0].data() + pos, sig.ch[0].data() + pos, sig.ch[1].data() + pos,
                                    sig.ch[1].data() + pos};
        IIRQuadSkewed(pc, in, out, order, static_cast<std::uint32_t>(block));
        benchmark::ClobberMemory();
        pos += block;
        if (pos + block > kSignalFrames) pos = 0;
    }
    _mm_setcsr(saved);
    reportFrames(state, block);
}
BENCHMARK(BM_IIRQuadSkewed)->ArgNames({"order", "block"})->ArgsProduct({{2, 6}, {64, 512, 4096}});

// The four cascades as IIRQuad runs them, but with the lanes' shared
// coefficients broadcast from one cascade (the effect designs one and copies
// it into the other three), so a call packs only the state. Bits checked
// against IIRQuad.
template <int NS>
void plainGroup(QuadSection* sec, const float* const src[4], float* const dst[4], std::uint32_t n)
{
    QuadSection s[NS];
    for (int k = 0; k < NS; ++k) s[k] = sec[k];
    const float *s0 = src[0], *s1 = src[1], *s2 = src[2], *s3 = src[3];
    float *d0 = dst[0], *d1 = dst[1], *d2 = dst[2], *d3 = dst[3];
    for (std::uint32_t i = 0; i < n; ++i) {
        __m128 xp = _mm_setr_ps(s0[i], s1[i], s2[i], s3[i]);
#pragma GCC unroll 4
        for (int k = 0; k < NS; ++k) xp = s[k].run(xp);
        d0[i] = _mm_cvtss_f32(xp);
        d1[i] = _mm_cvtss_f32(_mm_shuffle_ps(xp, xp, _MM_SHUFFLE(1, 1, 1, 1)));
        d2[i] = _mm_cvtss_f32(_mm_shuffle_ps(xp, xp, _MM_SHUFFLE(2, 2, 2, 2)));
        d3[i] = _mm_cvtss_f32(_mm_shuffle_ps(xp, xp, _MM_SHUFFLE(3, 3, 3, 3)));
    }
    for (int k = 0; k < NS; ++k) sec[k] = s[k];
}

void IIRQuadBroadcast(IIRCOEFF* const pCoeff[4], const float* const xn[4], float* const yn[4], std::uint32_t order,
                      std::uint32_t numPoints)
{
    if (numPoints == 0 || order < 2) return;
    const std::uint32_t numSec = order / 2;
    const float* src[4] = {xn[0], xn[1], xn[2], xn[3]};
    for (std::uint32_t first = 0; first < numSec; first += 4) {
        const std::uint32_t ns = numSec - first < 4 ? numSec - first : 4;
        QuadSection sec[4];
        for (std::uint32_t k = 0; k < ns; ++k) {
            const IIRCOEFF& c = pCoeff[0][first + k];
            const IIRCOEFF* r[4] = {&pCoeff[0][first + k], &pCoeff[1][first + k], &pCoeff[2][first + k],
                                    &pCoeff[3][first + k]};
            sec[k] = {_mm_set1_ps(c.bk0), _mm_set1_ps(c.bk1), _mm_set1_ps(c.bk2), _mm_set1_ps(c.ak1),
                      _mm_set1_ps(c.ak2), _mm_setr_ps(r[0]->xn1, r[1]->xn1, r[2]->xn1, r[3]->xn1),
                      _mm_setr_ps(r[0]->xn2, r[1]->xn2, r[2]->xn2, r[3]->xn2),
                      _mm_setr_ps(r[0]->yn1, r[1]->yn1, r[2]->yn1, r[3]->yn1),
                      _mm_setr_ps(r[0]->yn2, r[1]->yn2, r[2]->yn2, r[3]->yn2)};
        }
        switch (ns) {
        case 1: plainGroup<1>(sec, src, yn, numPoints); break;
        case 2: plainGroup<2>(sec, src, yn, numPoints); break;
        case 3: plainGroup<3>(sec, src, yn, numPoints); break;
        default: plainGroup<4>(sec, src, yn, numPoints); break;
        }
        for (std::uint32_t k = 0; k < ns; ++k) {
            alignas(16) float v[4][4];
            _mm_store_ps(v[0], sec[k].x1);
            _mm_store_ps(v[1], sec[k].x2);
            _mm_store_ps(v[2], sec[k].y1);
            _mm_store_ps(v[3], sec[k].y2);
            for (int j = 0; j < 4; ++j) {
                IIRCOEFF& rr = pCoeff[j][first + k];
                rr.xn1 = v[0][j];
                rr.xn2 = v[1][j];
                rr.yn1 = v[2][j];
                rr.yn2 = v[3][j];
            }
        }
        for (int j = 0; j < 4; ++j) src[j] = yn[j];
    }
}

bool broadcastAgrees()
{
    Signal& sig = testSignal();
    for (std::uint32_t order : {2u, 4u, 6u, 10u}) {
        IIRCOEFF a[4][8]{}, b[4][8]{};
        for (int j = 0; j < 4; ++j) {
            IIRCalcFilterCoeff(a[j], kRate, 4000.0f, 1.0f, order, kIIRHighpass);
            std::memcpy(b[j], a[j], sizeof a[j]);
        }
        std::vector<float> oa[4], ob[4];
        for (int j = 0; j < 4; ++j) {
            oa[j].resize(kMaxBlock);
            ob[j].resize(kMaxBlock);
        }
        IIRCOEFF* const pa[4] = {a[0], a[1], a[2], a[3]};
        IIRCOEFF* const pb[4] = {b[0], b[1], b[2], b[3]};
        float* const da[4] = {oa[0].data(), oa[1].data(), oa[2].data(), oa[3].data()};
        float* const db[4] = {ob[0].data(), ob[1].data(), ob[2].data(), ob[3].data()};
        int pos = 0;
        for (std::uint32_t frames : {1u, 64u, 3u, 4096u, 512u}) {
            const float* const in[4] = {sig.ch[0].data() + pos, sig.ch[0].data() + pos, sig.ch[1].data() + pos,
                                        sig.ch[1].data() + pos};
            IIRQuad(pa, in, da, order, frames);
            IIRQuadBroadcast(pb, in, db, order, frames);
            for (int j = 0; j < 4; ++j)
                if (!sameBits(da[j], db[j], frames)) return false;
            if (std::memcmp(a, b, sizeof a) != 0) return false;
            pos = (pos + 4099) % (kSignalFrames - kMaxBlock);
        }
    }
    return true;
}

void BM_IIRQuadBroadcast(benchmark::State& state)
{
    if (!broadcastAgrees()) {
        state.SkipWithError("the broadcast runtime does not give the bits of IIRQuad");
        return;
    }
    const auto order = static_cast<std::uint32_t>(state.range(0));
    const int block = static_cast<int>(state.range(1));
    Cascades k(order);
    Signal& sig = testSignal();
    IIRCOEFF* const pc[4] = {k.c[0], k.c[1], k.c[2], k.c[3]};
    float* const out[4] = {k.out[0].data(), k.out[1].data(), k.out[2].data(), k.out[3].data()};
    int pos = 0;
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(saved | kFtzDaz);
    for (auto _ : state) {
        const float* const in[4] = {sig.ch[0].data() + pos, sig.ch[0].data() + pos, sig.ch[1].data() + pos,
                                    sig.ch[1].data() + pos};
        IIRQuadBroadcast(pc, in, out, order, static_cast<std::uint32_t>(block));
        benchmark::ClobberMemory();
        pos += block;
        if (pos + block > kSignalFrames) pos = 0;
    }
    _mm_setcsr(saved);
    reportFrames(state, block);
}
BENCHMARK(BM_IIRQuadBroadcast)->ArgNames({"order", "block"})->ArgsProduct({{2, 6}, {1, 64, 4096}});

// The six change flags of a settled block: taken with a locked exchange
// each, as now, or first looked at with a plain load and exchanged only
// when raised.
void BM_Flags(benchmark::State& state)
{
    const bool loadFirst = state.range(0) != 0;
    std::atomic<std::int32_t> flags[6] = {};
    for (auto _ : state) {
        std::int32_t any = 0;
        for (auto& f : flags) {
            if (loadFirst)
                any |= f.load(std::memory_order_relaxed) ? f.exchange(0, std::memory_order_acquire) : 0;
            else
                any |= f.exchange(0, std::memory_order_acquire);
        }
        benchmark::DoNotOptimize(any);
    }
    reportFrames(state, 64);
}
BENCHMARK(BM_Flags)->ArgName("load_first")->Arg(0)->Arg(1);

// The end-of-block scan for non-finite state: all 8 sections of the four
// cascades as now, or only the sections the block ran. Sections beyond the
// order are not touched by the block and were finite after the previous one,
// so both scans clear the same values.
bool finiteState(const IIRCOEFF& s)
{
    return std::isfinite(s.xn1) && std::isfinite(s.xn2) && std::isfinite(s.yn1) && std::isfinite(s.yn2);
}

void BM_ScanState(benchmark::State& state)
{
    const auto sections = static_cast<std::uint32_t>(state.range(0));
    Cascades k(6);
    for (auto _ : state) {
        for (auto& cascade : k.c) {
            for (std::uint32_t s = 0; s < sections; ++s) {
                IIRCOEFF& r = cascade[s];
                if (!finiteState(r)) r.xn1 = r.xn2 = r.yn1 = r.yn2 = 0.0f;
            }
        }
        benchmark::ClobberMemory();
    }
    reportFrames(state, 64);
}
BENCHMARK(BM_ScanState)->ArgName("sections")->Arg(8)->Arg(3)->Arg(1);

// What the flush-to-zero guard buys: the DC recursion fed with zeros from a
// subnormal start, with and without FTZ/DAZ. Without them it stays on a
// subnormal for good, since 0.0002 of it rounds away.
void BM_DcSubnormal(benchmark::State& state)
{
    const bool ftz = state.range(0) != 0;
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(ftz ? (saved | kFtzDaz) : (saved & ~kFtzDaz));
    float dc = 1e-39f;
    for (auto _ : state) {
        for (int n = 0; n < 512; ++n) {
            benchmark::DoNotOptimize(dc);
            dc = dc * 0.9998f + 0.0f * 0.0002f;
        }
        benchmark::DoNotOptimize(dc);
        if (ftz) dc = 1e-39f;
    }
    _mm_setcsr(saved);
    reportFrames(state, 512);
}
BENCHMARK(BM_DcSubnormal)->ArgName("ftz")->Arg(0)->Arg(1);

// ---------------------------------------------------------------------------
// The ratio table

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            const auto it = r.counters.find("ns_per_frame");
            if (it != r.counters.end()) m_samples[r.run_name.str()].push_back(it->second.value);
        }
    }

    double median(const std::string& name) const
    {
        const auto it = m_samples.find(name);
        if (it == m_samples.end() || it->second.empty()) return NAN;
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    }

    void printTable() const
    {
        std::printf("\nMedian ns per stereo frame\n");
        for (const auto& [name, v] : m_samples) {
            const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
            std::printf("  %-44s %9.3f   (min %.3f, max %.3f, n=%zu)\n", name.c_str(), median(name), *lo, *hi,
                        v.size());
        }
        std::printf("\nRatios (medians)                                     measured  target\n");
        for (const char* s : {"default", "heavy"}) {
            const double limit = std::string(s) == "default" ? 1.5 : 1.75;
            for (const char* b : {"64", "512", "4096"})
                line(std::string(s) + "/floor, block " + b, "BM_Plugin/" + std::string(s) + "/" + b,
                     "BM_ExpfFloor/" + std::string(s) + "/" + b, limit);
        }
        for (const char* s : {"default", "heavy"}) {
            line(std::string(s) + ": block 64 / block 4096", "BM_Plugin/" + std::string(s) + "/64",
                 "BM_Plugin/" + std::string(s) + "/4096", 1.10);
        }
        for (const char* s : {"default", "heavy"}) {
            line(std::string(s) + ": gliding / settled, block 64", "BM_Gliding/" + std::string(s) + "/64",
                 "BM_Plugin/" + std::string(s) + "/64", 1.15);
        }
        for (const char* s : {"default", "heavy"}) {
            line(std::string(s) + ": long silence / signal, block 512", "BM_Silence/" + std::string(s) + "/512",
                 "BM_Plugin/" + std::string(s) + "/512", 1.10);
            line(std::string(s) + ": first 2.3 s of silence / signal", "BM_SilenceTail/" + std::string(s) + "/512",
                 "BM_Plugin/" + std::string(s) + "/512", 1.10);
        }
        std::printf("\nFor reading (no target)\n");
        for (const char* o : {"2", "6"}) {
            for (const char* b : {"64", "512", "4096"}) {
                const std::string args = std::string("order:") + o + "/block:" + b;
                line("IIRQuad / four IIR, " + args, "BM_IIRQuad/" + args, "BM_IIRx4/" + args, 0);
                line("IIRQuad / expf floor, " + args, "BM_IIRQuad/" + args,
                     std::string("BM_ExpfFloor/default/") + b, 0);
            }
        }
        for (const char* h : {"0", "1"}) {
            const std::string a = std::string("/highpassed:") + h;
            line("shape, highpassed:" + std::string(h) + ": both channels / now", "BM_Shape<shapeBothChannels>" + a,
                 "BM_Shape<shapeNow>" + a, 0);
            line("shape, highpassed:" + std::string(h) + ": masked gain / now", "BM_Shape<shapeMasked>" + a,
                 "BM_Shape<shapeNow>" + a, 0);
            line("shape, highpassed:" + std::string(h) + ": two passes / now", "BM_Shape<shapeSplit>" + a,
                 "BM_Shape<shapeNow>" + a, 0);
            line("shape, highpassed:" + std::string(h) + ": three passes / now", "BM_Shape<shapeThreePass>" + a,
                 "BM_Shape<shapeNow>" + a, 0);
            line("shape, highpassed:" + std::string(h) + ": two passes / expf floor", "BM_Shape<shapeSplit>" + a,
                 "BM_ExpfFloor/heavy/512", 0);
            line("shape, highpassed:" + std::string(h) + ": now / expf floor", "BM_Shape<shapeNow>" + a,
                 "BM_ExpfFloor/heavy/512", 0);
        }
        line("design order 6: shared angle / now", "BM_Design<designShared>/order:6",
             "BM_Design<designNow>/order:6", 0);
        line("design order 2: shared angle / now", "BM_Design<designShared>/order:2",
             "BM_Design<designNow>/order:2", 0);
        for (const char* o : {"2", "6"}) {
            for (const char* b : {"64", "512", "4096"}) {
                const std::string args = std::string("order:") + o + "/block:" + b;
                line("IIRQuad skewed / now, " + args, "BM_IIRQuadSkewed/" + args, "BM_IIRQuad/" + args, 0);
            }
        }
        for (const char* o : {"2", "6"}) {
            for (const char* b : {"1", "64", "4096"}) {
                const std::string args = std::string("order:") + o + "/block:" + b;
                line("IIRQuad broadcast / now, " + args, "BM_IIRQuadBroadcast/" + args, "BM_IIRQuad/" + args, 0);
            }
        }
        line("flags: load first / exchange (per frame at 64)", "BM_Flags/load_first:1", "BM_Flags/load_first:0", 0);
        line("state scan: 3 sections / 8 sections", "BM_ScanState/sections:3", "BM_ScanState/sections:8", 0);
        line("DC recursion on a subnormal: no FTZ / FTZ", "BM_DcSubnormal/ftz:0", "BM_DcSubnormal/ftz:1", 0);
    }

private:
    void line(const std::string& what, const std::string& num, const std::string& den, double target) const
    {
        const double r = median(num) / median(den);
        if (target > 0)
            std::printf("  %-50s %7.3f  <= %.2f  %s\n", what.c_str(), r, target,
                        std::isnan(r) ? "not run" : (r <= target ? "met" : "MISSED"));
        else
            std::printf("  %-50s %7.3f\n", what.c_str(), r);
    }

    std::map<std::string, std::vector<double>> m_samples;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printTable();
    benchmark::Shutdown();
    return 0;
}
