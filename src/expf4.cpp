/*
 * Computes e^x for blocks of floats with SSE2 and decides at run time which block kernel may stand
 * in for the C library's expf, the yardstick being bit-identical results. A probe argument tells
 * which variant the library runs, that variant maps to a candidate kernel, and the candidate must
 * pass a self test under two MXCSR states or the choice falls back to scalar. The outcome is
 * cached on first use, while an atomic override, read before the cache, can force another kernel.
 */
#include "expf4.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include <cpuid.h>
#include <emmintrin.h>

#include "expf4_impl.h"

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
        // Splits the argument so that z = k + r, with k an integer and r a small remainder. An
        // argument of about ln 2 gives z = 32, so k = 32 and r = 0.
        const __m128d z = _mm_mul_pd(in[h], invLn2N);
        // Adding the shift rounds z to an integer and leaves k in the low bits of the double,
        // where the cast below picks it up. Subtracting the shift again gives k as a double. This
        // rests on the rounding mode in MXCSR, and the two steps must not be folded together.
        __m128d kd = _mm_add_pd(z, shift);
        const __m128i ki = _mm_castpd_si128(kd);
        kd = _mm_sub_pd(kd, shift);
        const __m128d r = _mm_sub_pd(z, kd);
        // SSE2 has no gather instruction, so the indices go through memory. The mask also works
        // for negative k: -1 selects entry 31.
        alignas(16) std::uint64_t k[2];
        _mm_store_si128(reinterpret_cast<__m128i*>(k), ki);
        __m128i t = _mm_set_epi64x(static_cast<long long>(kTable[k[1] & 31]),
                                   static_cast<long long>(kTable[k[0] & 31]));
        // Bit 5 of k lands on bit 52, the lowest exponent bit, so each 32 steps of k double the
        // scale: k = 32 adds 1 to the exponent. The low five bits of k fall into the mantissa,
        // which the table entries have to allow for.
        t = _mm_add_epi64(t, _mm_slli_epi64(ki, 47));
        const __m128d s = _mm_castsi128_pd(t);
        // Products and sums are rounded separately here. Fusing or reordering them can change the
        // last bit of the result and break the match with the library.
        const __m128d q = _mm_add_pd(_mm_mul_pd(c2, r), one);
        const __m128d p = _mm_add_pd(_mm_mul_pd(c0, r), c1);
        const __m128d r2 = _mm_mul_pd(r, r);
        out[h] = _mm_mul_pd(_mm_add_pd(_mm_mul_pd(p, r2), q), s);
    }
    return _mm_movelh_ps(_mm_cvtpd_ps(out[0]), _mm_cvtpd_ps(out[1]));
}

constexpr unsigned kCsrDefault = 0x1f80;
// The same bits FpAudioState sets on x86: exceptions masked, subnormals flushed.
constexpr unsigned kCsrFtzDaz = 0x1f80 | 0x8040;

// The argument on which the two variants differ, and their results.
constexpr std::uint32_t kProbeArg = 0xc27c65d9;   // -0x1.f8cbb2p+5
// The two results are one unit in the last place apart, so they must be compared as bits.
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
};

// Arguments where the library's expf is not the correctly rounded value.
constexpr std::uint32_t kNotCorrectlyRounded[] = {
    0xb8ca127e, 0xbb3d0235, 0xbb8104b0, 0xbbab368f, 0xbbcb5d78, 0xbbe7eb5c, 0xbc02dbcd, 0xbc3760dd,
    0xbc69f9ca, 0xbc89246e, 0xbce0fe99, 0xbd053ca1, 0xbd461548, 0xbd6ff568, 0xbda55933, 0xbde78ebb,
    0xbe1ec924, 0xbe5a4720, 0xbea10ce4, 0xbef05612, 0xbf40c2bd, 0xbf801ac5, 0xbfc96e41, 0xc013419d,
    0xc05fe2c6, 0xc0a828f6, 0xc0f42fe9, 0xc13dbeaf, 0xc187c45b, 0xc1d0a9e0, 0xc21c2872, 0xc2677989,
    0xc2b0877a,
};

// The first spread steps by 2^20, so its 4096 values run through the sign, the exponent and the
// top mantissa bits, while the second term varies the lower ones. The dense one goes from -0
// towards -16 in steps of 1/256, with i & 7 nudging the last bits.
template <class Each>
void forEachTestArg(Each each) noexcept
{
    for (std::uint32_t u : kFixedArgs) each(u);
    for (std::uint32_t u : kNotCorrectlyRounded) each(u);
    // A spread over all floats, and a dense one over the shapers' range.
    for (std::uint32_t i = 0; i < 4096; ++i) each(i * 0x100000u + 0x2f1du * i);
    for (std::uint32_t i = 0; i < 4096; ++i) each(toBits(-16.0f * static_cast<float>(i) / 4096.0f) + (i & 7));
}

// Runs the library and the kernel under the same MXCSR value, since flushing can change the
// results of both. Arguments are gathered into blocks of four, and results are compared as bits,
// so signed zeros and NaN payloads count. The caller's MXCSR is restored before returning.
bool selfTestUnder(Expf4Fn fn, unsigned csr) noexcept
{
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(csr);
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
    _mm_setcsr(saved);
    return same;
}

struct CpuFeatures {
    bool avx2 = false;
    bool fma = false;
};

CpuFeatures cpuFeatures() noexcept
{
    CpuFeatures f;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
    const bool osxsave = c & (1u << 27);
    const bool avx = c & (1u << 28);
    const bool fma = c & (1u << 12);
    // Without OSXSAVE the xgetbv instruction below would fault, so this test has to come first.
    if (!osxsave || !avx) return f;
    // The OS must save the SSE and AVX register state.
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    // Bits 1 and 2 of the register are the SSE and AVX state; both must be set.
    if ((lo & 6u) != 6u) return f;
    if (__get_cpuid_max(0, nullptr) < 7) return f;
    __cpuid_count(7, 0, a, b, c, d);
    f.avx2 = b & (1u << 5);
    // FMA is reported only together with AVX2, because the kernel that asks for it needs both.
    f.fma = f.avx2 && fma;
    return f;
}

// Negative means no kernel is forced.
std::atomic<int> gForced{-1};

} // namespace

// Works in whole blocks of four, so both buffers need room for n rounded up to a multiple of four:
// n = 5 reads and writes 8 floats.
void Expf4Sse2(const float* x, float* y, std::uint32_t n) noexcept
{
    for (std::uint32_t i = 0; i < n; i += 4) {
        const __m128 xf = _mm_loadu_ps(x + i);
        expf4::storeFixingSpecialLanes(xf, expf2x2(_mm_cvtps_pd(xf), _mm_cvtps_pd(_mm_movehl_ps(xf, xf))), y + i);
    }
}

const char* Expf4KernelName(eExpf4Kernel kernel) noexcept
{
    switch (kernel) {
    case eExpf4KernelSse2: return "sse2";
    case eExpf4KernelAvx2: return "avx2";
    case eExpf4KernelAvx2Fma: return "avx2-fma";
    default: return "scalar";
    }
}

eExpf4Variant Expf4LibmVariant() noexcept
{
    const std::uint32_t r = toBits(libmExpf(fromBits(kProbeArg)));
    if (r == kProbeFma) return eExpf4VariantFma;
    if (r == kProbeSse2) return eExpf4VariantSse2;
    return eExpf4VariantUnknown;
}

// The FMA kernel is named without asking the CPU; Expf4Choose catches that case, because the self
// test fails when Expf4Function returns null.
eExpf4Kernel Expf4KernelFor(eExpf4Variant variant) noexcept
{
    switch (variant) {
    case eExpf4VariantFma: return eExpf4KernelAvx2Fma;
    case eExpf4VariantSse2: return Expf4CpuCanRun(eExpf4KernelAvx2) ? eExpf4KernelAvx2 : eExpf4KernelSse2;
    default: return eExpf4KernelScalar;
    }
}

bool Expf4CpuCanRun(eExpf4Kernel kernel) noexcept
{
    static const CpuFeatures cpu = cpuFeatures();
    switch (kernel) {
    case eExpf4KernelScalar:
    case eExpf4KernelSse2: return true;
    case eExpf4KernelAvx2: return cpu.avx2;
    case eExpf4KernelAvx2Fma: return cpu.fma;
    }
    return false;
}

// Null means there is no block function to call, either because the CPU lacks the instructions or
// because the kernel is scalar.
Expf4Fn Expf4Function(eExpf4Kernel kernel) noexcept
{
    if (!Expf4CpuCanRun(kernel)) return nullptr;
    switch (kernel) {
    case eExpf4KernelSse2: return Expf4Sse2;
    case eExpf4KernelAvx2: return Expf4Avx2;
    case eExpf4KernelAvx2Fma: return Expf4Avx2Fma;
    default: return nullptr;
    }
}

bool Expf4SelfTest(eExpf4Kernel kernel) noexcept
{
    const Expf4Fn fn = Expf4Function(kernel);
    return fn && selfTestUnder(fn, kCsrDefault) && selfTestUnder(fn, kCsrFtzDaz);
}

eExpf4Kernel Expf4Choose(eExpf4Kernel kernel) noexcept
{
    return kernel != eExpf4KernelScalar && Expf4SelfTest(kernel) ? kernel : eExpf4KernelScalar;
}

// The first call pays for the probe and the self tests; later calls return the stored choice.
eExpf4Kernel Expf4Selected() noexcept
{
    static const eExpf4Kernel chosen = Expf4Choose(Expf4KernelFor(Expf4LibmVariant()));
    return chosen;
}

// A forced kernel is returned without a CPU check or self test, but Expf4Function still gives null
// for one the CPU cannot run. Relaxed order is enough, as the number publishes no other data.
eExpf4Kernel Expf4ForInstances() noexcept
{
    const int forced = gForced.load(std::memory_order_relaxed);
    if (forced >= 0 && forced < kExpf4Kernels) return static_cast<eExpf4Kernel>(forced);
    return Expf4Selected();
}

// A value outside the kernel range, such as -1, brings back the automatic choice.
void Expf4Force(int kernel) noexcept
{
    gForced.store(kernel, std::memory_order_relaxed);
}
