// The kernel for the C library's FMA variant of expf, and its build of the
// signal path. Built with AVX2 and FMA enabled for this file and
// avx512_fma.cpp alone; the only code of the plug-in that fuses, and only
// where that variant does.
#include "expf4.h"
#include "expf4_impl.h"
#include "lane_path_impl.h"

void Expf4Avx2Fma(const float* x, float* y, std::uint32_t n) noexcept
{
    expf4::runAvx<true>(x, y, n);
}

void LanePathAvx2Fma(LaneBlock& block) noexcept
{
    struct Exp {
        static constexpr std::uint32_t batchSize() noexcept { return 0; }
        static __m128 exp4(__m128 x) noexcept { return expf4::expAvx<true, true>(x); }
    };
    lanepath::runBlock<Exp>(block);
}
