/*
 * Designs second-order filter sections and runs cascades of them over blocks of samples. The
 * design turns a corner frequency, a sample rate and a Q into coefficients, while the runtime
 * reads those and carries four delay values per section from block to block. Both meet only in the
 * caller's section records, which must be cleared before the first block and filled by a design
 * before the output means anything. The single and the four-lane runner share one group runner,
 * which takes up to four sections at a time.
 */
#include "iir.h"
#include "iir_lanes.h"

#include <cmath>
#include <cstring>

#include "simd4.h"

// Indexed by the filter-type code, so the order must follow the enum.
const char* const filterTypeString[8] = {
    "Unknown filter type", "Butterworth-Lowpass", "Butterworth-Highpass", "Butterworth-Bandpass",
    "Butterworth-Bandstop", "Peaking-EQ", "Low Shelving-EQ", "High Shelving-EQ",
};

using namespace iirlanes;

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double k2Pi = 6.283185307179586;

} // namespace

void IIRInit(IIRCOEFF* pCoeff, std::uint32_t order) noexcept
{
    if (order < 2) return;
    std::memset(pCoeff, 0, sizeof(IIRCOEFF) * (order / 2));
}

void IIR(IIRCOEFF* pCoeff, const float* xn, float* yn, std::uint32_t order,
         std::uint32_t numPoints) noexcept
{
    if (numPoints == 0 || order < 2) return;
    const std::uint32_t numSec = order / 2;

    // Each group after the first filters the previous group's output in yn.
    const float* src = xn;
    // Order 10 has five sections and runs as a group of four, then a group of one.
    for (std::uint32_t first = 0; first < numSec; first += kGroup) {
        const std::uint32_t n = numSec - first < kGroup ? numSec - first : kGroup;
        float c[kGroup][9];
        for (std::uint32_t k = 0; k < n; ++k) unpack(pCoeff[first + k], c[k]);
        // In place is fine: the last section's store trails the load of the first, or follows it
        // at the same index when the group has one section.
        runGroupOf<ScalarOps>(
            n, c, numPoints, [src](std::uint32_t i) { return src[i]; },
            [yn](std::uint32_t i, float v) { yn[i] = v; });
        for (std::uint32_t k = 0; k < n; ++k) packState(pCoeff[first + k], c[k]);
        src = yn;
    }
}

// The second function reads the outputs back as input for later groups, which happens from order
// 10 on.
void IIRQuad(IIRCOEFF* const pCoeff[4], const float* const xn[4], float* const yn[4],
             std::uint32_t order, std::uint32_t numPoints) noexcept
{
    const float* s0 = xn[0];
    const float* s1 = xn[1];
    const float* s2 = xn[2];
    const float* s3 = xn[3];
    float* d0 = yn[0];
    float* d1 = yn[1];
    float* d2 = yn[2];
    float* d3 = yn[3];
    // All four inputs of a sample are read before any output of it is
    // written, so in-place lanes are safe.
    runQuad(
        pCoeff, order, numPoints, [=](std::uint32_t i) { return _mm_setr_ps(s0[i], s1[i], s2[i], s3[i]); },
        [=](std::uint32_t i) { return _mm_setr_ps(d0[i], d1[i], d2[i], d3[i]); },
        [=](std::uint32_t i, __m128 v) {
            d0[i] = _mm_cvtss_f32(v);
            d1[i] = _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1)));
            d2[i] = _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 2)));
            d3[i] = _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3)));
        });
}

float IIRCalcQp(std::uint32_t p, std::uint32_t N) noexcept
{
    // For N = 4, p = 1 gives 1 / (2 sin(pi/8)) = 1.307 and p = 2 gives 0.541. p must start at 1,
    // as 2 * p - 1 is unsigned.
    const double qp = 1.0 / (2.0 * std::sin((static_cast<double>(2 * p - 1) * kPi) / (2.0 * N)));
    return static_cast<float>(qp);
}

float IIRBilTrans(float fg, float fa) noexcept
{
    // At fg = fa / 4 the tangent is 1 and so is K; fg must lie strictly between 0 and fa / 2 for a
    // finite positive K.
    const double K = 1.0 / std::tan((static_cast<double>(fg) * kPi) / static_cast<double>(fa));
    return static_cast<float>(K);
}

namespace {

// Sine and cosine of the normalized angle; the same for every section of a
// cascade, so a cascade design takes them once.
struct Angle {
    float ks;
    float kc;
};

Angle angleOf(float fa, float fg) noexcept
{
    // The angle is rounded to float before the sine and cosine are taken; keeping it in double
    // would change the coefficients' bits.
    const float omega = static_cast<float>((static_cast<double>(fg) * k2Pi) / static_cast<double>(fa));
    return {static_cast<float>(std::sin(static_cast<double>(omega))),
            static_cast<float>(std::cos(static_cast<double>(omega)))};
}

std::int32_t designSection(IIRCOEFF* pCoeff, float A, Angle angle, float qp, std::uint32_t filterType) noexcept
{
    if (filterType < kIIRLowpass || filterType > kIIRPeaking) return -1;
    const float ks = angle.ks;
    const float kc = angle.kc;

    // A narrower filter has a larger qp and a smaller alpha; qp must not be zero. Each case
    // divides by its a0, so that the leading denominator coefficient becomes 1.
    const float alpha = (0.5f * ks) / qp;
    float a0, ak1, ak2, bk0, bk1, bk2;
    switch (filterType) {
    // With fg = fa / 4 and qp = 0.7071, a0 is 1.7071, bk0 and bk2 are 0.293, bk1 is 0.586, ak1 is
    // about 0 and ak2 is 0.172. The numerator and denominator sums are both 1.172, so the gain at
    // DC is 1.
    case kIIRLowpass:
        a0 = alpha + 1.0f;
        ak1 = (-2.0f * kc) / a0;
        ak2 = (1.0f - alpha) / a0;
        bk0 = (0.5f * (1.0f - kc)) / a0;
        bk1 = (1.0f - kc) / a0;
        bk2 = bk0;
        break;
    // The numerator sums to zero, which blocks DC.
    case kIIRHighpass:
        a0 = alpha + 1.0f;
        ak1 = (-2.0f * kc) / a0;
        ak2 = (1.0f - alpha) / a0;
        bk0 = (0.5f * (1.0f + kc)) / a0;
        bk1 = -(1.0f + kc) / a0;
        bk2 = bk0;
        break;
    case kIIRBandpass:
        a0 = alpha + 1.0f;
        ak1 = (-2.0f * kc) / a0;
        ak2 = (1.0f - alpha) / a0;
        bk0 = alpha / a0;
        bk1 = 0.0f;
        bk2 = (-alpha) / a0;
        break;
    case kIIRBandstop:
        a0 = alpha + 1.0f;
        ak1 = (-2.0f * kc) / a0;
        ak2 = (1.0f - alpha) / a0;
        bk0 = 1.0f / a0;
        bk1 = ak1;
        bk2 = 1.0f / a0;
        break;
    default: { // peaking
        // Only this case uses A. The gain at fg is alphaMulA / alphaDivA = A * A, so A = 2 boosts
        // by 4, and A = 1 makes numerator and denominator equal, a flat response.
        const float alphaDivA = alpha / A;
        const float alphaMulA = alpha * A;
        a0 = alphaDivA + 1.0f;
        ak1 = (-2.0f * kc) / a0;
        ak2 = (1.0f - alphaDivA) / a0;
        bk0 = (alphaMulA + 1.0f) / a0;
        bk1 = ak1;
        bk2 = (1.0f - alphaMulA) / a0;
        break;
    }
    }
    pCoeff->ak0 = 1.0f;
    pCoeff->ak1 = ak1;
    pCoeff->ak2 = ak2;
    pCoeff->bk0 = bk0;
    pCoeff->bk1 = bk1;
    pCoeff->bk2 = bk2;
    return 0;
}

} // namespace

std::int32_t IIRCalcPartFilterCoeff2(IIRCOEFF* pCoeff, float A, float fa, float fg, float qp,
                                     std::uint32_t filterType) noexcept
{
    return designSection(pCoeff, A, angleOf(fa, fg), qp, filterType);
}

// A first-order filter stored in a second-order record: the zeros in ak2 and bk2 let the same
// runtime run it. With K = 1 and Qi = 1 the lowpass gets bk0 = bk1 = 0.5 and ak1 = 0.
std::int32_t IIRCalcPartFilterCoeff1(IIRCOEFF* pCoeff, float fa, float fg, float Qi,
                                     std::uint32_t filterType) noexcept
{
    const float K = IIRBilTrans(fg, fa);
    const float KdivQi = K / Qi;
    const float a0 = 1.0f + KdivQi;
    if (filterType == kIIRLowpass) {
        pCoeff->bk0 = 1.0f / a0;
        pCoeff->bk1 = 1.0f / a0;
    } else if (filterType == kIIRHighpass) {
        pCoeff->bk0 = K / a0;
        pCoeff->bk1 = -(K / a0);
    } else {
        return -1;
    }
    pCoeff->ak0 = 1.0f;
    pCoeff->ak1 = (1.0f - KdivQi) / a0;
    pCoeff->ak2 = 0.0f;
    pCoeff->bk2 = 0.0f;
    return 0;
}

namespace {

// The sections' Q of the even orders a cascade holds, taken once when the
// library loads: a corner that glides redesigns the cascade every block.
constexpr std::uint32_t kQpOrders = 16;
// Row order / 2 holds that order's values, so order 4 reads 1.307 and 0.541 from row 2. Unfilled
// entries stay zero.
struct QpTable {
    float qp[kQpOrders / 2 + 1][kQpOrders / 2] = {};
    QpTable() noexcept
    {
        for (std::uint32_t half = 1; half <= kQpOrders / 2; ++half)
            for (std::uint32_t k = 0; k < half; ++k) qp[half][k] = IIRCalcQp(k + 1, 2 * half);
    }
};
const QpTable kQpTable;

float sectionQp(std::uint32_t k, std::uint32_t order) noexcept
{
    // A zero entry means the table has not been built yet, as when another static initializer
    // designs a filter first; the value is then computed directly. Odd orders and orders above 16
    // also take that way.
    if (order <= kQpOrders && order % 2 == 0 && kQpTable.qp[order / 2][k] != 0.0f) return kQpTable.qp[order / 2][k];
    return IIRCalcQp(k + 1, order);
}

} // namespace

void IIRCalcFilterCoeff(IIRCOEFF* pCoeff, float fa, float fg, float q, std::uint32_t order,
                        std::uint32_t filterType) noexcept
{
    if (order < 2) return;
    const Angle angle = angleOf(fa, fg);
    for (std::uint32_t k = 0; k < order / 2; ++k) {
        // q scales every section's Q alike, and q = 1 gives the plain Butterworth response. A type
        // code outside 1..5 leaves the coefficients as they were, without notice to the caller.
        const float qp = sectionQp(k, order) * q;
        (void)designSection(pCoeff + k, 1.0f, angle, qp, filterType);
    }
}
