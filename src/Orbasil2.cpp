#include "Orbasil2.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "description.h"
#include "fp_guard.h"
#include "simd/lane_path.h"
#include "paramutils.h"
#include "simd/simd4.h"

namespace {

using orbasil::kParams;

// Short names by filter-type code; the two the effect offers are the
// table's labels.
constexpr const char* pFTypeString[8] = {
    "Unknown",  orbasil::kFilterTypeLabels[0], orbasil::kFilterTypeLabels[1], "Bandpass", "Bandstop", "Peaking",
    "Low-Shelving", "High-Shelving",
};

constexpr std::uint32_t kUniqueId = vstFourCC('O', 'r', 'b', 'a');
constexpr std::uint32_t kCascadeSections = 8;
// Lowest designed corner as a share of the sample rate (22 Hz at 44.1 kHz):
// far enough from 0 Hz that single-precision rounding leaves every section
// of an order-6 cascade stable with margin.
constexpr float kLowestCornerRatio = 0.0005f;
// Frames per pass of the element-wise copies and sums.
constexpr std::uint32_t kCopyChunk = 256;

// How a parameter's normalized value becomes its working value.
enum class Mapping {
    Stepped,   // norm2quant / quant2norm over [minparm, maxparm] in steps of quant
    Frequency, // Hz: v * 0.5 * sample rate
    Amount,    // the normalized value itself, shown as percent
};

// What only the VST 2.4 face needs beside the table: its unit labels, its
// quantization triples, and the texts its display indexes by working value.
struct VstParam {
    const char* label;
    Mapping mapping;
    float minparm;
    float maxparm;
    float quant;
    const char* const* texts; // display names of the steps; null shows the number
};

constexpr char kBlankLabel[] = "           ";
constexpr char kHzLabel[] = "     Hz    ";
constexpr char kPercentLabel[] = "     %     ";

constexpr VstParam kVstParams[eNumParams] = {
    {kBlankLabel, Mapping::Stepped, 1.0f, 2.0f, 1.0f, pFTypeString},
    {kBlankLabel, Mapping::Stepped, 2.0f, 6.0f, 2.0f, nullptr},
    {kBlankLabel, Mapping::Stepped, 0.0f, 2.0f, 1.0f, kParams[eParamFilterMode].labels},
    {kHzLabel, Mapping::Frequency, 0.0f, 0.0f, 0.0f, nullptr},
    {kPercentLabel, Mapping::Amount, 0.0f, 0.0f, 0.0f, nullptr},
    {kPercentLabel, Mapping::Amount, 0.0f, 0.0f, 0.0f, nullptr},
    {kPercentLabel, Mapping::Amount, 0.0f, 0.0f, 0.0f, nullptr},
    {kBlankLabel, Mapping::Stepped, 0.0f, 1.0f, 1.0f, kParams[eParamAudition].labels},
};

// The working values of the table's plain defaults.
constexpr float defaultAmount(eParam index) noexcept
{
    return static_cast<float>(kParams[index].defaultValue) / 100.0f;
}
constexpr float kDefaultTune = static_cast<float>(kParams[eParamMidHiTune].defaultValue);
constexpr float kDefaultEven = defaultAmount(eParamEvenHarmonics);
constexpr float kDefaultOdd = defaultAmount(eParamOddHarmonics);
constexpr float kDefaultProcess = defaultAmount(eParamProcess);
static_assert(kDefaultOdd == 0.18f && kDefaultProcess == 0.2f && kDefaultTune == 4000.0f);

bool isParamIndex(VstInt32 index) noexcept
{
    return static_cast<std::uint32_t>(index) < static_cast<std::uint32_t>(eNumParams);
}

void writeText(char* dst, const char* src) noexcept
{
    std::snprintf(dst, kDisplayTextMax, "%s", src);
}

// True when a lies inside b's n floats, past its start: writing a from the
// front would overwrite samples of b that are still to be read.
bool startsInside(const float* a, const float* b, std::size_t n) noexcept
{
    const auto pa = reinterpret_cast<std::uintptr_t>(a);
    const auto pb = reinterpret_cast<std::uintptr_t>(b);
    return pa > pb && pa - pb < n * sizeof(float);
}

// True when the n floats at a and at b share a byte.
bool overlap(const float* a, const float* b, std::size_t n) noexcept
{
    const auto pa = reinterpret_cast<std::uintptr_t>(a);
    const auto pb = reinterpret_cast<std::uintptr_t>(b);
    const std::uintptr_t bytes = n * sizeof(float);
    return n > 0 && pa < pb + bytes && pb < pa + bytes;
}

// Runs step over frames in chunks, each chunk's reads copied to the stack
// before step writes that chunk of the outputs: an output that is one of the
// buffers read, at the same index, is then safe. When an output starts
// inside a buffer read, later reads lie under earlier writes, so the chunks
// go from the back (unless another output needs the front first: then no
// order serves both, and the front wins).
template <std::size_t R, std::size_t W, class Step>
void inChunks(const float* const (&reads)[R], float* const (&writes)[W], std::uint32_t frames, Step step) noexcept
{
    bool backward = false;
    bool forward = false;
    for (float* w : writes) {
        for (const float* r : reads) {
            backward = backward || startsInside(w, r, frames);
            forward = forward || startsInside(r, w, frames);
        }
    }
    backward = backward && !forward;
    alignas(16) float copy[R][kCopyChunk];
    const std::uint32_t chunks = (frames + kCopyChunk - 1) / kCopyChunk;
    for (std::uint32_t k = 0; k < chunks; ++k) {
        const std::uint32_t start = (backward ? chunks - 1 - k : k) * kCopyChunk;
        const std::uint32_t n = frames - start < kCopyChunk ? frames - start : kCopyChunk;
        for (std::size_t r = 0; r < R; ++r) std::memcpy(copy[r], reads[r] + start, n * sizeof(float));
        float* at[W];
        for (std::size_t w = 0; w < W; ++w) at[w] = writes[w] + start;
        step(copy, at, n);
    }
}

// Each output channel gets its own input channel, as if both inputs were
// read before anything is written. A channel whose output does not touch the
// other channel's input goes first, each with memmove; only when both do
// (crossed buffers) do the channels run together.
void passDry(const float* const in[2], float* const out[2], std::uint32_t frames) noexcept
{
    const std::size_t bytes = frames * sizeof(float);
    const bool firstHitsSecond = overlap(out[0], in[1], frames);
    const bool secondHitsFirst = overlap(out[1], in[0], frames);
    if (!firstHitsSecond || !secondHitsFirst) {
        const int first = firstHitsSecond ? 1 : 0;
        std::memmove(out[first], in[first], bytes);
        std::memmove(out[1 - first], in[1 - first], bytes);
        return;
    }
    const float* const reads[2] = {in[0], in[1]};
    float* const writes[2] = {out[0], out[1]};
    inChunks(reads, writes, frames, [](const float (*copy)[kCopyChunk], float* const* at, std::uint32_t n) {
        std::memcpy(at[0], copy[0], n * sizeof(float));
        std::memcpy(at[1], copy[1], n * sizeof(float));
    });
}

// out[i] = in[i] + out[i] for one channel, or for both at once.
template <std::size_t W>
void addInto(const float* const (&reads)[2 * W], float* const (&writes)[W], std::uint32_t frames) noexcept
{
    inChunks(reads, writes, frames, [](const float (*copy)[kCopyChunk], float* const* at, std::uint32_t n) {
        for (std::size_t w = 0; w < W; ++w) {
            const float* a = copy[w];
            const float* b = copy[W + w];
            float* y = at[w];
            std::uint32_t i = 0;
            for (; i + 4 <= n; i += 4) _mm_storeu_ps(y + i, _mm_add_ps(_mm_load_ps(a + i), _mm_load_ps(b + i)));
            for (; i < n; ++i) y[i] = a[i] + b[i];
        }
    });
}

// Takes a pending flag. The plain load first keeps the settled block free of
// locked instructions; a set that lands after it is seen in the next block.
std::int32_t takeFlag(std::atomic<std::int32_t>& flag) noexcept
{
    return flag.load(std::memory_order_relaxed) ? flag.exchange(0, std::memory_order_acquire) : 0;
}

// The four delay values of a section are contiguous: test them at once.
// x - x is 0 for finite x and NaN for infinities and NaN.
// All ones in the lanes of the four delay values that are not finite.
__m128 nonFiniteState(const IIRCOEFF& s) noexcept
{
    float state[4];
    std::memcpy(state, reinterpret_cast<const char*>(&s) + offsetof(IIRCOEFF, xn1), sizeof state);
    const __m128 v = _mm_loadu_ps(state);
    const __m128 d = _mm_sub_ps(v, v);
    return _mm_cmpunord_ps(d, d);
}

bool isFiniteState(const IIRCOEFF& s) noexcept
{
    static_assert(offsetof(IIRCOEFF, yn2) == offsetof(IIRCOEFF, xn1) + 3 * sizeof(float));
    float state[4];
    std::memcpy(state, reinterpret_cast<const char*>(&s) + offsetof(IIRCOEFF, xn1), sizeof state);
    const __m128 v = _mm_loadu_ps(state);
    const __m128 d = _mm_sub_ps(v, v);
    return _mm_movemask_ps(_mm_cmpord_ps(d, d)) == 0xF;
}

} // namespace

Filter::Filter(audioMasterCallback audioMaster)
    : AudioEffectX(audioMaster, 1, eNumParams),
      m_fg(kDefaultTune),
      m_smFg(kDefaultTune),
      m_harmonicsEven(kDefaultEven),
      m_harmonicsOdd(kDefaultOdd),
      m_smHarmonicsEven(kDefaultEven),
      m_smHarmonicsOdd(kDefaultOdd),
      m_process(kDefaultProcess),
      m_smProcess(kDefaultProcess),
      m_audition(static_cast<std::int32_t>(kParams[eParamAudition].defaultValue)),
      m_filterType(kIIRLowpass + static_cast<std::int64_t>(kParams[eParamFilterType].defaultValue)),
      m_filterOrder(static_cast<std::int64_t>(kParams[eParamOrder].defaultValue)),
      m_filterQ(1.0f),
      m_filterMode(static_cast<std::int32_t>(kParams[eParamFilterMode].defaultValue)),
      isFilterFgChanged(1),
      isFilterTypedChanged(1),
      isFilterOrderChanged(1),
      isSampleRateChanged(1),
      isHarmonicsEvenChanged(1),
      isHarmonicsOddChanged(1),
      programName{},
      m_filterCoeffEven{},
      m_filterCoeffOdd{},
      m_nInputs(2),
      m_nOutputs(2),
      m_pDC(nullptr),
      m_knormEven(0.0f),
      m_knormOdd(0.0f),
      m_keven(0.0f),
      m_kodd(0.0f)
{
    setNumInputs(m_nInputs);
    setNumOutputs(m_nOutputs);
    setUniqueID(static_cast<VstInt32>(kUniqueId));
    canMono(true);
    canProcessReplacing(true);
    std::strcpy(programName, "Default");

    // May throw std::bad_alloc; the new-expression then releases the instance.
    m_pDC = new float[static_cast<std::size_t>(m_nInputs)]();

    IIRInit(m_filterCoeffOdd[0], 6);
    IIRInit(m_filterCoeffOdd[1], 6);
    IIRInit(m_filterCoeffEven[0], 6);
    IIRInit(m_filterCoeffEven[1], 6);

    const LanePathFn chosen = LanePathFor(Expf4ForInstances());
    m_lanePath = chosen ? chosen : LanePathLibm;
}

void Filter::clearSignal() noexcept
{
    // Where the constructor starts them.
    m_smFg = kDefaultTune;
    m_smHarmonicsEven = kDefaultEven;
    m_smHarmonicsOdd = kDefaultOdd;
    m_smProcess = kDefaultProcess;
    m_knormEven = m_knormOdd = m_keven = m_kodd = 0.0f;
    std::memset(m_filterCoeffEven, 0, sizeof m_filterCoeffEven);
    std::memset(m_filterCoeffOdd, 0, sizeof m_filterCoeffOdd);
    for (std::int32_t i = 0; i < m_nInputs; ++i) m_pDC[i] = 0.0f;
    m_designedOrder = 0;
    for (Shared<std::int32_t>* flag : {&isFilterFgChanged, &isFilterTypedChanged, &isFilterOrderChanged,
                                       &isSampleRateChanged, &isHarmonicsEvenChanged, &isHarmonicsOddChanged})
        flag->store(1, std::memory_order_release);
}

Filter::~Filter()
{
    delete[] m_dryCopy;
    delete[] m_pDC;
}

void Filter::setSampleRate(float newSampleRate) noexcept
{
    // A design at such a rate fills every coefficient with NaN.
    if (!std::isfinite(newSampleRate) || newSampleRate <= 0.0f) return;
    sampleRate.store(newSampleRate, std::memory_order_relaxed);
    isSampleRateChanged.store(1, std::memory_order_release);
}

void Filter::setBlockSize(VstInt32 newBlockSize) noexcept
{
    blockSize = newBlockSize < 0 ? 0 : newBlockSize;
    m_sized = true;
    delete[] m_dryCopy;
    // Without the copy, only a block whose output starts inside an input is
    // refused; every other block runs from its chunks' copies on the stack.
    m_dryCopy = new (std::nothrow) float[2 * static_cast<std::size_t>(blockSize)];
}

void Filter::setProgramName(char* name) noexcept
{
    const std::size_t n = strnlen(name, kProgramNameMax - 1);
    std::memcpy(programName, name, n);
    programName[n] = '\0';
}

void Filter::getProgramName(char* name) noexcept
{
    std::memcpy(name, programName, std::strlen(programName) + 1);
}

// ---------------------------------------------------------------------------
// Parameters

float Filter::workingValue(VstInt32 index) const noexcept
{
    constexpr auto r = std::memory_order_relaxed;
    switch (index) {
    case eParamFilterType: return static_cast<float>(m_filterType.load(r));
    case eParamOrder: return static_cast<float>(m_filterOrder.load(r));
    case eParamFilterMode: return static_cast<float>(m_filterMode.load(r));
    case eParamMidHiTune: return m_fg.load(r);
    case eParamEvenHarmonics: return m_harmonicsEven.load(r);
    case eParamOddHarmonics: return m_harmonicsOdd.load(r);
    case eParamProcess: return m_process.load(r);
    default: return static_cast<float>(m_audition.load(r));
    }
}

void Filter::storeWorkingValue(VstInt32 index, float working) noexcept
{
    constexpr auto r = std::memory_order_relaxed;
    constexpr auto raise = std::memory_order_release;
    switch (index) {
    case eParamFilterType:
        m_filterType.store(static_cast<std::int64_t>(working), r);
        isFilterTypedChanged.store(1, raise);
        break;
    case eParamOrder:
        m_filterOrder.store(static_cast<std::int64_t>(working), r);
        isFilterOrderChanged.store(1, raise);
        break;
    case eParamFilterMode: m_filterMode.store(static_cast<std::int32_t>(working), r); break;
    case eParamMidHiTune:
        m_fg.store(working, r);
        isFilterFgChanged.store(1, raise);
        break;
    case eParamEvenHarmonics:
        m_harmonicsEven.store(working, r);
        isHarmonicsEvenChanged.store(1, raise);
        break;
    case eParamOddHarmonics:
        m_harmonicsOdd.store(working, r);
        isHarmonicsOddChanged.store(1, raise);
        break;
    case eParamProcess: m_process.store(working, r); break;
    default: m_audition.store(static_cast<std::int32_t>(working), r); break;
    }
}

void Filter::setParameter(VstInt32 index, float value) noexcept
{
    // A non-finite value would poison the smoothers and filters for good; one
    // outside 0..1 would leave the offered ranges (a negative amount divides
    // by zero in the shaper, a corner above Nyquist designs an unstable filter).
    if (!isParamIndex(index) || !std::isfinite(value)) return;
    const float v = value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);

    const VstParam& p = kVstParams[index];
    float working = v;
    if (p.mapping == Mapping::Stepped)
        working = norm2quant(p.minparm, p.maxparm, p.quant, v);
    else if (p.mapping == Mapping::Frequency)
        working = (v * 0.5f) * getSampleRate();
    storeWorkingValue(index, working);
}

float Filter::getParameter(VstInt32 index) noexcept
{
    if (!isParamIndex(index)) return 0.0f;
    const VstParam& p = kVstParams[index];
    const float w = workingValue(index);
    switch (p.mapping) {
    case Mapping::Stepped: return quant2norm(p.minparm, p.maxparm, w);
    case Mapping::Frequency: {
        // The corner is held in Hz, so after the rate drops it can lie above
        // half the new rate; hosts expect a reading within 0..1.
        const float r = (w + w) / getSampleRate();
        return r > 1.0f ? 1.0f : r;
    }
    default: return w;
    }
}

void Filter::getParameterName(VstInt32 index, char* text) noexcept
{
    if (isParamIndex(index)) writeText(text, kParams[index].name);
}

void Filter::getParameterLabel(VstInt32 index, char* label) noexcept
{
    if (isParamIndex(index)) writeText(label, kVstParams[index].label);
}

void Filter::getParameterDisplay(VstInt32 index, char* text) noexcept
{
    if (!isParamIndex(index)) return;
    const VstParam& p = kVstParams[index];
    const float w = workingValue(index);
    switch (p.mapping) {
    case Mapping::Stepped:
        if (p.texts)
            writeText(text, p.texts[static_cast<int>(w)]);
        else
            std::snprintf(text, kDisplayTextMax, "%ld", static_cast<long>(w));
        break;
    case Mapping::Frequency: std::snprintf(text, kDisplayTextMax, "%f", static_cast<double>(w)); break;
    case Mapping::Amount: std::snprintf(text, kDisplayTextMax, "%f", static_cast<double>(w * 100.0f)); break;
    }
}

// ---------------------------------------------------------------------------
// Audio

void Filter::updateShaper(Shared<std::int32_t>& flag, const Shared<float>& target, float& smoothed,
                          float& k, float& knorm) noexcept
{
    if (!takeFlag(flag)) return;
    const float t = target.load(std::memory_order_relaxed);
    smoothed = smoothed * 0.6f + 0.4f * t;
    // Re-raised by a read-modify-write: a set that lands now stays in the
    // flag's release sequence, so the next take still synchronizes with it.
    if (static_cast<double>(std::fabs(smoothed - t)) > 0.001) flag.fetch_or(1, std::memory_order_relaxed);
    k = smoothed * 10.0f + 0.0001f;
    knorm = 1.0f / (1.0f - std::exp(-k));
}

void Filter::updateFilters() noexcept
{
    const std::int32_t fgPending = takeFlag(isFilterFgChanged);
    const std::int32_t typePending = takeFlag(isFilterTypedChanged);
    const std::int32_t orderPending = takeFlag(isFilterOrderChanged);
    const std::int32_t ratePending = takeFlag(isSampleRateChanged);
    if (!(fgPending | typePending | orderPending | ratePending)) return;

    const float fg = m_fg.load(std::memory_order_relaxed);
    m_smFg = m_smFg * 0.6f + 0.4f * fg;
    if (fgPending && static_cast<double>(std::fabs(m_smFg - fg)) > 0.001)
        isFilterFgChanged.fetch_or(1, std::memory_order_relaxed);

    // The designed corner stays within a band where the rounded coefficients
    // keep every pole inside the unit circle. At fa/2 and above the poles
    // leave it, and a corner held in Hz can end up there when the rate drops.
    // Near 0 Hz a1 rounds to -2 with a2 just below 1 (at 0 Hz a double pole
    // on the circle), and held state then grows without bound.
    const float rate = getSampleRate();
    const float highest = 0.49f * rate;
    const float lowest = kLowestCornerRatio * rate;
    const float fgDesign = m_smFg < lowest ? lowest : (m_smFg < highest ? m_smFg : highest);
    const auto order = static_cast<std::uint32_t>(m_filterOrder.load(std::memory_order_relaxed));
    const auto type = static_cast<std::uint32_t>(m_filterType.load(std::memory_order_relaxed));

    // All four cascades get the same coefficients: design one, copy them.
    IIRCalcFilterCoeff(m_filterCoeffEven[0], rate, fgDesign, m_filterQ, order, type);
    m_designedOrder = order;
    const std::uint32_t sections = order / 2 < kCascadeSections ? order / 2 : kCascadeSections;
    for (IIRCOEFF* row : {m_filterCoeffOdd[0], m_filterCoeffEven[1], m_filterCoeffOdd[1]}) {
        for (std::uint32_t s = 0; s < sections; ++s) {
            const IIRCOEFF& from = m_filterCoeffEven[0][s];
            row[s].ak0 = from.ak0;
            row[s].ak1 = from.ak1;
            row[s].ak2 = from.ak2;
            row[s].bk0 = from.bk0;
            row[s].bk1 = from.bk1;
            row[s].bk2 = from.bk2;
        }
    }
}

void Filter::processFrames(const float* const in[2], float* const out[2], std::uint32_t frames,
                           const BlockSettings& block) noexcept
{
    const std::uint32_t sections = block.order / 2 < kLaneMaxSections ? block.order / 2 : kLaneMaxSections;
    LaneBlock b{};
    b.in[0] = in[0];
    b.in[1] = in[1];
    b.out[0] = out[0];
    b.out[1] = out[1];
    b.frames = frames;
    b.cascades[0] = m_filterCoeffOdd[0];
    b.cascades[1] = m_filterCoeffEven[0];
    b.cascades[2] = m_filterCoeffOdd[1];
    b.cascades[3] = m_filterCoeffEven[1];
    b.preSections = block.mode == eFilterModePre ? sections : 0;
    b.postSections = block.mode == eFilterModePost ? sections : 0;
    for (int ch = 0; ch < 2; ++ch) {
        b.negK[2 * ch] = -m_kodd;
        b.negK[2 * ch + 1] = -m_keven;
        b.gain[2 * ch] = m_knormOdd;
        b.gain[2 * ch + 1] = m_knormEven;
    }
    b.amount = m_smProcess;
    b.audition = block.audition;
    b.dc[0] = m_pDC[0];
    b.dc[1] = m_pDC[1];
    m_lanePath(b);
    m_pDC[0] = b.dc[0];
    m_pDC[1] = b.dc[1];
}

void Filter::clearNonFiniteState() noexcept
{
    // One bad sample from upstream would otherwise stay in the recursions and
    // the DC average for the life of the instance. One test over all the
    // state first, without a branch per section: the usual block has
    // nothing to clear.
    __m128 bad = _mm_setzero_ps();
    for (auto* cascades : {m_filterCoeffEven, m_filterCoeffOdd}) {
        for (int row = 0; row < 2; ++row) {
            for (const IIRCOEFF& s : cascades[row]) bad = _mm_or_ps(bad, nonFiniteState(s));
        }
    }
    if (_mm_movemask_ps(bad)) {
        for (auto* cascades : {m_filterCoeffEven, m_filterCoeffOdd}) {
            for (int row = 0; row < 2; ++row) {
                for (IIRCOEFF& s : cascades[row]) {
                    if (!isFiniteState(s)) s.xn1 = s.xn2 = s.yn1 = s.yn2 = 0.0f;
                }
            }
        }
    }
    for (std::int32_t i = 0; i < m_nInputs; ++i) {
        if (!std::isfinite(m_pDC[i])) m_pDC[i] = 0.0f;
    }
}

void Filter::processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) noexcept
{
    const FpGuard fp;
    processBlock(fp, inputs, outputs, sampleFrames);
}

void Filter::processBlock(const FpGuard&, float** inputs, float** outputs, VstInt32 sampleFrames) noexcept
{
    updateShaper(isHarmonicsEvenChanged, m_harmonicsEven, m_smHarmonicsEven, m_keven, m_knormEven);
    updateShaper(isHarmonicsOddChanged, m_harmonicsOdd, m_smHarmonicsOdd, m_kodd, m_knormOdd);
    updateFilters();
    m_smProcess = m_smProcess * 0.6f + m_process.load(std::memory_order_relaxed) * 0.4f;

    if (sampleFrames <= 0) return;
    const auto frames = static_cast<std::uint32_t>(sampleFrames);
    const float* in[2] = {inputs[0], inputs[1]};
    float* const out[2] = {outputs[0], outputs[1]};
    // Over-long blocks and blocks before any setBlockSize are refused: the
    // host hears the dry input, not what was left in its buffers. The
    // smoothing above stands.
    if (!m_sized || sampleFrames > blockSize) {
        passDry(in, out, frames);
        return;
    }

    // The chunks copy their dry input before writing, which serves outputs
    // that are an input or start before it. An output that starts inside an
    // input would overwrite samples of later chunks: the block then runs from
    // a copy of the whole input.
    bool copyAll = false;
    for (float* o : out)
        for (const float* i : in) copyAll = copyAll || startsInside(o, i, frames);
    if (copyAll) {
        if (!m_dryCopy) {
            passDry(in, out, frames);
            return;
        }
        std::memcpy(m_dryCopy, in[0], frames * sizeof(float));
        std::memcpy(m_dryCopy + frames, in[1], frames * sizeof(float));
        in[0] = m_dryCopy;
        in[1] = m_dryCopy + frames;
    }

    const BlockSettings block{m_designedOrder, m_filterMode.load(std::memory_order_relaxed),
                              m_audition.load(std::memory_order_relaxed) != 0};
    processFrames(in, out, frames, block);
    clearNonFiniteState();
}

void Filter::process(float** inputs, float** outputs, VstInt32 sampleFrames) noexcept
{
    if (sampleFrames < 1) return;
    // A sum of two large samples overflows: no trap, and nearest rounding.
    // Subnormals pass through: the call only adds.
    const FpGuard fp;
    FpStateSet(FpKeepingSubnormals(FpAudioState(fp.host())));
    // The previous outputs are read like the inputs, so every output is its
    // input plus what the host left in that output, however they alias. A
    // channel that writes nothing the other reads goes first.
    const auto frames = static_cast<std::uint32_t>(sampleFrames);
    float* const out0 = outputs[0];
    float* const out1 = outputs[1];
    const float* const in0 = inputs[0];
    const float* const in1 = inputs[1];
    const bool firstHitsSecond = overlap(out0, in1, frames) || overlap(out0, out1, frames);
    const bool secondHitsFirst = overlap(out1, in0, frames) || overlap(out1, out0, frames);
    if (!firstHitsSecond || !secondHitsFirst) {
        const float* const reads0[2] = {in0, out0};
        const float* const reads1[2] = {in1, out1};
        float* const writes0[1] = {out0};
        float* const writes1[1] = {out1};
        if (firstHitsSecond) addInto(reads1, writes1, frames);
        addInto(reads0, writes0, frames);
        if (!firstHitsSecond) addInto(reads1, writes1, frames);
        return;
    }
    const float* const reads[4] = {in0, in1, out0, out1};
    float* const writes[2] = {out0, out1};
    addInto(reads, writes, frames);
}
