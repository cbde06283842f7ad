/*
 * Carries blocks of stereo input and output from one writer to one reader through four rings in a
 * single allocation, which share one write and one read index. begin checks for room and copies
 * the input at the write index without moving it; end copies the output to the same positions and
 * then advances the index, so the reader sees both sides of a block or neither. read copies the
 * oldest frames out, measures them in the same pass and frees their space. Its lane sums fold into
 * running totals, which readMeters turns into levels and clears.
 */
#include "face_tap.h"

#include <cmath>
#include <cstring>
#include <new>

namespace orbasil {

namespace {

// The indices run on unmasked and wrap at 2^32, a multiple of kTapFrames, so masked positions stay
// continuous across that wrap. Index 8200 lands at position 8.
constexpr std::uint32_t kMask = kTapFrames - 1;

// Vectors of the compilers' own extension, the same code for SSE2, AVX2
// and NEON: the meters' loop is the reader's whole cost, and the LV2
// face reads on its audio thread.
using V4 = float __attribute__((vector_size(16)));
using M4 = std::int32_t __attribute__((vector_size(16)));
using V8 = float __attribute__((vector_size(32)));
using M8 = std::int32_t __attribute__((vector_size(32)));

// Peak and power of a run of frames, copied into dst on the way when asked,
// kept per lane in peaks and powers (kTapLanes each): a meter needs
// no fixed order, four chains of vectors never wait on one add, and the
// lanes are summed once per read. Written out by hand:
// a lambda's references kept the sums in memory.
template <class V, class M, bool Copy>
[[gnu::always_inline]] inline void measureWith(const float* __restrict src, float* __restrict dst,
                                               std::uint32_t frames, float* peaks, float* powers) noexcept
{
    // Four vectors fill 16 lanes at width 4 and all 32 at width 8; the narrow form leaves the
    // upper 16 lanes as they were.
    constexpr std::uint32_t kWidth = sizeof(V) / sizeof(float);
    static_assert(4 * kWidth <= kTapLanes);
    M magnitude;
    // Clearing the sign bit gives the absolute value without a branch.
    for (std::uint32_t k = 0; k < kWidth; ++k) magnitude[k] = 0x7fffffff;
    V p0, p1, p2, p3, q0, q1, q2, q3;
    // The lanes carry on from the caller's values, so a run split by the ring's wrap adds up as
    // one. memcpy keeps the loads valid for pointers without vector alignment.
    std::memcpy(&p0, peaks, sizeof p0);
    std::memcpy(&p1, peaks + kWidth, sizeof p1);
    std::memcpy(&p2, peaks + 2 * kWidth, sizeof p2);
    std::memcpy(&p3, peaks + 3 * kWidth, sizeof p3);
    std::memcpy(&q0, powers, sizeof q0);
    std::memcpy(&q1, powers + kWidth, sizeof q1);
    std::memcpy(&q2, powers + 2 * kWidth, sizeof q2);
    std::memcpy(&q3, powers + 3 * kWidth, sizeof q3);
    std::uint32_t i = 0;
    for (; i + 4 * kWidth <= frames; i += 4 * kWidth) {
        V x0, x1, x2, x3;
        std::memcpy(&x0, src + i, sizeof x0);
        std::memcpy(&x1, src + i + kWidth, sizeof x1);
        std::memcpy(&x2, src + i + 2 * kWidth, sizeof x2);
        std::memcpy(&x3, src + i + 3 * kWidth, sizeof x3);
        if constexpr (Copy) {
            std::memcpy(dst + i, &x0, sizeof x0);
            std::memcpy(dst + i + kWidth, &x1, sizeof x1);
            std::memcpy(dst + i + 2 * kWidth, &x2, sizeof x2);
            std::memcpy(dst + i + 3 * kWidth, &x3, sizeof x3);
        }
        const V a0 = reinterpret_cast<V>(reinterpret_cast<M>(x0) & magnitude);
        const V a1 = reinterpret_cast<V>(reinterpret_cast<M>(x1) & magnitude);
        const V a2 = reinterpret_cast<V>(reinterpret_cast<M>(x2) & magnitude);
        const V a3 = reinterpret_cast<V>(reinterpret_cast<M>(x3) & magnitude);
        // A comparison with NaN is false, so a NaN sample leaves the peak as it was.
        p0 = a0 > p0 ? a0 : p0;
        p1 = a1 > p1 ? a1 : p1;
        p2 = a2 > p2 ? a2 : p2;
        p3 = a3 > p3 ? a3 : p3;
        q0 += x0 * x0;
        q1 += x1 * x1;
        q2 += x2 * x2;
        q3 += x3 * x3;
    }
    // The vectors go back to memory before the tail loop, which adds to lane 0 there; storing them
    // afterwards would overwrite its share. Of 100 frames, the vectors take 96 and the tail 4, at
    // either width.
    std::memcpy(peaks, &p0, sizeof p0);
    std::memcpy(peaks + kWidth, &p1, sizeof p1);
    std::memcpy(peaks + 2 * kWidth, &p2, sizeof p2);
    std::memcpy(peaks + 3 * kWidth, &p3, sizeof p3);
    std::memcpy(powers, &q0, sizeof q0);
    std::memcpy(powers + kWidth, &q1, sizeof q1);
    std::memcpy(powers + 2 * kWidth, &q2, sizeof q2);
    std::memcpy(powers + 3 * kWidth, &q3, sizeof q3);
    for (; i < frames; ++i) {
        const float x = src[i];
        if constexpr (Copy) dst[i] = x;
        const float a = std::fabs(x);
        peaks[0] = a > peaks[0] ? a : peaks[0];
        powers[0] += x * x;
    }
}

template <bool Copy>
void measure(const float* __restrict src, float* __restrict dst, std::uint32_t frames, float* peaks,
             float* powers) noexcept
{
    measureWith<V4, M4, Copy>(src, dst, frames, peaks, powers);
}

// Twice the width where the processor has AVX2 (no fused arithmetic).
template <bool Copy>
#if defined(__x86_64__)
__attribute__((target("avx2")))
#endif
void measureWide(const float* __restrict src, float* __restrict dst, std::uint32_t frames, float* peaks,
                 float* powers) noexcept
{
    measureWith<V8, M8, Copy>(src, dst, frames, peaks, powers);
}

// The writer's copy of a side's two channels: one loop for both, inlined,
// costs less than four calls of memcpy on a short block.
template <class V>
[[gnu::always_inline]] inline void copyPairWith(const float* __restrict a, const float* __restrict b,
                                                float* __restrict ta, float* __restrict tb,
                                                std::uint32_t frames) noexcept
{
    constexpr std::uint32_t kWidth = sizeof(V) / sizeof(float);
    std::uint32_t i = 0;
    for (; i + 2 * kWidth <= frames; i += 2 * kWidth) {
        V x0, x1, y0, y1;
        std::memcpy(&x0, a + i, sizeof x0);
        std::memcpy(&x1, a + i + kWidth, sizeof x1);
        std::memcpy(&y0, b + i, sizeof y0);
        std::memcpy(&y1, b + i + kWidth, sizeof y1);
        std::memcpy(ta + i, &x0, sizeof x0);
        std::memcpy(ta + i + kWidth, &x1, sizeof x1);
        std::memcpy(tb + i, &y0, sizeof y0);
        std::memcpy(tb + i + kWidth, &y1, sizeof y1);
    }
    for (; i < frames; ++i) {
        ta[i] = a[i];
        tb[i] = b[i];
    }
}

void copyPair(const float* a, const float* b, float* ta, float* tb, std::uint32_t frames) noexcept
{
    copyPairWith<V4>(a, b, ta, tb, frames);
}

#if defined(__x86_64__)
// Compiled for AVX2 whatever the rest of the build targets, so on x86-64 it may be called only
// when m_wide is set.
__attribute__((target("avx2")))
#endif
void copyPairWide(const float* a, const float* b, float* ta, float* tb, std::uint32_t frames) noexcept
{
    copyPairWith<V8>(a, b, ta, tb, frames);
}

// The reader's copy of one channel's frames from the ring at `at`,
// wrapping once, measured on the way.
void take(bool wide, const float* ring, std::uint32_t at, float* to, std::uint32_t frames, float* peaks,
          float* powers) noexcept
{
    // Needs frames to be at most kTapFrames. With at = 8190 and 5 frames, 2 come from the ring's
    // end and 3 from its beginning, both measured into the same lanes.
    const std::uint32_t start = at & kMask;
    const std::uint32_t first = frames < kTapFrames - start ? frames : kTapFrames - start;
    const auto copy = wide ? measureWide<true> : measure<true>;
    copy(ring + start, to, first, peaks, powers);
    if (first < frames) copy(ring, to + first, frames - first, peaks, powers);
}

} // namespace

FaceTap::~FaceTap()
{
    delete[] m_storage.load(std::memory_order_relaxed);
}

bool FaceTap::allocate() noexcept
{
    if (allocated()) return true;
    // The samples stay uninitialized: the reader goes no further than the write index, which
    // advances only over frames already copied in.
    float* storage = new (std::nothrow) float[4 * static_cast<std::size_t>(kTapFrames)];
    if (!storage) return false;
#if defined(__x86_64__)
    __builtin_cpu_init();
    m_wide = __builtin_cpu_supports("avx2");
#endif
    // Stored last with release, so a reader that gets the pointer by acquire also sees m_wide.
    m_storage.store(storage, std::memory_order_release);
    return true;
}

void FaceTap::begin(const float* const in[2], std::uint32_t frames) noexcept
{
    // Cleared first, so that each early return below makes the matching end do nothing.
    m_fits = false;
    if (!m_open.load(std::memory_order_acquire) || frames == 0) return;
    if (!m_storage.load(std::memory_order_relaxed)) return;
    const std::uint32_t w = m_writeIndex.load(std::memory_order_relaxed);
    // Pairs with the release in read: space counted as free here is space the reader has finished
    // copying from.
    const std::uint32_t r = m_readIndex.load(std::memory_order_acquire);
    // The unsigned difference stays right when w has wrapped past r. With w = 10000 and r = 4000,
    // 6000 frames wait and 2192 are free: a block of 2192 fits, one of 2193 is dropped.
    if (frames > kTapFrames - (w - r)) return;
    m_fits = true;
    copy(0, in, frames);
}

void FaceTap::end(const float* const out[2], std::uint32_t frames) noexcept
{
    // Goes by begin's decision and not by the open flag, so closing the tap in mid-block still
    // publishes a complete block. frames must equal the count given to begin, for which the room
    // was checked.
    if (!m_fits) return;
    m_fits = false;
    copy(1, out, frames);
    // The release makes both sides' samples visible before the new index. Only the writer changes
    // this index, so its own load can be relaxed.
    m_writeIndex.store(m_writeIndex.load(std::memory_order_relaxed) + frames, std::memory_order_release);
}

// One side's channels into the ring at the write index, wrapping once.
void FaceTap::copy(int s, const float* const x[2], std::uint32_t frames) noexcept
{
    float* storage = m_storage.load(std::memory_order_relaxed);
    const std::uint32_t start = m_writeIndex.load(std::memory_order_relaxed) & kMask;
    const std::uint32_t first = frames < kTapFrames - start ? frames : kTapFrames - start;
    // Side 1 starts at 2 * 8192 = 16384, its right channel at 24576.
    float* ringL = storage + (2 * s) * kTapFrames;
    float* ringR = ringL + kTapFrames;
    const auto pair = m_wide ? copyPairWide : copyPair;
    pair(x[0], x[1], ringL + start, ringR + start, first);
    if (first < frames) pair(x[0] + first, x[1] + first, ringL, ringR, frames - first);
}

void FaceTap::write(const float* const in[2], const float* const out[2], std::uint32_t frames) noexcept
{
    begin(in, frames);
    end(out, frames);
}

std::uint32_t FaceTap::available() const noexcept
{
    return m_writeIndex.load(std::memory_order_acquire) - m_readIndex.load(std::memory_order_relaxed);
}

std::uint32_t FaceTap::read(float* const in[2], float* const out[2], std::uint32_t maxFrames) noexcept
{
    const float* storage = m_storage.load(std::memory_order_acquire);
    if (!storage) return 0;
    const std::uint32_t r = m_readIndex.load(std::memory_order_relaxed);
    const std::uint32_t ready = m_writeIndex.load(std::memory_order_acquire) - r;
    const std::uint32_t n = ready < maxFrames ? ready : maxFrames;
    if (n == 0) return 0;
    float* const* sides[2] = {in, out};
    for (int s = 0; s < 2; ++s)
        for (int c = 0; c < 2; ++c)
            take(m_wide, storage + (2 * s + c) * kTapFrames, r, sides[s][c], n, m_peakLanes[s][c],
                 m_powerLanes[s][c]);
    // Advanced only after all four channels are copied; any earlier, the writer could overwrite
    // frames still being read.
    m_readIndex.store(r + n, std::memory_order_release);
    // The lanes into the sums, so float lanes never grow long.
    for (int s = 0; s < 2; ++s)
        for (int c = 0; c < 2; ++c) {
            // Folds the 32 lanes four at a time into one vector, then into the channel's peak and
            // its double total. Lanes the narrow loop left at zero change nothing.
            V4 pv, qv;
            std::memcpy(&pv, m_peakLanes[s][c], sizeof pv);
            std::memcpy(&qv, m_powerLanes[s][c], sizeof qv);
            for (std::uint32_t k = 4; k < kTapLanes; k += 4) {
                V4 p, q;
                std::memcpy(&p, m_peakLanes[s][c] + k, sizeof p);
                std::memcpy(&q, m_powerLanes[s][c] + k, sizeof q);
                pv = p > pv ? p : pv;
                qv += q;
            }
            float peak = m_peak[s][c];
            for (int k = 0; k < 4; ++k) peak = pv[k] > peak ? pv[k] : peak;
            m_peak[s][c] = peak;
            m_power[s][c] += static_cast<double>((qv[0] + qv[1]) + (qv[2] + qv[3]));
        }
    // The totals now hold these lanes, so the next read must start from zero or count them twice.
    std::memset(m_peakLanes, 0, sizeof m_peakLanes);
    std::memset(m_powerLanes, 0, sizeof m_powerLanes);
    m_counted += n;
    return n;
}

void FaceTap::discard() noexcept
{
    // Belongs to the reader, as it moves the read index. The skipped frames enter neither the
    // totals nor m_counted, so the RMS stays an average over frames actually read.
    m_readIndex.store(m_writeIndex.load(std::memory_order_acquire), std::memory_order_release);
}

void FaceTap::readMeters(TapLevels& levels) noexcept
{
    // Nothing read since the last time: no audio runs, and the levels fall
    // to nothing rather than stand.
    const double perFrame = m_counted > 0 ? 1.0 / static_cast<double>(m_counted) : 0.0;
    for (int s = 0; s < 2; ++s)
        for (int c = 0; c < 2; ++c) {
            levels.peak[s][c] = m_peak[s][c];
            // Four frames of 0.5 sum to a power of 1.0; times 1/4 that is 0.25, and the root gives
            // 0.5.
            levels.rms[s][c] = std::sqrt(static_cast<float>(m_power[s][c] * perFrame));
        }
    // Totals and count are cleared together, since the count is the divisor for those totals.
    // TapFeed::feed calls this before its reads, so it shows the levels of frames read earlier.
    std::memset(m_peak, 0, sizeof m_peak);
    std::memset(m_power, 0, sizeof m_power);
    m_counted = 0;
}

} // namespace orbasil
