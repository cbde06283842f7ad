// The FMA kernel's signal path, built with AVX-512 for its thirty-two vector
// registers: the arithmetic of avx2_fma.cpp, without the spills that
// sixteen registers force on the cascades' state and the constants. Vectors
// stay at 128 and 256 bits. The array form of the kernel is avx2_fma.cpp's.
#include "expf4.h"
#include "expf4_impl.h"
#include "lane_path_impl.h"

void LanePathAvx512Fma(LaneBlock& block) noexcept
{
    struct Exp {
        static constexpr std::uint32_t batchSize() noexcept { return 0; }
        static __m128 exp4(__m128 x) noexcept { return expf4::expAvx<true, true>(x); }
    };
    lanepath::runBlock<Exp>(block);
}
