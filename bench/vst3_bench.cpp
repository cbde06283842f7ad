// The VST3 plug-in loaded with dlopen as a host would, per stereo frame: a
// steady block against the effect class called directly (what the face
// adds), and the first block after activation, which also settles the
// effect at its values (the warm-up of silent calls). Not a test.
//   taskset -c 2 build/bench/orbasil-vst3-bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Orbasil2.h"
#include "fp_guard.h"
#include "median_reporter.h"
#include "vst3_abi.h"

namespace {

using namespace vst3;

// Times a VST3 processor through its binary interface and the same effect class called directly,
// on equal tones and block lengths. The module is opened once per process and its factory creates
// a fresh component for each benchmark run, which is set up, activated and then fed the same block
// again and again. One benchmark reactivates the component before every timed call, so that call
// carries the settling work. All three report time per frame, and the closing table divides their
// medians.
constexpr TUID kProcessorCid = TUID::make(0x4F726241, 0x56535433, 0x9C1E5A27, 0x3D8B0001);
constexpr double kRate = 48000.0;

// A 1 kHz tone at -6 dBFS, whole periods of it when the block allows.
std::vector<float> tone(std::int32_t frames)
{
    std::vector<float> s(static_cast<std::size_t>(frames));
    // The step is 2 pi * 1000 / 48000, so one period takes 48 frames. A block of 64 holds 1.33
    // periods, and the phase jumps where the repeated block starts over.
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = 0.5f * std::sin(0.1308997f * static_cast<float>(i));
    return s;
}

class Module {
public:
    Module() : m_handle(dlopen(ORBASIL_VST3_BINARY, RTLD_NOW | RTLD_LOCAL))
    {
        if (!m_handle) return;
        auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(m_handle, "ModuleEntry"));
        auto get = reinterpret_cast<IPluginFactory* (*)()>(dlsym(m_handle, "GetPluginFactory"));
        // ModuleEntry has to succeed before the factory is requested. If the library, either
        // symbol or the entry call fails, m_factory stays null and every Processor tests false,
        // which the benchmarks report as an error.
        if (entry && get && entry(m_handle)) m_factory = get();
    }
    IPluginFactory* factory() const { return m_factory; }

private:
    void* m_handle;
    IPluginFactory* m_factory = nullptr;
};

Module& module()
{
    static Module m;
    return m;
}

// One processor, set up as Ardour does: a steady tone in, separate outputs.
class Processor {
public:
    // Members initialise in declaration order, so m_l exists before the other three take its
    // contents or size.
    explicit Processor(std::int32_t block)
        : m_l(tone(block)), m_r(m_l), m_outL(m_l.size()), m_outR(m_l.size())
    {
        void* p = nullptr;
        if (!module().factory() ||
            module().factory()->createInstance(kProcessorCid.bytes, kIComponentIid.bytes, &p) != kResultOk)
            return;
        m_component = static_cast<IComponent*>(p);
        m_component->initialize(nullptr);
        m_component->queryInterface(kIAudioProcessorIid.bytes, &p);
        m_processor = static_cast<IAudioProcessor*>(p);
        // The block length is also the announced maximum, so process must not be given more frames
        // than this. Setup comes before activation, since VST3 accepts setupProcessing only while
        // the component is inactive, and setProcessing follows activation.
        ProcessSetup setup{kRealtime, kSample32, block, kRate};
        m_processor->setupProcessing(&setup);
        m_component->setActive(1);
        m_processor->setProcessing(1);
        m_inChannels[0] = m_l.data();
        m_inChannels[1] = m_r.data();
        m_outChannels[0] = m_outL.data();
        m_outChannels[1] = m_outR.data();
        m_in.numChannels = m_out.numChannels = 2;
        // m_data points to the bus structs, these to the channel arrays, and those to the vectors.
        // All of them live in this object and are reused by every process call, so no vector may
        // be resized afterwards.
        m_in.channelBuffers32 = m_inChannels;
        m_out.channelBuffers32 = m_outChannels;
        m_data.symbolicSampleSize = kSample32;
        m_data.numSamples = block;
        m_data.numInputs = m_data.numOutputs = 1;
        m_data.inputs = &m_in;
        m_data.outputs = &m_out;
    }
    ~Processor()
    {
        // queryInterface gave out a reference of its own, which is released separately from the
        // component's. The component is deactivated before terminate, and its last reference goes
        // only after that.
        if (m_processor) m_processor->release();
        if (m_component) {
            m_component->setActive(0);
            m_component->terminate();
            m_component->release();
        }
    }
    // False when the module did not load or the component could not be created; process and
    // reactivate must not be called then.
    explicit operator bool() const { return m_processor != nullptr; }
    void process() { m_processor->process(&m_data); }
    void reactivate()
    {
        m_component->setActive(0);
        m_component->setActive(1);
    }
    float last() const { return m_outL.back(); }

private:
    std::vector<float> m_l, m_r, m_outL, m_outR;
    float* m_inChannels[2] = {};
    float* m_outChannels[2] = {};
    AudioBusBuffers m_in{}, m_out{};
    ProcessData m_data{};
    IComponent* m_component = nullptr;
    IAudioProcessor* m_processor = nullptr;
};

void setFrameCounter(benchmark::State& state, std::int64_t frames)
{
    state.SetItemsProcessed(state.iterations() * frames);
    // A rate inverted into time per frame: for 64 frames in 1.28 us, 64e-9 / 1.28e-6 = 0.05, which
    // inverts to 20 ns.
    state.counters["ns_per_frame"] = benchmark::Counter(
        static_cast<double>(frames) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Vst3Block(benchmark::State& state)
{
    const auto block = static_cast<std::int32_t>(state.range(0));
    Processor p(block);
    if (!p) {
        state.SkipWithError("could not load " ORBASIL_VST3_BINARY);
        return;
    }
    // Keeps the settling of the first block out of the timing. At 48 kHz, 200 blocks last about
    // 0.27 s for 64 frames and 4.3 s for 1024.
    for (int i = 0; i < 200; ++i) p.process();
    for (auto _ : state) {
        p.process();
        benchmark::DoNotOptimize(p.last());
    }
    setFrameCounter(state, block);
}

// The effect class as the VST 2.4 face runs it, under the same FP state.
VstIntPtr silentHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    // 2400 is how a host reports VST 2.4. Every other opcode gets 0, the usual reply for a request
    // the host does not handle.
    return opcode == audioMasterVersion ? 2400 : 0;
}

void BM_FilterBlock(benchmark::State& state)
{
    const auto block = static_cast<VstInt32>(state.range(0));
    Filter f(silentHost);
    f.setSampleRate(static_cast<float>(kRate));
    f.setBlockSize(block);
    std::vector<float> l = tone(block), r = l, outL(l.size()), outR(l.size());
    float* in[2] = {l.data(), r.data()};
    float* out[2] = {outL.data(), outR.data()};
    for (int i = 0; i < 200; ++i) f.processReplacing(in, out, block);
    for (auto _ : state) {
        // Made and destroyed in every iteration, so switching the FP state is part of the measured
        // cost per call.
        const FpGuard guard;
        f.processReplacing(in, out, block);
        benchmark::DoNotOptimize(outL.back());
    }
    setFrameCounter(state, block);
}

// The first block after setActive(1): the warm-up, then the block.
void BM_Vst3FirstBlock(benchmark::State& state)
{
    const auto block = static_cast<std::int32_t>(state.range(0));
    Processor p(block);
    if (!p) {
        state.SkipWithError("could not load " ORBASIL_VST3_BINARY);
        return;
    }
    for (auto _ : state) {
        // Leaves deactivation and activation out of the figure. Pausing and resuming the timer has
        // a small cost of its own, which weighs more on the 64-frame block.
        state.PauseTiming();
        p.reactivate();
        state.ResumeTiming();
        p.process();
        benchmark::DoNotOptimize(p.last());
    }
    setFrameCounter(state, block);
}

// The argument ends the benchmark's name, as in BM_Vst3Block/64. printTable looks for 64 and 1024,
// so a new length needs adding there too.
BENCHMARK(BM_Vst3Block)->Arg(64)->Arg(1024);
BENCHMARK(BM_FilterBlock)->Arg(64)->Arg(1024);
BENCHMARK(BM_Vst3FirstBlock)->Arg(64)->Arg(1024);

class RatioReporter : public MedianReporter {
public:
    void printTable() const
    {
        std::printf("\nMedian ns per stereo frame\n");
        for (const char* b : {"64", "1024"}) {
            const double face = median(std::string("BM_Vst3Block/") + b);
            const double direct = median(std::string("BM_FilterBlock/") + b);
            const double first = median(std::string("BM_Vst3FirstBlock/") + b);
            // The first block's time, warm-up included, is spread over its own frames, so a fixed
            // warm-up looks dearer per frame at 64 than at 1024. With 30 ns steady, 24 ns direct
            // and 600 ns first, the ratios print as 1.25 and 20.0x.
            std::printf("  block %-5s VST3 %7.2f   effect alone %7.2f   VST3 / effect %5.2f   first block %8.2f (%5.1fx)\n",
                        b, face, direct, face / direct, first, first / face);
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    return RunWithTable<RatioReporter>(argc, argv);
}
