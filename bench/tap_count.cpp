// A fixed run of the face layer's process for counting instructions under
// callgrind, where the machine's load does not reach: the tap benchmark's
// setting, `calls` calls of `frames` frames, the tap open (1) or closed (0).
// Two runs, N and 2N calls, differ by the cost of N calls alone.
// Not a test: valgrind --tool=callgrind build/bench/orbasil-tap-count 64 1 1024

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "face_effect.h"
#include "fp_guard.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s frames open calls\n", argv[0]);
        return 2;
    }
    const auto frames = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
    const bool open = std::strtoul(argv[2], nullptr, 10) != 0;
    const unsigned long calls = std::strtoul(argv[3], nullptr, 10);
    if (frames == 0 || frames > 1u << 16) return 2;
    std::vector<float> l(frames), r(frames);
    for (std::uint32_t i = 0; i < frames; ++i) l[i] = r[i] = 0.5f * std::sin(0.13f * static_cast<float>(i));
    float* io[2] = {l.data(), r.data()};
    orbasil::FaceEffect fx;
    fx.setPlain(eParamOrder, 6.0);
    fx.setPlain(eParamFilterMode, 2.0);
    fx.setPlain(eParamEvenHarmonics, 60.0);
    fx.setPlain(eParamOddHarmonics, 60.0);
    if (!fx.activate(48000.0, frames)) return 1;
    fx.tap().setOpen(open);
    for (unsigned long k = 0; k < calls; ++k) {
        const FpGuard guard;
        fx.process(guard, io, io, frames);
        if (open) fx.tap().discard(); // a reader that keeps up
    }
    return l[0] > 100.0f ? 1 : 0;
}
