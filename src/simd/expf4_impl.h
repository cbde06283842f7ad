// The exponential of the C library, four lanes in double precision.
//
// Included by each kernel's translation unit; everything here has internal
// linkage, so code compiled for one instruction set never stands in for
// another's. The algorithm and its constants are those of the C library's
// expf: x * 32/ln2 split into k + r by the 1.5 * 2^52 shift, 2^(k/32) from a
// 32-entry table, a cubic in r, each step rounded in double, then one
// rounding to float.
#pragma once

#include <cstdint>

#include "simd4.h"

namespace {

namespace expf4 {

constexpr double kInvLn2N = 0x1.71547652b82fep+5; // 32 / ln 2
constexpr double kShift = 0x1.8p+52;
constexpr double kC0 = 0x1.c6af84b912394p-20;
constexpr double kC1 = 0x1.ebfce50fac4f3p-13;
constexpr double kC2 = 0x1.62e42ff0c52d6p-6;

// 2^(i/32) as bits, less i << 47, so that adding k << 47 gives 2^(k/32).
alignas(32) constexpr std::uint64_t kTable[32] = {
    0x3ff0000000000000, 0x3fefd9b0d3158574, 0x3fefb5586cf9890f, 0x3fef9301d0125b51,
    0x3fef72b83c7d517b, 0x3fef54873168b9aa, 0x3fef387a6e756238, 0x3fef1e9df51fdee1,
    0x3fef06fe0a31b715, 0x3feef1a7373aa9cb, 0x3feedea64c123422, 0x3feece086061892d,
    0x3feebfdad5362a27, 0x3feeb42b569d4f82, 0x3feeab07dd485429, 0x3feea47eb03a5585,
    0x3feea09e667f3bcd, 0x3fee9f75e8ec5f74, 0x3feea11473eb0187, 0x3feea589994cce13,
    0x3feeace5422aa0db, 0x3feeb737b0cdc5e5, 0x3feec49182a3f090, 0x3feed503b23e255d,
    0x3feee89f995ad3ad, 0x3feeff76f2fb5e47, 0x3fef199bdd85529c, 0x3fef3720dcef9069,
    0x3fef5818dcfba487, 0x3fef7c97337b9b5f, 0x3fefa4afa2a490da, 0x3fefd0765b6e4540,
};

// |x| >= 88 and NaN take the special branch: bits of |x| above this.
constexpr std::int32_t kSpecialAbove = 0x42afffff;

// The special branch for one lane; `regular` is what the main path gave.
// The overflow and underflow results are products taken at run time, so
// that flush-to-zero decides them as it does in the library.
inline float special(float x, std::uint32_t bits, float regular) noexcept
{
    if (bits == 0xff800000u) return 0.0f;
    if (((bits >> 20) & 0x7ffu) > 0x7f7u) return x + x;
    volatile float big = 0x1p97f;
    volatile float tiny = 0x1p-95f;
    volatile float lowest = 0x1.4p-75f;
    if (x > 0x1.62e42ep6f) return big * big;
    if (x < -0x1.9fe368p6f) return tiny * tiny;
    if (x < -0x1.9d1d9ep6f) return lowest * lowest;
    return regular;
}

// Replaces the lanes of y whose x takes the special branch.
inline void fixSpecialLanes(const float* x, float* y, unsigned mask) noexcept
{
    for (int j = 0; j < 4; ++j) {
        if (!(mask & (1u << j))) continue;
        std::uint32_t bits;
        __builtin_memcpy(&bits, &x[j], sizeof bits);
        y[j] = special(x[j], bits, y[j]);
    }
}

// The lanes whose |x| is past the main path's range (or not a number)
// replaced by the special branch's results. NonPositive: every x is <= 0 or
// not a number, as the shapers' arguments are, and one compare finds them.
template <bool NonPositive = false>
inline __m128 fixSpecial(__m128 xf, __m128 out) noexcept
{
    unsigned mask;
    if constexpr (NonPositive) {
        mask = static_cast<unsigned>(_mm_movemask_ps(_mm_cmpngt_ps(xf, _mm_set1_ps(-88.0f))));
    } else {
        const __m128i absBits = _mm_and_si128(_mm_castps_si128(xf), _mm_set1_epi32(0x7fffffff));
        mask = static_cast<unsigned>(
            _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(absBits, _mm_set1_epi32(kSpecialAbove)))));
    }
    if (!mask) return out;
    alignas(16) float xs[4];
    alignas(16) float ys[4];
    _mm_store_ps(xs, xf);
    _mm_store_ps(ys, out);
    fixSpecialLanes(xs, ys, mask);
    return _mm_load_ps(ys);
}

} // namespace expf4

} // namespace

#ifdef __AVX2__

namespace {

namespace expf4 {

// Four lanes per step; Fused takes the multiply-adds where the library's
// FMA variant fuses them, otherwise every product and sum is rounded.
// 2^(k/32) as bits for each lane's k mod 32, from the table.
inline __m256i tableAvx(__m256i ki) noexcept
{
#ifdef __AVX512VL__
    // Eight entries per two-register permute, the right one of four chosen
    // by bits 3 and 4 of k: no trip through the general registers.
    const auto* t = reinterpret_cast<const __m256i*>(kTable);
    const __m256i r0 = _mm256_permutex2var_epi64(_mm256_loadu_si256(t), ki, _mm256_loadu_si256(t + 1));
    const __m256i r1 = _mm256_permutex2var_epi64(_mm256_loadu_si256(t + 2), ki, _mm256_loadu_si256(t + 3));
    const __m256i r2 = _mm256_permutex2var_epi64(_mm256_loadu_si256(t + 4), ki, _mm256_loadu_si256(t + 5));
    const __m256i r3 = _mm256_permutex2var_epi64(_mm256_loadu_si256(t + 6), ki, _mm256_loadu_si256(t + 7));
    const __mmask8 bit3 = _mm256_test_epi64_mask(ki, _mm256_set1_epi64x(8));
    const __mmask8 bit4 = _mm256_test_epi64_mask(ki, _mm256_set1_epi64x(16));
    return _mm256_mask_blend_epi64(bit4, _mm256_mask_blend_epi64(bit3, r0, r1), _mm256_mask_blend_epi64(bit3, r2, r3));
#else
    // Four scalar loads beat a gather here.
    alignas(32) std::uint64_t k[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(k), ki);
    return _mm256_setr_epi64x(static_cast<long long>(kTable[k[0] & 31]), static_cast<long long>(kTable[k[1] & 31]),
                              static_cast<long long>(kTable[k[2] & 31]), static_cast<long long>(kTable[k[3] & 31]));
#endif
}

template <bool Fused, bool NonPositive = false>
inline __m128 expAvx(__m128 xf) noexcept
{
    const __m256d invLn2N = _mm256_set1_pd(kInvLn2N);
    const __m256d shift = _mm256_set1_pd(kShift);
    const __m256d c0 = _mm256_set1_pd(kC0);
    const __m256d c1 = _mm256_set1_pd(kC1);
    const __m256d c2 = _mm256_set1_pd(kC2);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d xd = _mm256_cvtps_pd(xf);
    __m256d z = xd;
    __m256d kd;
    if constexpr (Fused) {
        kd = _mm256_fmadd_pd(invLn2N, xd, shift);
    } else {
        z = _mm256_mul_pd(xd, invLn2N);
        kd = _mm256_add_pd(z, shift);
    }
    const __m256i ki = _mm256_castpd_si256(kd);
    kd = _mm256_sub_pd(kd, shift);
    __m256d r;
    if constexpr (Fused)
        r = _mm256_fmsub_pd(invLn2N, xd, kd);
    else
        r = _mm256_sub_pd(z, kd);

    __m256i t = tableAvx(ki);
    t = _mm256_add_epi64(t, _mm256_slli_epi64(ki, 47));
    const __m256d s = _mm256_castsi256_pd(t);

    const __m256d r2 = _mm256_mul_pd(r, r);
    __m256d p;
    __m256d q;
    if constexpr (Fused) {
        p = _mm256_fmadd_pd(r, c0, c1);
        q = _mm256_fmadd_pd(r, c2, one);
        q = _mm256_fmadd_pd(p, r2, q);
    } else {
        q = _mm256_add_pd(_mm256_mul_pd(c2, r), one);
        p = _mm256_add_pd(_mm256_mul_pd(c0, r), c1);
        q = _mm256_add_pd(_mm256_mul_pd(p, r2), q);
    }
    return fixSpecial<NonPositive>(xf, _mm256_cvtpd_ps(_mm256_mul_pd(q, s)));
}

// Four lanes per step; Fused takes the multiply-adds where the library's
// FMA variant fuses them, otherwise every product and sum is rounded.
template <bool Fused>
inline void runAvx(const float* x, float* y, std::uint32_t n) noexcept
{
    for (std::uint32_t i = 0; i < n; i += 4) _mm_storeu_ps(y + i, expAvx<Fused>(_mm_loadu_ps(x + i)));
}

} // namespace expf4

} // namespace
#endif
