// Which exponential kernel, and with it which build of the signal path, runs
// in this process: the variant of expf the C library resolved, what the CPU
// offers, and a self-test of the kernel against the library.
#include <atomic>
#include <cmath>
#include <cstring>

#include "expf4.h"
#include "fp_guard.h"
#include "lane_path.h"
#if defined(__x86_64__) || defined(__i386__)
#include "cpu_probe.h"
#endif

namespace {

// The argument on which the two variants differ, and their results.
constexpr std::uint32_t kProbeArg = 0xc27c65d9;   // -0x1.f8cbb2p+5
constexpr std::uint32_t kProbeFma = 0x11fa2993;
constexpr std::uint32_t kProbeSse2 = 0x11fa2992;

float fromBits(std::uint32_t u) noexcept
{
    float x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

std::uint32_t toBits(float x) noexcept
{
    std::uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

// Through a volatile pointer, so that the compiler cannot fold expf of a
// constant to the correctly rounded value.
float libmExpf(float x) noexcept
{
    static float (*volatile const fn)(float) = ::expf;
    return fn(x);
}

// Edges of every branch, the probe argument, subnormals, signed zeros,
// infinities and NaNs of both signs.
constexpr std::uint32_t kFixedArgs[] = {
    0x00000000, 0x80000000, 0x00000001, 0x80000001, 0x807fffff, 0x80800000, 0x3f800000, 0xbf800000,
    0xff800000, 0x7f800000, 0xffc00000, 0x7fc00000, 0xff800001, 0x7f800001, 0xffffffff, 0x7fffffff,
    0xc2afffff, 0xc2b00000, 0xc2b00001, 0x42afffff, 0x42b00000, 0x42b17217, 0x42b17218, 0x42b17216,
    0xc2cff1b4, 0xc2cff1b5, 0xc2cff1b3, 0xc2ce8ecf, 0xc2ce8ed0, 0xc2ce8ece, 0xc2d00000, 0xc3160000,
    0xff7fffff, 0x7f7fffff, kProbeArg, 0xbd800000, 0xb3800000, 0xc1200000, 0xc0a00000, 0xc27c65da,
    0x4202422f, // with its reduction contracted into a multiply-add, a kernel differs here and at the probe
};

// Arguments where the library's expf is not the correctly rounded value.
constexpr std::uint32_t kNotCorrectlyRounded[] = {
    0xb8ca127e, 0xbb3d0235, 0xbb8104b0, 0xbbab368f, 0xbbcb5d78, 0xbbe7eb5c, 0xbc02dbcd, 0xbc3760dd,
    0xbc69f9ca, 0xbc89246e, 0xbce0fe99, 0xbd053ca1, 0xbd461548, 0xbd6ff568, 0xbda55933, 0xbde78ebb,
    0xbe1ec924, 0xbe5a4720, 0xbea10ce4, 0xbef05612, 0xbf40c2bd, 0xbf801ac5, 0xbfc96e41, 0xc013419d,
    0xc05fe2c6, 0xc0a828f6, 0xc0f42fe9, 0xc13dbeaf, 0xc187c45b, 0xc1d0a9e0, 0xc21c2872, 0xc2677989,
    0xc2b0877a,
};

template <class Each>
void forEachTestArg(Each each) noexcept
{
    for (std::uint32_t u : kFixedArgs) each(u);
    for (std::uint32_t u : kNotCorrectlyRounded) each(u);
    // A spread over all floats, and a dense one over the shapers' range.
    for (std::uint32_t i = 0; i < 4096; ++i) each(i * 0x100000u + 0x2f1du * i);
    for (std::uint32_t i = 0; i < 4096; ++i) each(toBits(-16.0f * static_cast<float>(i) / 4096.0f) + (i & 7));
}

bool selfTestUnder(Expf4Fn fn, FpState state) noexcept
{
    const FpState saved = FpStateGet();
    FpStateSet(state);
    alignas(16) float x[4];
    alignas(16) float want[4];
    alignas(16) float got[4];
    int lane = 0;
    bool same = true;
    forEachTestArg([&](std::uint32_t u) {
        x[lane] = fromBits(u);
        want[lane] = libmExpf(x[lane]);
        if (++lane < 4) return;
        lane = 0;
        fn(x, got, 4);
        for (int j = 0; j < 4; ++j) same = same && toBits(got[j]) == toBits(want[j]);
    });
    FpStateSet(saved);
    return same;
}

std::atomic<int> gForced{-1};

} // namespace

const char* Expf4KernelName(eExpf4Kernel kernel) noexcept
{
    switch (kernel) {
    case eExpf4KernelSse2: return "sse2";
    case eExpf4KernelAvx2: return "avx2";
    case eExpf4KernelAvx2Fma: return "avx2-fma";
    case eExpf4KernelNeon: return "neon";
    default: return "libm";
    }
}

eExpf4Variant Expf4LibmVariant() noexcept
{
    const std::uint32_t r = toBits(libmExpf(fromBits(kProbeArg)));
    if (r == kProbeFma) return eExpf4VariantFma;
    if (r == kProbeSse2) return eExpf4VariantSse2;
    return eExpf4VariantUnknown;
}

eExpf4Kernel Expf4KernelFor(eExpf4Variant variant) noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    switch (variant) {
    case eExpf4VariantFma: return eExpf4KernelAvx2Fma;
    case eExpf4VariantSse2: return Expf4CpuCanRun(eExpf4KernelAvx2) ? eExpf4KernelAvx2 : eExpf4KernelSse2;
    default: return eExpf4KernelLibm;
    }
#elif defined(__aarch64__)
    return variant == eExpf4VariantSse2 ? eExpf4KernelNeon : eExpf4KernelLibm;
#else
    (void)variant;
    return eExpf4KernelLibm;
#endif
}

namespace {

// What the audio path and the self-test take of one kernel: whether this CPU
// runs it, its form over an array and its build of the signal path.
struct KernelRow {
    bool runs = false;
    Expf4Fn array = nullptr;
    LanePathFn path = nullptr;
};

// The one table of kernels; kernels of the other processor family are not
// built here.
KernelRow rowOf(eExpf4Kernel kernel) noexcept
{
    switch (kernel) {
    case eExpf4KernelLibm: return {true, Expf4Libm, LanePathLibm};
#if defined(__x86_64__) || defined(__i386__)
    case eExpf4KernelSse2: return {true, Expf4Sse2, LanePathSse2};
    case eExpf4KernelAvx2: return {X86Cpu().avx2, Expf4Avx2, LanePathAvx2};
    // The same arithmetic either way; AVX-512's registers spare the spills.
    case eExpf4KernelAvx2Fma:
        return {X86Cpu().fma, Expf4Avx2Fma, X86Cpu().avx512 ? LanePathAvx512Fma : LanePathAvx2Fma};
#elif defined(__aarch64__)
    // Advanced SIMD is part of every aarch64 Linux system.
    case eExpf4KernelNeon: return {true, Expf4Neon, LanePathNeon};
#endif
    default: return {};
    }
}

} // namespace

bool Expf4CpuCanRun(eExpf4Kernel kernel) noexcept
{
    return rowOf(kernel).runs;
}

Expf4Fn Expf4Function(eExpf4Kernel kernel) noexcept
{
    const KernelRow row = rowOf(kernel);
    return row.runs ? row.array : nullptr;
}

LanePathFn LanePathFor(eExpf4Kernel kernel) noexcept
{
    const KernelRow row = rowOf(kernel);
    return row.runs ? row.path : nullptr;
}

bool Expf4SelfTest(eExpf4Kernel kernel) noexcept
{
    return Expf4SelfTestOf(Expf4Function(kernel));
}

bool Expf4SelfTestOf(Expf4Fn fn) noexcept
{
    const FpState flushed = FpAudioState(FpStateGet());
    return fn && selfTestUnder(fn, FpKeepingSubnormals(flushed)) && selfTestUnder(fn, flushed);
}

eExpf4Kernel Expf4Choose(eExpf4Kernel kernel) noexcept
{
    return kernel != eExpf4KernelLibm && Expf4SelfTest(kernel) ? kernel : eExpf4KernelLibm;
}

eExpf4Kernel Expf4Selected() noexcept
{
    static const eExpf4Kernel chosen = Expf4Choose(Expf4KernelFor(Expf4LibmVariant()));
    return chosen;
}

eExpf4Kernel Expf4ForInstances() noexcept
{
    const int forced = gForced.load(std::memory_order_relaxed);
    if (forced >= 0 && forced < kExpf4Kernels) return static_cast<eExpf4Kernel>(forced);
    return Expf4Selected();
}

void Expf4Force(int kernel) noexcept
{
    gForced.store(kernel, std::memory_order_relaxed);
}
