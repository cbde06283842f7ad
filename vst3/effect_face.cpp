/*
 * Lets a host drive Filter with values in real units such as hertz and percent. A value from the
 * host or from text passes through validPlain and is stored with setValue; process then converts
 * changed values to Filter's 0 to 1 range before it renders. EffectRunner needs a successful start
 * before it gives sound; until then process writes silence. The first block after start is
 * preceded by silent warm-up calls, and long blocks are split into chunks that fit the buffers
 * allocated in start. The host bypass is mixed in here, outside Filter.
 */
#include "effect_face.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Orbasil2.h"

namespace orbasil_face {

namespace {

// Each label array holds stepCount + 1 entries, because plainText and plainFromText index it from
// 0 to stepCount.
const char* const kTypeLabels[] = {"Lowpass", "Highpass"};
const char* const kOrderLabels[] = {"2", "4", "6"};
const char* const kModeLabels[] = {"Bypass", "Pre", "Post"};
const char* const kSwitchLabels[] = {"Off", "On"};

// Rows stand in the order of ePlain, which indexes this table. The same order fixes the parameter
// numbers given to Filter and the positions in the state blob, so moving a row changes the meaning
// of saved states. The numbers are minimum, maximum, default and step count: Order runs 2 to 6 in
// 2 steps, giving 2, 4 and 6.
const PlainParam kParams[eNumPlain] = {
    {"filter_type", "Filter-Type", "", 0, 1, 1, 1, kTypeLabels, Scale::Stepped, false,
     "Response of the band-limiting filter: lowpass or highpass"},
    {"order", "Order", "", 2, 6, 2, 2, kOrderLabels, Scale::Stepped, false,
     "Steepness of the filter: order 2, 4 or 6"},
    {"filter_mode", "Filter-Mode", "", 0, 2, 1, 2, kModeLabels, Scale::Stepped, false,
     "Where the filter sits: left out, before the shapers, or on the harmonics after them"},
    {"tune", "Mid-Hi-Tune", "Hz", 20, 20000, 4000, 0, nullptr, Scale::Logarithmic, false,
     "Corner frequency of the filter"},
    {"even", "Even Harmonics", "%", 0, 100, 0, 0, nullptr, Scale::Linear, false,
     "How hard the full-wave shaper bends: even harmonics"},
    {"odd", "Odd Harmonics", "%", 0, 100, 18, 0, nullptr, Scale::Linear, false,
     "How hard the symmetric shaper bends: odd harmonics"},
    {"process", "Process", "%", 0, 100, 20, 0, nullptr, Scale::Linear, false,
     "Amount of the harmonics in the output"},
    {"audition", "Audition", "", 0, 1, 0, 1, kSwitchLabels, Scale::Stepped, true,
     "Output the harmonics alone"},
    {"bypass", "Bypass", "", 0, 1, 0, 1, kSwitchLabels, Scale::Stepped, true,
     "Pass the input unchanged, crossfading over 10 ms"},
};

const Identity kIdentity = {
    "Orbasil", "Orbasil", "1.0.0", "", "",
    "Stereo harmonic exciter: odd and even harmonics of a band-limited copy of the signal",
};

constexpr unsigned char kMagic[4] = {'O', 'r', 'b', 'S'};
// decodeState accepts this version and no other, so raising it makes blobs saved earlier
// unreadable unless a conversion is added.
constexpr std::uint32_t kStateVersion = 1;
// With chunks of 32 frames or more the warm-up runs 256 * 32 = 8192 silent frames; smaller chunks
// make it shorter.
constexpr std::uint32_t kWarmupCalls = 256;
constexpr std::uint32_t kWarmupFrames = 32;
// Caps the dry buffers at 65536 floats per channel, whatever block size the host announces.
constexpr std::int32_t kLongestChunk = 65536;

// Filter only keeps the callback; nothing of the effect asks the host.
VstIntPtr silentHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? 2400 : 0;
}

// Compares representations, so 0.0 and -0.0 count as different and a NaN equals an identical NaN.
bool sameBits(float a, float b) noexcept
{
    std::uint32_t x, y;
    std::memcpy(&x, &a, 4);
    std::memcpy(&y, &b, 4);
    return x == y;
}

} // namespace

const PlainParam& plainParam(std::uint32_t index) noexcept
{
    // An index out of range yields the first row, so the returned reference is valid for any
    // argument.
    return kParams[index < eNumPlain ? index : 0];
}

const Identity& identity() noexcept
{
    return kIdentity;
}

// On false, valid is left untouched. Finite values out of range are accepted and clamped: a tune
// of 50000 becomes 20000.
bool validPlain(std::uint32_t index, double plain, double& valid) noexcept
{
    if (index >= eNumPlain || !std::isfinite(plain)) return false;
    const PlainParam& p = kParams[index];
    double v = std::clamp(plain, p.minimum, p.maximum);
    if (p.isToggle) {
        // Any positive value switches on, so 0.3 gives 1 where rounding would give 0.
        v = v > 0.0 ? 1.0 : 0.0;
    } else if (p.stepCount > 0) {
        // Halves go up (order 3 to 4); values are never below the minimum here.
        const double step = (p.maximum - p.minimum) / p.stepCount;
        // Counts steps from the minimum, so the grid need not start at zero. Order 3 with step 2
        // gives (3 - 2) / 2 = 0.5, rounded to 1, hence 2 + 2 * 1 = 4.
        v = p.minimum + step * std::round((v - p.minimum) / step);
    }
    valid = v;
    return true;
}

float effectValue(std::uint32_t index, double valid, float sampleRate) noexcept
{
    const float v = static_cast<float>(valid);
    switch (index) {
    // Orders 2, 4 and 6 become 0, 0.5 and 1.
    case ePlainOrder: return (v - 2.0f) / 4.0f;
    case ePlainFilterMode: return v / 2.0f;
    // A fraction of half the sample rate: 4000 Hz at 44100 is about 0.181. At 32000 a tune of
    // 20000 would give 1.25, so it is held at 1. Because of the rate, the same plain value has to
    // be converted again for a new rate.
    case ePlainTune: return std::min(v / (0.5f * sampleRate), 1.0f);
    case ePlainEven:
    case ePlainOdd:
    case ePlainProcess: return v / 100.0f;
    // Filter type, audition and bypass are 0 or 1 already.
    default: return v;
    }
}

void plainText(std::uint32_t index, double valid, char* text, std::size_t size) noexcept
{
    if (size == 0) return;
    const PlainParam& p = plainParam(index);
    if (p.labels) {
        const double step = (p.maximum - p.minimum) / p.stepCount;
        // Turns the value back into a step number, 6 for Order giving (6 - 2) / 2 = 2. The clamp
        // on the next line keeps the lookup inside the labels.
        const long k = std::lround((valid - p.minimum) / step);
        std::snprintf(text, size, "%s", p.labels[std::clamp<long>(k, 0, p.stepCount)]);
    } else {
        std::snprintf(text, size, index == ePlainTune ? "%.1f" : "%.2f", valid);
    }
}

// The result is neither clamped nor put on the grid; that is left to validPlain. When it returns
// false, plain is unchanged.
bool plainFromText(std::uint32_t index, const char* text, double& plain) noexcept
{
    if (index >= eNumPlain || !text) return false;
    const PlainParam& p = kParams[index];
    while (*text == ' ') ++text;
    // Labels are tried before numbers, ignoring case. Text that matches none still goes on as a
    // number, so "1" works for a switch, and "3" for Order becomes 4 in validPlain.
    if (p.labels)
        for (std::int32_t k = 0; k <= p.stepCount; ++k)
            if (strcasecmp(text, p.labels[k]) == 0) {
                plain = p.minimum + (p.maximum - p.minimum) * k / p.stepCount;
                return true;
            }
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    // end equal to text means strtod found no digits. The finite test turns away "inf" and "nan",
    // which strtod accepts.
    if (end == text || !std::isfinite(v)) return false;
    while (*end == ' ') ++end;
    // A unit may follow: "3 kHz", "3k", "50 %".
    double scale = 1.0;
    if (*end == 'k' || *end == 'K') {
        scale = 1000.0;
        ++end;
    }
    // What remains must be empty or the parameter's own unit. In "3 kHz" the k has been consumed
    // and "Hz" matches; "3 Hz" for a percentage is refused.
    if (*end && !(p.unit[0] && strcasecmp(end, p.unit) == 0)) return false;
    plain = v * scale;
    return true;
}

namespace {

void putU32(unsigned char* at, std::uint32_t v) noexcept
{
    // Writes the lowest byte first by shifting, so the blob is the same on machines of either byte
    // order.
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}
std::uint32_t getU32(const unsigned char* at) noexcept
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(at[i]) << (8 * i);
    return v;
}

} // namespace

// Value i takes eight bytes from offset 8 + 8 * i, low half first. Nine values after the 8-byte
// header fill exactly 80 bytes.
void encodeState(const double (&plain)[eNumPlain], unsigned char (&blob)[kStateSize]) noexcept
{
    std::memcpy(blob, kMagic, 4);
    putU32(blob + 4, kStateVersion);
    for (std::uint32_t i = 0; i < eNumPlain; ++i) {
        std::uint64_t bits;
        // Copies the double's bits, so a value returns exactly and not rounded through text.
        std::memcpy(&bits, &plain[i], 8);
        putU32(blob + 8 + 8 * i, static_cast<std::uint32_t>(bits));
        putU32(blob + 12 + 8 * i, static_cast<std::uint32_t>(bits >> 32));
    }
}

bool decodeState(const unsigned char* blob, std::size_t size, double (&plain)[eNumPlain]) noexcept
{
    if (!blob || size != kStateSize || std::memcmp(blob, kMagic, 4) != 0 || getU32(blob + 4) != kStateVersion)
        return false;
    // Values are collected here and copied out after the last one passes, so a bad value midway
    // cannot leave the caller with half a state.
    double valid[eNumPlain];
    for (std::uint32_t i = 0; i < eNumPlain; ++i) {
        const std::uint64_t bits = getU32(blob + 8 + 8 * i) | static_cast<std::uint64_t>(getU32(blob + 12 + 8 * i)) << 32;
        double v;
        std::memcpy(&v, &bits, 8);
        // Saved values pass the same check as live ones: out-of-range numbers are clamped, a
        // non-finite one rejects the whole blob.
        if (!validPlain(i, v, valid[i])) return false;
    }
    std::memcpy(plain, valid, sizeof valid);
    return true;
}

// ---------------------------------------------------------------------------

EffectRunner::EffectRunner() noexcept
{
    for (std::uint32_t i = 0; i < eNumPlain; ++i) m_values[i] = kParams[i].defaultValue;
}

EffectRunner::~EffectRunner() = default;

bool EffectRunner::start(double rate, std::int32_t maxBlock) noexcept
{
    // Dropping the old effect first means that any failure below leaves the runner not started,
    // and process then writes silence.
    m_effect.reset();
    if (!std::isfinite(rate) || !(rate > 0.0) || maxBlock < 1) return false;
    m_chunk = static_cast<std::uint32_t>(std::min(maxBlock, kLongestChunk));
    try {
        // Buffers are allocated here so that process does not have to allocate on the audio
        // thread. m_values is not touched, so settings survive a restart.
        for (std::vector<float>& d : m_dry) d.assign(m_chunk, 0.0f);
        m_silence.assign(2 * kWarmupFrames, 0.0f);
        m_effect = std::make_unique<Filter>(silentHost);
    } catch (...) {
        return false;
    }
    m_effect->setSampleRate(static_cast<float>(rate));
    m_effect->setBlockSize(static_cast<VstInt32>(m_chunk));
    // Ten milliseconds in frames, 441 at 44100. At least one, because mixBypass divides by it.
    m_fadeLength = static_cast<std::uint32_t>(std::max(1L, std::lround(0.01 * rate)));
    m_fade = m_values[ePlainBypass] > 0.0 ? m_fadeLength : 0;
    // The new Filter has received none of the values and the rate may differ, so what m_handed
    // remembers no longer counts.
    m_handOverAll = true;
    m_settled = false;
    return true;
}

void EffectRunner::setValue(std::uint32_t index, double valid) noexcept
{
    if (index < eNumPlain) m_values[index] = valid;
}

// Only values that changed reach the effect: handing over an unchanged one
// restarts its glide.
void EffectRunner::handOver() noexcept
{
    const float rate = m_effect->getSampleRate();
    // Stops before the bypass, which Filter does not know. The ePlain index serves as Filter's
    // parameter index as well.
    for (std::uint32_t i = 0; i < kNumEffectParams; ++i) {
        const float v = effectValue(i, m_values[i], rate);
        // Compares the converted float, so a change too small to alter it is not handed over.
        if (!m_handOverAll && sameBits(v, m_handed[i])) continue;
        m_effect->setParameter(static_cast<VstInt32>(i), v);
        m_handed[i] = v;
    }
    m_handOverAll = false;
}

void EffectRunner::process(const float* const in[2], float* const out[2], std::uint32_t frames) noexcept
{
    if (!m_effect) {
        if (frames)
            for (int c = 0; c < 2; ++c) std::memset(out[c], 0, frames * sizeof(float));
        return;
    }
    // Comes before the test for zero frames, so a call without audio still delivers new values,
    // and before the warm-up, which has to settle at them.
    handOver();
    if (frames == 0) return;
    if (!m_settled) {
        // The same silent calls as the render tool before its first frame:
        // the glides arrive, and silence leaves the signal state at rest.
        const std::uint32_t n = std::min(m_chunk, kWarmupFrames);
        // Both channels share one buffer: its first 32 samples are the silent input, the next 32
        // take the output. Keeping them apart stops the effect from overwriting its own silence.
        float* silentIn[2] = {m_silence.data(), m_silence.data()};
        float* silentOut[2] = {m_silence.data() + kWarmupFrames, m_silence.data() + kWarmupFrames};
        for (std::uint32_t i = 0; i < kWarmupCalls; ++i)
            m_effect->processReplacing(silentIn, silentOut, static_cast<VstInt32>(n));
        // Bypassed from the start is dry from the first frame.
        m_fade = m_values[ePlainBypass] > 0.0 ? m_fadeLength : 0;
        m_settled = true;
    }
    const bool bypassed = m_values[ePlainBypass] > 0.0;
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t n = std::min(frames - done, m_chunk);
        const float* chunkIn[2] = {in[0] + done, in[1] + done};
        float* chunkOut[2] = {out[0] + done, out[1] + done};
        // Also true while a fade back to the effect is still running after bypass was switched
        // off. With neither, the dry copy is skipped.
        const bool mixing = bypassed || m_fade != 0;
        if (mixing)
            for (int c = 0; c < 2; ++c) std::memcpy(m_dry[c].data(), chunkIn[c], n * sizeof(float));
        // processReplacing takes non-const inputs but only reads them.
        float* effectIn[2] = {const_cast<float*>(chunkIn[0]), const_cast<float*>(chunkIn[1])};
        // Runs during bypass too, so the effect's state keeps following the input and is current
        // when bypass ends. The dry copy above must come first, since with in-place buffers this
        // call overwrites the input.
        m_effect->processReplacing(effectIn, chunkOut, static_cast<VstInt32>(n));
        if (mixing) {
            const float* dry[2] = {m_dry[0].data(), m_dry[1].data()};
            mixBypass(dry, chunkOut, n);
        }
        done += n;
    }
}

// Linear crossfade between the processed and the dry signal; fully dry is
// the dry input itself.
void EffectRunner::mixBypass(const float* const dry[2], float* const out[2], std::uint32_t frames) noexcept
{
    const bool bypassed = m_values[ePlainBypass] > 0.0;
    const float length = static_cast<float>(m_fadeLength);
    for (std::uint32_t i = 0; i < frames; ++i) {
        // Moves one step per frame from wherever the fade stands, and m_fade carries over between
        // chunks and calls. Toggling bypass midway therefore reverses the fade without a jump.
        if (bypassed && m_fade < m_fadeLength) ++m_fade;
        else if (!bypassed && m_fade > 0) --m_fade;
        // Copying gives the input bit for bit; weighting the effect by zero would still let a NaN
        // from it through.
        if (m_fade == m_fadeLength) {
            out[0][i] = dry[0][i];
            out[1][i] = dry[1][i];
        } else if (m_fade != 0) {
            // At length 441 the first bypassed frame has m_fade 1, so g is 1/441. The weights add
            // up to 1, and at m_fade 0 the effect's output is left as it is.
            const float g = static_cast<float>(m_fade) / length;
            const float w = 1.0f - g;
            out[0][i] = w * out[0][i] + g * dry[0][i];
            out[1][i] = w * out[1][i] + g * dry[1][i];
        }
    }
}

} // namespace orbasil_face
