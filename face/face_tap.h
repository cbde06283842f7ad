// What an open editor sees of the audio: the input and output frames of
// every block and their levels, written by the audio thread and read by the
// editor's thread, without a lock.
//
//   tap.allocate();                 // main thread, at activate; keeps its storage
//   tap.setOpen(true);              // an editor opened (any thread)
//   tap.begin(in, frames);          // audio thread: the input, before processing
//   tap.end(out, frames);           //   and the output after; noexcept
//   tap.read(in, out, max);         // the reader: one thread at a time
//   tap.readMeters(levels);         // levels of the frames read since
//
// - The frames go through a single-producer single-consumer ring of
//   kTapFrames frames (a power of two) per channel, its two indices on their
//   own cache lines, published with release and taken with acquire. A block
//   that does not fit whole is dropped: the editor draws a spectrum, and a
//   gap costs less than a stall.
// - Levels are peak and RMS per channel of input and output, measured by
//   the reader from the frames it takes: the audio thread only copies. They
//   are exact while nothing is dropped (a dropped block is missing from
//   them, as from the spectrum); no frames read since the last readMeters
//   read as silence.
// - Closed, write does nothing but read the flag. Nothing on the audio
//   side allocates, locks or calls the system.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace orbasil {

constexpr std::uint32_t kTapFrames = 1u << 13;
static_assert((kTapFrames & (kTapFrames - 1)) == 0);

// Partial sums per channel of the reader's meters.
constexpr std::uint32_t kTapLanes = 32;

// Linear levels (1.0 = 0 dBFS): [0] input, [1] output, then the channel.
struct TapLevels {
    float peak[2][2];
    float rms[2][2];
};

class FaceTap {
public:
    FaceTap() noexcept = default;
    ~FaceTap();
    FaceTap(const FaceTap&) = delete;
    FaceTap& operator=(const FaceTap&) = delete;

    // Main thread, not while writing. Once: later calls keep the storage, so
    // a reader never sees it go while the plug-in lives. False without memory.
    bool allocate() noexcept;
    bool allocated() const noexcept { return m_storage.load(std::memory_order_acquire) != nullptr; }

    void setOpen(bool open) noexcept { m_open.store(open, std::memory_order_release); }
    bool open() const noexcept { return m_open.load(std::memory_order_acquire); }

    // Audio thread. begin takes the block's input before processing (the
    // output may overwrite the caller's buffer), end its output; the block
    // is published at end. write is both, for input kept elsewhere.
    void begin(const float* const in[2], std::uint32_t frames) noexcept;
    void end(const float* const out[2], std::uint32_t frames) noexcept;
    void write(const float* const in[2], const float* const out[2], std::uint32_t frames) noexcept;

    // The reader's side. read takes up to maxFrames of the oldest frames
    // and measures them; discard drops what is waiting unmeasured (an
    // editor that opens wants the present).
    std::uint32_t read(float* const in[2], float* const out[2], std::uint32_t maxFrames) noexcept;
    std::uint32_t available() const noexcept;
    void discard() noexcept;
    void readMeters(TapLevels& levels) noexcept;

private:
    static constexpr std::size_t kLine = 64;
    void copy(int s, const float* const x[2], std::uint32_t frames) noexcept;

    // The four channels' frames: in L, in R, out L, out R.
    std::atomic<float*> m_storage{nullptr};
    std::atomic<bool> m_open{false};
    alignas(kLine) std::atomic<std::uint32_t> m_writeIndex{0};
    alignas(kLine) std::atomic<std::uint32_t> m_readIndex{0};
    // The writer's own.
    alignas(kLine) bool m_fits = false; // the block begun goes into the ring
    // The reader's own: its sums since its last readMeters.
    alignas(kLine) float m_peak[2][2] = {};
    double m_power[2][2] = {};
    std::uint64_t m_counted = 0;
    float m_peakLanes[2][2][kTapLanes] = {};
    float m_powerLanes[2][2][kTapLanes] = {};
    bool m_wide = false; // AVX2's eight lanes for the meters; set before the storage is published
};

} // namespace orbasil
