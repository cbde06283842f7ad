// The editor's live spectrum: the last kSize frames of input and output
// (channels mixed), Hann-windowed real FFTs on the main thread, reduced to
// points on a logarithmic frequency axis in dBFS (a full-scale sine on a
// bin reads 0 dB). The picture falls at a fixed rate in dB per second, so it
// returns to the floor on time whatever the tick rate.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orbasil::editor {

class Spectrum {
public:
    static constexpr std::size_t kSize = 4096;
    static constexpr std::size_t kPoints = 240;
    static constexpr float kFloorDb = -100.0f;
    static constexpr float kTopDb = 0.0f;
    static constexpr double kLowHz = 20.0, kHighHz = 20000.0;
    static constexpr float kFallDbPerSecond = 150.0f;
    // Audio older than this, or only silence since, counts as silence.
    static constexpr double kStaleSeconds = 0.2;

    Spectrum() noexcept;
    ~Spectrum();
    Spectrum(const Spectrum&) = delete;
    Spectrum& operator=(const Spectrum&) = delete;

    void setSampleRate(double rate) noexcept;
    double sampleRate() const noexcept { return m_rate; }
    void push(const float* const in[2], const float* const out[2], std::uint32_t frames, double now) noexcept;
    // Transforms what arrived since the last call and lets the picture
    // fall; true when any point moved.
    bool advance(double now) noexcept;
    bool silent() const noexcept;
    // Audio arrived that the picture has not yet let go of.
    bool hasAudio() const noexcept { return !m_cleared; }

    // kPoints values in dB, from kLowHz to kHighHz.
    const float* input() const noexcept { return m_shown[0]; }
    const float* output() const noexcept { return m_shown[1]; }
    static double pointHz(std::size_t point) noexcept;
    // What the output has beyond the input, relative to the input's power;
    // NaN when the input is silent or nothing is added.
    float addedDb() const noexcept { return m_addedDb; }

private:
    void transform() noexcept;

    double m_rate = 48000.0;
    float* m_history[2] = {}; // rings of kSize mixed frames: input, output
    std::size_t m_write = 0;
    float* m_frame = nullptr;   // windowed copy, kSize
    void* m_bins = nullptr;     // fftwf_complex[kSize / 2 + 1]
    void* m_plan = nullptr;
    float m_window[kSize];
    float m_shown[2][kPoints];
    float m_power[2][kSize / 2 + 1];
    float m_addedDb;
    std::uint16_t m_firstBin[kPoints], m_lastBin[kPoints];
    bool m_fresh = false;
    bool m_cleared = true;
    double m_lastAudio = -1e9;
    double m_last = 0.0;
};

} // namespace orbasil::editor
