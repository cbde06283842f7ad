// A hostile host for libFuzzer: each input is decoded into a sequence of host
// calls on one instance, ended by effClose. The plug-in is loaded with dlopen
// as a host loads it; it is built from the same sources with the same
// sanitizer and coverage flags (see CMakeLists.txt).
//
// Input format, read front to back; a value past the end reads as 0. Each
// call starts with a kind byte (kind % 5):
//   0 dispatcher: opcode byte (below 0xF0: opcode % 80, else a raw int32),
//     int32 index, int64 value, raw float opt, flags byte (bit 0: pass the
//     text buffer as ptr). effSetProgramName with ptr takes a length byte and
//     that many text bytes. effClose is never sent before the end.
//   1 setParameter: index byte (below 0xF0: (i % 12) - 2, else a raw int32),
//     raw float value.
//   2 getParameter: index as for 1.
//   3 processReplacing, 4 process: uint16 frames (0xFFFF: INT32_MIN, else
//     (f % (kMaxFrames + 9)) - 8), sample byte: bits 0-1 source (0 raw floats,
//     1 int16 / 32768, 2 a sine, 3 one raw float everywhere), bit 2 in place.
#include <xmmintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "aeffect.h"
#include "fuzz_reader.h"
#include "vst2_loader.h"

namespace {

constexpr int kMaxCalls = 256;
constexpr std::int32_t kMaxFrames = 4096;
constexpr std::size_t kTextBuffer = 256;
constexpr unsigned char kTextGuard = 0xAA;
constexpr std::uint32_t kSampleGuard = 0x7FC0DEADu; // a NaN no arithmetic produces

// Block sizes sent with opcodes 11 and 43 are folded into this range: a host
// that announces a block of 2^31 samples makes the plug-in reserve 16 GiB for
// its copy of a block's input, which libFuzzer's malloc limit would report although the
// plug-in only did what it was told. The host-sequence tests cover negative
// and odd sizes.
constexpr std::int64_t kBlockSizeSpan = 65600;

VstPluginMainProc gEntry = nullptr;
bool gTrace = false; // ORBASIL_FUZZ_TRACE set: print every call, for replaying a finding
unsigned long long gCalls = 0;
unsigned long long gInputs = 0;

void report()
{
    std::fprintf(stderr, "host_calls_fuzz: %llu host calls over %llu inputs\n", gCalls, gInputs);
}

[[noreturn]] void finding(const char* what, long detail = 0)
{
    std::fprintf(stderr, "host_calls_fuzz: FINDING: %s (%ld)\n", what, detail);
    std::abort();
}

VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? 2400 : 0;
}

// What a careful host knows about the instance, to tell a refused block from
// a processed one.
struct HostModel {
    std::int32_t blockSize = 1024;
    bool buffers = false;
    float sampleRate = 44100.0f;
    bool tameHistory = true; // every sample so far finite and within +-1, rate plausible
};

std::uint32_t bitsOf(float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

float guardSample()
{
    float f;
    std::memcpy(&f, &kSampleGuard, sizeof f);
    return f;
}

// A text buffer of exactly kTextBuffer bytes, so that ASan sees any write
// past it, guard-filled so that this side sees how far the plug-in wrote.
struct TextBuffer {
    std::unique_ptr<unsigned char[]> bytes{new unsigned char[kTextBuffer]};
    unsigned char before[kTextBuffer];

    void reset()
    {
        std::memset(bytes.get(), kTextGuard, kTextBuffer);
        bytes[kTextBuffer - 1] = 0; // whatever reads it as a string stops here
    }
    void snapshot() { std::memcpy(before, bytes.get(), kTextBuffer); }
    bool unchanged() const { return std::memcmp(before, bytes.get(), kTextBuffer) == 0; }
    // Length of the written text with its terminator, or 0 if none within limit.
    std::size_t terminatedWithin(std::size_t limit) const
    {
        for (std::size_t i = 0; i < limit && i < kTextBuffer; ++i)
            if (bytes[i] == 0) return i + 1;
        return 0;
    }
    bool untouchedFrom(std::size_t from) const
    {
        return std::memcmp(before + from, bytes.get() + from, kTextBuffer - from) == 0;
    }
};

VstInt32 decodeIndex(Reader& in)
{
    const std::uint8_t i = in.u8();
    return i < 0xF0 ? static_cast<VstInt32>(i % 12) - 2 : in.raw<std::int32_t>();
}

VstInt32 decodeFrames(Reader& in)
{
    const auto f = in.raw<std::uint16_t>();
    if (f == 0xFFFF) return INT32_MIN;
    return static_cast<VstInt32>(f % (kMaxFrames + 9)) - 8;
}

void dispatcherCall(AEffect* e, Reader& in, HostModel& model, TextBuffer& text)
{
    const std::uint8_t o = in.u8();
    VstInt32 opcode = o < 0xF0 ? o % 80 : in.raw<std::int32_t>();
    if (opcode == effClose) opcode = effOpen;
    const auto index = in.raw<std::int32_t>();
    auto value = in.raw<std::int64_t>();
    const auto opt = in.raw<float>();
    const bool withPtr = in.u8() & 1;

    if (opcode == effSetBlockSize || opcode == effSetBlockSizeAndSampleRate) value %= kBlockSizeSpan;

    text.reset();
    if (withPtr && opcode == effSetProgramName) {
        const std::size_t n = in.u8();
        for (std::size_t i = 0; i < n && i < kTextBuffer - 1; ++i) text.bytes[i] = in.u8();
        text.bytes[n < kTextBuffer - 1 ? n : kTextBuffer - 1] = 0;
    }
    text.snapshot();
    if (gTrace)
        std::fprintf(stderr, "dispatcher(%d, %d, %lld, %s, %a)\n", opcode, index, static_cast<long long>(value),
                     withPtr ? "text" : "null", static_cast<double>(opt));
    e->dispatcher(e, opcode, index, static_cast<VstIntPtr>(value), withPtr ? text.bytes.get() : nullptr, opt);

    if (opcode == effSetBlockSize || opcode == effSetBlockSizeAndSampleRate) {
        const auto size = static_cast<std::int32_t>(value);
        model.blockSize = size < 0 ? 0 : size;
        model.buffers = true;
    }
    if ((opcode == effSetSampleRate || opcode == effSetBlockSizeAndSampleRate) && std::isfinite(opt) && opt > 0.0f) {
        model.sampleRate = opt;
        if (opt < 1000.0f || opt > 1e6f) model.tameHistory = false;
    }

    if (!withPtr) return;
    const bool paramText = opcode == effGetParamName || opcode == effGetParamLabel || opcode == effGetParamDisplay;
    if (paramText && (index < 0 || index >= 8)) {
        if (!text.unchanged()) finding("text written for an out-of-range index", index);
    } else if (paramText) {
        const std::size_t n = text.terminatedWithin(24);
        if (n == 0) finding("parameter text not terminated within 24 bytes", opcode);
        if (!text.untouchedFrom(n)) finding("bytes written after the terminator", opcode);
    } else if (opcode == effGetProgramName) {
        const std::size_t n = text.terminatedWithin(32);
        if (n == 0) finding("program name not terminated within 32 bytes");
        if (!text.untouchedFrom(n)) finding("bytes written after the program name");
    } else if (!text.unchanged()) {
        finding("buffer changed by an opcode that writes no text", opcode);
    }
}

void fillSamples(Reader& in, std::uint8_t mode, std::vector<float>* channels, std::size_t frames, HostModel& model)
{
    const float constant = (mode & 3) == 3 ? in.raw<float>() : 0.0f;
    for (int c = 0; c < 2; ++c) {
        for (std::size_t n = 0; n < frames; ++n) {
            float x = 0.0f;
            switch (mode & 3) {
            case 0: x = in.raw<float>(); break;
            case 1: x = static_cast<float>(in.raw<std::int16_t>()) / 32768.0f; break;
            case 2: x = std::sin(0.05f * static_cast<float>(n) * static_cast<float>(c + 1)); break;
            default: x = constant; break;
            }
            channels[c][n] = x;
            if (!(std::fabs(x) <= 1.0f)) model.tameHistory = false;
        }
    }
}

void processCall(AEffect* e, Reader& in, HostModel& model, bool replacing)
{
    const VstInt32 frames = decodeFrames(in);
    const std::uint8_t mode = in.u8();
    const bool inPlace = mode & 4;
    const std::size_t n = frames > 0 ? static_cast<std::size_t>(frames) : 0;

    // Exactly the frames' worth of memory each: ASan reports a touch beyond.
    std::vector<float> inputs[2] = {std::vector<float>(n), std::vector<float>(n)};
    std::vector<float> outputs[2] = {std::vector<float>(n, guardSample()), std::vector<float>(n, guardSample())};
    fillSamples(in, mode, inputs, n, model);
    if (inPlace && replacing) {
        outputs[0] = inputs[0];
        outputs[1] = inputs[1];
    } else if (!replacing) {
        fillSamples(in, mode, outputs, n, model);
    }
    const std::vector<float> before[2] = {outputs[0], outputs[1]};
    float* inPtr[2] = {inputs[0].data(), inputs[1].data()};
    float* outPtr[2] = {outputs[0].data(), outputs[1].data()};
    if (inPlace && replacing) {
        inPtr[0] = outPtr[0];
        inPtr[1] = outPtr[1];
    }

    if (gTrace) {
        std::fprintf(stderr, "%s(%d frames, source %d%s):", replacing ? "processReplacing" : "process", frames,
                     mode & 3, inPlace && replacing ? ", in place" : "");
        for (std::size_t i = 0; i < n && i < 8; ++i) std::fprintf(stderr, " %a", static_cast<double>(inputs[0][i]));
        std::fprintf(stderr, "%s\n", n > 8 ? " ..." : "");
    }
    if (!replacing) {
        e->process(e, inPtr, outPtr, frames);
        for (int c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < n; ++i)
                if (bitsOf(outputs[c][i]) != bitsOf(inputs[c][i] + before[c][i])) finding("process is not input plus output", static_cast<long>(i));
        return;
    }

    const unsigned csr = _mm_getcsr();
    e->processReplacing(e, inPtr, outPtr, frames);
    if ((_mm_getcsr() & ~0x3Fu) != (csr & ~0x3Fu)) finding("MXCSR not restored", static_cast<long>(_mm_getcsr()));

    // A refused block passes the dry input; a block of no frames writes nothing.
    const bool refused = frames > model.blockSize || !model.buffers;
    for (int c = 0; c < 2; ++c) {
        for (std::size_t i = 0; i < n; ++i) {
            const float y = outputs[c][i];
            if (frames <= 0) {
                if (bitsOf(y) != bitsOf(before[c][i])) finding("a block of no frames wrote output", frames);
            } else if (refused) {
                if (bitsOf(y) != bitsOf(inputs[c][i])) finding("a refused block is not the dry input", frames);
            } else if (model.tameHistory && !(std::fabs(y) <= 50.0f)) {
                if (gTrace) std::fprintf(stderr, "  output[%d][%zu] = %a\n", c, i, static_cast<double>(y));
                finding("output out of bounds for input within +-1", static_cast<long>(i));
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Loaded before the first input, so its coverage counters are in place.
    // Never unloaded: libFuzzer reads the module's counters up to the exit.
    static const vst2_loader::Module* const lib = new vst2_loader::Module(ORBASIL_FUZZ_PLUGIN);
    if (!lib->loaded()) {
        std::fprintf(stderr, "host_calls_fuzz: %s\n", lib->error().c_str());
        std::exit(2);
    }
    gEntry = lib->vstPluginMain();
    if (!gEntry) {
        std::fprintf(stderr, "host_calls_fuzz: no VSTPluginMain\n");
        std::exit(2);
    }
    gTrace = std::getenv("ORBASIL_FUZZ_TRACE") != nullptr;
    std::atexit(report);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ++gInputs;
    AEffect* e = gEntry(host);
    ++gCalls;
    if (!e || e->magic != kEffectMagic) finding("no instance");

    Reader in(data, size);
    HostModel model;
    TextBuffer text;
    for (int call = 0; call < kMaxCalls && !in.empty(); ++call, ++gCalls) {
        switch (in.u8() % 5) {
        case 0: dispatcherCall(e, in, model, text); break;
        case 1: {
            const VstInt32 index = decodeIndex(in);
            const auto value = in.raw<float>();
            if (gTrace) std::fprintf(stderr, "setParameter(%d, %a)\n", index, static_cast<double>(value));
            e->setParameter(e, index, value);
            break;
        }
        case 2: {
            const VstInt32 index = decodeIndex(in);
            const float v = e->getParameter(e, index);
            if (gTrace) std::fprintf(stderr, "getParameter(%d) = %a\n", index, static_cast<double>(v));
            if (index < 0 || index >= 8) {
                if (bitsOf(v) != 0) finding("getParameter out of range is not 0", index);
            } else if (!(v >= 0.0f && v <= 1.0f)) {
                finding("getParameter outside its range", index);
            }
            break;
        }
        case 3: processCall(e, in, model, true); break;
        default: processCall(e, in, model, false); break;
        }
    }
    if (e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f) != 1) finding("effClose did not answer 1");
    ++gCalls;
    return 0;
}
