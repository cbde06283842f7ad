// The tap an open editor reads: frames in order and whole, dropped whole
// when the reader falls behind, levels of the frames read since the last
// readMeters, nothing while closed; and through the face layer, the input as it came and output bits
// unchanged by tapping.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "face_effect.h"
#include "face_tap.h"
#include "fp_guard.h"

namespace {

using orbasil::FaceEffect;
using orbasil::FaceTap;
using orbasil::kTapFrames;
using orbasil::TapLevels;

struct Block {
    std::vector<float> ch[4]; // in L, in R, out L, out R
    explicit Block(std::uint32_t n) : ch{std::vector<float>(n), std::vector<float>(n), std::vector<float>(n), std::vector<float>(n)} {}
    const float* in[2] = {};
    const float* out[2] = {};
    void point()
    {
        in[0] = ch[0].data();
        in[1] = ch[1].data();
        out[0] = ch[2].data();
        out[1] = ch[3].data();
    }
};

// Frame k of channel c carries 4 * k + c, so order and channel both show.
Block counting(std::uint32_t first, std::uint32_t n)
{
    Block b(n);
    for (std::uint32_t i = 0; i < n; ++i)
        for (int c = 0; c < 4; ++c) b.ch[c][i] = static_cast<float>(4 * (first + i) + static_cast<std::uint32_t>(c));
    b.point();
    return b;
}

std::uint32_t readAll(FaceTap& tap, Block& into)
{
    float* in[2] = {into.ch[0].data(), into.ch[1].data()};
    float* out[2] = {into.ch[2].data(), into.ch[3].data()};
    return tap.read(in, out, static_cast<std::uint32_t>(into.ch[0].size()));
}

TEST(FaceTap, FramesArriveInOrderAcrossTheWrapAndOnlyWhileOpen)
{
    FaceTap tap;
    ASSERT_TRUE(tap.allocate());
    Block closed = counting(0, 64);
    tap.write(closed.in, closed.out, 64);
    EXPECT_EQ(tap.available(), 0u) << "a closed tap takes no frames";

    tap.setOpen(true);
    // Blocks of an odd length, read back in pieces of another: the ring
    // wraps several times.
    const std::uint32_t blockFrames = 1000;
    std::uint32_t written = 0, checked = 0;
    Block got(777);
    while (written < 5 * kTapFrames) {
        Block b = counting(written, blockFrames);
        tap.write(b.in, b.out, blockFrames);
        written += blockFrames;
        for (std::uint32_t n; (n = readAll(tap, got)) > 0; checked += n)
            for (std::uint32_t i = 0; i < n; ++i)
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(got.ch[c][i], static_cast<float>(4 * (checked + i) + static_cast<std::uint32_t>(c)))
                        << "frame " << checked + i << " channel " << c;
    }
    EXPECT_EQ(checked, written);
}

TEST(FaceTap, ABlockThatDoesNotFitIsDroppedWhole)
{
    FaceTap tap;
    ASSERT_TRUE(tap.allocate());
    tap.setOpen(true);
    const std::uint32_t n = kTapFrames / 4 + 1; // three fit, the fourth does not
    for (std::uint32_t k = 0; k < 4; ++k) {
        Block b = counting(k * n, n);
        tap.write(b.in, b.out, n);
    }
    EXPECT_EQ(tap.available(), 3 * n);
    Block got(3 * n);
    ASSERT_EQ(readAll(tap, got), 3 * n);
    EXPECT_EQ(got.ch[0][3 * n - 1], static_cast<float>(4 * (3 * n - 1)));
    // Room again: the next block goes in whole, right after the last kept one.
    Block next = counting(100000, 10);
    tap.write(next.in, next.out, 10);
    Block after(10);
    ASSERT_EQ(readAll(tap, after), 10u);
    EXPECT_EQ(after.ch[3][0], static_cast<float>(4 * 100000 + 3));

    Block stale = counting(0, 50);
    tap.write(stale.in, stale.out, 50);
    tap.discard();
    EXPECT_EQ(tap.available(), 0u);
}

TEST(FaceTap, LevelsArePeakAndRmsSinceTheLastReadPerChannel)
{
    FaceTap tap;
    ASSERT_TRUE(tap.allocate());
    tap.setOpen(true);
    // Full periods of a sine of amplitude a: RMS a / sqrt(2).
    const std::uint32_t n = 4800;
    Block b(n);
    const float amplitude[4] = {1.0f, 0.5f, 0.25f, 0.0f};
    for (std::uint32_t i = 0; i < n; ++i)
        for (int c = 0; c < 4; ++c)
            b.ch[c][i] = amplitude[c] * std::sin(2.0f * 3.14159265f * static_cast<float>(i) / 48.0f);
    b.ch[1][17] = -0.9f; // a negative peak counts as its size
    b.point();
    tap.write(b.in, b.out, n / 2);
    const float* rest[4] = {b.ch[0].data() + n / 2, b.ch[1].data() + n / 2, b.ch[2].data() + n / 2,
                            b.ch[3].data() + n / 2};
    const float* restIn[2] = {rest[0], rest[1]};
    const float* restOut[2] = {rest[2], rest[3]};
    tap.write(restIn, restOut, n / 2);

    // Read in pieces that cross the two blocks: the levels are those of all
    // the frames read, exactly as a direct pass over them gives.
    TapLevels l{};
    Block got(1000);
    for (std::uint32_t total = 0, k; (k = readAll(tap, got)) > 0; total += k) ASSERT_LE(total + k, n);
    tap.readMeters(l);
    for (int s = 0; s < 2; ++s)
        for (int c = 0; c < 2; ++c) {
            float peak = 0.0f;
            double power = 0.0;
            for (float x : b.ch[2 * s + c]) {
                peak = std::max(peak, std::fabs(x));
                power += static_cast<double>(x) * x;
            }
            EXPECT_EQ(l.peak[s][c], peak) << s << c;
            EXPECT_NEAR(l.rms[s][c], std::sqrt(power / n), 1e-6) << s << c;
        }
    EXPECT_NEAR(l.peak[0][0], 1.0f, 1e-3f);
    EXPECT_FLOAT_EQ(l.peak[0][1], 0.9f);
    EXPECT_NEAR(l.peak[1][0], 0.25f, 1e-3f);
    EXPECT_EQ(l.peak[1][1], 0.0f);
    EXPECT_NEAR(l.rms[0][0], 1.0f / std::sqrt(2.0f), 1e-3f);
    EXPECT_NEAR(l.rms[1][0], 0.25f / std::sqrt(2.0f), 1e-3f);
    EXPECT_EQ(l.rms[1][1], 0.0f);

    // Silence after a read: the next read sees only the silence.
    Block quiet(256);
    quiet.point();
    tap.write(quiet.in, quiet.out, 256);
    Block drain(256);
    ASSERT_EQ(readAll(tap, drain), 256u);
    tap.readMeters(l);
    for (int s = 0; s < 2; ++s)
        for (int c = 0; c < 2; ++c) {
            EXPECT_EQ(l.peak[s][c], 0.0f);
            EXPECT_EQ(l.rms[s][c], 0.0f);
        }
    // Closed, nothing is measured; nor is what a reader discards, or what
    // waits unread.
    tap.setOpen(false);
    tap.write(b.in, b.out, n);
    tap.readMeters(l);
    EXPECT_EQ(l.peak[0][0], 0.0f);
    tap.setOpen(true);
    tap.write(b.in, b.out, n / 2);
    tap.discard();
    tap.write(b.in, b.out, n / 2);
    tap.readMeters(l);
    EXPECT_EQ(l.peak[0][0], 0.0f);
    EXPECT_EQ(l.rms[0][0], 0.0f);
}

// One thread writes, another reads, as the audio and the editor's threads
// do (run under TSan in CI): every frame read is the next one written or
// the first of a later whole block.
TEST(FaceTap, AWriterAndAReaderOnTwoThreads)
{
    FaceTap tap;
    ASSERT_TRUE(tap.allocate());
    tap.setOpen(true);
    constexpr std::uint32_t kBlock = 512, kBlocks = 4000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        Block b(kBlock);
        for (std::uint32_t k = 0; k < kBlocks; ++k) {
            for (std::uint32_t i = 0; i < kBlock; ++i)
                for (int c = 0; c < 4; ++c) b.ch[c][i] = static_cast<float>(k * kBlock + i);
            b.point();
            tap.write(b.in, b.out, kBlock);
        }
        done.store(true);
    });
    Block got(300);
    float expected = 0.0f;
    std::uint64_t frames = 0;
    TapLevels levels{};
    for (bool last = false; !last;) {
        last = done.load();
        tap.readMeters(levels);
        for (std::uint32_t n; (n = readAll(tap, got)) > 0; frames += n)
            for (std::uint32_t i = 0; i < n; ++i) {
                const float v = got.ch[0][i];
                const bool next = v == expected;
                const bool laterBlock = v > expected && static_cast<std::uint32_t>(v) % kBlock == 0;
                ASSERT_TRUE(next || laterBlock) << "read " << v << " after " << expected - 1.0f;
                for (int c = 1; c < 4; ++c) ASSERT_EQ(got.ch[c][i], v);
                expected = v + 1.0f;
            }
    }
    writer.join();
    EXPECT_GT(frames, 0u);
}

// Through the layer: tapping in place still shows the input as it came,
// the output as written, and changes no output bit.
TEST(FaceTap, TheLayerTapsInputBeforeItsOutputOverwritesIt)
{
    const std::uint32_t n = 1024;
    std::vector<float> source(n);
    for (std::uint32_t i = 0; i < n; ++i) source[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
    std::vector<float> plainOut[2];
    for (bool tapOpen : {false, true}) {
        FaceEffect fx;
        fx.setPlain(eParamOddHarmonics, 60.0);
        ASSERT_TRUE(fx.activate(48000.0, 256));
        fx.tap().setOpen(tapOpen);
        std::vector<float> buf[2] = {source, source};
        float* io[2] = {buf[0].data(), buf[1].data()};
        fx.process(FpGuard(), io, io, n);
        if (!tapOpen) {
            plainOut[0] = buf[0];
            plainOut[1] = buf[1];
            EXPECT_EQ(fx.tap().available(), 0u);
            continue;
        }
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ(std::memcmp(buf[c].data(), plainOut[c].data(), n * sizeof(float)), 0) << "channel " << c;
        Block got(n);
        ASSERT_EQ(readAll(fx.tap(), got), n);
        EXPECT_EQ(std::memcmp(got.ch[0].data(), source.data(), n * sizeof(float)), 0) << "the input as it came";
        EXPECT_EQ(std::memcmp(got.ch[3].data(), buf[1].data(), n * sizeof(float)), 0) << "the output as written";
    }
}

} // namespace
