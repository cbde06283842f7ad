#include "iir.h"

#include <cmath>
#include <cstring>

#include "simd/iir_lanes.h"

// Indexed by the filter-type code, so the order must follow the enum.
const char* const filterTypeString[8] = {
    "Unknown filter type", "Butterworth-Lowpass", "Butterworth-Highpass", "Butterworth-Bandpass",
    "Butterworth-Bandstop", "Peaking-EQ", "Low Shelving-EQ", "High Shelving-EQ",
};

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double k2Pi = 6.283185307179586;

// Sections run in groups whose state lives in registers for the whole block.
// The sections of a group are skewed by one sample each: in one step section
// k takes sample i - k, which section k - 1 finished in the step before, so
// the steps' recursions are independent of each other and overlap in the
// pipeline. Every section still sees its samples in order.
constexpr std::uint32_t kGroup = 4;

template <std::uint32_t NS, class Load, class Store>
inline void runGroup(float (*c)[9], std::uint32_t numPoints, Load load, Store store)
{
    float b0[NS], b1[NS], b2[NS], a1[NS], a2[NS], x1[NS], x2[NS], y1[NS], y2[NS];
    // in[k]: section k's next input, the output of section k - 1.
    float in[NS];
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
    const auto section = [&](std::uint32_t k, float xp) __attribute__((always_inline)) {
        return iirlanes::sectionStep<iirlanes::ScalarOps>(b0[k], b1[k], b2[k], a1[k], a2[k], x1[k], x2[k], y1[k],
                                                          y2[k], xp);
    };
    // Step i runs section k on sample i - k where that sample exists; the
    // last section first, so that each takes its input before the section
    // ahead of it replaces it.
    const auto step = [&](std::uint32_t i, bool edge) __attribute__((always_inline)) {
#pragma GCC unroll 4
        for (std::uint32_t j = 0; j < NS; ++j) {
            const std::uint32_t k = NS - 1 - j;
            if (edge && (i < k || i - k >= numPoints)) continue;
            const float yp = section(k, k == 0 ? load(i) : in[k]);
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
template <class Load, class Store>
inline void runGroupOf(std::uint32_t n, float (*c)[9], std::uint32_t numPoints, Load load, Store store)
{
    switch (n) {
    case 1: runGroup<1>(c, numPoints, load, store); break;
    case 2: runGroup<2>(c, numPoints, load, store); break;
    case 3: runGroup<3>(c, numPoints, load, store); break;
    default: runGroup<4>(c, numPoints, load, store); break;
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
    for (std::uint32_t first = 0; first < numSec; first += kGroup) {
        const std::uint32_t n = numSec - first < kGroup ? numSec - first : kGroup;
        float c[kGroup][9];
        for (std::uint32_t k = 0; k < n; ++k) unpack(pCoeff[first + k], c[k]);
        runGroupOf(
            n, c, numPoints, [src](std::uint32_t i) { return src[i]; },
            [yn](std::uint32_t i, float v) { yn[i] = v; });
        for (std::uint32_t k = 0; k < n; ++k) packState(pCoeff[first + k], c[k]);
        src = yn;
    }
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
