// Audio path of Filter: processReplacing and the accumulating process call.
//
// The golden test runs the effect against a deliberately naive second
// implementation written below (scalar loops, one section per sample, four
// separate designs); everything else checks single behaviours.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Orbasil2.h"
#include "simd/expf4.h"
#include "filter_probe.h"
#include "fp_states.h"
#include "iir.h"

namespace {

using AudioProbe = FilterProbe;

// Comparing the words instead of the floats tells -0 from +0 and lets two NaNs with the same
// payload match, which == on floats does not. memcpy reads the representation without breaking the
// aliasing rules.
std::uint32_t bits(float x)
{
    std::uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

// aarch64 gives an operation on two NaNs the first operand's, and the
// compiler may swap the operands of a sum or product: there a NaN from
// poisoned input matches a NaN of either sign. x86-64 holds the bits.
bool nanEitherSign([[maybe_unused]] float got, [[maybe_unused]] float want)
{
#if defined(__aarch64__)
    return std::isnan(got) && std::isnan(want);
#else
    // With false here the comparison of bits decides alone, so a NaN of the other sign counts as a
    // mismatch.
    return false;
#endif
}

// Covers the coefficients and the section state together, so a difference in xn1 or yn2 fails as
// surely as one in bk0, and a zero of the other sign counts as different too.
bool sameBits(const IIRCOEFF& a, const IIRCOEFF& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

using CsrScope = FpStateScope;

// A stereo block the host would pass: separate channel arrays.
struct Stereo {
    // Both channels get n samples of the same fill value. A fill the effect would not produce,
    // such as -9.5f, lets a test find the words that a call left alone.
    explicit Stereo(std::size_t n, float fill = 0.0f) : ch{std::vector<float>(n, fill), std::vector<float>(n, fill)} {}
    // The pointer pair is rebuilt on each call, so it follows the vectors if the struct has been
    // copied or moved. The returned array lives inside the struct and is valid no longer than the
    // struct itself.
    float** ptrs()
    {
        p[0] = ch[0].data();
        p[1] = ch[1].data();
        return p;
    }
    std::vector<float> ch[2];
    float* p[2] = {};
};

// n is an absolute position, so consecutive blocks join without a jump when the caller passes the
// running start. Time is counted at 44100 Hz whatever rate the effect is set to. The second tone
// is 3700 Hz on channel 0 and 4600 Hz on channel 1, one on each side of the default 4000 Hz
// corner, and the channels also differ by one radian in the 220 Hz tone. The amplitudes add up to
// 1.15, so samples above 1 reach the shapers too.
float testSignal(std::uint32_t n, int channel)
{
    const double t = n / 44100.0;
    const double v = 0.7 * std::sin(2.0 * 3.141592653589793 * 220.0 * t + channel) +
                     0.45 * std::sin(2.0 * 3.141592653589793 * (3700.0 + 900.0 * channel) * t);
    return static_cast<float>(v);
}

void fillSignal(Stereo& s, std::uint32_t start)
{
    for (int c = 0; c < 2; ++c)
        for (std::size_t n = 0; n < s.ch[c].size(); ++n) s.ch[c][n] = testSignal(start + static_cast<std::uint32_t>(n), c);
}

// ---------------------------------------------------------------------------
// The literal second implementation.

void literalIIR(IIRCOEFF* c, const float* xn, float* yn, std::uint32_t order, std::uint32_t numPoints)
{
    if (numPoints == 0 || order < 2) return;
    for (std::uint32_t i = 0; i < numPoints; ++i) {
        float xp = xn[i];
        float yp = 0.0f;
        for (std::uint32_t s = 0; s < order / 2; ++s) {
            IIRCOEFF& k = c[s];
            const float b0x = k.bk0 * xp;
            const float b1x = k.bk1 * k.xn1;
            const float b2x = k.bk2 * k.xn2;
            const float a1y = k.ak1 * k.yn1;
            const float a2y = k.ak2 * k.yn2;
            // Float addition is not associative and the result is compared bit by bit, so the
            // order of this sum is part of what is tested. Regrouping the terms would change the
            // last bits.
            yp = (((b0x + b1x) + b2x) - a1y) - a2y;
            // The older value moves before the newer one is overwritten. With the two lines
            // swapped, yn2 would hold the present output instead of the previous one.
            k.yn2 = k.yn1;
            k.yn1 = yp;
            k.xn2 = k.xn1;
            k.xn1 = xp;
            // The output of this section is the input of the next one; after the last section yp
            // is the output of the cascade.
            xp = yp;
        }
        yn[i] = yp;
    }
}

// Holds the parameters, their smoothed values, the pending-change flags and the filter state in
// one place. runGolden compares it with a newly made effect without aligning the two first, so
// these initial values have to equal the effect's own defaults; a changed default must be changed
// here as well.
struct Literal {
    float fa = 44100.0f;
    std::int32_t blockSize = 1024;
    float fg = 4000.0f, smFg = 4000.0f;
    float harmonicsEven = 0.0f, harmonicsOdd = 0.18f, smEven = 0.0f, smOdd = 0.18f;
    float process = 0.2f, smProcess = 0.2f;
    std::int32_t audition = 0;
    // The numbers are working values, not normalized ones: type 2 is highpass and 1 lowpass, order
    // is 2, 4 or 6, and mode is 0 for Bypass, 1 for Pre and 2 for Post.
    std::int64_t filterType = 2, filterOrder = 2;
    float q = 1.0f;
    std::int32_t mode = 1;
    // Raised from the start, so the first run() derives both shapers and designs the cascades even
    // if no parameter was set before it.
    std::int32_t fgChanged = 1, typeChanged = 1, orderChanged = 1, rateChanged = 1, evenChanged = 1, oddChanged = 1;
    // Eight sections per channel, of which order 6 runs the first three. The others still take
    // part in the clean-up after a block and in the final comparison.
    IIRCOEFF coeffEven[2][8] = {};
    IIRCOEFF coeffOdd[2][8] = {};
    float dc[2] = {0.0f, 0.0f};
    float keven = 0.0f, knormEven = 0.0f, kodd = 0.0f, knormOdd = 0.0f;
    std::vector<float> odd[2], even[2];
    // False until setBlockSize() has run. blockSize already reads 1024 then, but the branch
    // buffers are still empty, so the length test alone would let a block write into them.
    bool sized = false;

    // Resizes and clears the branch buffers and leaves the cascades, the DC state and the
    // smoothers as they are, so a change of size in the middle of a run keeps the filter history.
    void setBlockSize(std::int32_t n)
    {
        blockSize = n;
        for (int i = 0; i < 2; ++i) {
            odd[i].assign(2 * static_cast<std::size_t>(n), 0.0f);
            even[i].assign(2 * static_cast<std::size_t>(n), 0.0f);
        }
        sized = true;
    }

    // The shapers' exponential on the signal: libm's expf, or a kernel's
    // bits where the kernel under test is not this libm's variant.
    Expf4Fn kernel = nullptr;
    float signalExp(float x) const
    {
        if (!kernel) return expf(x);
        // The kernel works on four floats, so the sample goes into the first lane with zeros
        // beside it and only that lane is read back. The normalization in shaper() does not come
        // through here and stays with expf.
        alignas(16) float v[4] = {x, 0.0f, 0.0f, 0.0f};
        kernel(v, v, 4);
        return v[0];
    }

    // Moves an amount 40 percent of the way to its target and derives the curve from it. From 0.18
    // towards 0.9 the first call gives 0.18 * 0.6 + 0.4 * 0.9 = 0.468 and so k = 4.6801. Once the
    // flag is down the values stay put, so sm can rest up to 0.001 short of the target; it is not
    // snapped onto it.
    static void shaper(std::int32_t& flag, float target, float& sm, float& k, float& knorm)
    {
        if (!flag) return;
        sm = sm * 0.6f + 0.4f * target;
        // The flag is lowered before k and knorm are derived, but this call still derives them, so
        // both belong to the final value of sm.
        if (static_cast<double>(std::fabs(sm - target)) <= 0.001) flag = 0;
        // The small addend keeps k above 0 when the amount is 0. Without it 1 - expf(-k) would be
        // 0 and knorm infinite.
        k = sm * 10.0f + 0.0001f;
        // Scales the curve so that a sample of magnitude 1 comes out as 1: (1 - exp(-k)) * knorm =
        // 1. The residue therefore vanishes at full scale as well as at 0.
        knorm = 1.0f / (1.0f - expf(-k));
    }

    // Under the audio floating-point state, from copies of the inputs: the
    // result of separate buffers, however the host's alias.
    void run(float** inputs, float** outputs, std::int32_t sampleFrames)
    {
        const FpGuard fp;
        // A negative length becomes 0, since a pointer range running backwards must not reach the
        // vector constructors. steps() still gets the original number and judges it itself.
        const std::size_t n = sampleFrames > 0 ? static_cast<std::size_t>(sampleFrames) : 0;
        std::vector<float> dry[2] = {std::vector<float>(inputs[0], inputs[0] + n),
                                     std::vector<float>(inputs[1], inputs[1] + n)};
        float* copies[2] = {dry[0].data(), dry[1].data()};
        steps(copies, outputs, sampleFrames);
    }

    // The smoothers and the design come first and the length checks after them, so an empty or
    // refused call still moves every pending glide by one step. The outputs are not touched until
    // both channels have been shaped.
    void steps(float** inputs, float** outputs, std::int32_t sampleFrames)
    {
        shaper(evenChanged, harmonicsEven, smEven, keven, knormEven);
        shaper(oddChanged, harmonicsOdd, smOdd, kodd, knormOdd);
        // A pending change of type, order or rate also moves the corner by one step, even if its
        // own flag is down. The corner keeps its flag until it is within 0.001 Hz, so the cascades
        // are designed again on each call of a glide, while the other three flags are taken at
        // once.
        if (fgChanged || typeChanged || orderChanged || rateChanged) {
            smFg = smFg * 0.6f + 0.4f * fg;
            if (static_cast<double>(std::fabs(smFg - fg)) <= 0.001) fgChanged = 0;
            const float highest = 0.49f * fa;
            const float lowest = 0.0005f * fa;
            // The clamp applies to the design alone and smFg keeps its value. At 44100 Hz the
            // design corner lies between 22.05 Hz and 21609 Hz, so a corner set to 22050 Hz is
            // designed at 21609 Hz but still glides to 22050.
            const float fd = smFg < lowest ? lowest : (smFg < highest ? smFg : highest);
            const auto order = static_cast<std::uint32_t>(filterOrder);
            const auto type = static_cast<std::uint32_t>(filterType);
            IIRCalcFilterCoeff(coeffEven[0], fa, fd, q, order, type);
            IIRCalcFilterCoeff(coeffOdd[0], fa, fd, q, order, type);
            IIRCalcFilterCoeff(coeffEven[1], fa, fd, q, order, type);
            IIRCalcFilterCoeff(coeffOdd[1], fa, fd, q, order, type);
            typeChanged = orderChanged = rateChanged = 0;
        }
        // The process amount has no flag. It takes a step on every call, those with zero or too
        // many frames included, and it does so before the mix below uses it.
        smProcess = smProcess * 0.6f + process * 0.4f;
        if (sampleFrames <= 0) return;
        // The length itself is tested, not a buffer pointer: exactly blockSize frames are
        // processed and one more is refused. The return comes before the clean-up at the end, so a
        // refused block leaves non-finite state in place.
        if (sampleFrames > blockSize || !sized) {
            // Refused: the dry input.
            for (int i = 0; i < 2; ++i)
                for (std::int32_t n = 0; n < sampleFrames; ++n) outputs[i][n] = inputs[i][n];
            return;
        }

        const auto frames = static_cast<std::uint32_t>(sampleFrames);
        const auto order = static_cast<std::uint32_t>(filterOrder);
        // Pre filters the dry signal into two branches ahead of the shapers. In Bypass and Post
        // both branches start as plain copies, and in Bypass no cascade runs at all, so the
        // section state stands still.
        for (int i = 0; i < 2; ++i) {
            if (mode == 1) {
                literalIIR(coeffOdd[i], inputs[i], odd[i].data(), order, frames);
                literalIIR(coeffEven[i], inputs[i], even[i].data(), order, frames);
            } else {
                for (std::uint32_t n = 0; n < frames; ++n) odd[i][n] = inputs[i][n];
                for (std::uint32_t n = 0; n < frames; ++n) even[i][n] = inputs[i][n];
            }
        }
        for (int i = 0; i < 2; ++i) {
            for (std::uint32_t n = 0; n < frames; ++n) {
                const float xOdd = odd[i][n];
                const float absXodd = std::fabs(xOdd);
                const float xEven = even[i][n];
                const float absXeven = std::fabs(xEven);
                // Zero and NaN fall into the negative branch. For an input of +0 the curve gives 0
                // * -knormOdd = -0 and the residue is -0, a sign that the comparison of bits would
                // notice.
                const float g = xOdd > 0.0f ? knormOdd : -knormOdd;
                // The residue is the shaped sample minus the sample itself. With k = 5.0001 and
                // knorm = 1.00678, x = 0.1 gives (1 - exp(-0.50001)) * 1.00678 - 0.1 = 0.29614.
                odd[i][n] = (1.0f - signalExp(-kodd * absXodd)) * g - xOdd;
                const float y = (1.0f - signalExp(-keven * absXeven)) * knormEven - absXeven;
                // For magnitudes between 0 and 1 the even residue is positive whatever the sign of
                // the sample, so it carries an offset. This running mean follows the offset with a
                // weight of 0.0002 per sample. It is updated before it is subtracted and goes on
                // from block to block, so swapping the two lines would shift the result by one
                // sample.
                dc[i] = dc[i] * 0.9998f + y * 0.0002f;
                even[i][n] = y - dc[i];
            }
        }
        // Post runs the cascades over the residues in place. They are the same cascades and the
        // same state as in Pre, so a switch of mode continues with the history left by the
        // previous one.
        if (mode == 2) {
            for (int i = 0; i < 2; ++i) {
                literalIIR(coeffOdd[i], odd[i].data(), odd[i].data(), order, frames);
                literalIIR(coeffEven[i], even[i].data(), even[i].data(), order, frames);
            }
        }
        for (int i = 0; i < 2; ++i) {
            for (std::uint32_t n = 0; n < frames; ++n) {
                // Audition sends out the scaled residues alone. Otherwise they are subtracted from
                // the dry sample: an odd residue of 0.29614 at x = 0.1 with smProcess 0.2 takes
                // off 0.0592.
                if (audition)
                    outputs[i][n] = (odd[i][n] + even[i][n]) * smProcess;
                else
                    outputs[i][n] = inputs[i][n] - (odd[i][n] + even[i][n]) * smProcess;
            }
        }
        for (auto* cascades : {coeffEven, coeffOdd}) {
            for (int row = 0; row < 2; ++row) {
                // Sweeps all eight sections, those beyond the present order included. One infinite
                // or NaN value clears the four state values of its section together, because a
                // section keeping the other three would go on from a broken history. The
                // coefficients are not touched.
                for (IIRCOEFF& s : cascades[row]) {
                    if (!(std::isfinite(s.xn1) && std::isfinite(s.xn2) && std::isfinite(s.yn1) &&
                          std::isfinite(s.yn2)))
                        s.xn1 = s.xn2 = s.yn1 = s.yn2 = 0.0f;
                }
            }
        }
        for (float& d : dc)
            if (!std::isfinite(d)) d = 0.0f;
    }
};

// ---------------------------------------------------------------------------
// Golden run.

enum class Layout { Separate, InPlace, Shifted };

// kBlock and kPoisoned both process audio, and the second plants infinities and a NaN in the
// input. kSet, kRate and kBlockSize change settings between blocks.
enum StepKind { kBlock, kPoisoned, kSet, kRate, kBlockSize };

// Which fields count depends on the kind: blocks use a as frames and layout, kSet uses a as index
// with v and working, kRate reads v alone and kBlockSize a alone. Steps are written as positional
// braces, so a reordered field would silently change the whole list.
struct Step {
    StepKind kind;
    std::int32_t a;       // frames, parameter index or block size
    float v;              // normalized value or sample rate
    std::int64_t working; // stepped parameters: the working value v maps to
    Layout layout;
};

// Stepped parameters take the working value written in the step instead of deriving it from v. The
// golden run thus also checks the effect's own mapping, for instance 0.5 to order 4 and 0.2 to
// order 2.
void applyLiteral(Literal& ref, const Step& s)
{
    switch (s.a) {
    case eParamFilterType: ref.filterType = s.working; ref.typeChanged = 1; break;
    case eParamOrder: ref.filterOrder = s.working; ref.orderChanged = 1; break;
    case eParamFilterMode: ref.mode = static_cast<std::int32_t>(s.working); break;
    // The corner is worked out with the rate in force at the time of the set, and a later kRate
    // step does not rescale it. 0.1 at 44100 Hz gives 2205 Hz. The brackets fix the rounding order
    // for the comparison of bits.
    case eParamMidHiTune: ref.fg = (s.v * 0.5f) * ref.fa; ref.fgChanged = 1; break;
    case eParamEvenHarmonics: ref.harmonicsEven = s.v; ref.evenChanged = 1; break;
    case eParamOddHarmonics: ref.harmonicsOdd = s.v; ref.oddChanged = 1; break;
    case eParamProcess: ref.process = s.v; break;
    default: ref.audition = static_cast<std::int32_t>(s.working); break;
    }
}

// Runs one block through `run` with the host buffers laid out as asked; the
// backing store keeps canaries around what the call should write.
using Signal = float (*)(std::uint32_t n, int channel);

// Magnitudes from 1e-42 to 1e-35 with scattered signs: the range where FTZ
// and DAZ decide the bits.
float tinySignal(std::uint32_t n, int channel)
{
    // The product wraps modulo 2^32 and scatters neighbouring positions. The remainder by 1000
    // picks the exponent and bit 16 the sign.
    const std::uint32_t h = (n * 2654435761u) ^ (static_cast<std::uint32_t>(channel) * 40503u);
    // A remainder of 0 gives 1e-42 and one of 500 about 3e-39, both subnormal; near 999 the value
    // approaches 1e-35 and is a normal number.
    const float mag = std::pow(10.0f, -42.0f + 7.0f * static_cast<float>(h % 1000u) / 1000.0f);
    return (h >> 16) & 1u ? mag : -mag;
}

// The same arguments give the same store contents, so the effect and the literal steps start from
// equal memory. The whole store is returned, not just the output, and a write outside the block or
// into an input then shows up as a difference.
template <class Run>
std::vector<float> runLaidOut(Run run, Layout layout, std::int32_t frames, std::uint32_t start, bool poisoned,
                              Signal signal)
{
    const std::size_t n = frames > 0 ? static_cast<std::size_t>(frames) : 0;
    const std::size_t span = n + 8;
    // Four regions of n + 8 words follow one another: both inputs, then both outputs. The eight
    // spare words of each region keep the fill value unless something writes past the block, and
    // they leave room for the shifted output.
    std::vector<float> store(4 * span, -7.25f);
    float* in[2] = {store.data(), store.data() + span};
    float* out[2] = {store.data() + 2 * span, store.data() + 3 * span};
    for (int c = 0; c < 2; ++c) {
        if (layout == Layout::InPlace) out[c] = in[c];
        // Output i lies on input i + 1 here. An implementation that reads and writes forward
        // sample by sample would read its own results as input; one that works as if the buffers
        // were separate gives the expected bits.
        if (layout == Layout::Shifted) out[c] = in[c] + 1;
        for (std::size_t i = 0; i < n; ++i) in[c][i] = signal(start + static_cast<std::uint32_t>(i), c);
    }
    // Blocks starting at a multiple of 5, the very first one included, also get an exact 1, a
    // sample well above full scale and an exact 0. The check on n keeps index 2 inside the block.
    if (signal == testSignal && start % 5 == 0 && n > 2) {
        in[0][1] = 1.0f;
        in[1][2] = -2.5f;
        in[0][n - 1] = 0.0f;
    }
    // Subnormal and barely normal samples, where FTZ and DAZ decide the bits.
    if (signal == testSignal && start % 3 == 0 && n > 6) {
        in[1][3] = 1e-40f;
        in[0][4] = 3e-38f;
        in[1][5] = -1e-39f;
        in[0][6] = -1.5e-38f;
    }
    // Channel 0 gets both infinities and channel 1 the NaN, so each kind of bad value passes
    // through a branch of its own. The last index used is 9, which a block of more than 10 frames
    // contains.
    if (poisoned && n > 10) {
        in[0][2] = std::numeric_limits<float>::infinity();
        in[1][5] = std::numeric_limits<float>::quiet_NaN();
        in[0][9] = -std::numeric_limits<float>::infinity();
    }
    run(in, out, frames);
    return store;
}

// The literal steps' exponential on the signal; null for libm's.
Expf4Fn gLiteralExp = nullptr;

// Runs the effect and the literal steps side by side through `steps`;
// returns the number of samples that went through.
std::uint32_t runGolden(const Step* steps, std::size_t count, Signal signal)
{
    AudioProbe fx;
    Literal ref;
    ref.kernel = gLiteralExp;
    std::uint32_t start = 0;
    int blockNo = 0;
    for (const Step* step = steps; step != steps + count; ++step) {
        const Step& s = *step;
        switch (s.kind) {
        case kBlockSize:
            fx.setBlockSize(s.a);
            ref.setBlockSize(s.a);
            break;
        case kRate:
            fx.setSampleRate(s.v);
            ref.fa = s.v;
            // The corner in Hz stays as it was; the raised flag makes the next block design it
            // again for the new rate.
            ref.rateChanged = 1;
            break;
        case kSet:
            fx.setParameter(s.a, s.v);
            applyLiteral(ref, s);
            break;
        case kBlock:
        case kPoisoned: {
            const bool poisoned = s.kind == kPoisoned;
            const auto got = runLaidOut([&](float** in, float** out, std::int32_t n) { fx.processReplacing(in, out, n); },
                                        s.layout, s.a, start, poisoned, signal);
            const auto want = runLaidOut([&](float** in, float** out, std::int32_t n) { ref.run(in, out, n); },
                                         s.layout, s.a, start, poisoned, signal);
            EXPECT_EQ(got.size(), want.size());
            // Compares the whole store word by word, with the inputs and the spare words around
            // the blocks.
            for (std::size_t i = 0; i < got.size() && i < want.size(); ++i) {
                if (bits(got[i]) != bits(want[i]) && !nanEitherSign(got[i], want[i])) {
                    ADD_FAILURE() << "block " << blockNo << " (" << s.a << " frames), word " << i << ": " << got[i]
                                  << " instead of " << want[i];
                    // Once a block differs, the two histories have parted and later blocks would
                    // differ as a consequence, so the first mismatch ends the run.
                    return start;
                }
            }
            // Refused blocks count as well, which keeps the signal and the choice of special
            // samples in step with the list.
            start += static_cast<std::uint32_t>(s.a > 0 ? s.a : 0);
            ++blockNo;
            break;
        }
        }
    }
    // State can differ before it is heard, for example in a section that no present mode runs. The
    // members are therefore compared after the last block, with all eight sections of both
    // cascades.
    EXPECT_EQ(bits(fx.m_smFg), bits(ref.smFg));
    EXPECT_EQ(bits(fx.m_smProcess), bits(ref.smProcess));
    EXPECT_EQ(bits(fx.m_kodd), bits(ref.kodd));
    EXPECT_EQ(bits(fx.m_knormEven), bits(ref.knormEven));
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(bits(fx.m_pDC[c]), bits(ref.dc[c]));
        for (int s = 0; s < 8; ++s) {
            EXPECT_TRUE(sameBits(fx.m_filterCoeffEven[c][s], ref.coeffEven[c][s])) << c << "/" << s;
            EXPECT_TRUE(sameBits(fx.m_filterCoeffOdd[c][s], ref.coeffOdd[c][s])) << c << "/" << s;
        }
    }
    return start;
}

// Each golden run once per exponential kernel, forced on for the instances
// it makes, where the CPU runs it; the libm kernel always. Where this
// process's libm is the other variant, the literal steps take the kernel's
// own exponential: the signal path around the kernel is still checked, and
// the kernel itself against libm where libm is its variant.

class FilterAudioGolden : public testing::TestWithParam<eExpf4Kernel> {
protected:
    // The kernel has to be forced before the test body makes its instances. A CPU that cannot run
    // the kernel skips the test before anything is forced.
    void SetUp() override
    {
        const eExpf4Kernel k = GetParam();
        if (!Expf4CpuCanRun(k)) GTEST_SKIP() << "this CPU cannot run " << Expf4KernelName(k);
        const eExpf4Variant own = k == eExpf4KernelAvx2Fma ? eExpf4VariantFma : eExpf4VariantSse2;
        // The literal steps stay with libm when the kernel belongs to libm's variant, which makes
        // the comparison an independent one. Otherwise both sides use the same kernel, because the
        // two variants may differ in the last bits.
        gLiteralExp = k != eExpf4KernelLibm && own != Expf4LibmVariant() ? Expf4Function(k) : nullptr;
        Expf4Force(k);
    }
    // Both settings are global and would otherwise carry over into the next test. GoogleTest runs
    // TearDown after a skip in SetUp too, where these resets change nothing.
    void TearDown() override
    {
        Expf4Force(-1);
        gLiteralExp = nullptr;
    }
};

TEST_P(FilterAudioGolden, MatchesLiteralStepsBitForBit)
{
    using P = eParam;
    const Layout S = Layout::Separate, I = Layout::InPlace, H = Layout::Shifted;
    // The order matters, since glides and filter history run on from step to step. Lengths 1, 3, 4
    // and 5 lie around a group of four samples; 512 and 513 frames, and later 100 and 101, lie on
    // either side of the block size. The runs of short blocks give the corner calls to glide on:
    // each step closes 40 percent of the gap, so a start at 43200 Hz is below the 22.05 Hz design
    // limit within 24 calls.
    const Step steps[] = {
        // Defaults: Pre, highpass, order 2, 4000 Hz.
        {kBlockSize, 512, 0, 0, S},
        {kBlock, 64, 0, 0, S}, {kBlock, 1, 0, 0, S}, {kBlock, 3, 0, 0, I}, {kBlock, 4, 0, 0, S}, {kBlock, 5, 0, 0, H},
        {kSet, P::eParamOrder, 1.0f, 6, S}, {kBlock, 100, 0, 0, S},
        {kSet, P::eParamFilterType, 0.0f, 1, S}, {kBlock, 37, 0, 0, I},
        {kPoisoned, 40, 0, 0, S}, {kBlock, 30, 0, 0, S},
        {kSet, P::eParamFilterMode, 1.0f, 2, S}, {kBlock, 128, 0, 0, S}, {kPoisoned, 24, 0, 0, I},
        {kSet, P::eParamMidHiTune, 0.1f, 0, S}, {kBlock, 7, 0, 0, S}, {kBlock, 64, 0, 0, H}, {kBlock, 64, 0, 0, S},
        {kBlock, 8, 0, 0, S}, {kBlock, 8, 0, 0, S}, {kBlock, 8, 0, 0, S}, {kBlock, 8, 0, 0, S}, {kBlock, 8, 0, 0, S},
        {kBlock, 8, 0, 0, S}, {kBlock, 8, 0, 0, S}, {kBlock, 8, 0, 0, S}, {kBlock, 8, 0, 0, S}, {kBlock, 8, 0, 0, S},
        {kBlock, 8, 0, 0, S}, {kBlock, 8, 0, 0, S}, {kBlock, 8, 0, 0, S}, {kBlock, 8, 0, 0, S}, {kBlock, 8, 0, 0, S},
        {kBlock, 8, 0, 0, S}, {kBlock, 8, 0, 0, S}, {kBlock, 8, 0, 0, S}, {kBlock, 8, 0, 0, S}, {kBlock, 8, 0, 0, S},
        {kSet, P::eParamEvenHarmonics, 0.7f, 0, S}, {kSet, P::eParamOddHarmonics, 0.9f, 0, S},
        {kBlock, 200, 0, 0, H},
        {kSet, P::eParamAudition, 1.0f, 1, S}, {kBlock, 50, 0, 0, S},
        {kSet, P::eParamFilterMode, 0.0f, 0, S}, {kBlock, 64, 0, 0, I}, {kPoisoned, 20, 0, 0, H},
        {kSet, P::eParamAudition, 0.0f, 0, S}, {kSet, P::eParamOrder, 0.5f, 4, S}, {kBlock, 64, 0, 0, S},
        {kRate, 0, 48000.0f, 0, S}, {kBlock, 90, 0, 0, I},
        {kSet, P::eParamFilterMode, 0.5f, 1, S}, {kSet, P::eParamFilterType, 1.0f, 2, S},
        {kBlock, 512, 0, 0, S}, {kBlock, 513, 0, 0, S},
        {kSet, P::eParamProcess, 0.0f, 0, S}, {kBlock, 0, 0, 0, S}, {kBlock, 33, 0, 0, S},
        {kSet, P::eParamProcess, 1.0f, 0, S}, {kSet, P::eParamMidHiTune, 1.0f, 0, S}, {kBlock, 256, 0, 0, S},
        {kSet, P::eParamAudition, 1.0f, 1, S}, {kBlock, 40, 0, 0, S},
        {kSet, P::eParamAudition, 0.0f, 0, S},
        {kRate, 0, 96000.0f, 0, S}, {kSet, P::eParamMidHiTune, 0.9f, 0, S}, {kBlock, 64, 0, 0, S},
        {kRate, 0, 44100.0f, 0, S}, {kSet, P::eParamFilterMode, 1.0f, 2, S}, {kBlock, 300, 0, 0, S},
        {kBlock, 300, 0, 0, I},
        {kBlockSize, 100, 0, 0, S}, {kBlock, 101, 0, 0, S}, {kBlock, 100, 0, 0, S},
        {kSet, P::eParamOrder, 0.2f, 2, S}, {kSet, P::eParamFilterType, 0.3f, 1, S}, {kBlock, 99, 0, 0, H},
        {kSet, P::eParamFilterMode, 0.5f, 1, S}, {kSet, P::eParamAudition, 1.0f, 1, S}, {kBlock, 61, 0, 0, S},
        // Corners down to 0 Hz are designed at the lowest corner.
        {kSet, P::eParamAudition, 0.0f, 0, S}, {kSet, P::eParamMidHiTune, 0.0f, 0, S},
        {kBlock, 16, 0, 0, S}, {kBlock, 16, 0, 0, S}, {kBlock, 16, 0, 0, S}, {kBlock, 16, 0, 0, S},
        {kBlock, 16, 0, 0, S}, {kBlock, 16, 0, 0, S}, {kBlock, 16, 0, 0, S}, {kBlock, 16, 0, 0, S},
        {kBlock, 16, 0, 0, S}, {kBlock, 16, 0, 0, S}, {kBlock, 16, 0, 0, S}, {kBlock, 16, 0, 0, S},
        {kBlock, 16, 0, 0, S}, {kBlock, 16, 0, 0, S}, {kBlock, 16, 0, 0, S}, {kBlock, 16, 0, 0, S},
        {kBlock, 16, 0, 0, S}, {kBlock, 16, 0, 0, S}, {kBlock, 16, 0, 0, S}, {kBlock, 16, 0, 0, S},
        {kBlock, 16, 0, 0, S}, {kBlock, 16, 0, 0, S}, {kBlock, 16, 0, 0, S}, {kBlock, 16, 0, 0, S},
        {kSet, P::eParamFilterMode, 1.0f, 2, S}, {kBlock, 64, 0, 0, S}, {kBlock, 64, 0, 0, S},
    };

    // The list adds up to 4110 samples, with the refused blocks of 513 and 101 frames counted in,
    // so a total of 3000 or less means that the run stopped early.
    EXPECT_GT(runGolden(steps, sizeof steps / sizeof steps[0], testSignal), 3000u);
}

// Tiny signals, from a host that runs without FTZ: the block's own FTZ and
// DAZ setting must give the same bits as the literal steps under it.
TEST_P(FilterAudioGolden, MatchesLiteralStepsOnTinySignals)
{
    CsrScope scope;
    FpStateSet(kFpHostDefault);
    using P = eParam;
    const Layout S = Layout::Separate, I = Layout::InPlace;
    // Bypass with audition at full process amount puts the bare residues on the output, so a tiny
    // sample is not hidden by adding it to a larger one. The later steps bring in the cascades and
    // the dry mix; 61 frames leave one sample beyond the groups of four.
    const Step steps[] = {
        {kBlockSize, 64, 0, 0, S},
        {kSet, P::eParamFilterMode, 0.0f, 0, S}, {kSet, P::eParamAudition, 1.0f, 1, S},
        {kSet, P::eParamProcess, 1.0f, 0, S}, {kSet, P::eParamEvenHarmonics, 0.5f, 0, S},
        {kBlock, 64, 0, 0, S}, {kBlock, 64, 0, 0, I},
        {kSet, P::eParamFilterMode, 1.0f, 2, S}, {kBlock, 64, 0, 0, S}, {kBlock, 61, 0, 0, S},
        {kSet, P::eParamFilterMode, 0.5f, 1, S}, {kBlock, 64, 0, 0, S},
        {kSet, P::eParamAudition, 0.0f, 0, S}, {kBlock, 64, 0, 0, S}, {kBlock, 64, 0, 0, I},
    };
    runGolden(steps, sizeof steps / sizeof steps[0], tinySignal);
}

// The libm kernel and this processor family's SIMD kernels.
#if defined(__aarch64__)
const eExpf4Kernel kKernels[] = {eExpf4KernelLibm, eExpf4KernelNeon};
#else
// Kernels that the present CPU cannot run stay in the list and are skipped in SetUp(), so the set
// of test names is the same on every x86-64 machine.
const eExpf4Kernel kKernels[] = {eExpf4KernelLibm, eExpf4KernelSse2, eExpf4KernelAvx2, eExpf4KernelAvx2Fma};
#endif

INSTANTIATE_TEST_SUITE_P(Kernels, FilterAudioGolden, testing::ValuesIn(kKernels),
                         [](const testing::TestParamInfo<eExpf4Kernel>& p) {
                             // GoogleTest accepts letters, digits and underscores in these names,
                             // and they have to be unique within the suite.
                             return std::string(p.param == eExpf4KernelLibm      ? "Libm"
                                                : p.param == eExpf4KernelSse2    ? "Sse2"
                                                : p.param == eExpf4KernelAvx2    ? "Avx2"
                                                : p.param == eExpf4KernelAvx2Fma ? "Avx2Fma"
                                                                                 : "Neon");
                         });

#if !defined(__aarch64__) // one variant there
// A kernel of the other libm variant is what a wrong probe or a foreign libm
// would hand the instances: the self-test turns it down, and the output of
// what is chosen instead matches the literal steps.
TEST(FilterAudioKernelChoice, KernelOfTheOtherVariantIsRejectedAndOutputMatches)
{
    const eExpf4Variant libm = Expf4LibmVariant();
    // Avx2Fma is the kernel of the Fma variant and Avx2 belongs to the other one, so this picks a
    // kernel whose bits do not belong to this process's libm.
    const eExpf4Kernel other = libm == eExpf4VariantFma ? eExpf4KernelAvx2 : eExpf4KernelAvx2Fma;
    if (!Expf4CpuCanRun(other)) GTEST_SKIP() << "this CPU cannot run " << Expf4KernelName(other);
    const eExpf4Kernel chosen = Expf4Choose(other);
    // An expectation, not an assertion: if the wrong kernel is accepted, the run below still goes
    // ahead and shows whether the output differs.
    EXPECT_EQ(chosen, eExpf4KernelLibm);

    using P = eParam;
    const Layout S = Layout::Separate, I = Layout::InPlace;
    const Step steps[] = {
        {kBlockSize, 256, 0, 0, S},
        {kSet, P::eParamEvenHarmonics, 1.0f, 0, S}, {kSet, P::eParamOddHarmonics, 1.0f, 0, S},
        {kBlock, 256, 0, 0, S}, {kBlock, 77, 0, 0, I},
        {kSet, P::eParamOrder, 1.0f, 6, S}, {kSet, P::eParamFilterMode, 1.0f, 2, S}, {kBlock, 256, 0, 0, S},
        {kSet, P::eParamFilterMode, 0.0f, 0, S}, {kPoisoned, 200, 0, 0, S}, {kBlock, 13, 0, 0, S},
    };
    Expf4Force(chosen);
    // 256 + 77 + 256 + 200 + 13 = 802, the refused blocks being none. gLiteralExp is null here, so
    // the reference uses libm's expf. A failed expectation does not leave the test, so the forced
    // kernel is lifted on the next line in either case.
    EXPECT_EQ(runGolden(steps, sizeof steps / sizeof steps[0], testSignal), 802u);
    Expf4Force(-1);
}
#endif

// ---------------------------------------------------------------------------
// Worked values.

TEST(FilterAudio, FirstCallDerivesShapersAndDesignsAt4000Hz)
{
    AudioProbe fx;
    fx.setBlockSize(64);
    Stereo in(16), out(16);
    // Silence is enough here, because the shapers and the design depend on the parameters and not
    // on the signal. The smoothed values already sit on their targets, so one step leaves them
    // there.
    fx.processReplacing(in.ptrs(), out.ptrs(), 16);

    const float keven = 0.0f * 10.0f + 0.0001f;
    const float kodd = 0.18f * 10.0f + 0.0001f;
    EXPECT_EQ(bits(fx.m_keven), bits(keven));
    EXPECT_EQ(bits(fx.m_knormEven), bits(1.0f / (1.0f - expf(-keven))));
    EXPECT_EQ(bits(fx.m_kodd), bits(kodd));
    EXPECT_EQ(bits(fx.m_knormOdd), bits(1.0f / (1.0f - expf(-kodd))));
    // 0.18f * 10 + 0.0001f lands one float above the float nearest 1.8001.
    EXPECT_EQ(bits(fx.m_keven), bits(0.0001f));
    EXPECT_NEAR(fx.m_kodd, 1.8001f, 2e-7f);
    // Exact arithmetic would give about 10000.5. expf(-0.0001f) is rounded to a float just below
    // 1, where floats lie 2^-24 apart, so the difference from 1 is 1678 such steps, or
    // 1.000166e-4, and its inverse is 9998.34.
    EXPECT_NEAR(fx.m_knormEven, 9998.34f, 0.01f);
    EXPECT_NEAR(fx.m_knormOdd, 1.19801f, 1e-5f);

    IIRCOEFF want[8] = {};
    IIRCalcFilterCoeff(want, 44100.0f, 4000.0f, 1.0f, 2, kIIRHighpass);
    // The first six floats of a section are its coefficients and the last four its state.
    // Comparing six leaves the history out, and all four designs have to agree.
    for (const auto* row : {fx.m_filterCoeffEven[0], fx.m_filterCoeffOdd[0], fx.m_filterCoeffEven[1], fx.m_filterCoeffOdd[1]})
        EXPECT_EQ(std::memcmp(&row[0], &want[0], 6 * sizeof(float)), 0);

    for (const auto* flag : {&fx.isFilterFgChanged, &fx.isFilterTypedChanged, &fx.isFilterOrderChanged,
                             &fx.isSampleRateChanged, &fx.isHarmonicsEvenChanged, &fx.isHarmonicsOddChanged})
        EXPECT_EQ(flag->load(), 0);
}

// Amounts of 0.5 in both branches. Each residue reaches an output alone:
// Post mode with audition on and the process amount at 1, each lane's
// section set to pass its branch (b0 = 1) or to silence it (all 0), so
// channel 0 carries the odd residue and channel 1 the even one; the inputs
// of both channels are the same, so are their DC states.
TEST(FilterAudio, ResiduesAtAmountHalf)
{
    struct Case {
        float x;
        // A zero means that the row has no worked number; the rows at magnitude 1 have their own
        // check below.
        float residue; // odd residue; the even one ahead of the DC removal is |x|'s
    };
    const Case cases[] = {{0.1f, 0.29614f}, {-0.5f, -0.42415f}, {1.0f, 0.0f}, {-1.0f, 0.0f}, {0.73f, 0.0f},
                          {-0.031f, 0.0f}};
    const std::int32_t frames = sizeof cases / sizeof cases[0];
    Stereo in(frames), out(frames), mixed(frames);
    for (std::int32_t n = 0; n < frames; ++n) in.ch[0][static_cast<std::size_t>(n)] = in.ch[1][static_cast<std::size_t>(n)] = cases[n].x;

    AudioProbe fx, mix;
    // The target and the smoothed amount are set together, so the glide starts at its end and the
    // curve belongs to 0.5 from the first call on.
    for (AudioProbe* f : {&fx, &mix}) {
        f->setBlockSize(16);
        f->m_harmonicsEven = 0.5f;
        f->m_smHarmonicsEven = 0.5f;
        f->m_harmonicsOdd = 0.5f;
        f->m_smHarmonicsOdd = 0.5f;
    }
    // The first call takes the pending flags and designs the cascades.
    fx.processReplacing(in.ptrs(), out.ptrs(), 0);
    fx.setParameter(eParamFilterMode, 1.0f);
    fx.setParameter(eParamAudition, 1.0f);
    // Both values are written because setParameter would let the amount glide up from 0.2. At
    // exactly 1 the mix multiplies by 1 and the residue reaches the output unchanged.
    fx.m_process = 1.0f;
    fx.m_smProcess = 1.0f;
    // ak0 and bk0 are 1 and the rest 0, so the output of the section equals its input. At the
    // default order of 2 only section 0 runs, so replacing that one is enough.
    const IIRCOEFF pass{1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    const IIRCOEFF silence{};
    fx.m_filterCoeffOdd[0][0] = pass;
    fx.m_filterCoeffEven[0][0] = silence;
    fx.m_filterCoeffOdd[1][0] = silence;
    fx.m_filterCoeffEven[1][0] = pass;
    fx.processReplacing(in.ptrs(), out.ptrs(), frames);
    mix.setParameter(eParamFilterMode, 0.0f);
    mix.processReplacing(in.ptrs(), mixed.ptrs(), frames);

    const float k = 0.5f * 10.0f + 0.0001f;
    const float knorm = 1.0f / (1.0f - expf(-k));
    EXPECT_EQ(bits(fx.m_kodd), bits(k));
    EXPECT_EQ(bits(fx.m_keven), bits(k));
    EXPECT_NEAR(k, 5.0001f, 5e-7f);
    EXPECT_EQ(bits(fx.m_knormOdd), bits(knorm));
    EXPECT_NEAR(knorm, 1.00678f, 1e-5f);

    // Recomputed in the effect's order, update first and subtraction after, because the even
    // residue is compared by bits.
    float dc = 0.0f;
    for (std::int32_t n = 0; n < frames; ++n) {
        const auto i = static_cast<std::size_t>(n);
        const float x = cases[n].x;
        const float ax = std::fabs(x);
        const float y = (1.0f - expf(-k * ax)) * knorm - ax;
        dc = dc * 0.9998f + y * 0.0002f;
        const float odd = out.ch[0][i];
        SCOPED_TRACE(x);
        EXPECT_EQ(bits(odd), bits((1.0f - expf(-k * ax)) * (x > 0.0f ? knorm : -knorm) - x));
        EXPECT_EQ(bits(out.ch[1][i]), bits(y - dc));
        // Same amounts: equal residues for a positive input, opposite for a negative one.
        EXPECT_EQ(odd, x > 0.0f ? y : -y);
        if (cases[n].residue != 0.0f) {
            EXPECT_NEAR(odd, cases[n].residue, 1e-5f);
        }
        if (ax == 1.0f) {
            EXPECT_LE(std::fabs(odd), 2e-7f);
            EXPECT_LE(std::fabs(y), 2e-7f);
            // The normal mix gives the input back, but for the DC state's share.
            EXPECT_NEAR(mixed.ch[0][i], x + dc * mix.m_smProcess, 1e-7f);
        }
    }
    EXPECT_EQ(bits(fx.m_pDC[0]), bits(dc));
    EXPECT_EQ(bits(fx.m_pDC[1]), bits(dc));
}

TEST(FilterAudio, GlidesClearTheirFlagsOnTheWorkedCall)
{
    struct Case {
        const char* what;
        VstInt32 index;
        float value;
        // The gap shrinks by 0.6 per call and the flag falls at 0.001. From 0 to 1 that is 0.6^13
        // = 0.0013 and 0.6^14 = 0.0008, so 14 calls. From 0.18 to 0 it takes 11. The corner would
        // need 33 in exact arithmetic, but floats near 22050 are 0.00195 apart and rounding lands
        // on the target at call 32.
        int clearsOnCall;
    };
    const Case cases[] = {
        {"even 0 -> 1", eParamEvenHarmonics, 1.0f, 14},
        {"odd 0.18 -> 0", eParamOddHarmonics, 0.0f, 11},
        {"corner 4000 -> 22050 Hz", eParamMidHiTune, 1.0f, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AudioProbe fx;
        fx.setBlockSize(8);
        fx.setParameter(c.index, c.value);
        const std::atomic<std::int32_t>& flag = c.index == eParamEvenHarmonics ? fx.isHarmonicsEvenChanged
                                                : c.index == eParamOddHarmonics ? fx.isHarmonicsOddChanged
                                                                                 : fx.isFilterFgChanged;
        Stereo in(8), out(8);
        int call = 0;
        // The cap ends the loop if the flag stays up, and the count of 100 then fails the
        // expectation instead of hanging the test.
        while (flag.load() != 0 && call < 100) {
            fx.processReplacing(in.ptrs(), out.ptrs(), 8);
            ++call;
        }
        EXPECT_EQ(call, c.clearsOnCall);
    }
}

// The target is about 16471 Hz, where neighbouring floats lie 0.00195 apart. One step below it the
// rounded smoothing gives the same float again, while the gap is still above 0.001. The corner
// therefore rests there with its flag raised, and each later call designs the cascades anew. Code
// that waits for this flag to fall could wait without end.
TEST(FilterAudio, CornerCanRestOneStepBelowItsTarget)
{
    AudioProbe fx;
    fx.setBlockSize(8);
    fx.setParameter(eParamMidHiTune, 0.747f);
    const float target = fx.m_fg.load();
    EXPECT_EQ(bits(target), bits((0.747f * 0.5f) * 44100.0f));
    Stereo in(8), out(8);
    for (int call = 0; call < 200; ++call) fx.processReplacing(in.ptrs(), out.ptrs(), 8);
    EXPECT_EQ(bits(fx.m_smFg), bits(std::nextafter(target, 0.0f)));
    EXPECT_GT(static_cast<double>(target - fx.m_smFg), 0.001);
    EXPECT_EQ(fx.isFilterFgChanged.load(), 1);
    const float rest = fx.m_smFg;
    fx.processReplacing(in.ptrs(), out.ptrs(), 8);
    EXPECT_EQ(bits(fx.m_smFg), bits(rest));
    EXPECT_EQ(fx.isFilterFgChanged.load(), 1);
}

// ---------------------------------------------------------------------------
// Mix.

struct Mode {
    const char* name;
    float mode;
    float audition;
};
const Mode kModes[] = {
    {"Bypass", 0.0f, 0.0f}, {"Pre", 0.5f, 0.0f}, {"Post", 1.0f, 0.0f},
    {"Bypass audition", 0.0f, 1.0f}, {"Pre audition", 0.5f, 1.0f}, {"Post audition", 1.0f, 1.0f},
};

// Non-zero amounts that differ between the branches, so that an exchange of the even and odd paths
// changes the output. The process amount stays at its default.
void configure(AudioProbe& fx, const Mode& m)
{
    fx.setParameter(eParamFilterMode, m.mode);
    fx.setParameter(eParamAudition, m.audition);
    fx.setParameter(eParamEvenHarmonics, 0.6f);
    fx.setParameter(eParamOddHarmonics, 0.4f);
}

TEST(FilterAudio, ZeroInputGivesZeroOutput)
{
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        AudioProbe fx;
        fx.setBlockSize(64);
        configure(fx, m);
        // The output starts at 3, so a sample that the call leaves out fails the check. The
        // comparison of floats accepts -0 as 0.
        Stereo in(64), out(64, 3.0f);
        for (int call = 0; call < 3; ++call) {
            fx.processReplacing(in.ptrs(), out.ptrs(), 64);
            for (int c = 0; c < 2; ++c)
                for (float y : out.ch[c]) ASSERT_EQ(y, 0.0f);
        }
    }
}

// Two instances get the same parameters and the same signal, so any difference comes from the
// sharing of buffers. The lengths run from a full block of 256 down to a single frame, and the
// history runs on across them.
TEST(FilterAudio, InPlaceEqualsSeparateBuffers)
{
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        AudioProbe separate, inPlace;
        for (AudioProbe* fx : {&separate, &inPlace}) {
            fx->setBlockSize(256);
            configure(*fx, m);
        }
        std::uint32_t start = 0;
        for (std::int32_t frames : {256, 1, 7, 100, 33}) {
            const auto n = static_cast<std::size_t>(frames);
            Stereo in(n), out(n), shared(n);
            fillSignal(in, start);
            fillSignal(shared, start);
            separate.processReplacing(in.ptrs(), out.ptrs(), frames);
            inPlace.processReplacing(shared.ptrs(), shared.ptrs(), frames);
            for (int c = 0; c < 2; ++c)
                for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(bits(out.ch[c][i]), bits(shared.ch[c][i]));
            start += static_cast<std::uint32_t>(frames);
        }
    }
}

TEST(FilterAudio, BypassStillShapesAndMixes)
{
    AudioProbe fx;
    fx.setBlockSize(128);
    fx.setParameter(eParamFilterMode, 0.0f);
    fx.setParameter(eParamOddHarmonics, 0.8f);
    IIRCOEFF before[2][8];
    Stereo in(128), out(128);
    fillSignal(in, 0);
    fx.processReplacing(in.ptrs(), out.ptrs(), 128); // designs the cascades
    // Copied after the first block, when the designs are done and no flag is pending. From here on
    // the bytes could change only if a cascade ran and moved its state.
    std::memcpy(before, fx.m_filterCoeffOdd, sizeof before);
    fillSignal(in, 128);
    fx.processReplacing(in.ptrs(), out.ptrs(), 128);

    float largest = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < 128; ++i) largest = std::fmax(largest, std::fabs(out.ch[c][i] - in.ch[c][i]));
    // The output has to differ audibly from the dry input, which shows that Bypass skips the
    // cascades but not the shapers and the mix.
    EXPECT_GT(largest, 0.01f);
    EXPECT_EQ(std::memcmp(before, fx.m_filterCoeffOdd, sizeof before), 0) << "a cascade ran in Bypass";
}

// Process 0: the wet share shrinks by 0.6 per call until it flushes to 0.
TEST(FilterAudio, ProcessZeroGlidesToDryAndToSilence)
{
    for (float audition : {0.0f, 1.0f}) {
        SCOPED_TRACE(audition);
        AudioProbe fx;
        fx.setBlockSize(32);
        fx.setParameter(eParamFilterMode, 0.0f);
        fx.setParameter(eParamAudition, audition);
        fx.setParameter(eParamProcess, 0.0f);
        // The default process amount, from which the glide to 0 starts: 0.2, 0.12, 0.072 and so
        // on.
        float expected = 0.2f;
        Stereo in(32), out(32);
        for (int call = 0; call < 200; ++call) {
            fillSignal(in, static_cast<std::uint32_t>(call) * 32);
            fx.processReplacing(in.ptrs(), out.ptrs(), 32);
            expected = expected * 0.6f + 0.0f * 0.4f;
            // The test's own product runs in the host's floating-point state and may pass through
            // subnormals that the effect flushes, so the bits are compared while the values are
            // still large.
            if (call < 20) {
                ASSERT_EQ(bits(fx.m_smProcess), bits(expected)) << "call " << call;
            }
        }
        // 0.2 * 0.6^n falls below the smallest normal float, about 1.18e-38, after some 168 calls.
        // The 200 calls leave a margin, and the result has to be +0 exactly.
        EXPECT_EQ(bits(fx.m_smProcess), 0u);
        for (int c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < 32; ++i)
                ASSERT_EQ(out.ch[c][i], audition != 0.0f ? 0.0f : in.ch[c][i]);
    }
}

// ---------------------------------------------------------------------------
// Block lengths and host mistakes: a refused call steps the smoothers,
// passes the dry input and touches no DC and no cascade state.

TEST(FilterAudio, BlockLengthGuard)
{
    struct Case {
        const char* what;
        std::int32_t blockSize; // 0: setBlockSize never called
        std::int32_t frames;
        bool processed;
    };
    const Case cases[] = {
        {"exactly blockSize", 64, 64, true},  {"blockSize + 1", 64, 65, false},
        {"0 frames", 64, 0, false},           {"negative frames", 64, -1, false},
        {"very negative frames", 64, -100000, false}, {"before any setBlockSize", 0, 16, false},
        {"before any setBlockSize, 0 frames", 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AudioProbe fx;
        if (c.blockSize) fx.setBlockSize(c.blockSize);
        // Both targets lie away from the defaults, so the smoothers are still under way and a call
        // that failed to step them would be noticed.
        fx.setParameter(eParamProcess, 0.9f);
        fx.setParameter(eParamMidHiTune, 0.3f);
        // A first block fills the cascades and the DC state with history.
        if (c.blockSize) {
            Stereo warm(static_cast<std::size_t>(c.blockSize));
            fillSignal(warm, 0);
            fx.processReplacing(warm.ptrs(), warm.ptrs(), c.blockSize);
        }
        IIRCOEFF even[2][8], odd[2][8];
        std::memcpy(even, fx.m_filterCoeffEven, sizeof even);
        std::memcpy(odd, fx.m_filterCoeffOdd, sizeof odd);
        const float dc[2] = {fx.m_pDC[0], fx.m_pDC[1]};
        const float smProcess = fx.m_smProcess;
        const float smFg = fx.m_smFg;

        const std::size_t n = c.frames > 0 ? static_cast<std::size_t>(c.frames) : 0;
        // Four words beyond the block in each channel hold -9.5, a value outside the range of the
        // test signal. For zero or negative lengths these words are the whole buffer.
        Stereo in(n + 4), out(n + 4, -9.5f);
        fillSignal(in, 1000);
        fx.processReplacing(in.ptrs(), out.ptrs(), c.frames);

        // One step from the value before the call, whether the block was processed or refused.
        // After the warm-up block that is 0.2 to 0.48, and then 0.48 * 0.6 + 0.9 * 0.4 = 0.648.
        EXPECT_EQ(bits(fx.m_smProcess), bits(smProcess * 0.6f + 0.9f * 0.4f));
        EXPECT_EQ(bits(fx.m_smFg), bits(smFg * 0.6f + 0.4f * fx.m_fg.load()));
        EXPECT_EQ(fx.isFilterTypedChanged.load(), 0);
        EXPECT_EQ(fx.isHarmonicsOddChanged.load(), 0);
        int untouched = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (float y : out.ch[ch]) untouched += y == -9.5f;
        EXPECT_EQ(untouched, 8); // only the four words past the block
        if (c.processed) {
            EXPECT_NE(bits(fx.m_pDC[0]), bits(dc[0]));
        } else {
            for (int ch = 0; ch < 2; ++ch)
                for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(bits(out.ch[ch][i]), bits(in.ch[ch][i])) << i;
            EXPECT_EQ(bits(fx.m_pDC[0]), bits(dc[0]));
            EXPECT_EQ(bits(fx.m_pDC[1]), bits(dc[1]));
            // Coefficients may be redesigned; the section state must not move.
            for (int ch = 0; ch < 2; ++ch) {
                for (int s = 0; s < 8; ++s) {
                    // Four floats from xn1 on are the state of the section. The coefficients
                    // before it may have changed, since the corner is still gliding.
                    EXPECT_EQ(std::memcmp(&fx.m_filterCoeffEven[ch][s].xn1, &even[ch][s].xn1, 4 * sizeof(float)), 0);
                    EXPECT_EQ(std::memcmp(&fx.m_filterCoeffOdd[ch][s].xn1, &odd[ch][s].xn1, 4 * sizeof(float)), 0);
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The accumulating call.

enum class Alias { Separate, InPlace, OutOverOtherIn, SharedOut, Shifted };

TEST(FilterAudio, ProcessAccumulatesAndChangesNoMember)
{
    const Alias aliases[] = {Alias::Separate, Alias::InPlace, Alias::OutOverOtherIn, Alias::SharedOut, Alias::Shifted};
    for (Alias alias : aliases) {
        for (std::int32_t frames : {37, 4, 1, 0, -3}) {
            SCOPED_TRACE(static_cast<int>(alias));
            SCOPED_TRACE(frames);
            AudioProbe fx;
            fx.setBlockSize(64);
            // Pending glides and a changed sample rate must survive the call.
            fx.setParameter(eParamMidHiTune, 0.8f);
            fx.setParameter(eParamOddHarmonics, 0.9f);
            Stereo warm(64);
            fillSignal(warm, 0);
            fx.processReplacing(warm.ptrs(), warm.ptrs(), 64);
            fx.setSampleRate(48000.0f);
            const FilterState before = snapshot(fx, true);

            const std::size_t n = frames > 0 ? static_cast<std::size_t>(frames) : 0;
            const std::size_t span = n + 4;
            // Both stores get the same contents and the same aliasing, one for the effect and one
            // for the expected sums. The aliases are set after the plain layout, so an output
            // without one keeps a region of its own.
            auto layout = [&](std::vector<float>& store, float** in, float** out) {
                store.assign(4 * span, 0.0f);
                for (std::size_t i = 0; i < store.size(); ++i) store[i] = testSignal(static_cast<std::uint32_t>(i), 0);
                in[0] = store.data();
                in[1] = store.data() + span;
                out[0] = store.data() + 2 * span;
                out[1] = store.data() + 3 * span;
                // The layouts are: each output over its own input, output 0 over input 1, both
                // outputs in one buffer, and outputs one and two words into their inputs. The four
                // spare words hold the largest shift.
                if (alias == Alias::InPlace) out[0] = in[0], out[1] = in[1];
                if (alias == Alias::OutOverOtherIn) out[0] = in[1];
                if (alias == Alias::SharedOut) out[1] = out[0];
                if (alias == Alias::Shifted) out[0] = in[0] + 1, out[1] = in[1] + 2;
            };
            std::vector<float> got, want;
            float *gi[2], *go[2], *wi[2], *wo[2];
            layout(got, gi, go);
            layout(want, wi, wo);
            const FpState csr = FpStateGet();
            fx.process(gi, go, frames);
            EXPECT_EQ(FpStateGet(), csr);
            // Every sum from the values before the call, as with separate
            // buffers; where both outputs are one buffer, channel 1's stays.
            std::vector<float> old[4];
            // All four blocks are copied before the first sum is written. Summing straight from wi
            // and wo would read results already written wherever the buffers overlap.
            for (int c = 0; c < 2; ++c) {
                old[c].assign(wi[c], wi[c] + n);
                old[2 + c].assign(wo[c], wo[c] + n);
            }
            for (int c = 0; c < 2; ++c)
                for (std::size_t i = 0; i < n; ++i) wo[c][i] = old[c][i] + old[2 + c][i];
            for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(bits(got[i]), bits(want[i])) << "word " << i;
            EXPECT_EQ(changed(before, snapshot(fx, true)), std::set<std::string>{});
        }
    }
}

// The accumulating call does not flush: subnormals pass through.
TEST(FilterAudio, ProcessLeavesSubnormalsAlone)
{
    CsrScope scope;
    FpStateSet(kFpHostDefault);
    AudioProbe fx;
    // The floating-point state is set before this product, because under DAZ the smallest
    // subnormal would count as 0. The value is 1000 units of the smallest subnormal, so its double
    // is exact and still subnormal.
    const float tiny = std::numeric_limits<float>::denorm_min() * 1000.0f;
    // Nine frames are two groups of four and one left over, so a path taken in fours and the rest
    // after it are both covered.
    Stereo in(9, tiny), out(9, tiny);
    fx.process(in.ptrs(), out.ptrs(), 9);
    for (int c = 0; c < 2; ++c)
        for (float y : out.ch[c]) ASSERT_EQ(bits(y), bits(tiny + tiny));
    EXPECT_EQ(std::fpclassify(out.ch[0][0]), FP_SUBNORMAL);
}

// ---------------------------------------------------------------------------
// Deliberate behaviours.

TEST(FilterAudio, HostMxcsrIsRestored)
{
    CsrScope scope;
    for (FpState host : FpHostStates()) {
        SCOPED_TRACE(host);
        AudioProbe fx;
        fx.setBlockSize(64);
        fx.setParameter(eParamFilterMode, 1.0f);
        Stereo in(65), out(65); // the refused block reads its 65 frames
        fillSignal(in, 0);
        in.ch[0][3] = 1e30f; // overflow inside raises exception flags
        FpStateSet(host);
        host = FpStateGet(); // what the processor keeps of it (aarch64 may drop the trap enables)
        fx.processReplacing(in.ptrs(), out.ptrs(), 64);
        const FpState afterBlock = FpStateGet();
        fx.processReplacing(in.ptrs(), out.ptrs(), 65); // refused
        const FpState afterRefused = FpStateGet();
        // Some of the host states may enable traps or other settings that the test framework does
        // not expect, so the default state comes back before the expectations run. Both readings
        // were taken before that.
        FpStateSet(kFpHostDefault);
        EXPECT_EQ(afterBlock, host);
        EXPECT_EQ(afterRefused, host);
    }
}

// Looks at the state of all eight sections of both cascades and leaves the coefficients out.
bool hasSubnormalState(const AudioProbe& fx)
{
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < 8; ++s)
            for (const IIRCOEFF* k : {&fx.m_filterCoeffEven[c][s], &fx.m_filterCoeffOdd[c][s]})
                for (float v : {k->xn1, k->xn2, k->yn1, k->yn2})
                    if (std::fpclassify(v) == FP_SUBNORMAL) return true;
    return false;
}

// Normalized values: order 0 is a second-order filter, 0.5 a fourth-order and 1 a sixth-order one.
struct SilenceCase {
    const char* what;
    float mode;
    float order;
};

// Runs a signal with a strong even branch, then silence without FTZ on the
// host side; no block may leave a subnormal anywhere, and the DC state ends
// at exact zero. Returns the largest output magnitude of the last block.
float settleInSilence(const SilenceCase& c)
{
    CsrScope scope;
    FpStateSet(kFpHostDefault);
    AudioProbe fx;
    fx.setBlockSize(1024);
    fx.setParameter(eParamFilterMode, c.mode);
    fx.setParameter(eParamOrder, c.order);
    fx.setParameter(eParamEvenHarmonics, 1.0f);
    fx.setParameter(eParamProcess, 1.0f);
    Stereo in(1024), out(1024);
    for (std::uint32_t b = 0; b < 8; ++b) {
        fillSignal(in, b * 1024);
        fx.processReplacing(in.ptrs(), out.ptrs(), 1024);
    }
    // 8192 samples bring the running mean to about 80 percent of the even branch's offset. Without
    // a clear value here the decay below would prove nothing.
    EXPECT_GT(std::fabs(fx.m_pDC[0]), 1e-3f);
    Stereo silence(1024);
    // The DC state shrinks by 0.9998 per sample. From 1 down to the smallest normal float that
    // takes about 437000 samples, or 427 blocks, so 600 blocks are enough for it to be flushed to
    // 0.
    for (int b = 0; b < 600; ++b) {
        fx.processReplacing(silence.ptrs(), out.ptrs(), 1024);
        EXPECT_FALSE(hasSubnormalState(fx)) << "block " << b;
        for (int ch = 0; ch < 2; ++ch) {
            EXPECT_NE(std::fpclassify(fx.m_pDC[ch]), FP_SUBNORMAL) << "block " << b;
            for (float y : out.ch[ch])
                if (std::fpclassify(y) == FP_SUBNORMAL) {
                    ADD_FAILURE() << "subnormal output in block " << b;
                    // Larger than the limits of both callers, so their own check fails as well,
                    // and the remaining blocks are not run.
                    return 1.0f;
                }
        }
    }
    float largest = 0.0f;
    for (int ch = 0; ch < 2; ++ch) {
        EXPECT_EQ(bits(fx.m_pDC[ch]), 0u);
        for (float y : out.ch[ch]) largest = std::fmax(largest, std::fabs(y));
    }
    return largest;
}

// After the signal stops the DC state and the output become exact zeros,
// not subnormals, also when the host runs without FTZ.
TEST(FilterAudio, SilenceAfterSignalDecaysToExactZero)
{
    // The order in the Bypass row has no effect on the sound, as no cascade runs there.
    const SilenceCase cases[] = {{"Bypass", 0.0f, 1.0f}, {"Pre order 2", 0.5f, 0.0f}, {"Post order 2", 1.0f, 0.0f}};
    for (const SilenceCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(settleInSilence(c), 0.0f);
    }
}

// With FTZ a section whose a2 * yn2 falls below the smallest normal loses
// that term and regrows: the last section of an order-4 or order-6 cascade
// at 4000 Hz then cycles at about 3e-38, in normal numbers. That costs no
// time and lies some 750 dB below full scale; what matters is that nothing
// goes subnormal and the level stays at the bottom of the normal range.
TEST(FilterAudio, SilenceThroughHigherOrderCascadesSettlesAtTheSmallestNormals)
{
    const SilenceCase cases[] = {{"Post order 6", 1.0f, 1.0f}, {"Pre order 4", 0.5f, 0.5f}};
    for (const SilenceCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_LT(settleInSilence(c), 1e-36f);
    }
}

void expectBounded(AudioProbe& fx, int blocks, float bound)
{
    Stereo in(512), out(512);
    float largest = 0.0f;
    for (int b = 0; b < blocks; ++b) {
        fillSignal(in, static_cast<std::uint32_t>(b) * 512);
        // The click moves on by one sample per block, so blocks must not exceed the 512 samples of
        // the buffer.
        in.ch[0][static_cast<std::size_t>(b)] = 1.0f; // some clicks for the top of the band
        fx.processReplacing(in.ptrs(), out.ptrs(), 512);
        for (int c = 0; c < 2; ++c)
            for (float y : out.ch[c]) {
                // A failed assertion leaves this helper only; the calling test goes on with its
                // own checks.
                ASSERT_TRUE(std::isfinite(y)) << "block " << b;
                largest = std::fmax(largest, std::fabs(y));
            }
    }
    EXPECT_LT(largest, bound);
}

// Designs are clamped to 0.49 of the rate; the corner itself is kept.
TEST(FilterAudio, CornerAtOrAboveNyquistStaysStable)
{
    struct Case {
        const char* what;
        float mode;
        float type;
    };
    const Case cases[] = {{"Pre highpass", 0.5f, 1.0f}, {"Pre lowpass", 0.5f, 0.0f}, {"Post highpass", 1.0f, 1.0f},
                          {"Post lowpass", 1.0f, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            AudioProbe fx;
            fx.setBlockSize(512);
            fx.setParameter(eParamFilterMode, c.mode);
            fx.setParameter(eParamFilterType, c.type);
            fx.setParameter(eParamOrder, 1.0f);
            fx.setParameter(eParamProcess, 1.0f);
            fx.setParameter(eParamOddHarmonics, 1.0f);
            fx.setParameter(eParamEvenHarmonics, 1.0f);
            // Half of 44100 Hz, the highest corner the parameter can ask for at this rate, while
            // the design stops at 21609 Hz.
            fx.setParameter(eParamMidHiTune, 1.0f);
            expectBounded(fx, 200, 8.0f);
            // The glide arrives within 32 calls, so after 200 blocks the smoothed corner equals
            // its target exactly. It holds the unclamped 22050 Hz, not the design corner.
            EXPECT_EQ(bits(fx.m_smFg), bits(22050.0f));
            EXPECT_EQ(bits(fx.m_fg.load()), bits(22050.0f));
            EXPECT_EQ(fx.isFilterFgChanged.load(), 0);
            EXPECT_EQ(fx.getParameter(eParamMidHiTune), 1.0f);
            IIRCOEFF want[8] = {};
            IIRCalcFilterCoeff(want, 44100.0f, 0.49f * 44100.0f, 1.0f, 6,
                               static_cast<std::uint32_t>(fx.m_filterType.load()));
            for (int s = 0; s < 3; ++s)
                EXPECT_EQ(std::memcmp(&fx.m_filterCoeffOdd[1][s], &want[s], 6 * sizeof(float)), 0) << s;
        }
        {
            AudioProbe fx;
            fx.setBlockSize(512);
            fx.setParameter(eParamFilterMode, c.mode);
            fx.setParameter(eParamFilterType, c.type);
            fx.setParameter(eParamOrder, 1.0f);
            fx.setParameter(eParamProcess, 1.0f);
            // The rate has to be raised before the corner is set: 0.9 then means 43200 Hz. When
            // the rate falls back to 44100 the corner stays at 43200 Hz, nearly twice the highest
            // one the new rate can represent.
            fx.setSampleRate(96000.0f);
            fx.setParameter(eParamMidHiTune, 0.9f);
            expectBounded(fx, 40, 8.0f);
            fx.setSampleRate(44100.0f);
            expectBounded(fx, 200, 8.0f);
            const float fg = (0.9f * 0.5f) * 96000.0f;
            EXPECT_EQ(bits(fx.m_fg.load()), bits(fg));
            EXPECT_EQ(bits(fx.m_smFg), bits(fg));
            // 43200 Hz over half of 44100 would be 1.96, and the reported value stops at 1. A host
            // that writes this value back would set 22050 Hz.
            EXPECT_EQ(bits(fx.getParameter(eParamMidHiTune)), bits(1.0f)); // held above half the rate
            EXPECT_EQ(fx.isFilterFgChanged.load(), 0);
            IIRCOEFF want[8] = {};
            IIRCalcFilterCoeff(want, 44100.0f, 0.49f * 44100.0f, 1.0f, 6,
                               static_cast<std::uint32_t>(fx.m_filterType.load()));
            for (int s = 0; s < 3; ++s)
                EXPECT_EQ(std::memcmp(&fx.m_filterCoeffEven[0][s], &want[s], 6 * sizeof(float)), 0) << s;
        }
    }
}

// A non-finite sample poisons only the block it arrives in.
TEST(FilterAudio, NonFiniteInputDoesNotPoisonLaterBlocks)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), inf, -inf};
    for (const Mode& m : kModes) {
        for (float x : bad) {
            SCOPED_TRACE(m.name);
            SCOPED_TRACE(x);
            AudioProbe dirty, clean;
            for (AudioProbe* fx : {&dirty, &clean}) {
                fx->setBlockSize(512);
                configure(*fx, m);
                fx->setParameter(eParamProcess, 0.7f);
            }
            Stereo in(512), outDirty(512), outClean(512);
            float worst = 0.0f;
            for (std::uint32_t b = 0; b < 120; ++b) {
                fillSignal(in, b * 512);
                // The clean instance runs before the bad sample is planted, as both read the same
                // input buffer.
                clean.processReplacing(in.ptrs(), outClean.ptrs(), 512);
                if (b == 3) in.ch[0][100] = x;
                dirty.processReplacing(in.ptrs(), outDirty.ptrs(), 512);
                for (std::size_t i = 0; i < 512; ++i) {
                    // The other channel never sees the bad sample.
                    ASSERT_EQ(bits(outDirty.ch[1][i]), bits(outClean.ch[1][i]));
                    if (b > 3) {
                        ASSERT_TRUE(std::isfinite(outDirty.ch[0][i])) << "block " << b;
                    }
                    // Clearing the state after block 3 also discards the DC mean, so the two
                    // instances differ for a while. From block 4 to block 110 lie 54272 samples,
                    // and 0.9998 to that power is about 2e-5, which leaves the difference below
                    // the limit.
                    if (b >= 110) worst = std::fmax(worst, std::fabs(outDirty.ch[0][i] - outClean.ch[0][i]));
                }
            }
            EXPECT_LT(worst, 1e-4f);
            EXPECT_TRUE(std::isfinite(dirty.m_pDC[0]));
        }
    }
}

TEST(FilterAudio, NonFiniteStateIsClearedAfterABlock)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    AudioProbe fx;
    fx.setBlockSize(64);
    fx.setParameter(eParamFilterMode, 0.0f); // no cascade runs: only the clean-up touches them
    Stereo in(65), out(65); // the refused block reads its 65 frames
    fillSignal(in, 0);
    // This block takes the pending flags. Otherwise a new design could replace the coefficients
    // written by hand below, and the check that they are kept would mean nothing.
    fx.processReplacing(in.ptrs(), out.ptrs(), 64);

    IIRCOEFF& unused = fx.m_filterCoeffOdd[1][7]; // beyond any order offered
    IIRCOEFF& oneBad = fx.m_filterCoeffEven[0][1];
    IIRCOEFF& fine = fx.m_filterCoeffEven[1][0];
    unused = IIRCOEFF{1, 2, 3, 4, 5, 6, -0.5f, 0.25f, nan, -std::numeric_limits<float>::infinity()};
    oneBad = IIRCOEFF{1, 2, 3, 4, 5, 6, -0.5f, 0.25f, 0.125f, std::numeric_limits<float>::infinity()};
    // Finite throughout, with a negative and a small value among the state, so clearing more than
    // the affected sections would show.
    fine = IIRCOEFF{1, 2, 3, 4, 5, 6, -0.5f, 0.25f, 0.125f, -1e-3f};
    const IIRCOEFF fineBefore = fine;
    fx.m_pDC[1] = nan;

    // A refused block runs no effect and cleans nothing.
    fx.processReplacing(in.ptrs(), out.ptrs(), 65);
    EXPECT_TRUE(std::isnan(unused.yn1));
    EXPECT_TRUE(std::isnan(fx.m_pDC[1]));

    fx.processReplacing(in.ptrs(), out.ptrs(), 64);
    for (const IIRCOEFF* s : {&unused, &oneBad}) {
        for (float v : {s->xn1, s->xn2, s->yn1, s->yn2}) EXPECT_EQ(bits(v), 0u);
        EXPECT_EQ(s->ak0, 1.0f) << "coefficients are kept";
        EXPECT_EQ(s->bk2, 6.0f);
    }
    EXPECT_TRUE(sameBits(fine, fineBefore));
    EXPECT_EQ(bits(fx.m_pDC[1]), 0u);
    EXPECT_TRUE(std::isfinite(fx.m_pDC[0]));
    // The bad value was in channel 1, so the mean of channel 0 has to go on as a normal non-zero
    // number.
    EXPECT_NE(fx.m_pDC[0], 0.0f);
}

// ---------------------------------------------------------------------------
// Hand-over between parameter and audio threads.

double stressSeconds()
{
    // atof gives 0 for text that is not a number, so such a setting, like zero or a negative one,
    // falls back to 0.3 seconds.
    if (const char* s = std::getenv("ORBASIL_STRESS_SECONDS")) {
        const double v = std::atof(s);
        if (v > 0.0) return v;
    }
    return 0.3;
}

// Everything is returned as double, which holds these floats and small integers exactly, so two
// instances can be compared with == whatever the type of the parameter.
double working(const AudioProbe& fx, int index)
{
    switch (index) {
    case eParamFilterType: return static_cast<double>(fx.m_filterType.load());
    case eParamOrder: return static_cast<double>(fx.m_filterOrder.load());
    case eParamFilterMode: return fx.m_filterMode.load();
    case eParamMidHiTune: return fx.m_fg.load();
    case eParamEvenHarmonics: return fx.m_harmonicsEven.load();
    case eParamOddHarmonics: return fx.m_harmonicsOdd.load();
    case eParamProcess: return fx.m_process.load();
    default: return fx.m_audition.load();
    }
}

TEST(FilterAudioThreads, NoSetIsLostWhileProcessing)
{
    AudioProbe fx;
    fx.setBlockSize(64);
    std::atomic<bool> stop{false};
    // Each setter writes a row of its own, so the array needs no lock; it is read after both
    // threads have been joined. -1 marks a parameter that was not set, since the random values
    // start at 0.
    float last[2][eNumParams];
    for (auto& row : last)
        for (float& v : row) v = -1.0f;

    auto setter = [&](int id) {
        // Fixed and different seeds give each thread its own sequence, though the way the threads
        // interleave still varies from run to run.
        std::mt19937 rng(1234u + static_cast<unsigned>(id));
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::uniform_int_distribution<int> which(0, eNumParams - 1);
        while (!stop.load(std::memory_order_relaxed)) {
            const int index = which(rng);
            const float v = unit(rng);
            fx.setParameter(index, v);
            last[id][index] = v;
        }
    };
    std::thread audio([&] {
        Stereo in(64), out(64);
        std::uint32_t start = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            fillSignal(in, start);
            fx.processReplacing(in.ptrs(), out.ptrs(), 64);
            start += 64;
        }
    });
    std::thread a(setter, 0), b(setter, 1);
    std::this_thread::sleep_for(std::chrono::duration<double>(stressSeconds()));
    stop = true;
    // Joining makes the writes to last visible here and fixes the final sets before the comparison
    // starts.
    a.join();
    b.join();
    audio.join();

    // The working value in force is one of the two threads' last sets.
    for (int index = 0; index < eNumParams; ++index) {
        SCOPED_TRACE(index);
        ASSERT_GE(last[0][index], 0.0f) << "the storm was too short";
        ASSERT_GE(last[1][index], 0.0f) << "the storm was too short";
        bool matched = false;
        for (const auto& row : last) {
            // A fresh instance turns the normalized value into a working one. It has the same
            // default sample rate as fx, which matters for the corner in Hz.
            AudioProbe one;
            one.setParameter(index, row[index]);
            matched |= working(one, index) == working(fx, index);
        }
        EXPECT_TRUE(matched);
    }

    // Further blocks with no sets: every glide arrives and the cascades carry
    // the design of the last type, order and corner.
    Stereo in(64), out(64);
    for (int call = 0; call < 100; ++call) fx.processReplacing(in.ptrs(), out.ptrs(), 64);
    // The smoothed corner comes to rest within 0.001 Hz or, where float steps
    // are coarser, a few steps from its target: each of its three rounded
    // operations may leave half a step, and a 0.4 share of the gap has to
    // outweigh them to move it (up to 4 steps seen over millions of glides).
    const float fg = fx.m_fg.load();
    // The limit is the larger of 0.001 Hz and six float steps at the target; near 16471 Hz six
    // steps are about 0.012 Hz.
    EXPECT_LE(std::fabs(static_cast<double>(fx.m_smFg) - fg),
              std::fmax(0.001, 6.0 * (std::nextafter(fg, 1e9f) - fg)));
    EXPECT_LE(std::fabs(static_cast<double>(fx.m_smHarmonicsEven) - fx.m_harmonicsEven.load()), 0.001);
    EXPECT_LE(std::fabs(static_cast<double>(fx.m_smHarmonicsOdd) - fx.m_harmonicsOdd.load()), 0.001);
    EXPECT_EQ(fx.isHarmonicsEvenChanged.load(), 0);
    EXPECT_EQ(fx.isHarmonicsOddChanged.load(), 0);
    // The process amount has no flag that would stop it early, so after 100 steps the remaining
    // gap is rounding alone.
    EXPECT_NEAR(fx.m_smProcess, fx.m_process.load(), 1e-6f);
    // Derived from the amount where it came to rest, not from the target, because the last step of
    // the glide computes k from the smoothed value.
    const float keven = fx.m_smHarmonicsEven * 10.0f + 0.0001f;
    EXPECT_EQ(bits(fx.m_keven), bits(keven));
    EXPECT_EQ(bits(fx.m_knormEven), bits(1.0f / (1.0f - expf(-keven))));
    const float kodd = fx.m_smHarmonicsOdd * 10.0f + 0.0001f;
    EXPECT_EQ(bits(fx.m_kodd), bits(kodd));

    const auto order = static_cast<std::uint32_t>(fx.m_filterOrder.load());
    IIRCOEFF want[8] = {};
    const float limit = 0.49f * 44100.0f;
    IIRCalcFilterCoeff(want, 44100.0f, fx.m_smFg < limit ? fx.m_smFg : limit, 1.0f, order,
                       static_cast<std::uint32_t>(fx.m_filterType.load()));
    // Only the order / 2 sections that run are compared, and only their six coefficients, since
    // the state still carries the signal of the storm.
    for (const auto* row : {fx.m_filterCoeffEven[0], fx.m_filterCoeffOdd[0], fx.m_filterCoeffEven[1], fx.m_filterCoeffOdd[1]})
        for (std::uint32_t s = 0; s < order / 2; ++s) EXPECT_EQ(std::memcmp(&row[s], &want[s], 6 * sizeof(float)), 0);
}

} // namespace
