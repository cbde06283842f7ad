// The same bits on every processor: renders at a table of settings, through
// the built plug-in as a host loads it and with libm's expf on each lane,
// against digests of the x86-64 renders with the SSE2 variant of libm's
// expf (tests/data/golden-renders.txt). aarch64's expf rounds as that
// variant, so its renders must match bit for bit; a NaN output (only
// non-finite input gives one) matches a NaN of either sign, since the two
// processors make default NaNs of opposite sign.
//
// ORBASIL_GOLDEN_WRITE=FILE writes the digests of this process instead
// (run it with GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA on x86-64).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Orbasil2.h"
#include "simd/expf4.h"
#include "plugin_host.h"

namespace {

using namespace orbasil_host;

struct Setting {
    const char* name;
    float rate;
    VstInt32 block;
    float params[8]; // normalized, in the plug-in's order
    bool poisoned;   // NaN and infinities in the input
};

// Filter-Type, Order, Filter-Mode, Mid-Hi-Tune, Even, Odd, Process, Audition.
const Setting kSettings[] = {
    {"defaults", 44100.0f, 512, {1.0f, 0.0f, 0.5f, 4000.0f / 22050.0f, 0.0f, 0.18f, 0.2f, 0.0f}, false},
    {"bright", 48000.0f, 256, {1.0f, 0.5f, 0.5f, 0.12f, 0.4f, 0.5f, 0.6f, 0.0f}, false},
    {"lowpass6_post", 44100.0f, 1024, {0.0f, 1.0f, 1.0f, 0.3f, 0.7f, 0.9f, 1.0f, 0.0f}, false},
    {"bypass_full", 96000.0f, 64, {1.0f, 0.0f, 0.0f, 0.5f, 1.0f, 1.0f, 1.0f, 0.0f}, false},
    {"audition_highpass4", 48000.0f, 100, {1.0f, 0.5f, 0.5f, 0.05f, 0.3f, 0.6f, 0.8f, 1.0f}, false},
    {"audition_post_low_corner", 44100.0f, 37, {0.0f, 1.0f, 1.0f, 0.002f, 1.0f, 0.2f, 0.5f, 1.0f}, false},
    {"top_corner_order6", 192000.0f, 4096, {1.0f, 1.0f, 0.5f, 1.0f, 0.1f, 0.1f, 0.3f, 0.0f}, false},
    {"poisoned", 44100.0f, 128, {1.0f, 0.5f, 1.0f, 0.2f, 0.5f, 0.5f, 0.5f, 0.0f}, true},
};

constexpr VstInt32 kFrames = 6000;

// Input from integer arithmetic and single float operations only, so that
// both processors read the same bits: a saw and a triangle at unrelated
// periods, plus noise, up to about ±1.6 (the shapers' bend shows).
std::vector<float> inputSignal(int channel, bool poisoned)
{
    std::vector<float> x(kFrames);
    std::uint32_t noise = 0x1234567u + 0x9e3779b9u * static_cast<std::uint32_t>(channel);
    for (VstInt32 n = 0; n < kFrames; ++n) {
        noise = noise * 1664525u + 1013904223u;
        const auto saw = static_cast<float>(static_cast<int>((n * (37 + channel)) % 400) - 200) * (1.0f / 200.0f);
        const int t = (n * 11) % 1000;
        const auto tri = static_cast<float>(t < 500 ? t - 250 : 750 - t) * (1.0f / 250.0f);
        const auto white = static_cast<float>(static_cast<int>(noise >> 9) - (1 << 22)) * 0x1p-22f;
        x[static_cast<std::size_t>(n)] = 0.9f * saw + 0.5f * tri + 0.2f * white;
    }
    if (poisoned) {
        const float inf = std::numeric_limits<float>::infinity();
        for (VstInt32 n : {100, 101, 2000, 4001})
            x[static_cast<std::size_t>(n)] = n % 2 ? inf : std::numeric_limits<float>::quiet_NaN();
        x[3000] = -inf;
    }
    return x;
}

// FNV-1a over the output's bits, NaNs as one value.
struct Digest {
    std::uint64_t h = 0xcbf29ce484222325ull;
    void add(float v)
    {
        std::uint32_t u;
        std::memcpy(&u, &v, sizeof u);
        if (std::isnan(v)) u = 0x7fc00000u;
        for (int i = 0; i < 4; ++i) {
            h ^= (u >> (8 * i)) & 0xffu;
            h *= 0x100000001b3ull;
        }
    }
    std::string hex() const
    {
        std::ostringstream s;
        s << std::hex << h;
        return s.str();
    }
};

// Runs the setting in the host's blocks; halfway, the odd amount and the
// corner move, so the glide and the redesign are in the digest too.
template <class Process, class Set>
std::string render(const Setting& s, Process process, Set set)
{
    for (VstInt32 p = 0; p < 8; ++p) set(p, s.params[p]);
    std::vector<float> in[2] = {inputSignal(0, s.poisoned), inputSignal(1, s.poisoned)};
    std::vector<float> out[2] = {std::vector<float>(kFrames), std::vector<float>(kFrames)};
    for (VstInt32 at = 0; at < kFrames; at += s.block) {
        if (at <= kFrames / 2 && kFrames / 2 < at + s.block) {
            set(5, 1.0f - s.params[5]);
            set(3, s.params[3] * 0.5f);
        }
        const VstInt32 n = std::min(s.block, kFrames - at);
        float* ip[2] = {in[0].data() + at, in[1].data() + at};
        float* op[2] = {out[0].data() + at, out[1].data() + at};
        process(ip, op, n);
    }
    Digest d;
    for (VstInt32 n = 0; n < kFrames; ++n)
        for (int c = 0; c < 2; ++c) d.add(out[c][static_cast<std::size_t>(n)]);
    return d.hex();
}

std::string renderThroughPlugin(const Setting& s)
{
    static PluginLibrary lib;
    if (!lib.loaded()) return "plug-in not loaded: " + lib.error();
    Instance fx(lib.create(quietHost));
    if (!fx) return "no instance";
    AEffect* e = fx.get();
    dispatch(e, effSetSampleRate, 0, 0, nullptr, s.rate);
    dispatch(e, effSetBlockSize, 0, s.block);
    dispatch(e, effOpen);
    dispatch(e, effMainsChanged, 0, 1);
    dispatch(e, effStartProcess);
    return render(
        s, [e](float** in, float** out, VstInt32 n) { e->processReplacing(e, in, out, n); },
        [e](VstInt32 p, float v) { e->setParameter(e, p, v); });
}

std::string renderLibmKernel(const Setting& s)
{
    Expf4Force(eExpf4KernelLibm);
    Filter fx(nullptr);
    Expf4Force(-1);
    fx.setSampleRate(s.rate);
    fx.setBlockSize(s.block);
    fx.resume();
    return render(
        s, [&fx](float** in, float** out, VstInt32 n) { fx.processReplacing(in, out, n); },
        [&fx](VstInt32 p, float v) { fx.setParameter(p, v); });
}

std::map<std::string, std::string> goldens()
{
    std::ifstream f(ORBASIL_SOURCE_DIR "/tests/data/golden-renders.txt");
    std::map<std::string, std::string> g;
    for (std::string line; std::getline(f, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream l(line);
        std::string name, digest;
        if (l >> name >> digest) g[name] = digest;
    }
    return g;
}

TEST(GoldenRenders, MatchTheX86RendersBitForBit)
{
    if (const char* path = std::getenv("ORBASIL_GOLDEN_WRITE")) {
        ASSERT_EQ(Expf4LibmVariant(), eExpf4VariantSse2) << "goldens come from the SSE2 variant of expf";
        std::ofstream f(path);
        f << "# setting  digest of the x86-64 render (SSE2 variant of expf); tests/golden_render_test.cpp\n";
        for (const Setting& s : kSettings) f << s.name << " " << renderThroughPlugin(s) << "\n";
        GTEST_SKIP() << "wrote " << path;
    }
    if (Expf4LibmVariant() != eExpf4VariantSse2) GTEST_SKIP() << "libm in this process is the FMA variant";
    const auto want = goldens();
    ASSERT_EQ(want.size(), std::size(kSettings)) << "tests/data/golden-renders.txt is missing or incomplete";
    for (const Setting& s : kSettings) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(want.count(s.name));
        EXPECT_EQ(renderThroughPlugin(s), want.at(s.name)) << "the loaded plug-in";
        EXPECT_EQ(renderLibmKernel(s), want.at(s.name)) << "with libm's expf on each lane";
    }
}

} // namespace
