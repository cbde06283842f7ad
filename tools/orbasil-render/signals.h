// Test signals the tool can make itself, so that a demo or an analysis needs
// no file from anywhere.
#pragma once

#include <string>
#include <vector>

namespace orbasil_render {

struct SignalRequest {
    std::string kind = "tone"; // tone, chord or sweep
    double sampleRate = 48000.0;
    double seconds = 1.0;
    double frequency = 1000.0; // tone only
    double amplitude = 0.5;    // peak
    bool fades = true;         // short raised-cosine fades at both ends
};

// Throws a usage error for an unknown kind.
std::vector<float> generateSignal(const SignalRequest& wanted);

} // namespace orbasil_render
