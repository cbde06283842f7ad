// Renders the editor as a user sees it with music playing: the "Bright"
// preset on a chord with a bass line, run through the effect, a second of
// it fed to the meters and the spectrum.
//   orbasil-editor-screenshot FILE.png [SCALE]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "description.h"
#include "face_effect.h"
#include "fp_guard.h"
#include "view.h"

namespace {

// The view needs a host to report edits to; here no pointer event is sent, so the empty methods
// have nothing to lose.
struct NoHost final : orbasil::editor::EditorHost {
    void beginEdit(std::uint32_t) noexcept override {}
    void setValue(std::uint32_t, double) noexcept override {}
    void endEdit(std::uint32_t) noexcept override {}
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE.png [SCALE]\n", argv[0]);
        return 2;
    }
    // Text that is not a number becomes 0, which the view then raises to scale 1.
    const double scale = argc > 2 ? std::atof(argv[2]) : 1.0;
    constexpr double kRate = 48000.0;
    // 1600 frames at 48 kHz last 1/30 s, so one block stands for one tick of the editor's timer.
    constexpr std::uint32_t kBlock = 1600;

    const orbasil::Preset& preset = *orbasil::FindPreset("bright");
    orbasil::FaceEffect fx;
    fx.setSetting(preset.setting);
    if (!fx.activate(kRate, kBlock)) return 1;
    NoHost host;
    orbasil::editor::View view(host, scale);
    view.setSampleRate(kRate);
    // Ids from kNumParams up keep the view's default values.
    for (std::uint32_t id = 0; id < orbasil::kNumParams; ++id) view.setPlain(id, preset.setting.values[id]);

    std::vector<float> inL(kBlock), inR(kBlock), outL(kBlock), outR(kBlock);
    double now = 0.0;
    for (std::uint32_t start = 0; start < 48000; start += kBlock) {
        for (std::uint32_t i = 0; i < kBlock; ++i) {
            // Time counts from the first block, so the sines run on without a break from block to
            // block.
            const double t = (start + i) / kRate;
            const double chord = 0.12 * (std::sin(2 * M_PI * 440.0 * t) + std::sin(2 * M_PI * 554.37 * t) +
                                         std::sin(2 * M_PI * 659.26 * t));
            const double bass = 0.3 * std::sin(2 * M_PI * 110.0 * t);
            inL[i] = static_cast<float>(chord + bass);
            // The quieter chord on the right makes the two channels' meters differ.
            inR[i] = static_cast<float>(0.9 * chord + bass);
        }
        const float* in[2] = {inL.data(), inR.data()};
        float* out[2] = {outL.data(), outR.data()};
        fx.process(FpGuard(), in, out, kBlock);
        orbasil::editor::Meters m{};
        const float* sides[2][2] = {{inL.data(), inR.data()}, {outL.data(), outR.data()}};
        for (int s = 0; s < 2; ++s)
            for (int c = 0; c < 2; ++c) {
                double sum = 0.0;
                float peak = 0.0f;
                for (std::uint32_t i = 0; i < kBlock; ++i) {
                    peak = std::fmax(peak, std::fabs(sides[s][c][i]));
                    sum += sides[s][c][i] * sides[s][c][i];
                }
                m.peak[s][c] = peak;
                m.rms[s][c] = static_cast<float>(std::sqrt(sum / kBlock));
            }
        const float* outs[2] = {outL.data(), outR.data()};
        // The order matters: audio and levels are stamped with the block's start, then the clock
        // moves on and advance() transforms them. Drawing alone would not transform the last
        // block. The bars fall 120 / 30 = 4 dB in that last step.
        view.pushAudio(in, outs, kBlock, now);
        view.setMeters(m, now);
        now += kBlock / kRate;
        view.advance(now);
    }
    fx.deactivate();
    return orbasil::editor::RenderPng(view, argv[1]) ? 0 : 1;
}
