// The SSE2 kernel for the C library's SSE2 variant of expf, and its build of
// the signal path: two lanes at a time in double, every product and sum
// rounded on its own. Runs on every x86-64 CPU.
#include "expf4.h"
#include "expf4_impl.h"
#include "lane_path_impl.h"
#include "simd4.h"

namespace {

// Two lanes in double, as the library's SSE2 variant rounds them.
inline __m128 expf2x2(__m128d xlo, __m128d xhi) noexcept
{
    using namespace expf4;
    const __m128d invLn2N = _mm_set1_pd(kInvLn2N);
    const __m128d shift = _mm_set1_pd(kShift);
    const __m128d c0 = _mm_set1_pd(kC0);
    const __m128d c1 = _mm_set1_pd(kC1);
    const __m128d c2 = _mm_set1_pd(kC2);
    const __m128d one = _mm_set1_pd(1.0);
    __m128d out[2];
    const __m128d in[2] = {xlo, xhi};
    for (int h = 0; h < 2; ++h) {
        const __m128d z = _mm_mul_pd(in[h], invLn2N);
        __m128d kd = _mm_add_pd(z, shift);
        const __m128i ki = _mm_castpd_si128(kd);
        kd = _mm_sub_pd(kd, shift);
        const __m128d r = _mm_sub_pd(z, kd);
        alignas(16) std::uint64_t k[2];
        _mm_store_si128(reinterpret_cast<__m128i*>(k), ki);
        __m128i t = _mm_set_epi64x(static_cast<long long>(kTable[k[1] & 31]),
                                   static_cast<long long>(kTable[k[0] & 31]));
        t = _mm_add_epi64(t, _mm_slli_epi64(ki, 47));
        const __m128d s = _mm_castsi128_pd(t);
        const __m128d q = _mm_add_pd(_mm_mul_pd(c2, r), one);
        const __m128d p = _mm_add_pd(_mm_mul_pd(c0, r), c1);
        const __m128d r2 = _mm_mul_pd(r, r);
        out[h] = _mm_mul_pd(_mm_add_pd(_mm_mul_pd(p, r2), q), s);
    }
    return _mm_movelh_ps(_mm_cvtpd_ps(out[0]), _mm_cvtpd_ps(out[1]));
}

template <bool NonPositive = false>
inline __m128 expSse2(__m128 xf) noexcept
{
    return expf4::fixSpecial<NonPositive>(xf, expf2x2(_mm_cvtps_pd(xf), _mm_cvtps_pd(_mm_movehl_ps(xf, xf))));
}

} // namespace

void Expf4Sse2(const float* x, float* y, std::uint32_t n) noexcept
{
    for (std::uint32_t i = 0; i < n; i += 4) {
        _mm_storeu_ps(y + i, expSse2(_mm_loadu_ps(x + i)));
    }
}

void LanePathSse2(LaneBlock& block) noexcept
{
    struct Exp {
        static constexpr std::uint32_t batchSize() noexcept { return 0; }
        static __m128 exp4(__m128 x) noexcept { return expSse2<true>(x); }
    };
    lanepath::runBlock<Exp>(block);
}
