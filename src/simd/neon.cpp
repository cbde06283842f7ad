// The aarch64 kernel and its build of the signal path: the C library's expf
// four at a time, in two halves of two doubles, every product and sum
// rounded on its own (aarch64's libm gives the SSE2 variant's bits, so this
// is the SSE2 kernel's arithmetic).
// Built with -ffp-contract=off like every file: a multiply-add contracted
// into the reduction changes the result at two arguments the self-test holds.
#include "expf4.h"

#include <arm_neon.h>

#include "expf4_impl.h"
#include "lane_path_impl.h"

namespace {

inline float32x2_t expf2(float64x2_t x) noexcept
{
    using namespace expf4;
    const float64x2_t shift = vdupq_n_f64(kShift);
    const float64x2_t z = vmulq_f64(x, vdupq_n_f64(kInvLn2N));
    float64x2_t kd = vaddq_f64(z, shift);
    const uint64x2_t ki = vreinterpretq_u64_f64(kd);
    kd = vsubq_f64(kd, shift);
    const float64x2_t r = vsubq_f64(z, kd);
    const uint64x2_t table = vcombine_u64(vcreate_u64(kTable[vgetq_lane_u64(ki, 0) & 31]),
                                          vcreate_u64(kTable[vgetq_lane_u64(ki, 1) & 31]));
    const float64x2_t s = vreinterpretq_f64_u64(vaddq_u64(table, vshlq_n_u64(ki, 47)));
    const float64x2_t q = vaddq_f64(vmulq_f64(vdupq_n_f64(kC2), r), vdupq_n_f64(1.0));
    const float64x2_t p = vaddq_f64(vmulq_f64(vdupq_n_f64(kC0), r), vdupq_n_f64(kC1));
    const float64x2_t r2 = vmulq_f64(r, r);
    return vcvt_f32_f64(vmulq_f64(vaddq_f64(vmulq_f64(p, r2), q), s));
}

template <bool NonPositive = false>
inline __m128 expNeon(__m128 x) noexcept
{
    const float32x4_t xf = simde__m128_to_neon_f32(x);
    const float32x4_t out = vcombine_f32(expf2(vcvt_f64_f32(vget_low_f32(xf))), expf2(vcvt_high_f64_f32(xf)));
    return expf4::fixSpecial<NonPositive>(x, simde__m128_from_neon_f32(out));
}

} // namespace

void Expf4Neon(const float* x, float* y, std::uint32_t n) noexcept
{
    for (std::uint32_t i = 0; i < n; i += 4) _mm_storeu_ps(y + i, expNeon(_mm_loadu_ps(x + i)));
}

void LanePathNeon(LaneBlock& block) noexcept
{
    struct Exp {
        static constexpr std::uint32_t batchSize() noexcept { return 0; }
        static __m128 exp4(__m128 x) noexcept { return expNeon<true>(x); }
    };
    lanepath::runBlock<Exp>(block);
}
