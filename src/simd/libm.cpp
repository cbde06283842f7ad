// The libm kernel and its build of the signal path: the C library's expf on
// each lane, its bits by construction on any CPU. What the audio path runs
// where no SIMD kernel passes the self-test.
#include <cmath>

#include "expf4.h"
#include "lane_path_impl.h"

void Expf4Libm(const float* x, float* y, std::uint32_t n) noexcept
{
    for (std::uint32_t i = 0; i < n; ++i) y[i] = ::expf(x[i]);
}

void LanePathLibm(LaneBlock& block) noexcept
{
    // A call saves no vector register: the steps between the calls keep
    // their state in registers, and the calls come in batches.
    struct Exp {
        static constexpr std::uint32_t batchSize() noexcept { return 4; }
        static void batch(float* x, std::uint32_t n) noexcept
        {
            for (std::uint32_t i = 0; i < n; ++i) x[i] = ::expf(x[i]);
        }
        static __m128 exp4(__m128 x) noexcept
        {
            alignas(16) float v[4];
            _mm_store_ps(v, x);
            batch(v, 4);
            return _mm_load_ps(v);
        }
    };
    lanepath::runBlock<Exp>(block);
}
