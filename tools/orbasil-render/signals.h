// Test signals the tool can make itself, so that a demo or an analysis needs
// no file from anywhere.
#pragma once

#include <string>

namespace orbasil_render {

struct SignalRequest {
    std::string kind = "tone"; // tone, chord or sweep
    double sampleRate = 48000.0;
    double seconds = 1.0;
    double frequency = 1000.0; // tone only
    double amplitude = 0.5;    // peak
    bool fades = true;         // short raised-cosine fades at both ends
};

// A test signal made block by block, so that a long one needs no memory.
class SignalStream {
public:
    // Throws a usage error for an unknown kind.
    explicit SignalStream(const SignalRequest& wanted);
    long long frames() const noexcept { return m_frames; }
    // Writes up to count samples; returns how many (0 at the end).
    int read(float* out, int count);

private:
    double sampleAt(long long n) const;
    SignalRequest m_wanted;
    long long m_frames = 0;
    long long m_fade = 0;
    long long m_next = 0;
};

} // namespace orbasil_render
