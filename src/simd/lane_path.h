// The effect's signal path for one block: the four branches of a stereo
// frame (odd and even of channel 0, then of channel 1) as the lanes of one
// vector, through the Pre cascades, the shapers, the DC removal, the Post
// cascades and the mix. One runner per exponential kernel, each built with
// the kernel inlined in its own translation unit: the recursions are bound
// by their latency, and the exponentials fill the gaps between their steps.
#pragma once

#include <cstdint>

#include "expf4.h"
#include "iir.h"

struct LaneBlock {
    // The dry input and the outputs. Each sub-chunk's input is copied before
    // its outputs are written, so an output may be an input at the same
    // index, or start before it; not inside it.
    const float* in[2];
    float* out[2];
    std::uint32_t frames;
    // Odd 0, even 0, odd 1, even 1: each lane's cascade, sections in use
    // designed. Their delay values are carried from block to block.
    IIRCOEFF* cascades[4];
    std::uint32_t preSections;  // 0 .. kLaneMaxSections, Pre mode
    std::uint32_t postSections; // 0 .. kLaneMaxSections, Post mode; not both
    // Per lane: the shaper's -k and its gain (knorm).
    float negK[4];
    float gain[4];
    float amount;
    bool audition;
    // Each channel's DC state, carried from block to block.
    float dc[2];
};

constexpr std::uint32_t kLaneMaxSections = 3;

using LanePathFn = void (*)(LaneBlock& block) noexcept;

// The runner with the kernel's exponentials; null where the CPU cannot run
// the kernel. The libm runner runs everywhere. Chosen beside the kernel's
// array form (kernel_choice.cpp).
LanePathFn LanePathFor(eExpf4Kernel kernel) noexcept;

// Each in the file of its instruction set, beside its kernel.
void LanePathLibm(LaneBlock& block) noexcept;
// x86-64 only.
void LanePathSse2(LaneBlock& block) noexcept;
void LanePathAvx2(LaneBlock& block) noexcept;
void LanePathAvx2Fma(LaneBlock& block) noexcept;
// The FMA kernel's path built with AVX-512 (EVEX encoding, thirty-two
// registers, vectors of at most 256 bits): the same operations, fewer spills.
// What LanePathFor gives for the FMA kernel where the CPU has it.
void LanePathAvx512Fma(LaneBlock& block) noexcept;
// aarch64 only.
void LanePathNeon(LaneBlock& block) noexcept;
