// The effect as a plain-valued face drives it: the parameters in their own
// units, how a host's plain value is made valid and handed to Filter, the
// settled start, blocks in chunks, the click-free host bypass and the state
// blob. The VST3 face translates its host's calls into these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class Filter;

namespace orbasil_face {

enum ePlain : std::uint32_t {
    ePlainFilterType = 0,
    ePlainOrder,
    ePlainFilterMode,
    ePlainTune,
    ePlainEven,
    ePlainOdd,
    ePlainProcess,
    ePlainAudition,
    ePlainBypass,
    eNumPlain
};
// The effect's own parameters; the host bypass comes after them.
constexpr std::uint32_t kNumEffectParams = ePlainBypass;

enum class Scale {
    Stepped,     // steps from minimum to maximum, stepCount + 1 values
    Logarithmic, // minimum * (maximum / minimum)^n
    Linear,      // minimum + (maximum - minimum) * n
};

struct PlainParam {
    const char* symbol;
    const char* name;
    const char* unit; // empty for none
    double minimum;
    double maximum;
    double defaultValue;
    std::int32_t stepCount; // 0 for continuous
    const char* const* labels; // one per step, or null to show the number
    Scale scale;
    bool isToggle;
    const char* description;
};

const PlainParam& plainParam(std::uint32_t index) noexcept;

struct Identity {
    const char* name;
    const char* vendor;
    const char* version;
    const char* url;
    const char* email;
    const char* description;
};
const Identity& identity() noexcept;

// A plain value made valid: clamped, put on its grid; false for a
// non-finite value, which is ignored.
bool validPlain(std::uint32_t index, double plain, double& valid) noexcept;

// The normalized value Filter::setParameter takes for a valid plain value.
float effectValue(std::uint32_t index, double valid, float sampleRate) noexcept;

// Display text of a valid plain value, zero-terminated, at most size bytes.
void plainText(std::uint32_t index, double valid, char* text, std::size_t size) noexcept;
// A text as shown, or a number with or without its unit; false when it names
// no value.
bool plainFromText(std::uint32_t index, const char* text, double& plain) noexcept;

// The state blob: magic, version, the plain values, little-endian.
constexpr std::size_t kStateSize = 4 + 4 + 8 * eNumPlain;
void encodeState(const double (&plain)[eNumPlain], unsigned char (&blob)[kStateSize]) noexcept;
// False, and nothing written, for a foreign, wrong-version or unusable blob.
bool decodeState(const unsigned char* blob, std::size_t size, double (&plain)[eNumPlain]) noexcept;

// One running effect: the face's values in, audio out. All but start
// belong to the audio thread, which they never make wait.
class EffectRunner {
public:
    EffectRunner() noexcept;
    ~EffectRunner();
    EffectRunner(const EffectRunner&) = delete;
    EffectRunner& operator=(const EffectRunner&) = delete;

    // A fresh effect at rate, taking host blocks of up to maxBlock frames
    // (longer ones go in chunks). False without memory; then process
    // writes silence.
    bool start(double rate, std::int32_t maxBlock) noexcept;
    bool started() const noexcept { return m_effect != nullptr; }

    // A valid plain value for the next block.
    void setValue(std::uint32_t index, double valid) noexcept;
    double value(std::uint32_t index) const noexcept { return m_values[index]; }

    // The values set so far take effect at the start of this call. The first
    // call with frames after start settles the effect at them first. In
    // place works.
    void process(const float* const in[2], float* const out[2], std::uint32_t frames) noexcept;

private:
    void handOver() noexcept;
    void mixBypass(const float* const dry[2], float* const out[2], std::uint32_t frames) noexcept;

    std::unique_ptr<Filter> m_effect;
    std::uint32_t m_chunk = 0;
    std::vector<float> m_dry[2];
    std::vector<float> m_silence;
    double m_values[eNumPlain];
    float m_handed[kNumEffectParams] = {};
    bool m_handOverAll = true;
    bool m_settled = false;
    // The bypass crossfade: at position m_fade of m_fadeLength the output is
    // that fraction dry.
    std::uint32_t m_fadeLength = 1;
    std::uint32_t m_fade = 0;
};

} // namespace orbasil_face
