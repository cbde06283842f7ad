// The exponential kernels against the C library's expf of this process:
// every argument the shapers can pass, the probe of the library's variant,
// and the choice of kernel.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "simd/expf4.h"
#include "simd/expf4_impl.h"
#include "fp_states.h"

#if defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace {

// Instrumented and emulated builds take a sample, every 251st argument
// (ORBASIL_EXPF_STRIDE overrides it; 1 compares every argument).
#if defined(ORBASIL_SANITIZED) || defined(ORBASIL_EMULATED)
constexpr std::uint32_t kDefaultStride = 251;
#else
constexpr std::uint32_t kDefaultStride = 1;
#endif

std::uint32_t stride()
{
    const char* s = std::getenv("ORBASIL_EXPF_STRIDE");
    const unsigned long v = s ? std::strtoul(s, nullptr, 10) : 0;
    return v > 0 && v < 0x10000 ? static_cast<std::uint32_t>(v) : kDefaultStride;
}

const std::uint32_t kStride = stride();

constexpr FpState kCsrDefault = kFpHostDefault;
constexpr FpState kCsrFtzDaz = kFpHostDefault | kFpFlushBits;

float fromBits(std::uint32_t u)
{
    float x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

std::uint32_t toBits(float x)
{
    std::uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

// Through a volatile pointer: expf of a constant would be folded.
float libmExpf(float x)
{
    static float (*volatile const fn)(float) = ::expf;
    return fn(x);
}

eExpf4Variant variantOf(eExpf4Kernel k)
{
    return k == eExpf4KernelAvx2Fma ? eExpf4VariantFma : eExpf4VariantSse2; // aarch64's libm rounds as SSE2
}

[[maybe_unused]] bool tunedToSse2()
{
    const char* t = std::getenv("GLIBC_TUNABLES");
    return t && std::string(t).find("-FMA") != std::string::npos;
}

struct Mismatch {
    std::uint32_t arg;
    std::uint32_t got;
    std::uint32_t want;
};

// Every negative float and +0 (2^31 + 1 arguments), or from kFirst on,
// split over threads.
std::vector<Mismatch> compareAll(Expf4Fn fn, FpState csr, std::uint64_t* compared, std::uint64_t kFirst = 0x80000000u)
{
    constexpr std::uint64_t kEnd = 0x100000000u;
    constexpr std::uint32_t kBatch = 1024;
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::atomic<std::uint64_t> next{kFirst};
    std::atomic<std::uint64_t> count{0};
    std::vector<std::vector<Mismatch>> found(threads);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            FpStateSet(csr);
            alignas(16) float x[kBatch];
            alignas(16) float y[kBatch];
            std::uint64_t mine = 0;
            if (t == 0 && kFirst != 0) {
                x[0] = x[1] = x[2] = x[3] = 0.0f;
                fn(x, y, 4);
                if (toBits(y[0]) != toBits(libmExpf(0.0f))) found[t].push_back({0, toBits(y[0]), toBits(libmExpf(0.0f))});
                mine = 1;
            }
            for (;;) {
                const std::uint64_t start = next.fetch_add(std::uint64_t{kBatch} * 64 * kStride);
                if (start >= kEnd) break;
                for (std::uint32_t pass = 0; pass < 64; ++pass) {
                    std::uint32_t n = 0;
                    for (; n < kBatch; ++n) {
                        const std::uint64_t u = start + (std::uint64_t{pass} * kBatch + n) * kStride;
                        if (u >= kEnd) break;
                        x[n] = fromBits(static_cast<std::uint32_t>(u));
                    }
                    if (n == 0) break;
                    for (std::uint32_t p = n; p < kBatch; ++p) x[p] = 0.0f;
                    const std::uint32_t padded = (n + 3) & ~3u;
                    fn(x, y, padded);
                    for (std::uint32_t i = 0; i < padded; ++i) {
                        const float want = libmExpf(x[i]);
                        if (toBits(y[i]) != toBits(want) && found[t].size() < 8)
                            found[t].push_back({toBits(x[i]), toBits(y[i]), toBits(want)});
                    }
                    mine += padded;
                }
            }
            count += mine;
        });
    }
    for (auto& th : pool) th.join();
    *compared = count.load();
    std::vector<Mismatch> all;
    for (auto& f : found) all.insert(all.end(), f.begin(), f.end());
    return all;
}

// The SSE2 variant's algorithm in plain double arithmetic, one lane at a
// time, each operation rounded on its own: what every kernel of that variant
// computes, written without any of them.
float referenceExpf(float x)
{
    using namespace expf4;
    const double z = static_cast<double>(x) * kInvLn2N;
    double kd = z + kShift;
    std::uint64_t ki;
    std::memcpy(&ki, &kd, sizeof ki);
    kd -= kShift;
    const double r = z - kd;
    const std::uint64_t sBits = kTable[ki & 31] + (ki << 47);
    double s;
    std::memcpy(&s, &sBits, sizeof s);
    const double q = kC2 * r + 1.0;
    const double p = kC0 * r + kC1;
    const double r2 = r * r;
    const float y = static_cast<float>((p * r2 + q) * s);
    const std::uint32_t bits = toBits(x);
    return static_cast<std::int32_t>(bits & 0x7fffffffu) > kSpecialAbove ? special(x, bits, y) : y;
}

void referenceExpf4(const float* x, float* y, std::uint32_t n) noexcept
{
    for (std::uint32_t i = 0; i < n; ++i) y[i] = referenceExpf(x[i]);
}

// The fact the cross-architecture equality rests on: where libm is the SSE2
// variant (x86-64 without FMA, or tuned to it; aarch64 always), its expf is
// that algorithm on every float, with and without flushing.
TEST(Expf4Reference, LibmOfTheSse2VariantIsTheUnfusedAlgorithmOnEveryFloat)
{
    if (Expf4LibmVariant() != eExpf4VariantSse2) GTEST_SKIP() << "libm in this process is the FMA variant";
    for (FpState csr : {kCsrDefault, kCsrFtzDaz}) {
        std::uint64_t compared = 0;
        const std::vector<Mismatch> bad = compareAll(referenceExpf4, csr, &compared, 0);
        EXPECT_GE(compared, (std::uint64_t{1} << 32) / kStride);
        EXPECT_TRUE(bad.empty()) << bad.size() << " mismatches under state " << std::hex << csr << ", first at 0x"
                                 << (bad.empty() ? 0 : bad[0].arg) << ": 0x" << (bad.empty() ? 0 : bad[0].want)
                                 << " from libm, 0x" << (bad.empty() ? 0 : bad[0].got) << " from the algorithm";
    }
}

#if defined(__aarch64__)
// The NEON kernel as GCC builds it when it may contract: the reduction
// fused into multiply-adds (x * 32/ln2 + shift, and x * 32/ln2 - k).
void contractedNeonExpf4(const float* x, float* y, std::uint32_t n) noexcept
{
    using namespace expf4;
    const float64x2_t invLn2N = vdupq_n_f64(kInvLn2N);
    const float64x2_t shift = vdupq_n_f64(kShift);
    for (std::uint32_t i = 0; i < n; i += 4) {
        const float32x4_t xf = vld1q_f32(x + i);
        float64x2_t half[2] = {vcvt_f64_f32(vget_low_f32(xf)), vcvt_high_f64_f32(xf)};
        float out[4];
        for (int h = 0; h < 2; ++h) {
            const float64x2_t xd = half[h];
            float64x2_t kd = vfmaq_f64(shift, xd, invLn2N);
            const uint64x2_t ki = vreinterpretq_u64_f64(kd);
            kd = vsubq_f64(kd, shift);
            const float64x2_t r = vnegq_f64(vfmsq_f64(kd, xd, invLn2N));
            for (int j = 0; j < 2; ++j) {
                const std::uint64_t k = j ? vgetq_lane_u64(ki, 1) : vgetq_lane_u64(ki, 0);
                const double rj = j ? vgetq_lane_f64(r, 1) : vgetq_lane_f64(r, 0);
                const std::uint64_t sBits = kTable[k & 31] + (k << 47);
                double s;
                std::memcpy(&s, &sBits, sizeof s);
                const double q = kC2 * rj + 1.0;
                const double p = kC0 * rj + kC1;
                out[2 * h + j] = static_cast<float>((p * (rj * rj) + q) * s);
            }
        }
        for (int j = 0; j < 4; ++j) {
            const std::uint32_t bits = toBits(x[i + j]);
            y[i + j] = static_cast<std::int32_t>(bits & 0x7fffffffu) > kSpecialAbove ? special(x[i + j], bits, out[j]) : out[j];
        }
    }
}

// A kernel built with contraction differs from libm at two arguments; the
// self-test holds both, so such a build falls back to libm's expf.
TEST(Expf4Selection, ContractedNeonKernelFailsTheSelfTest)
{
    alignas(16) float x[4] = {fromBits(0xc27c65d9), fromBits(0x4202422f), 1.0f, -1.0f};
    alignas(16) float y[4];
    contractedNeonExpf4(x, y, 4);
    EXPECT_TRUE(toBits(y[0]) != toBits(libmExpf(x[0])) || toBits(y[1]) != toBits(libmExpf(x[1])));
    EXPECT_FALSE(Expf4SelfTestOf(contractedNeonExpf4));
    EXPECT_TRUE(Expf4SelfTestOf(Expf4Neon));
}
#endif

class Expf4KernelTest : public testing::TestWithParam<eExpf4Kernel> {};

// All arguments, both MXCSR states, for each kernel this CPU runs whose
// variant this process's libm is.
TEST_P(Expf4KernelTest, MatchesLibmOnEveryNegativeArgument)
{
    const eExpf4Kernel k = GetParam();
    if (!Expf4CpuCanRun(k)) GTEST_SKIP() << "this CPU cannot run " << Expf4KernelName(k);
    if (Expf4LibmVariant() != variantOf(k)) GTEST_SKIP() << "libm in this process is the other variant";
    const Expf4Fn fn = Expf4Function(k);
    ASSERT_NE(fn, nullptr);
    for (FpState csr : {kCsrDefault, kCsrFtzDaz}) {
        std::uint64_t compared = 0;
        const std::vector<Mismatch> bad = compareAll(fn, csr, &compared);
        EXPECT_GE(compared, (std::uint64_t{1} << 31) / kStride);
        EXPECT_TRUE(bad.empty()) << bad.size() << " mismatches under MXCSR " << std::hex << csr << ", first at 0x"
                                 << (bad.empty() ? 0 : bad[0].arg) << ": 0x" << (bad.empty() ? 0 : bad[0].got)
                                 << " instead of 0x" << (bad.empty() ? 0 : bad[0].want);
    }
}

// In place, and positive arguments up to overflow, for each runnable kernel.
TEST_P(Expf4KernelTest, InPlaceAndPositiveArguments)
{
    const eExpf4Kernel k = GetParam();
    if (!Expf4CpuCanRun(k)) GTEST_SKIP() << "this CPU cannot run " << Expf4KernelName(k);
    if (Expf4LibmVariant() != variantOf(k)) GTEST_SKIP() << "libm in this process is the other variant";
    const Expf4Fn fn = Expf4Function(k);
    std::vector<float> x;
    for (std::uint32_t u = 0; u < 0x7fffffffu - 0x10001u; u += 0x10001u) x.push_back(fromBits(u));
    x.resize(x.size() & ~std::size_t{3});
    std::vector<float> y = x;
    fn(y.data(), y.data(), static_cast<std::uint32_t>(y.size()));
    for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ(toBits(y[i]), toBits(libmExpf(x[i]))) << std::hex << "argument 0x" << toBits(x[i]);
}

// The kernels of this processor family; the others are not built here.
#if defined(__aarch64__)
const eExpf4Kernel kSimdKernels[] = {eExpf4KernelNeon};
#else
const eExpf4Kernel kSimdKernels[] = {eExpf4KernelSse2, eExpf4KernelAvx2, eExpf4KernelAvx2Fma};
#endif

INSTANTIATE_TEST_SUITE_P(Kernels, Expf4KernelTest, testing::ValuesIn(kSimdKernels),
                         [](const testing::TestParamInfo<eExpf4Kernel>& p) {
                             return std::string(p.param == eExpf4KernelSse2      ? "Sse2"
                                                : p.param == eExpf4KernelAvx2    ? "Avx2"
                                                : p.param == eExpf4KernelAvx2Fma ? "Avx2Fma"
                                                                                 : "Neon");
                         });

TEST(Expf4Selection, ProbeTellsTheVariant)
{
    const eExpf4Variant v = Expf4LibmVariant();
    ASSERT_NE(v, eExpf4VariantUnknown) << "expf of 0xc27c65d9 is neither variant's";
#if defined(__aarch64__)
    // aarch64's expf rounds as x86-64's SSE2 variant.
    EXPECT_EQ(v, eExpf4VariantSse2);
#else
    if (tunedToSse2()) EXPECT_EQ(v, eExpf4VariantSse2);
    // The library picks its FMA variant exactly where the CPU has FMA and AVX2.
    else
        EXPECT_EQ(v == eExpf4VariantFma, Expf4CpuCanRun(eExpf4KernelAvx2Fma));
#endif
}

TEST(Expf4Selection, TheMatchingKernelIsChosen)
{
    const eExpf4Kernel want = Expf4KernelFor(Expf4LibmVariant());
    EXPECT_TRUE(Expf4SelfTest(want));
    EXPECT_EQ(Expf4Selected(), want);
    EXPECT_EQ(Expf4Choose(eExpf4KernelLibm), eExpf4KernelLibm);
    // A libm that is neither variant (correctly rounded, foreign) gets no
    // SIMD kernel.
    EXPECT_EQ(Expf4KernelFor(eExpf4VariantUnknown), eExpf4KernelLibm);
#if defined(__aarch64__)
    EXPECT_EQ(Expf4Selected(), eExpf4KernelNeon);
    EXPECT_EQ(Expf4KernelFor(eExpf4VariantFma), eExpf4KernelLibm);
#endif
}

// aarch64's libm has one variant; a NEON kernel that rounds otherwise is
// turned down in ContractedNeonKernelFailsTheSelfTest.
#if !defined(__aarch64__)
// A kernel of the other variant fails the self-test, so the choice falls
// back to the libm kernel. The caller's MXCSR modes survive the self-test
// (the sticky exception flags are not compared).
TEST(Expf4Selection, KernelOfTheOtherVariantIsRejected)
{
    constexpr FpState kModes = ~kFpStickyFlags;
    const FpState csr = FpStateGet() & kModes;
    int tried = 0;
    for (eExpf4Kernel k : kSimdKernels) {
        if (!Expf4CpuCanRun(k) || variantOf(k) == Expf4LibmVariant()) continue;
        ++tried;
        SCOPED_TRACE(Expf4KernelName(k));
        EXPECT_FALSE(Expf4SelfTest(k));
        EXPECT_EQ(Expf4Choose(k), eExpf4KernelLibm);
        EXPECT_EQ(FpStateGet() & kModes, csr);
    }
    EXPECT_GT(tried, 0);
}
#endif

TEST(Expf4Selection, ForcedKernelReachesNewInstancesUntilLifted)
{
    for (int k = 0; k < kExpf4Kernels; ++k) {
        Expf4Force(k);
        EXPECT_EQ(Expf4ForInstances(), k);
    }
    Expf4Force(-1);
    EXPECT_EQ(Expf4ForInstances(), Expf4Selected());
    EXPECT_EQ(Expf4Function(eExpf4KernelLibm), &Expf4Libm);
}

} // namespace
