// The libm runner, and the runner of each kernel.
#include "lane_path.h"

#include <cmath>

#include "lane_path_impl.h"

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

LanePathFn LanePathFor(eExpf4Kernel kernel) noexcept
{
    if (!Expf4CpuCanRun(kernel)) return nullptr;
    switch (kernel) {
    case eExpf4KernelLibm: return LanePathLibm;
#if defined(__x86_64__) || defined(__i386__)
    case eExpf4KernelSse2: return LanePathSse2;
    case eExpf4KernelAvx2: return LanePathAvx2;
    case eExpf4KernelAvx2Fma: return Expf4X86HasAvx512() ? LanePathAvx512Fma : LanePathAvx2Fma;
#elif defined(__aarch64__)
    case eExpf4KernelNeon: return LanePathNeon;
#endif
    default: return nullptr;
    }
}
