// The cascade runner behind IIR and IIRQuad, for code that runs the four
// lanes of IIRQuad over its own layout: the caller's load and store
// functions see every sample, so work on them rides along with the
// recursions. Same arithmetic, same bits as IIR.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd4.h"

#include "iir.h"

namespace iirlanes {

// Sections run in groups whose state lives in registers for the whole block.
// The sections of a group are skewed by one sample each: in one step section
// k takes sample i - k, which section k - 1 finished in the step before, so
// the steps' recursions are independent of each other and overlap in the
// pipeline. Every section still sees its samples in order, and every product
// and sum is rounded on its own, in the order
//   yp = ((((b0*x) + (b1*x1)) + (b2*x2)) - (a1*y1)) - (a2*y2).
constexpr std::uint32_t kGroup = 4;

struct ScalarOps {
    using V = float;
    static V mul(V a, V b) { return a * b; }
    static V add(V a, V b) { return a + b; }
    static V sub(V a, V b) { return a - b; }
};

struct QuadOps {
    using V = __m128;
    static V mul(V a, V b) { return _mm_mul_ps(a, b); }
    static V add(V a, V b) { return _mm_add_ps(a, b); }
    static V sub(V a, V b) { return _mm_sub_ps(a, b); }
};

// One step of one section: takes xp, moves the delay values on, gives yp.
template <class Ops>
inline typename Ops::V sectionStep(typename Ops::V b0, typename Ops::V b1, typename Ops::V b2, typename Ops::V a1,
                                   typename Ops::V a2, typename Ops::V& x1, typename Ops::V& x2,
                                   typename Ops::V& y1, typename Ops::V& y2, typename Ops::V xp)
{
    const typename Ops::V yp = Ops::sub(
        Ops::sub(Ops::add(Ops::add(Ops::mul(b0, xp), Ops::mul(b1, x1)), Ops::mul(b2, x2)), Ops::mul(a1, y1)),
        Ops::mul(a2, y2));
    y2 = y1;
    y1 = yp;
    x2 = x1;
    x1 = xp;
    return yp;
}

template <class Ops, std::uint32_t NS, class Load, class Store>
inline void runGroup(typename Ops::V (*c)[9], std::uint32_t numPoints, Load load, Store store)
{
    using V = typename Ops::V;
    V b0[NS], b1[NS], b2[NS], a1[NS], a2[NS], x1[NS], x2[NS], y1[NS], y2[NS];
    // in[k]: section k's next input, the output of section k - 1.
    V in[NS];
#pragma GCC unroll 4
    for (std::uint32_t k = 0; k < NS; ++k) {
        b0[k] = c[k][0];
        b1[k] = c[k][1];
        b2[k] = c[k][2];
        a1[k] = c[k][3];
        a2[k] = c[k][4];
        x1[k] = c[k][5];
        x2[k] = c[k][6];
        y1[k] = c[k][7];
        y2[k] = c[k][8];
        in[k] = x1[k];
    }
    const auto section = [&](std::uint32_t k, V xp) __attribute__((always_inline)) {
        return sectionStep<Ops>(b0[k], b1[k], b2[k], a1[k], a2[k], x1[k], x2[k], y1[k], y2[k], xp);
    };
    // Step i runs section k on sample i - k where that sample exists; the
    // last section first, so that each takes its input before the section
    // ahead of it replaces it.
    const auto step = [&](std::uint32_t i, bool edge) __attribute__((always_inline)) {
#pragma GCC unroll 4
        for (std::uint32_t j = 0; j < NS; ++j) {
            const std::uint32_t k = NS - 1 - j;
            if (edge && (i < k || i - k >= numPoints)) continue;
            const V yp = section(k, k == 0 ? load(i) : in[k]);
            if (k == NS - 1)
                store(i - k, yp);
            else
                in[k + 1] = yp;
        }
    };
    const std::uint32_t steps = numPoints + NS - 1;
    const std::uint32_t head = NS - 1 < numPoints ? NS - 1 : numPoints;
    std::uint32_t i = 0;
    for (; i < head; ++i) step(i, true);
    for (; i < numPoints; ++i) step(i, false);
    for (; i < steps; ++i) step(i, true);
#pragma GCC unroll 4
    for (std::uint32_t k = 0; k < NS; ++k) {
        c[k][5] = x1[k];
        c[k][6] = x2[k];
        c[k][7] = y1[k];
        c[k][8] = y2[k];
    }
}

// Dispatches a group of 1..4 sections to the fully unrolled runner.
template <class Ops, class Load, class Store>
inline void runGroupOf(std::uint32_t n, typename Ops::V (*c)[9], std::uint32_t numPoints,
                       Load load, Store store)
{
    switch (n) {
    case 1: runGroup<Ops, 1>(c, numPoints, load, store); break;
    case 2: runGroup<Ops, 2>(c, numPoints, load, store); break;
    case 3: runGroup<Ops, 3>(c, numPoints, load, store); break;
    default: runGroup<Ops, 4>(c, numPoints, load, store); break;
    }
}

// Coefficients and state in the order runGroup keeps them.
inline void unpack(const IIRCOEFF& s, float* c)
{
    c[0] = s.bk0;
    c[1] = s.bk1;
    c[2] = s.bk2;
    c[3] = s.ak1;
    c[4] = s.ak2;
    c[5] = s.xn1;
    c[6] = s.xn2;
    c[7] = s.yn1;
    c[8] = s.yn2;
}

inline void packState(IIRCOEFF& s, const float* c)
{
    s.xn1 = c[5];
    s.xn2 = c[6];
    s.yn1 = c[7];
    s.yn2 = c[8];
}

// A section as the row of ten floats it is laid out as.
static_assert(sizeof(IIRCOEFF) == 10 * sizeof(float) && offsetof(IIRCOEFF, ak1) == 1 * sizeof(float) &&
              offsetof(IIRCOEFF, bk2) == 5 * sizeof(float) && offsetof(IIRCOEFF, xn1) == 6 * sizeof(float) &&
              offsetof(IIRCOEFF, yn2) == 9 * sizeof(float));
inline float* sectionFloats(IIRCOEFF& s)
{
    return reinterpret_cast<float*>(&s);
}

// Section s of four cascades, one lane each, as runGroup keeps it: the nine
// fields b0, b1, b2, a1, a2, x1, x2, y1, y2 of the four lanes per vector.
// The sections' fields lie in one row of floats each: transposing four rows
// gives one field of the four lanes per vector.
inline void loadQuadSection(IIRCOEFF* const pCoeff[4], std::uint32_t s, __m128 (&c)[9])
{
    const float* row[4];
    for (int j = 0; j < 4; ++j) row[j] = sectionFloats(pCoeff[j][s]);
    __m128 a1 = _mm_loadu_ps(row[0] + 1), a2 = _mm_loadu_ps(row[1] + 1);
    __m128 b0 = _mm_loadu_ps(row[2] + 1), b1 = _mm_loadu_ps(row[3] + 1);
    _MM_TRANSPOSE4_PS(a1, a2, b0, b1);
    __m128 b2 = _mm_loadu_ps(row[0] + 5), x1 = _mm_loadu_ps(row[1] + 5);
    __m128 x2 = _mm_loadu_ps(row[2] + 5), y1 = _mm_loadu_ps(row[3] + 5);
    _MM_TRANSPOSE4_PS(b2, x1, x2, y1);
    c[0] = b0;
    c[1] = b1;
    c[2] = b2;
    c[3] = a1;
    c[4] = a2;
    c[5] = x1;
    c[6] = x2;
    c[7] = y1;
    c[8] = _mm_setr_ps(row[0][9], row[1][9], row[2][9], row[3][9]);
}

// Writes the four lanes' delay values of section s back.
inline void storeQuadState(IIRCOEFF* const pCoeff[4], std::uint32_t s, __m128 x1, __m128 x2, __m128 y1, __m128 y2)
{
    _MM_TRANSPOSE4_PS(x1, x2, y1, y2);
    _mm_storeu_ps(sectionFloats(pCoeff[0][s]) + 6, x1);
    _mm_storeu_ps(sectionFloats(pCoeff[1][s]) + 6, x2);
    _mm_storeu_ps(sectionFloats(pCoeff[2][s]) + 6, y1);
    _mm_storeu_ps(sectionFloats(pCoeff[3][s]) + 6, y2);
}

// Four cascades of the same order, one SIMD lane each. loadFirst gives the
// lanes' input to the first group of sections, loadLater the input to each
// further group (the previous group's output), store takes a group's output.
template <class LoadFirst, class LoadLater, class Store>
inline void runQuad(IIRCOEFF* const pCoeff[4], std::uint32_t order, std::uint32_t numPoints,
                    LoadFirst loadFirst, LoadLater loadLater, Store store)
{
    if (numPoints == 0 || order < 2) return;
    const std::uint32_t numSec = order / 2;
    for (std::uint32_t first = 0; first < numSec; first += kGroup) {
        const std::uint32_t n = numSec - first < kGroup ? numSec - first : kGroup;
        __m128 c[kGroup][9];
        for (std::uint32_t k = 0; k < n; ++k) loadQuadSection(pCoeff, first + k, c[k]);
        if (first == 0)
            runGroupOf<QuadOps>(n, c, numPoints, loadFirst, store);
        else
            runGroupOf<QuadOps>(n, c, numPoints, loadLater, store);
        for (std::uint32_t k = 0; k < n; ++k) storeQuadState(pCoeff, first + k, c[k][5], c[k][6], c[k][7], c[k][8]);
    }
}

} // namespace iirlanes
