// The layer every face but VST 2.4 stands on: one Filter driven by plain
// values, with the rules those faces share.
//
//   FaceEffect fx;                      // no allocation, no Filter yet
//   fx.setPlain(eParamOddHarmonics, 50.0); fx.setBypass(false);  // any time
//   fx.activate(48000.0, 1024);         // allocates; main thread
//   fx.process(guard, in, out, frames); // audio thread; noexcept, no allocation
//   fx.deactivate();                    // frees
//
// - Controls are addressed by id (description.h): the effect's eight by
//   eParam, kBypassId (8) the host bypass, kOutputId (9) the Output trim.
//   setPlain validates in the caller's type (double for CLAP and VST3, float
//   for LV2; see ValidPlain) and ignores a non-finite value; plain() reads
//   the validated value back. Sets may come from any thread: values are
//   lock-free atomics, and the audio path takes them at the start of the
//   next process call, so the last value of a block wins, from the block's
//   first frame. Filter is handed only values whose normalized form changed
//   (a repeated hand-over would restart its glide).
// - Settled start: the first process call after activate hands every value
//   over and runs the same silent warm-up as orbasil-render (256 calls) before
//   the first frame, so a fixed setting renders from frame 0 as the settled
//   VST does. Values that arrive later glide.
// - process: frames beyond the maximum given to activate run in chunks;
//   inputs and outputs may be the same buffers; 0 frames does nothing; null
//   buffers or an inactive effect write silence where they can.
// - Output scales the effect's signal by 10^(dB / 20) (the gain rounded to
//   float, one product per sample); at 0 dB nothing is multiplied. A change
//   glides linearly in gain over kOutputGlideSeconds, from wherever a glide
//   under way has got to; at the settled start the trim is in force from
//   frame 0.
// - Bypass crossfades between the trimmed effect and the dry signal over
//   10 ms, the effect running on underneath; fully bypassed, the output is
//   the dry input whatever the trim. Never used, at 0 dB, the output bits are
//   the VST face's; bypassed at the settled start, the output is dry from
//   frame 0.
// - State: a little-endian blob of kStateSize bytes ("ORBS", uint32 version
//   2, eight float64 plain values by eParam, uint32 bypass, float64 Output in
//   dB). A version 1 blob (the same without Output, kStateSizeV1 bytes) loads
//   with Output at 0 dB. loadState refuses, changing nothing, a blob of
//   another size for its version, magic or version, or with a non-finite
//   value or a bypass other than 0 or 1. Both may run on the main thread
//   while the audio thread processes; a loaded state glides in like any set,
//   unless it arrives before the settled start. Settings (presets) leave
//   Output and the bypass alone.
// - reset (audio thread) clears the signal state without allocating, every
//   time, and settles the effect on the next block: it swaps in the spare
//   effect made on activate or by prepareSpare when one is ready, and else
//   clears the effect in place (the same bits). prepareSpare (main thread)
//   frees the old effect and makes the next spare. A face asks its host for
//   a main-thread call after a reset that returned true (the effect was
//   active).
// - The tap (face_tap.h): while an editor has it open, process writes each
//   block's input (as it came, before the output may overwrite it) and
//   output into it. activate allocates its storage, which then stays.
// - Audio calls (process, flush) run under the FpGuard the face took where
//   the host's call entered it, and take none of their own: one guard per
//   host call.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "description.h"
#include "face_tap.h"

class Filter;
class FpGuard;

namespace orbasil {

constexpr std::uint32_t kStateVersion = 2;
constexpr std::size_t kStateSizeV1 = 4 + 4 + 8 * kNumParams + 4;
constexpr std::size_t kStateSize = kStateSizeV1 + 8;
constexpr double kBypassFadeSeconds = 0.010;
constexpr double kOutputGlideSeconds = 0.020;
// Silent calls before the first frame, as orbasil-render makes them; silence
// leaves the signal state at zero, so a call of one frame settles the
// controls as far as one of 32.
constexpr int kSettleCalls = 256;

class FaceEffect {
public:
    FaceEffect() noexcept;
    ~FaceEffect();
    FaceEffect(const FaceEffect&) = delete;
    FaceEffect& operator=(const FaceEffect&) = delete;

    // Main thread, not while processing. A new Filter each time, so
    // deactivate + activate sounds like a new instance. False when the rate
    // or the maximum is unusable or memory is short (then inactive).
    bool activate(double sampleRate, std::uint32_t maxFrames) noexcept;
    void deactivate() noexcept;
    bool active() const noexcept { return m_filter != nullptr; }
    double sampleRate() const noexcept { return m_rate; }
    std::uint32_t maxFrames() const noexcept { return m_maxFrames; }

    // False for an unknown id or a non-finite value (nothing changes).
    bool setPlain(std::uint32_t id, double value) noexcept;
    bool setPlain(std::uint32_t id, float value) noexcept;
    double plain(std::uint32_t id) const noexcept;
    void setBypass(bool bypass) noexcept;
    bool bypass() const noexcept;
    void setSetting(const Setting& setting) noexcept;
    Setting setting() const noexcept;

    void process(const FpGuard&, const float* const in[2], float* const out[2], std::uint32_t frames) noexcept;
    bool reset() noexcept;
    void prepareSpare() noexcept;
    // Takes pending values without audio (a host's flush outside process):
    // before the settled start they only wait for it.
    void flush(const FpGuard&) noexcept;

    FaceTap& tap() noexcept { return m_tap; }

    void saveState(std::uint8_t blob[kStateSize]) const noexcept;
    bool loadState(const void* blob, std::size_t size) noexcept;

private:
    void handOver() noexcept;
    void takeOutput(bool glide) noexcept;
    void applyOutput(float* const out[2], std::uint32_t frames) noexcept;
    void settle(const FpGuard&) noexcept;
    void processChunk(const FpGuard&, const float* const in[2], float* const out[2], std::uint32_t frames) noexcept;
    void mixDry(float* const dry[2], float* const out[2], std::uint32_t frames, std::uint32_t target) noexcept;
    Filter* newFilter() const noexcept;

    std::atomic<double> m_plain[kNumParams];
    std::atomic<std::uint32_t> m_bypass{0};
    std::atomic<double> m_output{0.0}; // dB

    Filter* m_filter = nullptr;
    // Handed between the audio thread (reset) and the main thread
    // (prepareSpare) without a lock.
    std::atomic<Filter*> m_spare{nullptr};
    std::atomic<Filter*> m_retired{nullptr};
    float* m_dry = nullptr; // 2 * m_maxFrames, the dry input while fading or bypassed
    double m_rate = 0.0;
    std::uint32_t m_maxFrames = 0;
    float m_handed[kNumParams] = {};
    bool m_settled = false;
    // Crossfade position in frames: 0 processed, m_fadeFrames dry.
    std::uint32_t m_fadeFrames = 1;
    std::uint32_t m_fadePos = 0;
    // The Output gain (audio thread): m_gain is in force; a glide runs from
    // m_gainFrom to m_gainTo while m_gainPos < m_gainFrames.
    double m_gainDb = 0.0;
    float m_gain = 1.0f;
    float m_gainFrom = 1.0f;
    float m_gainTo = 1.0f;
    std::uint32_t m_gainFrames = 1;
    std::uint32_t m_gainPos = 1;
    FaceTap m_tap;
};

} // namespace orbasil
