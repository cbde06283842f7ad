/*
 * Carries stereo audio through a Filter and adds what the filter lacks: an output trim that
 * glides, a crossfaded bypass, and a saved state. Setters store into atomics, and process hands
 * changed values to the filter at the start of each host block, then works through it in chunks of
 * at most m_maxFrames. activate must succeed before audio is processed; until then process writes
 * silence. The first block after activate or reset settles the filter before use. reset swaps in a
 * spare filter, which prepareSpare builds and whose predecessor it deletes, so the swap needs no
 * allocation.
 */
#include "face_effect.h"

#include <cmath>
#include <cstring>
#include <new>

#include "Orbasil2.h"
#include "fp_guard.h"

namespace orbasil {

namespace {

constexpr char kStateMagic[4] = {'O', 'R', 'B', 'S'};
// Longer host blocks are chunked; the effect's work buffers stay small.
constexpr std::uint32_t kChunkCap = 65536;

// Filter only keeps the callback; nothing of the effect asks the host.
VstIntPtr silentHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? 2400 : 0;
}

// Low byte first whatever the machine's byte order, so a blob can move between machines; 1 becomes
// the bytes 1, 0, 0, 0.
void putU32(std::uint8_t* p, std::uint32_t v) noexcept
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t getU32(const std::uint8_t* p) noexcept
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    return v;
}

void putF64(std::uint8_t* p, double d) noexcept
{
    std::uint64_t v;
    // Copying the bits keeps the value exact through a save and load, with no conversion to text
    // or rounding.
    std::memcpy(&v, &d, sizeof v);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

double getF64(const std::uint8_t* p) noexcept
{
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
}

// 0 dB is exactly 1, which applyOutput then skips. So is a trim within a
// millionth of a dB of it, whose gain is within one ulp of 1: a host that
// keeps its values as floats (Ardour, VST3) sends 0 dB as 7.2e-7 dB.
float gainOf(double dB) noexcept
{
    if (dB > -1e-6 && dB < 1e-6) return 1.0f;
    // 20 dB gives 10, and -6 dB gives about 0.501.
    return static_cast<float>(std::pow(10.0, dB / 20.0));
}

// From the bits: no floating-point operation, so a signalling NaN raises
// nothing even on a thread that runs outside the guard with traps enabled.
bool finite(double d) noexcept
{
    std::uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    // An exponent with its bits all set marks an infinity or a NaN; the mask ignores sign and
    // mantissa.
    return (u & 0x7ff0000000000000u) != 0x7ff0000000000000u;
}

bool finite(float f) noexcept
{
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return (u & 0x7f800000u) != 0x7f800000u;
}

} // namespace

FaceEffect::FaceEffect() noexcept
{
    // The defaults stand before activate, so plain and saveState already answer on an inactive
    // effect.
    for (const ParamDesc& p : kParams) m_plain[p.index].store(p.defaultValue, std::memory_order_relaxed);
}

FaceEffect::~FaceEffect()
{
    deactivate();
}

// Must not overlap process, since it frees the filter and the dry buffer that process uses. A
// false return leaves the effect inactive, with m_maxFrames at 0.
bool FaceEffect::activate(double sampleRate, std::uint32_t maxFrames) noexcept
{
    deactivate();
    if (!std::isfinite(sampleRate) || !(sampleRate >= 1.0) || sampleRate > 1e7 || maxFrames == 0) return false;
    const std::uint32_t chunk = maxFrames < kChunkCap ? maxFrames : kChunkCap;
    // One allocation for both channels: the left copy starts at m_dry, the right at m_dry +
    // m_maxFrames. A host that announces 100000 frames gets 65536 per channel, and process splits
    // its blocks to fit.
    m_dry = new (std::nothrow) float[2 * static_cast<std::size_t>(chunk)];
    if (!m_dry) return false;
    // The rate and the chunk size must be set before newFilter, which reads both.
    m_rate = sampleRate;
    m_maxFrames = chunk;
    m_filter = newFilter();
    if (!m_filter) {
        deactivate();
        return false;
    }
    m_spare.store(newFilter(), std::memory_order_release); // without one, reset clears in place
    m_tap.allocate(); // without it an editor shows no audio; the effect runs on
    m_settled = false;
    const long fade = std::lround(kBypassFadeSeconds * sampleRate);
    // At least one frame, because mixDry divides by the length and tells full wet (0) from full
    // dry (m_fadeFrames) by position. A 10 ms fade at 48000 Hz would take 480 frames.
    m_fadeFrames = fade < 1 ? 1u : static_cast<std::uint32_t>(fade);
    m_fadePos = 0;
    const long glide = std::lround(kOutputGlideSeconds * sampleRate);
    m_gainFrames = glide < 1 ? 1u : static_cast<std::uint32_t>(glide);
    // A position equal to the length means that no glide is running.
    m_gainPos = m_gainFrames;
    return true;
}

Filter* FaceEffect::newFilter() const noexcept
{
    Filter* f = nullptr;
    // The constructor may throw, and an exception leaving a noexcept method would end the process,
    // so failure becomes a null pointer.
    try {
        f = new Filter(silentHost);
    } catch (...) {
        return nullptr;
    }
    f->setSampleRate(static_cast<float>(m_rate));
    f->setBlockSize(static_cast<VstInt32>(m_maxFrames));
    return f;
}

// The old filter is parked in m_retired rather than deleted, which keeps freeing memory off the
// calling thread. Parameter values, trim and bypass are kept.
bool FaceEffect::reset() noexcept
{
    if (!m_filter) return false;
    if (Filter* fresh = m_spare.exchange(nullptr, std::memory_order_acq_rel)) {
        m_retired.store(m_filter, std::memory_order_release);
        m_filter = fresh;
    } else {
        // The spare of an earlier reset not made yet, or memory short.
        m_filter->clearSignal();
    }
    // m_handed describes the filter just replaced. Clearing the flag makes the next process send
    // the full set of values again.
    m_settled = false;
    return true;
}

// Allocates and deletes, so it belongs on a thread other than the audio one. If the new filter
// cannot be made the slot stays empty, and a later call tries again.
void FaceEffect::prepareSpare() noexcept
{
    delete m_retired.exchange(nullptr, std::memory_order_acq_rel);
    // m_maxFrames, not m_filter: the audio thread swaps the latter.
    if (m_maxFrames != 0 && !m_spare.load(std::memory_order_acquire)) m_spare.store(newFilter(), std::memory_order_release);
}

// May be called repeatedly, since deleting null does nothing and each pointer is cleared. A zero
// m_maxFrames also stops prepareSpare from building a filter for an inactive effect.
void FaceEffect::deactivate() noexcept
{
    delete m_filter;
    m_filter = nullptr;
    delete m_spare.exchange(nullptr);
    delete m_retired.exchange(nullptr);
    delete[] m_dry;
    m_dry = nullptr;
    m_maxFrames = 0;
    m_settled = false;
}

// Stores the value and leaves the filter alone; handOver passes it on at the next process or
// flush. A refused value or an unknown id returns false and keeps the old value.
bool FaceEffect::setPlain(std::uint32_t id, double value) noexcept
{
    if (!finite(value)) return false;
    if (id == kBypassId) {
        double on;
        if (!ValidPlain(kBypassParam, value, on)) return false;
        setBypass(on > 0.0);
        return true;
    }
    double valid;
    if (id == kOutputId) {
        if (!ValidPlain(kOutputParam, value, valid)) return false;
        m_output.store(valid, std::memory_order_relaxed);
        return true;
    }
    if (id >= kNumParams || !ValidPlain(kParams[id], value, valid)) return false;
    m_plain[id].store(valid, std::memory_order_relaxed);
    return true;
}

// A float widened for storage and narrowed again in handOver comes back as the same float.
bool FaceEffect::setPlain(std::uint32_t id, float value) noexcept
{
    if (!finite(value)) return false;
    if (id == kBypassId || id == kOutputId) return setPlain(id, static_cast<double>(value));
    float valid;
    if (id >= kNumParams || !ValidPlain(kParams[id], value, valid)) return false;
    m_plain[id].store(valid, std::memory_order_relaxed);
    return true;
}

double FaceEffect::plain(std::uint32_t id) const noexcept
{
    if (id == kBypassId) return bypass() ? 1.0 : 0.0;
    if (id == kOutputId) return m_output.load(std::memory_order_relaxed);
    return id < kNumParams ? m_plain[id].load(std::memory_order_relaxed) : 0.0;
}

void FaceEffect::setBypass(bool bypass) noexcept
{
    m_bypass.store(bypass ? 1u : 0u, std::memory_order_relaxed);
}

bool FaceEffect::bypass() const noexcept
{
    return m_bypass.load(std::memory_order_relaxed) != 0;
}

void FaceEffect::setSetting(const Setting& setting) noexcept
{
    for (std::uint32_t i = 0; i < kNumParams; ++i) setPlain(i, setting.values[i]);
}

Setting FaceEffect::setting() const noexcept
{
    Setting s{};
    for (std::uint32_t i = 0; i < kNumParams; ++i) s.values[i] = plain(i);
    return s;
}

// Needs a filter. Sends just the values that differ from the last ones sent, so a block in which
// one knob moved costs one setParameter call. The comparison is made after FilterValue, which
// depends on the sample rate.
void FaceEffect::handOver() noexcept
{
    const float rate = m_filter->getSampleRate();
    for (const ParamDesc& p : kParams) {
        const float value =
            FilterValue(p, static_cast<float>(m_plain[p.index].load(std::memory_order_relaxed)), rate);
        // Before settling, m_handed may belong to an earlier filter, so nothing is skipped.
        if (m_settled && value == m_handed[p.index]) continue;
        m_filter->setParameter(p.index, value);
        m_handed[p.index] = value;
    }
}

void FaceEffect::takeOutput(bool glide) noexcept
{
    const double dB = m_output.load(std::memory_order_relaxed);
    // An unchanged trim returns here and lets a running glide go on instead of restarting it each
    // block.
    if (glide && dB == m_gainDb) return;
    m_gainDb = dB;
    m_gainTo = gainOf(dB);
    if (glide && m_gainTo != m_gain) {
        // Starts from the gain reached so far. A glide from 1 to 0.5 that is turned back at 0.75
        // runs from 0.75 to 1 over the full length, without a jump.
        m_gainFrom = m_gain;
        m_gainPos = 0;
    } else {
        m_gain = m_gainFrom = m_gainTo;
        m_gainPos = m_gainFrames;
    }
}

void FaceEffect::applyOutput(float* const out[2], std::uint32_t frames) noexcept
{
    if (m_gainPos >= m_gainFrames) {
        // A gain of exactly 1 leaves the filter's samples bit for bit as they are.
        if (m_gain == 1.0f) return;
        const float g = m_gain;
        for (int c = 0; c < 2; ++c)
            for (std::uint32_t i = 0; i < frames; ++i) out[c][i] *= g;
        return;
    }
    // Linear in gain; clamped to its ends, as rounding could step past the
    // target and then back.
    const float from = m_gainFrom, to = m_gainTo;
    const float lo = from < to ? from : to, hi = from < to ? to : from;
    const float length = static_cast<float>(m_gainFrames);
    float g = m_gain;
    for (std::uint32_t i = 0; i < frames; ++i) {
        if (m_gainPos < m_gainFrames) {
            ++m_gainPos;
            if (m_gainPos == m_gainFrames) {
                // The last step takes the target itself, so the test for a gain of 1 holds
                // afterwards. With four frames from 1 to 0.5 the gains are 0.875, 0.75, 0.625 and
                // 0.5.
                g = to;
            } else {
                const float t = static_cast<float>(m_gainPos) / length;
                g = from + (to - from) * t;
                g = g < lo ? lo : (g > hi ? hi : g);
            }
        }
        out[0][i] *= g;
        out[1][i] *= g;
    }
    m_gain = g;
}

// Brings a new or cleared filter to the current values before real audio: the trim jumps, and
// one-frame blocks of silence run with their output dropped. The fade starts at its end point, so
// an effect already bypassed begins fully dry. m_settled is set last because handOver reads it.
void FaceEffect::settle(const FpGuard& guard) noexcept
{
    handOver();
    takeOutput(false);
    float silence[2] = {0.0f, 0.0f};
    float scratch[2];
    float* in[2] = {&silence[0], &silence[1]};
    float* out[2] = {&scratch[0], &scratch[1]};
    for (int i = 0; i < kSettleCalls; ++i) m_filter->processBlock(guard, in, out, 1);
    m_fadePos = bypass() ? m_fadeFrames : 0;
    m_settled = true;
}

// Passes on parameter changes when there is no audio to process. Before settling there is nothing
// to do, as settle sends the full set. The trim waits for process, where it can glide.
void FaceEffect::flush(const FpGuard&) noexcept
{
    if (!m_filter || !m_settled) return;
    handOver();
}

void FaceEffect::process(const FpGuard& guard, const float* const in[2], float* const out[2],
                         std::uint32_t frames) noexcept
{
    if (frames == 0 || !out) return;
    if (!m_filter || !in || !in[0] || !in[1] || !out[0] || !out[1]) {
        for (int c = 0; c < 2; ++c)
            if (out[c]) std::memset(out[c], 0, frames * sizeof(float));
        return;
    }
    if (!m_settled) {
        settle(guard);
    } else {
        handOver();
        takeOutput(true);
    }
    for (std::uint32_t done = 0; done < frames;) {
        // With m_maxFrames at 512, a block of 1000 frames runs as 512 and 488. Parameters and trim
        // are taken once, ahead of the loop.
        const std::uint32_t n = frames - done < m_maxFrames ? frames - done : m_maxFrames;
        const float* const i[2] = {in[0] + done, in[1] + done};
        float* const o[2] = {out[0] + done, out[1] + done};
        processChunk(guard, i, o, n);
        done += n;
    }
}

void FaceEffect::processChunk(const FpGuard& guard, const float* const in[2], float* const out[2],
                              std::uint32_t frames) noexcept
{
    // processReplacing takes non-const inputs but only reads them.
    float* fin[2] = {const_cast<float*>(in[0]), const_cast<float*>(in[1])};
    float* fout[2] = {out[0], out[1]};
    const std::uint32_t target = bypass() ? m_fadeFrames : 0;
    // An open tap takes the input before the output may overwrite it.
    const bool tapping = m_tap.open();
    if (tapping) m_tap.begin(in, frames);
    // Fully wet and staying so needs no dry copy. Otherwise the filter still runs, even under full
    // bypass, so its signal is current when the fade returns to it.
    if (m_fadePos == 0 && target == 0) {
        m_filter->processBlock(guard, fin, fout, static_cast<VstInt32>(frames));
        applyOutput(out, frames);
    } else {
        // The dry copy first: the output may be the input.
        float* dry[2] = {m_dry, m_dry + m_maxFrames};
        for (int c = 0; c < 2; ++c) std::memcpy(dry[c], in[c], frames * sizeof(float));
        m_filter->processBlock(guard, fin, fout, static_cast<VstInt32>(frames));
        // The trim comes before the mix, so it scales the filtered signal and leaves the bypassed
        // one at its input level.
        applyOutput(out, frames);
        mixDry(dry, out, frames, target);
    }
    // Uses the answer taken at the start, so begin and end stay paired if the tap opens or closes
    // meanwhile. It receives the sound after trim and bypass.
    if (tapping) {
        const float* const tapOut[2] = {out[0], out[1]};
        m_tap.end(tapOut, frames);
    }
}

void FaceEffect::mixDry(float* const dry[2], float* const out[2], std::uint32_t frames, std::uint32_t target) noexcept
{
    if (m_fadePos == m_fadeFrames && target == m_fadeFrames) {
        for (int c = 0; c < 2; ++c) std::memcpy(out[c], dry[c], frames * sizeof(float));
        return;
    }
    const float length = static_cast<float>(m_fadeFrames);
    for (std::uint32_t i = 0; i < frames; ++i) {
        // One step per frame towards the target, so a bypass switched back in mid-fade turns round
        // from where it stands. With four fade frames the dry share goes 0.25, 0.5, 0.75, then
        // exactly dry.
        if (m_fadePos < target)
            ++m_fadePos;
        else if (m_fadePos > target)
            --m_fadePos;
        // The ends are exact: no rounding of w + (d - w) * 1.
        if (m_fadePos == 0) continue;
        for (int c = 0; c < 2; ++c) {
            const float d = dry[c][i];
            if (m_fadePos == m_fadeFrames) {
                out[c][i] = d;
            } else {
                const float g = static_cast<float>(m_fadePos) / length;
                const float w = out[c][i];
                out[c][i] = w + (d - w) * g;
            }
        }
    }
}

// Layout: magic, version, one eight-byte double per parameter, a four-byte bypass flag, then the
// trim at kStateSizeV1, where the older layout ended.
void FaceEffect::saveState(std::uint8_t blob[kStateSize]) const noexcept
{
    std::memcpy(blob, kStateMagic, 4);
    putU32(blob + 4, kStateVersion);
    for (std::uint32_t i = 0; i < kNumParams; ++i) putF64(blob + 8 + 8 * i, plain(i));
    putU32(blob + 8 + 8 * kNumParams, bypass() ? 1u : 0u);
    putF64(blob + kStateSizeV1, plain(kOutputId));
}

// Reads and checks the whole blob before the first store, so a false return has changed nothing.
// The size selects the layout, and the version word must agree with it.
bool FaceEffect::loadState(const void* data, std::size_t size) noexcept
{
    if (!data || (size != kStateSize && size != kStateSizeV1)) return false;
    const auto* blob = static_cast<const std::uint8_t*>(data);
    const std::uint32_t version = size == kStateSize ? kStateVersion : 1;
    if (std::memcmp(blob, kStateMagic, 4) != 0 || getU32(blob + 4) != version) return false;
    Setting s{};
    for (std::uint32_t i = 0; i < kNumParams; ++i) {
        s.values[i] = getF64(blob + 8 + 8 * i);
        if (!finite(s.values[i])) return false;
    }
    const std::uint32_t bypassed = getU32(blob + 8 + 8 * kNumParams);
    if (bypassed > 1) return false;
    // Blobs from before the trim sound as they did.
    const double output = version == 1 ? 0.0 : getF64(blob + kStateSizeV1);
    if (!finite(output)) return false;
    setSetting(s);
    setBypass(bypassed == 1);
    setPlain(kOutputId, output);
    return true;
}

} // namespace orbasil
