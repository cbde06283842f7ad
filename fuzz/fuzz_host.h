// What the CLAP, VST3 and LV2 fuzz targets share: the input reader, the
// host's floating-point state around each call, the count of allocations
// made inside audio calls, exact-size audio buffers in several layouts, and
// the report of a finding.
//
// Every call into the module goes through hostCall: it sets the host's MXCSR
// decoded from the input, makes the call and checks what came back. An audio
// call (one a host makes on its audio thread) may arrive with any exception
// unmasked and must hand back the whole register, sticky flags included, and
// must neither allocate nor free; a main-thread call must keep the control
// bits (rounding, flushing, masks) and may leave sticky flags raised, and
// finds exceptions unmasked only where the input's mode asks for it.
#pragma once

#include <sanitizer/allocator_interface.h>
#include <sanitizer/common_interface_defs.h>
#include <xmmintrin.h>

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_reader.h"

namespace fuzz_host {

constexpr unsigned kCsrDefault = 0x1F80; // all masked, nearest, no flushing
constexpr unsigned kCsrMasks = 0x1F80;
constexpr unsigned kCsrFlags = 0x003F;
constexpr std::uint32_t kOutputGuard = 0x7FC0DEADu; // a NaN no arithmetic produces

inline const char* gHarness = "fuzz";
// Frames one input may process in all, so that no input runs into the
// time limit however many long blocks it asks for.
constexpr std::size_t kFramesPerInput = std::size_t(1) << 19;
inline std::size_t gFramesLeft = kFramesPerInput;
inline bool gTrace = false; // ORBASIL_FUZZ_TRACE set: print every call
inline unsigned long long gCalls = 0;
inline unsigned long long gInputs = 0;

inline void report()
{
    std::fprintf(stderr, "%s: %llu host calls over %llu inputs\n", gHarness, gCalls, gInputs);
}

[[noreturn]] inline void finding(const char* what, long long detail = 0)
{
    _mm_setcsr(kCsrDefault);
    std::fprintf(stderr, "%s: FINDING: %s (%lld)\n", gHarness, what, detail);
    report();
    std::abort();
}

inline void expect(bool ok, const char* what, long long detail = 0)
{
    if (!ok) finding(what, detail);
}

inline void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void trace(const char* format, ...)
{
    if (!gTrace) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}


// How a host's stream behaves while a face reads or writes its state.
enum class Stream : std::uint8_t { Whole, Short, Failing, OverReporting, EndsEarly, kCount };

// A saved state made hostile as the input chooses, and what the face must
// answer as far as the bytes decide: taken whole (accepted), truncated,
// lengthened, another magic or version (refused), a value's byte changed or
// garbage (refused or taken, then read back within range), an endless
// stream, nothing.
struct HostileState {
    std::uint8_t variant = 0;
    bool mustRefuse = true, mustAccept = false, endless = false;
};

inline HostileState MangleState(std::vector<unsigned char>& blob, Reader& in)
{
    HostileState h;
    const std::size_t size = blob.size();
    h.variant = in.u8() % 9;
    switch (h.variant) {
    case 0: h.mustRefuse = false; h.mustAccept = true; break;
    case 1: blob.resize(in.u8() % size); break;
    case 2: for (int k = 1 + in.u8() % 16; k > 0; --k) blob.push_back(in.u8()); break;
    case 3: blob[in.u8() % 4] ^= static_cast<unsigned char>(1 + in.u8() % 255); break;
    case 4: {
        std::uint32_t v;
        std::memcpy(&v, &blob[4], 4);
        const std::uint32_t other = v + 1 + in.raw<std::uint32_t>() % 0xFFFFFFFEu;
        std::memcpy(&blob[4], &other, 4);
        break;
    }
    case 5:
        blob[8 + in.u8() % (size - 8)] = in.u8();
        h.mustRefuse = false;
        break;
    case 6: h.endless = true; break;
    case 7:
        blob.resize(in.u8());
        for (auto& b : blob) b = in.u8();
        h.mustRefuse = false;
        break;
    default: blob.clear(); break;
    }
    return h;
}

// A stream that fails, over-reports or ends early makes a load refused,
// unless it carries nothing at all.
inline void StreamRule(HostileState& h, Stream kind, bool empty)
{
    if ((kind == Stream::Failing || kind == Stream::OverReporting || kind == Stream::EndsEarly) && (!empty || h.endless)) {
        h.mustRefuse = true;
        h.mustAccept = false;
    }
}

inline std::uint32_t bitsOf(float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

inline std::uint64_t bitsOf(double d)
{
    std::uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

inline float floatOf(std::uint32_t u)
{
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

inline double doubleOf(std::uint64_t u)
{
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

// Values a hostile host likes: the ends of ranges, the signalling and quiet
// NaNs of both signs, infinities, subnormals, the largest magnitudes.
inline const double kOddDoubles[] = {
    0.0, -0.0, 1.0, -1.0, 0.5, 2.0, 3.0, 4.0, 5.0, 6.0, 20.0, 20000.0, 100.0, 1e9, -1e9, 1e300, -1e300,
    doubleOf(0x7FF0000000000001ull), doubleOf(0xFFF4000000000000ull), doubleOf(0x7FF8000000000000ull),
    doubleOf(0x7FF0000000000000ull), doubleOf(0xFFF0000000000000ull), doubleOf(0x0000000000000001ull),
    doubleOf(0x7FEFFFFFFFFFFFFFull), 0.25, 0.75, 0.9999999999999999, 1.0000000000000002, 2.5, 4.5, 1e-310,
};
inline const float kOddFloats[] = {
    0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 20.0f, 20000.0f, 100.0f, 1e9f, -1e9f,
    floatOf(0x7F800001u), floatOf(0xFFA00000u), floatOf(0x7FC00000u), floatOf(0x7F800000u), floatOf(0xFF800000u),
    floatOf(0x00000001u), floatOf(0x7F7FFFFFu), 0.25f, 0.75f, 2.5f, 4.5f, 1e-40f,
};
inline const double kOddRates[] = {44100.0, 48000.0, 96000.0, 22050.0, 0.0, -1.0, doubleOf(0x7FF8000000000000ull),
                                   doubleOf(0x7FF0000000000001ull), 1.0, 0.5, 1e9, 1e7, 1e7 + 1.0, 8000.0, 192000.0,
                                   doubleOf(0x7FF0000000000000ull), 384000.0, 1000.0};

// --- The host's floating-point state --------------------------------------

// One byte of the input: bits 0-1 rounding mode, 2 FTZ, 3 DAZ, 4 invalid
// unmasked, 5 divide-by-zero and overflow unmasked, 6 every exception
// unmasked, 7 every sticky flag raised beforehand.
inline unsigned decodeCsr(std::uint8_t b)
{
    unsigned csr = kCsrDefault | (static_cast<unsigned>(b & 3) << 13);
    if (b & 4) csr |= 0x8000;
    if (b & 8) csr |= 0x0040;
    if (b & 16) csr &= ~0x0080u;
    if (b & 32) csr &= ~0x0600u;
    if (b & 64) csr &= ~kCsrMasks;
    if (b & 128) csr |= kCsrFlags;
    return csr;
}

// Allocations and frees counted while an audio call runs on this thread
// (libFuzzer's own threads allocate when they like). The hooks are the
// sanitizer allocator's, in this executable; the module's malloc and
// operator new bind to that allocator, so nothing of the module escapes.
inline thread_local bool gWatching = false;
inline std::atomic<long> gAudioAllocations{0};

inline void mallocHook(const volatile void*, std::size_t size)
{
    if (!gWatching) return;
    if (gAudioAllocations.fetch_add(1, std::memory_order_relaxed) == 0) {
        std::fprintf(stderr, "%s: allocation of %zu bytes in an audio call:\n", gHarness, size);
        __sanitizer_print_stack_trace();
    }
}
inline void freeHook(const volatile void*)
{
    if (gWatching) gAudioAllocations.fetch_add(1, std::memory_order_relaxed);
}
inline void installAllocationHooks()
{
    __sanitizer_install_malloc_and_free_hooks(mallocHook, freeHook);
}

enum class Thread { Main, Audio };

// Whether main-thread calls, too, may find exceptions unmasked (set from
// the input's mode byte). Without it they keep every exception masked.
inline bool gMainTraps = false;

// Makes one call into the module under the host state `csr`.
template <class F>
auto hostCall(Thread thread, unsigned csr, const char* name, F&& f)
{
    ++gCalls;
    if (thread == Thread::Main && !gMainTraps) csr |= kCsrMasks;
    const bool audio = thread == Thread::Audio;
    gAudioAllocations.store(0, std::memory_order_relaxed);
    _mm_setcsr(csr);
    if (audio) gWatching = true;
    auto result = f();
    if (audio) gWatching = false;
    const unsigned after = _mm_getcsr();
    _mm_setcsr(kCsrDefault);
    if (audio) {
        if (after != csr) {
            std::fprintf(stderr, "%s: %s: MXCSR %#x came back as %#x\n", gHarness, name, csr, after);
            finding("an audio call changed the host's MXCSR", after);
        }
        const long n = gAudioAllocations.load(std::memory_order_relaxed);
        if (n != 0) {
            std::fprintf(stderr, "%s: %s allocated or freed %ld times\n", gHarness, name, n);
            finding("an audio call allocated", n);
        }
    } else if ((after & ~kCsrFlags) != (csr & ~kCsrFlags)) {
        std::fprintf(stderr, "%s: %s: MXCSR %#x came back as %#x\n", gHarness, name, csr, after);
        finding("a call changed the host's MXCSR control bits", after);
    }
    return result;
}

// hostCall for a call without a result.
template <class F>
void hostCallVoid(Thread thread, unsigned csr, const char* name, F&& f)
{
    hostCall(thread, csr, name, [&] {
        f();
        return 0;
    });
}

// --- Audio buffers -------------------------------------------------------

// How a host hands over a block's channels. Every channel is its own heap
// block of exactly the block's frames (plus the layout's offset), so that
// ASan sees any touch beyond it.
enum class Layout : std::uint8_t {
    Separate,    // inputs and outputs apart
    InPlace,     // each output is its input
    SharedInput, // one input buffer for both channels, outputs apart
    Offset,      // apart, each pointer one float into its block (unaligned)
    NoInput,     // outputs only
    OneInput,    // the right input missing
    OneOutput,   // the right output missing
    NoOutput,    // inputs only
    Nothing,     // no buffers at all
    kCount
};

inline bool fullLayout(Layout l)
{
    return l == Layout::Separate || l == Layout::InPlace || l == Layout::SharedInput || l == Layout::Offset;
}

// A layout that must give the same bits as `l`, for the second instance.
inline Layout twinLayout(Layout l, std::uint8_t choice)
{
    if (!fullLayout(l)) return l;
    static const Layout kFull[] = {Layout::Separate, Layout::InPlace, Layout::Offset};
    Layout t = kFull[choice % 3];
    if (t == l) t = kFull[(choice + 1) % 3];
    return l == Layout::SharedInput ? Layout::Separate : t;
}

struct Block {
    std::size_t frames = 0;
    Layout layout = Layout::Separate;
    std::unique_ptr<float[]> storage[4]; // in L, in R, out L, out R
    float* in[2] = {nullptr, nullptr};
    float* out[2] = {nullptr, nullptr};

    // The input is `source` (two channels of `frames`); outputs start as the
    // guard NaN except in place.
    void make(Layout l, std::size_t n, const std::vector<float>* source)
    {
        frames = n;
        layout = l;
        const std::size_t offset = l == Layout::Offset ? 1 : 0;
        for (auto& s : storage) s.reset(new float[n + offset]);
        for (int c = 0; c < 2; ++c) {
            in[c] = storage[c].get() + offset;
            out[c] = storage[2 + c].get() + offset;
            for (std::size_t i = 0; i < n; ++i) {
                in[c][i] = source[l == Layout::SharedInput ? 0 : c][i];
                out[c][i] = floatOf(kOutputGuard);
            }
        }
        switch (l) {
        case Layout::InPlace:
            for (int c = 0; c < 2; ++c) {
                std::memcpy(out[c], in[c], n * sizeof(float));
                in[c] = out[c];
            }
            break;
        case Layout::SharedInput: in[1] = in[0]; break;
        case Layout::NoInput: in[0] = in[1] = nullptr; break;
        case Layout::OneInput: in[1] = nullptr; break;
        case Layout::OneOutput: out[1] = nullptr; break;
        case Layout::NoOutput: out[0] = out[1] = nullptr; break;
        case Layout::Nothing: in[0] = in[1] = out[0] = out[1] = nullptr; break;
        default: break;
        }
    }
    bool hasInputs() const { return in[0] && in[1]; }
    bool hasOutputs() const { return out[0] && out[1]; }
    bool sameOutput(const Block& other) const
    {
        for (int c = 0; c < 2; ++c)
            if (std::memcmp(out[c], other.out[c], frames * sizeof(float)) != 0) return false;
        return true;
    }
    // The first output sample that differs from `other`, for the trace.
    long firstDifference(const Block& other) const
    {
        for (std::size_t i = 0; i < frames; ++i)
            for (int c = 0; c < 2; ++c)
                if (bitsOf(out[c][i]) != bitsOf(other.out[c][i])) return static_cast<long>(i);
        return -1;
    }
    bool outputsUntouched() const
    {
        if (layout == Layout::InPlace) return true; // no guard to see
        for (int c = 0; c < 2; ++c)
            if (out[c])
                for (std::size_t i = 0; i < frames; ++i)
                    if (bitsOf(out[c][i]) != kOutputGuard) return false;
        return true;
    }
};

// `frames`, or what is left of the input's frames.
inline std::uint32_t budgetFrames(std::uint32_t frames)
{
    const std::size_t n = frames < gFramesLeft ? frames : gFramesLeft;
    gFramesLeft -= n;
    return static_cast<std::uint32_t>(n);
}

// Two channels of `frames` input samples: bits 0-1 of `mode` pick raw
// floats, int16 / 32768, a sine, or one raw float everywhere. `tame` is
// cleared by a sample that is not finite within +-1.
inline void fillInput(Reader& in, std::uint8_t mode, std::vector<float>* channels, std::size_t frames, bool& tame)
{
    const float constant = (mode & 3) == 3 ? in.raw<float>() : 0.0f;
    for (int c = 0; c < 2; ++c) {
        channels[c].assign(frames, 0.0f);
        for (std::size_t n = 0; n < frames; ++n) {
            float x = 0.0f;
            switch (mode & 3) {
            case 0: x = in.raw<float>(); break;
            case 1: x = static_cast<float>(in.raw<std::int16_t>()) / 32768.0f; break;
            case 2: x = 0.5f * __builtin_sinf(0.05f * static_cast<float>(n) * static_cast<float>(c + 1)); break;
            default: x = constant; break;
            }
            channels[c][n] = x;
            if (!(x <= 1.0f && x >= -1.0f)) tame = false;
        }
    }
}

// Outputs of a block fed only tame input at a plausible rate stay bounded.
inline void expectBounded(const Block& b, bool tame)
{
    if (!tame || !b.hasOutputs()) return;
    for (int c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < b.frames; ++i)
            if (!(b.out[c][i] <= 50.0f && b.out[c][i] >= -50.0f))
                finding("output out of bounds for input within +-1", static_cast<long long>(i));
}

// A text buffer of exactly `size` bytes on the heap (ASan sees a write
// beyond it), guard-filled so that this side sees how far the plug-in wrote.
class TextBuffer {
public:
    explicit TextBuffer(std::size_t size) : m_size(size), m_bytes(new char[size ? size : 1]), m_before(size ? size : 1)
    {
        std::memset(m_bytes.get(), 0x5A, size ? size : 1);
        std::memcpy(m_before.data(), m_bytes.get(), m_before.size());
    }
    char* data() { return m_size ? m_bytes.get() : nullptr; }
    std::size_t size() const { return m_size; }
    bool unchanged() const { return std::memcmp(m_before.data(), m_bytes.get(), m_before.size()) == 0; }
    // Length with the terminator, or 0 when none within the buffer.
    std::size_t terminated() const
    {
        for (std::size_t i = 0; i < m_size; ++i)
            if (m_bytes[i] == 0) return i + 1;
        return 0;
    }

private:
    std::size_t m_size;
    std::unique_ptr<char[]> m_bytes;
    std::vector<char> m_before;
};

// Garbage text of the input's choosing, zero-terminated, in a heap block of
// exactly its length.
inline std::unique_ptr<char[]> garbageText(Reader& in, std::size_t& length)
{
    length = in.u8();
    std::unique_ptr<char[]> text(new char[length + 1]);
    for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>(in.u8());
    text[length] = 0;
    return text;
}

} // namespace fuzz_host
