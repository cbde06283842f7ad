// The exciter effect: a stereo instance with eight parameters.
//
// Threads: the parameter operations may run on the host's user-interface or
// automation thread while processReplacing runs on its audio thread. The
// targets they share are lock-free atomics of the plain types' width; a set
// stores the value (relaxed), then raises its flag (release). The audio path
// takes a flag with an acquire exchange to 0 before it reads the target, so
// a set that lands during a block is applied in the next one at the latest.
// setSampleRate works the same way on the base's atomic rate. setBlockSize
// and close must not overlap processing.
//
// The instance is stereo and has one signal path: its four cascades (odd and
// even branch of each channel) run as four SIMD lanes, and the four
// exponentials of a frame go through one kernel, chosen for the process
// (expf4.h; without a certified SIMD kernel, libm's expf on each lane). A
// block runs in sub-chunks from a copy of its dry input, so the result does
// not depend on how the host's buffers alias. A refused block (longer than
// the block size, or before any setBlockSize) passes the dry input through.
// Every audio call runs under FpGuard: the VST 2.4 entries take it, and
// processBlock is processReplacing for a face that took it already.
#pragma once

#include <atomic>
#include <cstdint>

#include "audioeffectx.h"
#include "simd/expf4.h"
#include "iir.h"
#include "simd/lane_path.h"

enum eFilterMode : unsigned int {
    eFilterModeBypass = 0,
    eFilterModePre = 1,
    eFilterModePost = 2,
};

// Parameter indices as the host sees them.
enum eParam : VstInt32 {
    eParamFilterType = 0,
    eParamOrder,
    eParamFilterMode,
    eParamMidHiTune,
    eParamEvenHarmonics,
    eParamOddHarmonics,
    eParamProcess,
    eParamAudition,
    eNumParams
};

// The host's texts, constant from compile time on: the parameter table
// (description.h) points at them from its own constant initializer.
inline constexpr const char* pParmStr[eNumParams] = {
    "Filter-Type", "Order", "Filter-Mode", "Mid-Hi-Tune", "Even Harmonics", "Odd Harmonics", "Process", "Audition",
};
inline constexpr const char* gFilterModeStr[3] = {"Bypass", "Pre", "Post"};
inline constexpr const char* gSwitchStr[2] = {"Off", "On"};

// Longest display text written, terminator included. Values in 0..1 need at
// most 14 bytes below 2 MHz; the rest is margin for very high sample rates.
constexpr int kDisplayTextMax = 24;
// Program names hold 31 characters and the terminator.
constexpr int kProgramNameMax = 32;

class FpGuard;

class Filter : public AudioEffectX {
public:
    explicit Filter(audioMasterCallback audioMaster);
    ~Filter() override;

    void setSampleRate(float sampleRate) noexcept override;
    void setBlockSize(VstInt32 blockSize) noexcept override;
    void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) noexcept override;
    void processBlock(const FpGuard&, float** inputs, float** outputs, VstInt32 sampleFrames) noexcept;
    void setParameter(VstInt32 index, float value) noexcept override;
    float getParameter(VstInt32 index) noexcept override;
    void setProgramName(char* name) noexcept override;
    void getProgramName(char* name) noexcept override;
    void getParameterLabel(VstInt32 index, char* label) noexcept override;
    void getParameterDisplay(VstInt32 index, char* text) noexcept override;
    void getParameterName(VstInt32 index, char* text) noexcept override;
    void process(float** inputs, float** outputs, VstInt32 sampleFrames) noexcept override;
    // Back to the signal state of a new instance, the parameter values kept:
    // the smoothers at their starting values, the cascades and the DC
    // averages at zero, all designed again by the next block. Allocates
    // nothing; not while processing.
    void clearSignal() noexcept;

protected:
    template <class T>
    using Shared = std::atomic<T>;

    Shared<float> m_fg;
    float m_smFg;
    Shared<float> m_harmonicsEven;
    Shared<float> m_harmonicsOdd;
    float m_smHarmonicsEven;
    float m_smHarmonicsOdd;
    Shared<float> m_process;
    float m_smProcess;
    Shared<std::int32_t> m_audition;
    Shared<std::int64_t> m_filterType;
    Shared<std::int64_t> m_filterOrder;
    float m_filterQ;
    Shared<std::int32_t> m_filterMode;
    Shared<std::int32_t> isFilterFgChanged;
    Shared<std::int32_t> isFilterTypedChanged;
    Shared<std::int32_t> isFilterOrderChanged;
    Shared<std::int32_t> isSampleRateChanged;
    Shared<std::int32_t> isHarmonicsEvenChanged;
    Shared<std::int32_t> isHarmonicsOddChanged;
    char programName[kProgramNameMax];
    IIRCOEFF m_filterCoeffEven[2][8];
    IIRCOEFF m_filterCoeffOdd[2][8];
    std::int32_t m_nInputs;
    std::int32_t m_nOutputs;
    float* m_pDC;
    float m_knormEven;
    float m_knormOdd;
    float m_keven;
    float m_kodd;

private:
    // Order of the last design, for the cascade runs: a set of "Order" that
    // lands after a block's design must not run sections it did not design.
    // Audio thread only.
    std::uint32_t m_designedOrder = 0;
    // The signal path with the exponential kernel chosen for the process
    // when the instance was made.
    LanePathFn m_lanePath = nullptr;
    // Set by the first setBlockSize; blocks before it are refused.
    bool m_sized = false;
    // Room for both channels' dry input of a whole block: a block whose
    // output starts inside an input is processed from this copy. Made by
    // setBlockSize; null when that allocation failed.
    float* m_dryCopy = nullptr;

    float workingValue(VstInt32 index) const noexcept;
    void storeWorkingValue(VstInt32 index, float working) noexcept;
    void updateShaper(Shared<std::int32_t>& flag, const Shared<float>& target, float& smoothed,
                      float& k, float& knorm) noexcept;
    void updateFilters() noexcept;
    // What the audio path reads once per block.
    struct BlockSettings {
        std::uint32_t order;
        std::int32_t mode;
        bool audition;
    };
    void processFrames(const float* const in[2], float* const out[2], std::uint32_t frames,
                       const BlockSettings& block) noexcept;
    void clearNonFiniteState() noexcept;
};

static_assert(std::atomic<float>::is_always_lock_free);
static_assert(std::atomic<std::int32_t>::is_always_lock_free);
static_assert(std::atomic<std::int64_t>::is_always_lock_free);
static_assert(sizeof(std::atomic<float>) == sizeof(float));
static_assert(sizeof(std::atomic<std::int64_t>) == sizeof(std::int64_t));
