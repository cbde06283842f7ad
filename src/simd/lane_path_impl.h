// The runner behind every LanePathFn, included by each kernel's translation
// unit with its exponential: Exp::exp4(x) gives libm's expf of each lane,
// for lanes that are <= 0 or not a number (the shapers' arguments, -k |x|
// with k > 0).
// Everything here has internal linkage, so code built for one instruction
// set never stands in for another's.
//
// One loop runs every stage of the path, each stage some frames behind the
// one before it: in one step, Pre section k takes frame i - k, the shapers'
// exponentials the frame the last Pre section finished in the step before,
// the DC removal a frame whose exponentials were taken a few steps
// earlier, Post section k the frame the stage ahead finished in the step
// before, and the mix the frame the last stage finished. The stages'
// recursions are then independent of each other within a step and overlap
// in the pipeline. Every stage still sees its frames in order, and every
// operation is the one the effect defines per sample, in its order.
#pragma once

#include <cstdint>
#include <utility>

#include "iir_lanes.h"
#include "lane_path.h"
#include "simd4.h"

namespace {

namespace lanepath {

// Frames per sub-chunk: the lane buffers stay small enough for the stack,
// and the loop long enough that its edges cost little.
constexpr std::uint32_t kFrameChunk = 128;
// Steps between a frame's exponentials and their use: the kernel's latency
// is then hidden behind other frames' work. Each sub-chunk fills and drains
// the stages, so a longer lead costs short blocks.
constexpr std::uint32_t kExpLead = 2;

// One section of the four cascades, a lane each.
struct Section {
    __m128 b0, b1, b2, a1, a2, x1, x2, y1, y2;

    void load(IIRCOEFF* const cascades[4], std::uint32_t s) noexcept
    {
        __m128 c[9];
        iirlanes::loadQuadSection(cascades, s, c);
        b0 = c[0];
        b1 = c[1];
        b2 = c[2];
        a1 = c[3];
        a2 = c[4];
        x1 = c[5];
        x2 = c[6];
        y1 = c[7];
        y2 = c[8];
    }

    void store(IIRCOEFF* const cascades[4], std::uint32_t s) const noexcept
    {
        iirlanes::storeQuadState(cascades, s, x1, x2, y1, y2);
    }

    __m128 run(__m128 xp) noexcept
    {
        return iirlanes::sectionStep<iirlanes::QuadOps>(b0, b1, b2, a1, a2, x1, x2, y1, y2, xp);
    }
};

// The shapers and the DC removal of the four lanes.
struct Shapers {
    __m128 zero = _mm_setzero_ps();
    __m128 signBit = _mm_set1_ps(-0.0f);
    __m128 evenLanes = _mm_castsi128_ps(_mm_setr_epi32(0, -1, 0, -1));
    __m128 oddSign = _mm_andnot_ps(evenLanes, signBit);
    __m128 evenSign = _mm_and_ps(evenLanes, signBit);
    __m128 one = _mm_set1_ps(1.0f);
    __m128 dcKeep = _mm_set1_ps(0.9998f);
    __m128 dcTake = _mm_set1_ps(0.0002f);
    __m128 negK;
    __m128 gain;

    // The shapers' exponent arguments.
    __m128 args(__m128 x) const noexcept { return _mm_mul_ps(negK, _mm_andnot_ps(signBit, x)); }

    // Residues ahead of the DC removal. Odd lanes: -knormOdd unless x > 0
    // (so also for 0 and NaN), against x; even lanes: against |x|.
    __m128 residues(__m128 x, __m128 e) const noexcept
    {
        const __m128 g = _mm_xor_ps(gain, _mm_andnot_ps(_mm_cmpgt_ps(x, zero), oddSign));
        return _mm_sub_ps(_mm_mul_ps(_mm_sub_ps(one, e), g), _mm_andnot_ps(evenSign, x));
    }

    // The serial step: both channels' DC states sit in the even lanes, the
    // odd lanes stay +0, so subtracting them changes nothing.
    __m128 removeDc(__m128 r, __m128& dc) const noexcept
    {
        dc = _mm_add_ps(_mm_mul_ps(dc, dcKeep), _mm_and_ps(_mm_mul_ps(r, dcTake), evenLanes));
        return _mm_sub_ps(r, dc);
    }
};

// A sub-chunk's input, copied inline: a call to memcpy costs a short block
// more than the copy.
inline void copyIn(float* to, const float* from, std::uint32_t n) noexcept
{
    std::uint32_t i = 0;
    for (; i + 4 <= n; i += 4) _mm_store_ps(to + i, _mm_loadu_ps(from + i));
    // Up to three more, spelled out: as a loop the compiler calls memcpy.
    if (i < n) to[i] = from[i];
    if (i + 1 < n) to[i + 1] = from[i + 1];
    if (i + 2 < n) to[i + 2] = from[i + 2];
}

template <class Exp, std::uint32_t P, std::uint32_t Q>
void run(LaneBlock& b) noexcept
{
    // Each stage's lag behind the first Pre section, in steps.
    constexpr std::uint32_t kLagExp = P;
    constexpr std::uint32_t kLead = Exp::batchSize() > kExpLead ? Exp::batchSize() : kExpLead;
    constexpr std::uint32_t kLagDc = P + kLead;
    constexpr std::uint32_t kLagMix = Q ? kLagDc + Q + 1 : kLagDc;

    Section pre[P ? P : 1];
    Section post[Q ? Q : 1];
    for (std::uint32_t k = 0; k < P; ++k) pre[k].load(b.cascades, k);
    for (std::uint32_t k = 0; k < Q; ++k) post[k].load(b.cascades, k);
    Shapers sh;
    sh.negK = _mm_loadu_ps(b.negK);
    sh.gain = _mm_loadu_ps(b.gain);
    __m128 dc = _mm_setr_ps(0.0f, b.dc[0], 0.0f, b.dc[1]);
    const __m128 amount = _mm_set1_ps(b.amount);
    const bool audition = b.audition;

    alignas(16) float lanes[4 * kFrameChunk];
    alignas(16) float ex[4 * kFrameChunk];
    alignas(16) float dry[2][kFrameChunk];
    // preIn[k]: Pre section k's next input, the output of section k - 1;
    // preIn[P] the last section's output. postIn likewise, postIn[0] from
    // the DC removal. Each is written in the step before it is read; they
    // start from values at hand, without a store of a whole array.
    __m128 preIn[P + 1];
    __m128 postIn[Q + 1];
    for (std::uint32_t k = 0; k <= P; ++k) preIn[k] = k < P ? pre[k].x1 : dc;
    for (std::uint32_t k = 0; k <= Q; ++k) postIn[k] = k < Q ? post[k].x1 : dc;

    for (std::uint32_t start = 0; start < b.frames; start += kFrameChunk) {
        const std::uint32_t n = b.frames - start < kFrameChunk ? b.frames - start : kFrameChunk;
        copyIn(dry[0], b.in[0] + start, n);
        copyIn(dry[1], b.in[1] + start, n);
        float* const out0 = b.out[0] + start;
        float* const out1 = b.out[1] + start;
        const auto pair = [&](std::uint32_t f) __attribute__((always_inline)) {
            return _mm_movelh_ps(_mm_set1_ps(dry[0][f]), _mm_set1_ps(dry[1][f]));
        };
        // The last stage's lanes wait in `lanes` (whose frame the DC removal
        // has taken by then) for the mix, four frames at a time.
        const auto mix = [&](std::uint32_t f, __m128 v) __attribute__((always_inline)) {
            _mm_store_ps(lanes + 4 * f, v);
        };
        // One step, latest stage first, so that each takes its input before
        // the stage ahead of it replaces it. Only stages whose lag lies in
        // Lo .. Hi run (the first and last steps of a sub-chunk at least
        // kLagMix long know theirs when built); with `edge`, only on frames
        // of the sub-chunk. `deferred` stores the exponentials' arguments
        // for a batch taken after the steps (kernels that call libm).
        const auto masked = [&]<std::uint32_t Lo, std::uint32_t Hi>(std::uint32_t i, bool edge, bool deferred)
                                __attribute__((always_inline)) {
            const auto on = [&](std::uint32_t lag) __attribute__((always_inline)) {
                return Lo <= lag && lag <= Hi && (!edge || (i >= lag && i - lag < n));
            };
            if (Q && on(kLagMix)) mix(i - kLagMix, postIn[Q]);
            if constexpr (Q > 0) {
#pragma GCC unroll 4
                for (std::uint32_t j = 0; j < Q; ++j) {
                    const std::uint32_t k = Q - 1 - j;
                    if (on(kLagDc + 1 + k)) postIn[k + 1] = post[k].run(postIn[k]);
                }
            }
            if (on(kLagDc)) {
                const std::uint32_t f = i - kLagDc;
                const __m128 v = sh.removeDc(sh.residues(_mm_load_ps(lanes + 4 * f), _mm_load_ps(ex + 4 * f)), dc);
                if (Q)
                    postIn[0] = v;
                else
                    mix(f, v);
            }
            if (on(kLagExp)) {
                const std::uint32_t f = i - kLagExp;
                const __m128 x = P ? preIn[P] : pair(f);
                _mm_store_ps(lanes + 4 * f, x);
                const __m128 a = sh.args(x);
                _mm_store_ps(ex + 4 * f, deferred ? a : Exp::exp4(a));
            }
            if constexpr (P > 0) {
#pragma GCC unroll 4
                for (std::uint32_t j = 0; j < P; ++j) {
                    const std::uint32_t k = P - 1 - j;
                    if (on(k)) preIn[k + 1] = pre[k].run(k == 0 ? pair(i) : preIn[k]);
                }
            }
        };
        const auto step = [&](std::uint32_t i, bool edge, bool deferred = false) __attribute__((always_inline)) {
            masked.template operator()<0, kLagMix>(i, edge, deferred);
        };
        using Lags = std::make_integer_sequence<std::uint32_t, kLagMix>;
        const std::uint32_t steps = n + kLagMix;
        std::uint32_t i = 0;
        const bool long_ = n >= kLagMix;
        if (long_) {
            // Step I runs the stages that lag it by I or less.
            [&]<std::uint32_t... I>(std::integer_sequence<std::uint32_t, I...>) __attribute__((always_inline)) {
                (masked.template operator()<0, I>(I, false, false), ...);
            }(Lags{});
            i = kLagMix;
        } else {
            for (; i < kLagMix; ++i) step(i, true);
        }
        if constexpr (Exp::batchSize() > 0) {
            // Each batch's exponentials are taken kLead steps or more
            // before the DC removal reads the first of them.
            for (; i + Exp::batchSize() <= n; i += Exp::batchSize()) {
                for (std::uint32_t j = 0; j < Exp::batchSize(); ++j) step(i + j, false, true);
                Exp::batch(ex + 4 * (i - kLagExp), 4 * Exp::batchSize());
            }
        } else {
            for (; i + 2 <= n; i += 2) {
                step(i, false);
                step(i + 1, false);
            }
        }
        for (; i < n; ++i) step(i, false);
        if (long_) {
            // Step n + J runs the stages that lag it by more than J.
            [&]<std::uint32_t... J>(std::integer_sequence<std::uint32_t, J...>) __attribute__((always_inline)) {
                (masked.template operator()<J + 1, kLagMix>(n + J, false, false), ...);
            }(Lags{});
        } else {
            for (; i < steps; ++i) step(i, true);
        }

        // (even + odd) of each channel, scaled, against the dry input.
        std::uint32_t f = 0;
        for (; f + 4 <= n; f += 4) {
            const __m128 v0 = _mm_load_ps(lanes + 4 * f);
            const __m128 v1 = _mm_load_ps(lanes + 4 * f + 4);
            const __m128 v2 = _mm_load_ps(lanes + 4 * f + 8);
            const __m128 v3 = _mm_load_ps(lanes + 4 * f + 12);
            const __m128 s01 = _mm_add_ps(_mm_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1)),
                                          _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0)));
            const __m128 s23 = _mm_add_ps(_mm_shuffle_ps(v2, v3, _MM_SHUFFLE(3, 1, 3, 1)),
                                          _mm_shuffle_ps(v2, v3, _MM_SHUFFLE(2, 0, 2, 0)));
            const __m128 wet0 = _mm_mul_ps(_mm_shuffle_ps(s01, s23, _MM_SHUFFLE(2, 0, 2, 0)), amount);
            const __m128 wet1 = _mm_mul_ps(_mm_shuffle_ps(s01, s23, _MM_SHUFFLE(3, 1, 3, 1)), amount);
            _mm_storeu_ps(out0 + f, audition ? wet0 : _mm_sub_ps(_mm_load_ps(dry[0] + f), wet0));
            _mm_storeu_ps(out1 + f, audition ? wet1 : _mm_sub_ps(_mm_load_ps(dry[1] + f), wet1));
        }
        for (; f < n; ++f) {
            const float* v = lanes + 4 * f;
            const float wet0 = (v[1] + v[0]) * b.amount;
            const float wet1 = (v[3] + v[2]) * b.amount;
            out0[f] = audition ? wet0 : dry[0][f] - wet0;
            out1[f] = audition ? wet1 : dry[1][f] - wet1;
        }
    }

    for (std::uint32_t k = 0; k < P; ++k) pre[k].store(b.cascades, k);
    for (std::uint32_t k = 0; k < Q; ++k) post[k].store(b.cascades, k);
    alignas(16) float dcLanes[4];
    _mm_store_ps(dcLanes, dc);
    b.dc[0] = dcLanes[1];
    b.dc[1] = dcLanes[3];
}

template <class Exp>
void runBlock(LaneBlock& b) noexcept
{
    if (b.frames == 0) return;
    switch (b.preSections) {
    case 1: run<Exp, 1, 0>(b); return;
    case 2: run<Exp, 2, 0>(b); return;
    case 3: run<Exp, 3, 0>(b); return;
    default: break;
    }
    switch (b.postSections) {
    case 1: run<Exp, 0, 1>(b); return;
    case 2: run<Exp, 0, 2>(b); return;
    case 3: run<Exp, 0, 3>(b); return;
    default: run<Exp, 0, 0>(b); return;
    }
}

} // namespace lanepath

} // namespace
