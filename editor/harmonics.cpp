/*
 * Keeps the newest input and output audio in two rings and turns them into a pair of falling dB
 * curves. Samples enter through push(), which marks them fresh; advance() transforms the rings
 * when that mark is set, reduces the bins to points and moves the shown curves. The cleared flag
 * means rings and powers are zero, which lets silent blocks be skipped. Without an FFT plan push()
 * drops audio, so the transform never runs and the curves stay at the floor.
 */
#include "harmonics.h"

#include <fftw3.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace orbasil::editor {

namespace {

// A real transform of 4096 samples has 4096 / 2 + 1 = 2049 distinct bins, from DC to Nyquist; the
// rest would mirror them.
constexpr std::size_t kBins = Spectrum::kSize / 2 + 1;

// Hosts may run several editors, and other plug-ins may plan too: FFTW's
// planner is shared by the process.
void plannerThreadSafe() noexcept
{
    // A function-local static runs its initialiser once, however many spectra are built; the comma
    // gives the void call a value to store.
    static const bool once = (fftwf_make_planner_thread_safe(), true);
    (void)once;
}

float toDb(double power) noexcept
{
    // The negated test sends NaN to the floor as well. Input is power, so the factor is 10: 0.25
    // reads about -6 dB.
    if (!(power > 0.0)) return Spectrum::kFloorDb;
    const double db = 10.0 * std::log10(power);
    return db < Spectrum::kFloorDb ? Spectrum::kFloorDb : static_cast<float>(db);
}

} // namespace

Spectrum::Spectrum() noexcept
{
    // NaN stands for nothing added, and silent() tests for it, so a new object counts as silent.
    m_addedDb = std::numeric_limits<float>::quiet_NaN();
    for (auto& side : m_shown)
        for (float& v : side) v = kFloorDb;
    std::memset(m_power, 0, sizeof m_power);
    double sum = 0.0;
    for (std::size_t i = 0; i < kSize; ++i) {
        m_window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / kSize));
        sum += m_window[i];
    }
    // A sine of amplitude 1 on a bin: |X| = sum(w) / 2; that reads 0 dB.
    const float norm = static_cast<float>(2.0 / sum);
    // The window sums to 2048, so the factor is 2 / 2048, about 0.00098. Folding it into the
    // window saves scaling the bins later.
    for (float& w : m_window) w *= norm;

    setSampleRate(m_rate);
    plannerThreadSafe();
    m_history[0] = static_cast<float*>(fftwf_malloc(sizeof(float) * kSize));
    m_history[1] = static_cast<float*>(fftwf_malloc(sizeof(float) * kSize));
    m_frame = static_cast<float*>(fftwf_malloc(sizeof(float) * kSize));
    m_bins = fftwf_malloc(sizeof(fftwf_complex) * kBins);
    // If one buffer is missing, the plan stays null, and that null is what push() and advance()
    // check before touching the rings.
    if (m_history[0] && m_history[1] && m_frame && m_bins) {
        std::memset(m_history[0], 0, sizeof(float) * kSize);
        std::memset(m_history[1], 0, sizeof(float) * kSize);
        // The plan is tied to these two buffers. It may overwrite its input because transform()
        // refills m_frame before each run.
        m_plan = fftwf_plan_dft_r2c_1d(static_cast<int>(kSize), m_frame, static_cast<fftwf_complex*>(m_bins),
                                       FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    }
}

Spectrum::~Spectrum()
{
    if (m_plan) fftwf_destroy_plan(static_cast<fftwf_plan>(m_plan));
    fftwf_free(m_bins);
    fftwf_free(m_frame);
    fftwf_free(m_history[1]);
    fftwf_free(m_history[0]);
}

void Spectrum::setSampleRate(double rate) noexcept
{
    // A refused rate leaves the previous rate and its bin ranges in force.
    if (!(std::isfinite(rate) && rate >= 1000.0 && rate <= 1536000.0)) return;
    m_rate = rate;
    // Each point shows the strongest bin between it and the next point,
    // or the nearest bin where bins are wider than points.
    const double binHz = m_rate / kSize;
    const double ratio = std::pow(kHighHz / kLowHz, 1.0 / (kPoints - 1));
    for (std::size_t p = 0; p < kPoints; ++p) {
        // The span reaches half a step to each side of the point on the log axis, so neighbouring
        // spans meet.
        const double lo = pointHz(p) / std::sqrt(ratio), hi = lo * ratio;
        auto k0 = static_cast<std::size_t>(std::ceil(lo / binHz));
        auto k1 = static_cast<std::size_t>(std::floor(hi / binHz));
        // At 48 kHz a bin is 11.72 Hz wide. Point 0 spans 19.7 to 20.3 Hz, giving k0 = 2 and k1 =
        // 1, so it takes the nearest bin, 2.
        if (k1 < k0) k0 = k1 = static_cast<std::size_t>(std::lround(pointHz(p) / binHz));
        // Above Nyquist: no bin, the floor.
        if (k0 >= kBins) k0 = kBins, k1 = kBins - 1;
        if (k1 >= kBins) k1 = kBins - 1;
        m_firstBin[p] = static_cast<std::uint16_t>(k0);
        m_lastBin[p] = static_cast<std::uint16_t>(k1);
    }
}

void Spectrum::push(const float* const in[2], const float* const out[2], std::uint32_t frames, double now) noexcept
{
    if (!m_plan || !in || !out || frames == 0) return;
    // Only the newest kSize frames can be seen.
    const std::uint32_t skip = frames > kSize ? frames - static_cast<std::uint32_t>(kSize) : 0;
    const float* const* sides[2] = {in, out};
    const auto sample = [&](int s, std::uint32_t i) {
        const float* l = sides[s][0];
        const float* r = sides[s][1];
        const float a = l ? l[i] : 0.0f;
        // A missing right channel repeats the left, so a mono signal keeps its level in the mix
        // instead of losing half.
        const float b = r ? r[i] : a;
        const float mixed = 0.5f * (a + b);
        return std::isfinite(mixed) ? mixed : 0.0f;
    };
    // Far below the floor: a tap running on silence leaves the picture at rest.
    constexpr float kSilentSample = 1e-6f;
    bool heard = false;
    for (std::uint32_t i = skip; i < frames && !heard; ++i)
        heard = std::fabs(sample(0, i)) > kSilentSample || std::fabs(sample(1, i)) > kSilentSample;
    if (!heard && m_cleared) return;
    for (std::uint32_t i = skip; i < frames; ++i) {
        m_history[0][m_write] = sample(0, i);
        m_history[1][m_write] = sample(1, i);
        // The mask wraps 4095 to 0, which needs kSize to be a power of two. Afterwards m_write is
        // at the oldest frame.
        m_write = (m_write + 1) & (kSize - 1);
    }
    m_fresh = true;
    m_cleared = false;
    // Silent blocks leave this time alone, so the stale timeout in advance() still runs while they
    // arrive.
    if (heard) m_lastAudio = now;
}

void Spectrum::transform() noexcept
{
    auto* bins = static_cast<fftwf_complex*>(m_bins);
    for (int s = 0; s < 2; ++s) {
        // Reading from m_write gives oldest to newest, so the window's tapered ends fall on the
        // ends of the recording and not on the ring's seam.
        for (std::size_t i = 0; i < kSize; ++i) m_frame[i] = m_history[s][(m_write + i) & (kSize - 1)] * m_window[i];
        fftwf_execute(static_cast<fftwf_plan>(m_plan));
        for (std::size_t k = 0; k < kBins; ++k)
            m_power[s][k] = bins[k][0] * bins[k][0] + bins[k][1] * bins[k][1];
    }
}

double Spectrum::pointHz(std::size_t point) noexcept
{
    return kLowHz * std::pow(kHighHz / kLowHz, static_cast<double>(point) / (kPoints - 1));
}

bool Spectrum::advance(double now) noexcept
{
    const double dt = now > m_last ? now - m_last : 0.0;
    m_last = now;
    if (!m_cleared && now - m_lastAudio > kStaleSeconds) {
        // This zeroes the target, not the picture: the shown points still fall at their own rate.
        std::memset(m_power, 0, sizeof m_power);
        if (m_plan) {
            std::memset(m_history[0], 0, sizeof(float) * kSize);
            std::memset(m_history[1], 0, sizeof(float) * kSize);
        }
        m_addedDb = std::numeric_limits<float>::quiet_NaN();
        m_cleared = true;
        m_fresh = false;
    }
    float fresh[2][kPoints];
    if (m_fresh) {
        transform();
        m_fresh = false;
        // Power the output has beyond the input, over the audible bins.
        const double binHz = m_rate / kSize;
        double inPower = 0.0, added = 0.0;
        for (std::size_t k = 1; k < kBins; ++k) {
            if (static_cast<double>(k) * binHz < kLowHz) continue;
            inPower += m_power[0][k];
            // Bins where the output is weaker are left out, so a cut in one place cannot cancel
            // harmonics added in another.
            const double extra = static_cast<double>(m_power[1][k]) - m_power[0][k];
            if (extra > 0.0) added += extra;
        }
        const double floorPower = std::pow(10.0, kFloorDb / 10.0);
        m_addedDb = inPower > floorPower && added > floorPower * 1e-3
                        ? static_cast<float>(10.0 * std::log10(added / inPower))
                        : std::numeric_limits<float>::quiet_NaN();
    }
    // Without a new transform m_power still holds the last one, so the curves rest on it between
    // pushes.
    for (std::size_t p = 0; p < kPoints; ++p)
        for (int s = 0; s < 2; ++s) {
            float best = 0.0f;
            for (std::size_t k = m_firstBin[p]; k <= m_lastBin[p]; ++k)
                best = m_power[s][k] > best ? m_power[s][k] : best;
            fresh[s][p] = toDb(best);
        }
    bool moved = false;
    const float fall = static_cast<float>(kFallDbPerSecond * dt);
    for (int s = 0; s < 2; ++s)
        for (std::size_t p = 0; p < kPoints; ++p) {
            float fallen = m_shown[s][p] - fall;
            if (fallen < kFloorDb) fallen = kFloorDb;
            // Rises show at once and falls are limited: at 30 ticks a second a point drops at most
            // 5 dB per tick.
            const float v = fresh[s][p] > fallen ? fresh[s][p] : fallen;
            if (v != m_shown[s][p]) moved = true;
            m_shown[s][p] = v;
        }
    return moved;
}

bool Spectrum::silent() const noexcept
{
    for (const auto& side : m_shown)
        for (float v : side)
            if (v > kFloorDb) return false;
    return std::isnan(m_addedDb);
}

} // namespace orbasil::editor
