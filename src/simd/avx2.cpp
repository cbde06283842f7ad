// The AVX2 kernel for the C library's SSE2 variant of expf, and its build of
// the signal path: no fused multiply-add (this file is built with AVX2 only).
#include "expf4.h"
#include "expf4_impl.h"
#include "lane_path_impl.h"

void Expf4Avx2(const float* x, float* y, std::uint32_t n) noexcept
{
    expf4::runAvx<false>(x, y, n);
}

void LanePathAvx2(LaneBlock& block) noexcept
{
    struct Exp {
        static constexpr std::uint32_t batchSize() noexcept { return 0; }
        static __m128 exp4(__m128 x) noexcept { return expf4::expAvx<false, true>(x); }
    };
    lanepath::runBlock<Exp>(block);
}
