// One step of a biquad section, written once for a float and for four lanes
// of a vector, so that the signal path's cascades give IIR's bits; and the
// four lanes' sections as the signal path keeps them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd4.h"

#include "iir.h"

namespace iirlanes {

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
// Every product and sum is rounded on its own, in the order
//   yp = ((((b0*x) + (b1*x1)) + (b2*x2)) - (a1*y1)) - (a2*y2).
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

// A section as the row of ten floats it is laid out as.
static_assert(sizeof(IIRCOEFF) == 10 * sizeof(float) && offsetof(IIRCOEFF, ak1) == 1 * sizeof(float) &&
              offsetof(IIRCOEFF, bk2) == 5 * sizeof(float) && offsetof(IIRCOEFF, xn1) == 6 * sizeof(float) &&
              offsetof(IIRCOEFF, yn2) == 9 * sizeof(float));
inline float* sectionFloats(IIRCOEFF& s)
{
    return reinterpret_cast<float*>(&s);
}

// Section s of four cascades, one lane each: the nine fields b0, b1, b2, a1,
// a2, x1, x2, y1, y2 (sectionStep's order) of the four lanes per vector.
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

} // namespace iirlanes
