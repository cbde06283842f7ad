// What the faces that share a process with their editor (CLAP, VST3) do on
// each editor tick: hand it the tap's levels and every frame waiting in the
// ring, on the main thread.
#pragma once

#include <cstdint>
#include <vector>

#include "editor.h"
#include "face_tap.h"

namespace orbasil {

class TapFeed {
public:
    // Main thread, before the first feed: the reader's buffers.
    TapFeed() : m_frames(4 * kChunk) {}

    void feed(FaceTap& tap, editor::Editor& editor) noexcept
    {
        TapLevels levels{};
        tap.readMeters(levels);
        editor::Meters meters{};
        for (int s = 0; s < 2; ++s)
            for (int c = 0; c < 2; ++c) {
                meters.peak[s][c] = levels.peak[s][c];
                meters.rms[s][c] = levels.rms[s][c];
            }
        editor.setMeters(meters);
        float* in[2] = {m_frames.data(), m_frames.data() + kChunk};
        float* out[2] = {m_frames.data() + 2 * kChunk, m_frames.data() + 3 * kChunk};
        const float* const cin[2] = {in[0], in[1]};
        const float* const cout[2] = {out[0], out[1]};
        for (std::uint32_t n; (n = tap.read(in, out, kChunk)) > 0;) editor.pushAudio(cin, cout, n);
    }

private:
    static constexpr std::uint32_t kChunk = 4096;
    std::vector<float> m_frames;
};

} // namespace orbasil
