// The VST3 bundle as a VST3 host sees it: the module is loaded with dlopen,
// entered through its three exported functions, and every instance is made
// by its factory and driven through the interfaces only. Renders are
// compared bit for bit with the VST 2.4 plug-in (loaded with dlopen) driven
// with the normalized values and the warm-up the face promises.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <numbers>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "description.h"
#include "fp_guard.h"
#include "fp_states.h"
#include "plugin_host.h"
#include "vst3_abi.h"

#include "alloc_counter.h"
#include "release_font_caches.h"
#include "render_compare.h"

namespace {

using namespace vst3;
using namespace render_compare;
using namespace orbasil_host;

// The words are stored most significant byte first, as the hex text in FactoryAndClassInfo
// confirms. Hosts save these IDs in their sessions, so a change here would mean a different
// plug-in to them.
constexpr TUID kProcessorCid = TUID::make(0x4F726241, 0x56535433, 0x9C1E5A27, 0x3D8B0001);
constexpr TUID kControllerCid = TUID::make(0x4F726243, 0x56535433, 0x9C1E5A27, 0x3D8B0002);

// Parameter IDs as the face declares them; the program change is listed last.
enum : ParamID { pFilterType, pOrder, pFilterMode, pTune, pEven, pOdd, pProcess, pAudition, pBypass, pOutput, kParams };
// kParams counts the ten ordinary parameters, 0 to 9. The program change therefore takes 10, and
// 11 is the first ID that the controller does not declare.
constexpr ParamID pProgram = 10;
constexpr ParamID kUnknownId = pProgram + 1;

// The VST 2.4 plug-in's parameter indices.
enum : VstInt32 {
    // The order is that of the first eight VST3 parameters, and the values double as positions in
    // the vector from defaultVst2. Bypass and Output have no counterpart in this list.
    eParamFilterType, eParamOrder, eParamFilterMode, eParamMidHiTune, eParamEvenHarmonics, eParamOddHarmonics,
    eParamProcess, eParamAudition
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Code units outside ASCII become '?', so an unexpected character in a title fails the comparison
// instead of being cut down to a byte that might match.
std::string narrow(const char16* s)
{
    std::string out;
    for (; *s; ++s) out += *s < 0x80 ? static_cast<char>(*s) : '?';
    return out;
}

// Widens byte by byte, which is right for the ASCII texts used here. Callers keep the result in a
// variable because getParamValueByString takes a pointer to mutable, terminated text.
std::u16string wide(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

// ---------------------------------------------------------------------------
// The module, as a host loads it: dlopen, ModuleEntry, GetPluginFactory. The
// same suite also runs with the face's classes linked in (ORBASIL_VST3_LINKED),
// where the entry points are called directly.

#if defined(ORBASIL_VST3_LINKED)
} // namespace
// Declared outside the unnamed namespace, which is closed and reopened around them: names declared
// inside it have internal linkage and would not refer to the functions linked in.
extern "C" vst3::IPluginFactory* GetPluginFactory() noexcept;
extern "C" bool ModuleEntry(void*) noexcept;
extern "C" bool ModuleExit() noexcept;
namespace {
#define ORBASIL_VST3_MODULE "the linked-in VST3 face"
#else
#define ORBASIL_VST3_MODULE ORBASIL_VST3_BINARY
#endif

// Both ways of building it leave m_factory null when a step fails, and SetUp reports that. The
// factory is asked for after ModuleEntry has returned true, not before.
class Module {
public:
#if defined(ORBASIL_VST3_LINKED)
    Module() : m_handle(nullptr), m_entry(ModuleEntry), m_exit(ModuleExit)
    {
        if (m_entry(nullptr)) m_factory = GetPluginFactory();
    }
#else
    Module() : m_handle(dlopen(ORBASIL_VST3_BINARY, RTLD_NOW | RTLD_LOCAL))
    {
        if (!m_handle) return;
        m_entry = reinterpret_cast<bool (*)(void*)>(dlsym(m_handle, "ModuleEntry"));
        m_exit = reinterpret_cast<bool (*)()>(dlsym(m_handle, "ModuleExit"));
        auto get = reinterpret_cast<IPluginFactory* (*)()>(dlsym(m_handle, "GetPluginFactory"));
        if (m_entry && m_exit && get && m_entry(m_handle)) m_factory = get();
    }
#endif
    // Each step is skipped when its pointer is null, so a module that loaded halfway is taken down
    // as far as it got; the linked-in build has no handle to close. The factory is released while
    // the library is still loaded, because its code lives there.
    ~Module()
    {
        if (m_factory) m_factory->release();
        if (m_exit) m_exit();
        if (m_handle) dlclose(m_handle);
    }
    IPluginFactory* factory() const { return m_factory; }

private:
    void* m_handle;
    bool (*m_entry)(void*) = nullptr;
    bool (*m_exit)() = nullptr;
    IPluginFactory* m_factory = nullptr;
};

// Built at the first call and destroyed at the end of the process, so the instances that tests
// make and drop live inside the module's lifetime.
Module& module()
{
    static Module m;
    return m;
}

template <class T>
T* query(FUnknown* object, const TUID& iid)
{
    // Starts as a junk address rather than null, so a queryInterface that reports success without
    // writing the pointer does not pass for a polite refusal. The caller owns the reference it
    // gets.
    void* p = reinterpret_cast<void*>(0x1);
    if (!object || object->queryInterface(iid.bytes, &p) != kResultOk) return nullptr;
    return static_cast<T*>(p);
}

// ---------------------------------------------------------------------------
// Host objects

class HostUnknown {
protected:
    // Each host class has a single interface, listed as its first base, and this helper base has
    // neither data nor virtual functions. The object's own address therefore serves as the
    // interface's, and a void pointer is enough. No reference is counted, since the tests own
    // these objects.
    static tresult answer(void* self, const TUID& own, const char* iid, void** obj)
    {
        if (kFUnknownIid.equals(iid) || own.equals(iid)) {
            *obj = self;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
};

// A memory stream that hands out at most `chunk` bytes per read, as some hosts do.
class MemoryStream final : public IBStream, HostUnknown {
public:
    explicit MemoryStream(std::vector<unsigned char> bytes = {}, std::int32_t chunk = 1 << 30)
        : m_bytes(std::move(bytes)), m_chunk(chunk) {}
    tresult queryInterface(const char* iid, void** obj) override { return answer(this, kIBStreamIid, iid, obj); }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    // Hands out the smallest of what is asked, what is left and the chunk limit. A request for 84
    // bytes at a limit of 7 gets 7, so the reader has to come back twelve times. At the end it
    // gives 0 bytes and still kResultOk: a reader must go by the count, not the result. The lower
    // bound of 0 covers a position beyond the end.
    tresult read(void* buffer, int32 n, int32* got) override
    {
        const auto left = static_cast<std::int64_t>(m_bytes.size()) - m_pos;
        const auto k = static_cast<int32>(std::max<std::int64_t>(0, std::min<std::int64_t>({n, left, m_chunk})));
        if (k) std::memcpy(buffer, m_bytes.data() + m_pos, static_cast<std::size_t>(k));
        m_pos += k;
        if (got) *got = k;
        return kResultOk;
    }
    // Overwrites from the current position and grows the buffer when the write runs past its end.
    // After a seek beyond the end, the gap is filled with zeros by the resize.
    tresult write(void* buffer, int32 n, int32* put) override
    {
        const auto* b = static_cast<const unsigned char*>(buffer);
        m_bytes.resize(std::max<std::size_t>(m_bytes.size(), static_cast<std::size_t>(m_pos + n)));
        if (n > 0) std::memcpy(m_bytes.data() + m_pos, b, static_cast<std::size_t>(n));
        m_pos += n;
        if (put) *put = n;
        return kResultOk;
    }
    // A mode that is neither "current" nor "end" counts from the start. The position is kept at 0
    // or above but may lie past the end, where read then delivers nothing.
    tresult seek(int64 pos, int32 mode, int64* result) override
    {
        const int64 base = mode == kIBSeekCur ? m_pos : mode == kIBSeekEnd ? static_cast<int64>(m_bytes.size()) : 0;
        m_pos = std::max<int64>(0, base + pos);
        if (result) *result = m_pos;
        return kResultOk;
    }
    tresult tell(int64* pos) override
    {
        if (pos) *pos = m_pos;
        return kResultOk;
    }
    // Needed between two readers of one stream: the tests feed the same bytes first to the
    // processor and then to the controller.
    void rewind() { m_pos = 0; }
    const std::vector<unsigned char>& bytes() const { return m_bytes; }

private:
    std::vector<unsigned char> m_bytes;
    std::int32_t m_chunk;
    int64 m_pos = 0;
};

struct Point {
    int32 offset;
    double value;
};

// A fixed list of points that the plug-in may read but not extend. Neither the order nor the
// offsets nor the values are checked, so a test can send an offset equal to the block length or a
// NaN on purpose.
class Queue final : public IParamValueQueue, HostUnknown {
public:
    Queue(ParamID id, std::vector<Point> points) : m_id(id), m_points(std::move(points)) {}
    tresult queryInterface(const char* iid, void** obj) override { return answer(this, kIParamValueQueueIid, iid, obj); }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    ParamID getParameterId() override { return m_id; }
    int32 getPointCount() override { return static_cast<int32>(m_points.size()); }
    tresult getPoint(int32 index, int32* offset, double* value) override
    {
        if (index < 0 || index >= getPointCount()) return kInvalidArgument;
        *offset = m_points[static_cast<std::size_t>(index)].offset;
        *value = m_points[static_cast<std::size_t>(index)].value;
        return kResultOk;
    }
    tresult addPoint(int32, double, int32*) override { return kResultFalse; }

private:
    ParamID m_id;
    std::vector<Point> m_points;
};

// The queues are held by pointer so that addresses handed out by getParameterData stay good while
// add() grows the vector. Several queues for one ID are allowed, and they are read in the order
// they were added, which the program tests depend on.
class Changes final : public IParameterChanges, HostUnknown {
public:
    tresult queryInterface(const char* iid, void** obj) override
    {
        return answer(this, kIParameterChangesIid, iid, obj);
    }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    int32 getParameterCount() override { return static_cast<int32>(m_queues.size()); }
    IParamValueQueue* getParameterData(int32 index) override
    {
        return index >= 0 && index < getParameterCount() ? m_queues[static_cast<std::size_t>(index)].get() : nullptr;
    }
    IParamValueQueue* addParameterData(const ParamID*, int32*) override { return nullptr; }
    void add(ParamID id, std::vector<Point> points) { m_queues.push_back(std::make_unique<Queue>(id, std::move(points))); }
    bool empty() const { return m_queues.empty(); }

private:
    std::vector<std::unique_ptr<Queue>> m_queues;
};

// ---------------------------------------------------------------------------
// A plug-in instance: processor and controller made by the factory.

class Vst3Instance {
public:
    // A failed step leaves the remaining pointers null, and operator bool tells the test. The
    // controller's class ID is asked of the component, as a host finds it, and not taken from the
    // constant. The halves get no host context and are not connected to each other, so a test
    // carries state between them through setComponentState.
    Vst3Instance()
    {
        IPluginFactory* f = module().factory();
        if (!f) return;
        void* p = nullptr;
        if (f->createInstance(kProcessorCid.bytes, kIComponentIid.bytes, &p) != kResultOk) return;
        component = static_cast<IComponent*>(p);
        component->initialize(nullptr);
        processor = query<IAudioProcessor>(component, kIAudioProcessorIid);
        char cid[16] = {};
        if (component->getControllerClassId(cid) == kResultOk &&
            f->createInstance(cid, kIEditControllerIid.bytes, &p) == kResultOk) {
            controller = static_cast<IEditController*>(p);
            controller->initialize(nullptr);
        }
    }
    // processor is a second interface of the component with a reference of its own, so it is given
    // back before the component's. The null checks cover a constructor that stopped halfway.
    ~Vst3Instance()
    {
        if (processor) processor->release();
        if (controller) {
            controller->terminate();
            controller->release();
        }
        if (component) {
            component->terminate();
            component->release();
        }
    }
    // The three pointers are owned references; a copy would release them a second time.
    Vst3Instance(const Vst3Instance&) = delete;
    Vst3Instance& operator=(const Vst3Instance&) = delete;
    explicit operator bool() const { return component && processor && controller; }

    // Set up as Ardour does, up to the first block.
    void start(double rate, int32 maxBlock)
    {
        // The format is set before activation, and activation comes before setProcessing. A
        // failing ASSERT returns from this function but not from the test that called it.
        ProcessSetup setup{kRealtime, kSample32, maxBlock, rate};
        ASSERT_EQ(processor->setupProcessing(&setup), kResultOk);
        SpeakerArrangement in = kStereo, out = kStereo;
        ASSERT_EQ(processor->setBusArrangements(&in, 1, &out, 1), kResultTrue);
        ASSERT_EQ(component->setActive(1), kResultOk);
        ASSERT_EQ(processor->setProcessing(1), kResultOk);
    }

    // One host block; in place when in and out are the same memory.
    tresult process(float* const in[2], float* const out[2], int32 frames, Changes* changes = nullptr,
                    IParameterChanges* output = nullptr)
    {
        AudioBusBuffers inBus{};
        inBus.numChannels = 2;
        inBus.channelBuffers32 = const_cast<float**>(in);
        AudioBusBuffers outBus{};
        outBus.numChannels = 2;
        // Preset to all ones so that a plug-in that leaves the field alone is caught by the check
        // after the call: a written block must have its silence flags cleared.
        outBus.silenceFlags = ~0ull;
        outBus.channelBuffers32 = const_cast<float**>(out);
        // Stands in when a test passes no changes, so the plug-in sees an empty list here and not
        // a null pointer.
        Changes none;
        ProcessData data{};
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = frames;
        data.numInputs = in ? 1 : 0;
        data.numOutputs = out ? 1 : 0;
        data.inputs = in ? &inBus : nullptr;
        data.outputs = out ? &outBus : nullptr;
        data.inputParameterChanges = changes ? changes : &none;
        data.outputParameterChanges = output;
        const tresult r = processor->process(&data);
        if (out && frames > 0) {
            EXPECT_EQ(outBus.silenceFlags, 0u);
        }
        return r;
    }

    // A 0-sample call with no buffers: the changes only.
    tresult flush(Changes& changes)
    {
        // Value-initialised, so the frame count, the bus counts and the buffer pointers are zero
        // or null, and there is no list for output changes either.
        ProcessData data{};
        data.symbolicSampleSize = kSample32;
        data.inputParameterChanges = &changes;
        return processor->process(&data);
    }

    std::vector<unsigned char> state()
    {
        MemoryStream s;
        EXPECT_EQ(component->getState(&s), kResultOk);
        return s.bytes();
    }

    IComponent* component = nullptr;
    IAudioProcessor* processor = nullptr;
    IEditController* controller = nullptr;
};

// ---------------------------------------------------------------------------
// Renders

// Deterministic stereo input: two tones and a little noise, loud enough to shape.
Stereo signal(std::size_t frames)
{
    // The channels differ in the first tone's phase and in the noise seed, so swapped or
    // duplicated channels show in a comparison. The top 24 bits of the generator, divided by 2^24,
    // give 0 to 1; shifted and scaled, the noise stays within 0.025. The sum stays below 0.875 in
    // magnitude. The same length gives the same samples, which is what lets two separate renders
    // be compared bit for bit.
    Stereo s;
    for (int c = 0; c < 2; ++c) {
        s.ch[c].resize(frames);
        std::uint32_t noise = 12345u + static_cast<std::uint32_t>(c);
        for (std::size_t i = 0; i < frames; ++i) {
            noise = noise * 1664525u + 1013904223u;
            const float t = static_cast<float>(i);
            s.ch[c][i] = 0.6f * std::sin(0.031f * t + static_cast<float>(c)) + 0.25f * std::sin(0.173f * t) +
                         0.05f * (static_cast<float>(noise >> 8) / 16777216.0f - 0.5f);
        }
    }
    return s;
}

// A normalized value the VST 2.4 host sets before a block.
struct Vst2Value {
    VstInt32 index;
    float value;
};

// One host block: the VST3 side's parameter points, the VST 2.4 side's sets.
struct Block {
    // The two lists describe one change in two languages: points with offsets for one side, values
    // set before the block for the other. Points beside an empty VST 2.4 list state that the
    // plug-in must ignore them, or that they change nothing.
    int32 frames;
    std::vector<std::pair<ParamID, std::vector<Point>>> points;
    std::vector<Vst2Value> vst2;
};

// Listed in index order, because renderVst2 and the program tests use an index as the position in
// this vector. The tune is the frequency over half the rate: 4000 Hz at 48 kHz is 4000 / 24000, or
// 0.1667.
std::vector<Vst2Value> defaultVst2(float rate)
{
    return {{eParamFilterType, 1.0f},       {eParamOrder, 0.0f},   {eParamFilterMode, 0.5f},
            {eParamMidHiTune, 4000.0f / (0.5f * rate)}, {eParamEvenHarmonics, 0.0f},
            {eParamOddHarmonics, 0.18f},    {eParamProcess, 0.2f}, {eParamAudition, 0.0f}};
}

std::size_t totalFrames(const std::vector<Block>& blocks)
{
    std::size_t n = 0;
    for (const Block& b : blocks) n += static_cast<std::size_t>(b.frames);
    return n;
}

// Each block goes to the plug-in in one call, however long it is; splitting it to the announced
// maximum is the plug-in's work. Separate output buffers start at -7, so frames left unwritten
// fail the comparison. In place, the output overwrites the input and the input buffer is what
// comes back.
Stereo renderVst3(Vst3Instance& v, const std::vector<Block>& blocks, bool inPlace)
{
    Stereo in = signal(totalFrames(blocks));
    Stereo out{{std::vector<float>(in.ch[0].size(), -7.0f), std::vector<float>(in.ch[0].size(), -7.0f)}};
    Stereo& target = inPlace ? in : out;
    std::size_t at = 0;
    for (const Block& b : blocks) {
        Changes changes;
        for (const auto& [id, pts] : b.points) changes.add(id, pts);
        float* i[2] = {in.ch[0].data() + at, in.ch[1].data() + at};
        float* o[2] = {target.ch[0].data() + at, target.ch[1].data() + at};
        EXPECT_EQ(v.process(i, o, b.frames, &changes), kResultOk);
        at += static_cast<std::size_t>(b.frames);
    }
    return target;
}

PluginLibrary& vst2Library()
{
    static PluginLibrary lib;
    return lib;
}

// The same blocks through the VST 2.4 plug-in as the render tool drives
// it: rate, block size, the values, 256 silent calls of at most 32 frames,
// then each block's sets and calls of at most `chunk` frames.
Stereo renderVst2(float rate, VstInt32 chunk, const std::vector<Block>& blocks, std::vector<Vst2Value> first = {})
{
    Instance e(vst2Library().create(quietHost));
    // EXPECT does not leave the function, so the check below returns an empty render, and the
    // comparison in the caller fails as well.
    EXPECT_TRUE(e) << vst2Library().error();
    if (!e) return {};
    dispatch(e.get(), effOpen);
    dispatch(e.get(), effSetSampleRate, 0, 0, nullptr, rate);
    dispatch(e.get(), effSetBlockSize, 0, chunk);
    dispatch(e.get(), effMainsChanged, 0, 1);
    // Three layers, the later one winning: the defaults, the caller's starting values, and the
    // first block's sets. They are sent together before the warm-up, which is why the loop further
    // down skips the sets of block 0.
    std::vector<Vst2Value> all = defaultVst2(rate);
    for (const Vst2Value& p : first) all[static_cast<std::size_t>(p.index)] = p;
    for (const Vst2Value& p : blocks.at(0).vst2) all[static_cast<std::size_t>(p.index)] = p;
    for (const Vst2Value& p : all) e->setParameter(e.get(), p.index, p.value);
    // The first 32 floats are the input of both channels and the last 32 take the output, so the
    // input stays zero through the repeated calls. With 32 frames a call the warm-up is 256 * 32 =
    // 8192 frames; with a chunk of 1 it is 256 frames.
    std::vector<float> silence(64, 0.0f);
    float* si[2] = {silence.data(), silence.data()};
    float* so[2] = {silence.data() + 32, silence.data() + 32};
    for (int k = 0; k < 256; ++k) e->processReplacing(e.get(), si, so, std::min<VstInt32>(32, chunk));

    Stereo in = signal(totalFrames(blocks));
    Stereo out{{std::vector<float>(in.ch[0].size()), std::vector<float>(in.ch[0].size())}};
    std::size_t at = 0;
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        if (k > 0)
            for (const Vst2Value& p : blocks[k].vst2) e->setParameter(e.get(), p.index, p.value);
        const auto frames = static_cast<std::size_t>(blocks[k].frames);
        // Splitting starts afresh at each block: 200 frames with a chunk of 64 go as 64, 64, 64
        // and 8. The VST3 side has to cut at the same places for the bits to agree wherever the
        // effect's result depends on call boundaries.
        for (std::size_t done = 0; done < frames;) {
            const std::size_t n = std::min(frames - done, static_cast<std::size_t>(chunk));
            float* i[2] = {in.ch[0].data() + at + done, in.ch[1].data() + at + done};
            float* o[2] = {out.ch[0].data() + at + done, out.ch[1].data() + at + done};
            e->processReplacing(e.get(), i, o, static_cast<VstInt32>(n));
            done += n;
        }
        at += frames;
    }
    return out;
}

// Both libraries must be there before a test body runs, since nearly all the comparisons need the
// VST 2.4 plug-in as their reference.
class Vst3Host : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(module().factory(), nullptr) << "could not load " << ORBASIL_VST3_MODULE;
        ASSERT_TRUE(vst2Library().loaded()) << vst2Library().error();
    }
};

// ---------------------------------------------------------------------------
// Declarations against the interface's slot table

// A pointer to a virtual member holds the slot's byte offset in the vtable,
// plus 1 in the Itanium C++ ABI; ARM's variant keeps the offset as it is and
// marks virtual members in the adjustment.
template <class F>
std::ptrdiff_t slotOf(F f)
{
    // Mirrors the two words of a pointer to a member function; the assertion stops the build where
    // the layout has another size. With 8-byte pointers outside ARM, slot 2 is stored as 2 * 8 + 1
    // = 17, and (17 - 1) / 8 gives 2 again.
    struct {
        std::ptrdiff_t ptr;
        std::ptrdiff_t adj;
    } raw;
    static_assert(sizeof(raw) == sizeof(f));
    std::memcpy(&raw, &f, sizeof raw);
#if defined(__aarch64__) || defined(__arm__)
    return raw.ptr / static_cast<std::ptrdiff_t>(sizeof(void*));
#else
    return (raw.ptr - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
#endif
}

TEST(Vst3Declarations, VtableSlotsMatchTheInterface)
{
    // The expected slot is already subtracted in the table, so those rows must come to 0;
    // queryInterface and release keep their raw slots, 0 and 2. A method added, dropped or moved
    // in a declaration shifts the ones after it, and calls across the binary interface would then
    // land in the wrong function.
    const std::vector<std::pair<const char*, std::ptrdiff_t>> slots = {
        {"queryInterface", slotOf(&FUnknown::queryInterface)}, {"release", slotOf(&FUnknown::release)},
        {"IPluginFactory::createInstance", slotOf(&IPluginFactory::createInstance) - 6},
        {"IPluginFactory2::getClassInfo2", slotOf(&IPluginFactory2::getClassInfo2) - 7},
        {"IPluginFactory3::setHostContext", slotOf(&IPluginFactory3::setHostContext) - 9},
        {"IComponent::getControllerClassId", slotOf(&IComponent::getControllerClassId) - 5},
        {"IComponent::getState", slotOf(&IComponent::getState) - 13},
        {"IAudioProcessor::setBusArrangements", slotOf(&IAudioProcessor::setBusArrangements) - 3},
        {"IAudioProcessor::process", slotOf(&IAudioProcessor::process) - 9},
        {"IAudioProcessor::getTailSamples", slotOf(&IAudioProcessor::getTailSamples) - 10},
        {"IEditController::setComponentState", slotOf(&IEditController::setComponentState) - 5},
        {"IEditController::getParamNormalized", slotOf(&IEditController::getParamNormalized) - 14},
        {"IEditController::createView", slotOf(&IEditController::createView) - 17},
        {"IBStream::tell", slotOf(&IBStream::tell) - 6},
        {"IParamValueQueue::getPoint", slotOf(&IParamValueQueue::getPoint) - 5},
        {"IParameterChanges::getParameterData", slotOf(&IParameterChanges::getParameterData) - 4},
        {"IUnitInfo::getUnitCount", slotOf(&IUnitInfo::getUnitCount) - 3},
        {"IUnitInfo::getProgramListInfo", slotOf(&IUnitInfo::getProgramListInfo) - 6},
        {"IUnitInfo::getProgramName", slotOf(&IUnitInfo::getProgramName) - 7},
        {"IUnitInfo::getSelectedUnit", slotOf(&IUnitInfo::getSelectedUnit) - 11},
        {"IUnitInfo::setUnitProgramData", slotOf(&IUnitInfo::setUnitProgramData) - 14},
        {"IUnitHandler::notifyProgramListChange", slotOf(&IUnitHandler::notifyProgramListChange) - 4},
    };
    EXPECT_EQ(slots[0].second, 0);
    EXPECT_EQ(slots[1].second, 2);
    for (std::size_t i = 2; i < slots.size(); ++i) EXPECT_EQ(slots[i].second, 0) << slots[i].first;
}

// ---------------------------------------------------------------------------
// Factory and interfaces

TEST_F(Vst3Host, FactoryAndClassInfo)
{
    IPluginFactory* f = module().factory();
    PFactoryInfo fi;
    ASSERT_EQ(f->getFactoryInfo(&fi), kResultOk);
    EXPECT_STREQ(fi.vendor, "Orbasil");
    EXPECT_EQ(fi.flags, PFactoryInfo::kUnicode);
    // Asserted rather than expected, because the loop below reads classes 0 and 1 and the rows
    // assume the processor is listed first.
    ASSERT_EQ(f->countClasses(), 2);

    IPluginFactory3* f3 = query<IPluginFactory3>(f, kIPluginFactory3Iid);
    ASSERT_NE(f3, nullptr);
    // What tells the two classes apart; the name, vendor and version checked in the loop are
    // common to both.
    struct ClassRow {
        const TUID& cid;
        const char* category;
        const char* subCategories;
    };
    const ClassRow rows[] = {{kProcessorCid, "Audio Module Class", "Fx|Distortion"},
                             {kControllerCid, "Component Controller Class", ""}};
    for (int32 i = 0; i < 2; ++i) {
        SCOPED_TRACE(rows[i].category);
        PClassInfo ci;
        ASSERT_EQ(f->getClassInfo(i, &ci), kResultOk);
        EXPECT_TRUE(rows[i].cid.equals(ci.cid));
        EXPECT_EQ(ci.cardinality, kManyInstances);
        EXPECT_STREQ(ci.category, rows[i].category);
        EXPECT_STREQ(ci.name, "Orbasil");
        PClassInfo2 c2;
        ASSERT_EQ(f3->getClassInfo2(i, &c2), kResultOk);
        EXPECT_TRUE(rows[i].cid.equals(c2.cid));
        EXPECT_STREQ(c2.subCategories, rows[i].subCategories);
        EXPECT_STREQ(c2.vendor, "Orbasil");
        EXPECT_STREQ(c2.version, "1.0.0");
        // rfind limited to position 0 tests for a prefix: a version text that starts with "VST 3."
        // passes, whatever follows.
        EXPECT_EQ(std::string(c2.sdkVersion).rfind("VST 3.", 0), 0u);
        PClassInfoW cw;
        ASSERT_EQ(f3->getClassInfoUnicode(i, &cw), kResultOk);
        EXPECT_EQ(narrow(cw.name), "Orbasil");
        EXPECT_EQ(narrow(cw.vendor), "Orbasil");
        EXPECT_EQ(narrow(cw.version), "1.0.0");
        EXPECT_STREQ(cw.subCategories, rows[i].subCategories);
    }
    // Gives back the reference from query. The plain factory pointer is not released here, because
    // the module owns it.
    f3->release();
    // Two classes make 0 and 1 the valid indices; the first one past the end and a negative one
    // are refused.
    PClassInfo ci;
    EXPECT_EQ(f->getClassInfo(2, &ci), kInvalidArgument);
    EXPECT_EQ(f->getClassInfo(-1, &ci), kInvalidArgument);

    // Class IDs as Ardour prints them in its cache: the four words in hex.
    std::string hex;
    for (char b : kProcessorCid.bytes) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", static_cast<unsigned char>(b));
        hex += two;
    }
    EXPECT_EQ(hex, "4F726241565354339C1E5A273D8B0001");
}

TEST_F(Vst3Host, InstancesAnswerTheirInterfacesOnly)
{
    IPluginFactory* f = module().factory();
    void* p = reinterpret_cast<void*>(0x1);
    // An ID that is no class of this factory. The pointer was filled with junk beforehand, so
    // finding null afterwards proves that the factory cleared it on refusal.
    EXPECT_EQ(f->createInstance(kFUnknownIid.bytes, kIComponentIid.bytes, &p), kNoInterface);
    EXPECT_EQ(p, nullptr);
    // The split design: the processor is no edit controller.
    p = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(f->createInstance(kProcessorCid.bytes, kIEditControllerIid.bytes, &p), kNoInterface);
    EXPECT_EQ(p, nullptr);

    struct Row {
        const TUID& cid;
        const TUID& iid;
        bool answered;
    };
    // Each half is asked for interfaces of the other as well as its own, so one object serving as
    // both would fail. The unit information belongs to the controller alone.
    const Row rows[] = {
        {kProcessorCid, kFUnknownIid, true},          {kProcessorCid, kIPluginBaseIid, true},
        {kProcessorCid, kIComponentIid, true},        {kProcessorCid, kIAudioProcessorIid, true},
        {kProcessorCid, kIEditControllerIid, false},  {kProcessorCid, kIConnectionPointIid, true},
        {kControllerCid, kIConnectionPointIid, true},
        {kControllerCid, kFUnknownIid, true},         {kControllerCid, kIPluginBaseIid, true},
        {kControllerCid, kIEditControllerIid, true},  {kControllerCid, kIComponentIid, false},
        {kControllerCid, kIEditController2Iid, false}, {kControllerCid, kIAudioProcessorIid, false},
        {kControllerCid, kIUnitInfoIid, true},        {kProcessorCid, kIUnitInfoIid, false},
    };
    for (const Row& r : rows) {
        void* made = nullptr;
        ASSERT_EQ(f->createInstance(r.cid.bytes, kFUnknownIid.bytes, &made), kResultOk);
        auto* unknown = static_cast<FUnknown*>(made);
        void* asked = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(unknown->queryInterface(r.iid.bytes, &asked), r.answered ? kResultOk : kNoInterface);
        if (r.answered) {
            ASSERT_NE(asked, nullptr);
            // One identity: every interface leads back to the same FUnknown.
            auto* back = query<FUnknown>(static_cast<FUnknown*>(asked), kFUnknownIid);
            // The same address must come back through any interface that is asked for. A class
            // with several bases that returned a differently cast pointer for FUnknown would fail
            // here.
            EXPECT_EQ(back, unknown);
            back->release();
            static_cast<FUnknown*>(asked)->release();
        } else {
            EXPECT_EQ(asked, nullptr);
        }
        // The extra references have been given back by now, so the object is at its first one: up
        // to 2, down to 1, and down to 0, which destroys it. A queryInterface that counts too
        // often, or counts on a refusal, shows up as a number too high.
        EXPECT_EQ(unknown->addRef(), 2u);
        EXPECT_EQ(unknown->release(), 1u);
        EXPECT_EQ(unknown->release(), 0u);
    }
}

// initialize and terminate come twice from some hosts; an instance may be
// destroyed long after its last call.
TEST_F(Vst3Host, ToleratesRepeatedInitializeAndTerminate)
{
    Vst3Instance v;
    ASSERT_TRUE(v);
    // The constructor of Vst3Instance has initialised both halves already, so these are the second
    // calls.
    EXPECT_EQ(v.component->initialize(nullptr), kResultOk);
    EXPECT_EQ(v.controller->initialize(nullptr), kResultOk);
    v.start(48000.0, 256);
    std::vector<float> l(256, 0.1f), r(256, -0.1f);
    float* io[2] = {l.data(), r.data()};
    EXPECT_EQ(v.process(io, io, 256), kResultOk);
    EXPECT_EQ(v.processor->setProcessing(0), kResultOk);
    EXPECT_EQ(v.component->setActive(0), kResultOk);
    // Three rounds here and one more in the destructor: four terminates for each half, after
    // processing has been stopped and the component deactivated.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(v.component->terminate(), kResultOk);
        EXPECT_EQ(v.controller->terminate(), kResultOk);
    }
    // Never activated: the scanner's sequence.
    Vst3Instance scanned;
    ASSERT_TRUE(scanned);
    EXPECT_EQ(scanned.processor->canProcessSampleSize(kSample32), kResultTrue);
    EXPECT_EQ(scanned.processor->setProcessing(0), kResultOk);
    EXPECT_EQ(scanned.component->setActive(0), kResultOk);
    // A block before any activation: silence, not garbage.
    std::vector<float> ol(64, 3.0f), orr(64, 3.0f), il(64, 0.5f), ir(64, 0.5f);
    float* in[2] = {il.data(), ir.data()};
    float* out[2] = {ol.data(), orr.data()};
    // The output was filled with 3.0 and the input with 0.5, so neither an untouched buffer nor a
    // passed-through input would satisfy the check for zeros.
    EXPECT_EQ(scanned.process(in, out, 64), kResultOk);
    EXPECT_EQ(ol, std::vector<float>(64, 0.0f));
    EXPECT_EQ(orr, std::vector<float>(64, 0.0f));
}

// ---------------------------------------------------------------------------
// Buses and arrangements

TEST_F(Vst3Host, OneStereoBusEachWayAndOnlyStereoToStereo)
{
    Vst3Instance v;
    ASSERT_TRUE(v);
    struct BusRow {
        int32 type, dir, count;
    };
    // The last two rows ask for a direction and a media type that do not exist; the answer is a
    // count of 0 and not an error.
    for (const BusRow& b : {BusRow{kAudio, kInput, 1}, BusRow{kAudio, kOutput, 1}, BusRow{kEvent, kInput, 0},
                            BusRow{kEvent, kOutput, 0}, BusRow{kAudio, 2, 0}, BusRow{7, kInput, 0}})
        EXPECT_EQ(v.component->getBusCount(b.type, b.dir), b.count) << b.type << " " << b.dir;
    for (int32 dir : {kInput, kOutput}) {
        BusInfo bus;
        ASSERT_EQ(v.component->getBusInfo(kAudio, dir, 0, &bus), kResultOk);
        EXPECT_EQ(bus.mediaType, kAudio);
        EXPECT_EQ(bus.direction, dir);
        EXPECT_EQ(bus.channelCount, 2);
        EXPECT_EQ(bus.busType, kMain);
        EXPECT_EQ(bus.flags, kDefaultActive);
        EXPECT_FALSE(narrow(bus.name).empty());
        EXPECT_EQ(v.component->getBusInfo(kAudio, dir, 1, &bus), kInvalidArgument);
        EXPECT_EQ(v.component->getBusInfo(kEvent, dir, 0, &bus), kInvalidArgument);
        // Starts at 0, which is not the stereo value, so a call that reports success without
        // writing the arrangement fails.
        SpeakerArrangement a = 0;
        EXPECT_EQ(v.processor->getBusArrangement(dir, 0, &a), kResultOk);
        EXPECT_EQ(a, kStereo);
    }

    struct ArrangementRow {
        const char* name;
        std::vector<SpeakerArrangement> in, out;
        tresult answer;
    };
    // Six speaker bits, one for each channel of a 5.1 layout.
    const SpeakerArrangement k51 = 0x3f;
    const std::vector<ArrangementRow> arrangements = {
        {"stereo to stereo", {kStereo}, {kStereo}, kResultTrue},
        {"mono to mono", {kMono}, {kMono}, kResultFalse},
        {"mono to stereo", {kMono}, {kStereo}, kResultFalse},
        {"stereo to mono", {kStereo}, {kMono}, kResultFalse},
        {"5.1 to 5.1", {k51}, {k51}, kResultFalse},
        {"no buses", {}, {}, kResultFalse},
        {"a side chain", {kStereo, kStereo}, {kStereo}, kResultFalse},
        {"empty", {0}, {0}, kResultFalse},
    };
    for (const ArrangementRow& r : arrangements) {
        // Copied because the call takes pointers to mutable arrays. The row without buses passes a
        // count of 0, and its data pointers may then be null.
        std::vector<SpeakerArrangement> in = r.in, out = r.out;
        EXPECT_EQ(v.processor->setBusArrangements(in.data(), static_cast<int32>(in.size()), out.data(),
                                                  static_cast<int32>(out.size())),
                  r.answer)
            << r.name;
    }

    EXPECT_EQ(v.processor->canProcessSampleSize(kSample32), kResultTrue);
    EXPECT_EQ(v.processor->canProcessSampleSize(kSample64), kResultFalse);
    EXPECT_EQ(v.processor->canProcessSampleSize(2), kResultFalse);
    EXPECT_EQ(v.processor->getLatencySamples(), 0u);

    struct SetupRow {
        const char* name;
        ProcessSetup setup;
        tresult answer;
    };
    // Two kinds of refusal are told apart: a 64-bit format is well formed but not supported and
    // gets kResultFalse, while a number that cannot be used gets kInvalidArgument. 0.5 Hz is
    // finite and positive and is still refused.
    const SetupRow setups[] = {
        {"32-bit", {kRealtime, kSample32, 1024, 48000.0}, kResultOk},
        {"offline", {kOffline, kSample32, 8192, 44100.0}, kResultOk},
        {"64-bit", {kRealtime, kSample64, 1024, 48000.0}, kResultFalse},
        {"no frames", {kRealtime, kSample32, 0, 48000.0}, kInvalidArgument},
        {"rate 0", {kRealtime, kSample32, 1024, 0.0}, kInvalidArgument},
        {"rate NaN", {kRealtime, kSample32, 1024, kNaN}, kInvalidArgument},
        {"rate infinite", {kRealtime, kSample32, 1024, kInf}, kInvalidArgument},
        {"rate below 1 Hz", {kRealtime, kSample32, 1024, 0.5}, kInvalidArgument},
    };
    for (const SetupRow& s : setups) {
        ProcessSetup copy = s.setup;
        EXPECT_EQ(v.processor->setupProcessing(&copy), s.answer) << s.name;
    }
    EXPECT_EQ(v.processor->setupProcessing(nullptr), kInvalidArgument);
}

// ---------------------------------------------------------------------------
// Parameters

TEST_F(Vst3Host, ParameterTable)
{
    Vst3Instance v;
    ASSERT_TRUE(v);
    struct Row {
        const char* title;
        const char* units;
        int32 stepCount;
        double defaultNormalized;
        int32 flags;
    };
    const int32 automate = ParameterInfo::kCanAutomate, list = ParameterInfo::kIsList;
    // The rows stand in ID order. The tune runs logarithmically from 20 to 20000 Hz, so its
    // default of 4000 Hz lies at log(4000 / 20) / log(20000 / 20), about 0.767. Output runs from
    // -24 to 12 dB, which puts 0 dB at 24 / 36. stepCount is one less than the number of choices
    // and 0 for a continuous parameter.
    const Row rows[kParams] = {
        {"Filter-Type", "", 1, 1.0, automate | list},
        {"Order", "", 2, 0.0, automate | list},
        {"Filter-Mode", "", 2, 0.5, automate | list},
        {"Mid-Hi-Tune", "Hz", 0, std::log(200.0) / std::log(1000.0), automate},
        {"Even Harmonics", "%", 0, 0.0, automate},
        {"Odd Harmonics", "%", 0, 0.18, automate},
        {"Process", "%", 0, 0.2, automate},
        {"Audition", "", 1, 0.0, automate | list},
        {"Bypass", "", 1, 0.0, automate | list | ParameterInfo::kIsBypass},
        {"Output", "dB", 0, 24.0 / 36.0, automate},
    };
    // The ten parameters of the table and the program change after them.
    ASSERT_EQ(v.controller->getParameterCount(), static_cast<int32>(kParams) + 1);
    for (ParamID i = 0; i < kParams; ++i) {
        SCOPED_TRACE(rows[i].title);
        ParameterInfo info;
        ASSERT_EQ(v.controller->getParameterInfo(static_cast<int32>(i), &info), kResultOk);
        EXPECT_EQ(info.id, i);
        EXPECT_EQ(narrow(info.title), rows[i].title);
        EXPECT_EQ(narrow(info.shortTitle), rows[i].title);
        EXPECT_EQ(narrow(info.units), rows[i].units);
        EXPECT_EQ(info.stepCount, rows[i].stepCount);
        EXPECT_DOUBLE_EQ(info.defaultNormalizedValue, rows[i].defaultNormalized);
        EXPECT_EQ(info.unitId, 0);
        EXPECT_EQ(info.flags, rows[i].flags);
        // The controller starts at the defaults.
        EXPECT_DOUBLE_EQ(v.controller->getParamNormalized(i), rows[i].defaultNormalized);
    }
    // The program change, last.
    ParameterInfo info;
    ASSERT_EQ(v.controller->getParameterInfo(static_cast<int32>(kParams), &info), kResultOk);
    EXPECT_EQ(info.id, pProgram);
    EXPECT_EQ(narrow(info.title), "Program");
    EXPECT_EQ(narrow(info.units), "");
    EXPECT_EQ(info.stepCount, 5);
    EXPECT_EQ(info.defaultNormalizedValue, 0.0);
    EXPECT_EQ(info.unitId, kRootUnitId);
    EXPECT_EQ(info.flags, ParameterInfo::kIsProgramChange | list);
    EXPECT_EQ(v.controller->getParamNormalized(pProgram), 0.0);
    EXPECT_EQ(v.controller->getParameterInfo(static_cast<int32>(kParams) + 1, &info), kInvalidArgument);
    EXPECT_EQ(v.controller->getParameterInfo(-1, &info), kInvalidArgument);
    // Two policies side by side: an unknown ID or a NaN is refused with an error, while a finite
    // value out of range is accepted and clamped, so 7.0 reads back as 1.0.
    EXPECT_EQ(v.controller->setParamNormalized(kUnknownId, 0.5), kInvalidArgument);
    EXPECT_EQ(v.controller->setParamNormalized(pOdd, kNaN), kInvalidArgument);
    EXPECT_EQ(v.controller->setParamNormalized(pOdd, 0.25), kResultOk);
    EXPECT_EQ(v.controller->getParamNormalized(pOdd), 0.25);
    EXPECT_EQ(v.controller->setParamNormalized(pOdd, 7.0), kResultOk);
    EXPECT_EQ(v.controller->getParamNormalized(pOdd), 1.0);
}

TEST_F(Vst3Host, NormalizedAndPlainValues)
{
    Vst3Instance v;
    ASSERT_TRUE(v);
    IEditController* c = v.controller;
    // normalized -> plain: stepped take step min(N, floor(n (N + 1))), the
    // amounts 100 n, Output -24 + 36 n dB; the tune's plain value is its
    // position, the normalized value itself; outside 0..1 clamps.
    struct ToPlain {
        ParamID id;
        double normalized;
        double plain;
    };
    // Order has N = 2. 0.3333 * 3 is just under 1 and gives step 0, plain 2; 0.3334 * 3 is just
    // over and gives step 1, plain 4. At 1.0 the product is 3 and the minimum holds it at step 2,
    // plain 6. A NaN tune gives the default's position.
    const ToPlain toPlain[] = {
        {pFilterType, 0.0, 0}, {pFilterType, 0.4999, 0}, {pFilterType, 0.5, 1}, {pFilterType, 1.0, 1},
        {pOrder, 0.0, 2},      {pOrder, 0.3333, 2},      {pOrder, 0.3334, 4},   {pOrder, 0.6666, 4},
        {pOrder, 0.6667, 6},   {pOrder, 1.0, 6},         {pOrder, 1.5, 6},      {pOrder, -1.0, 2},
        {pFilterMode, 0.5, 1}, {pFilterMode, 0.99, 2},   {pAudition, 0.49, 0},  {pAudition, 0.5, 1},
        {pBypass, 1.0, 1},     {pTune, 0.0, 0},          {pTune, 1.0, 1},       {pTune, 0.5, 0.5},
        {pTune, 0.123, 0.123}, {pTune, 1.5, 1},          {pTune, -2, 0},        {pTune, kNaN, std::log(200.0) / std::log(1000.0)},
        {pOdd, 0.5, 50},       {pProcess, 1.0, 100},     {pEven, 0.0, 0},       {pEven, -0.5, 0},
        {pOutput, 0.0, -24},   {pOutput, 1.0, 12},       {pOutput, 0.5, -6},    {pOutput, 24.0 / 36.0, 0},
    };
    // The tolerance is relative for plain values above 1 and an absolute 1e-9 below that, which
    // also covers zero and the negative decibels.
    for (const ToPlain& t : toPlain)
        EXPECT_NEAR(c->normalizedParamToPlain(t.id, t.normalized), t.plain, 1e-9 * std::max(1.0, t.plain))
            << t.id << " " << t.normalized;
    // plain -> normalized: the step over the step count, the inverse of the
    // scale; plain values are made valid first (clamped, on the grid).
    struct ToNormalized {
        ParamID id;
        double plain;
        double normalized;
    };
    // Order takes the nearest of 2, 4 and 6, and halfway goes up: 3 becomes 4, or 0.5, while 2.9
    // becomes 2, or 0.0. A switch is already on at 0.01, unlike the normalized side, where half is
    // the limit. Tune 20 becomes 1.0 because its plain value is a position from 0 to 1 and not a
    // frequency.
    const ToNormalized toNormalized[] = {
        {pFilterType, 1, 1.0}, {pOrder, 4, 0.5},      {pOrder, 3, 0.5},         {pOrder, 2.9, 0.0},
        {pOrder, 6, 1.0},      {pOrder, 100, 1.0},    {pFilterMode, 1, 0.5},    {pFilterMode, 2, 1.0},
        {pTune, 0, 0.0},       {pTune, 1, 1.0},       {pTune, 1.0 / 3.0, 1.0 / 3.0}, {pTune, 0.77, 0.77},
        {pTune, 20, 1.0},      {pTune, -1, 0.0},      {pOdd, 18, 0.18},         {pOdd, 150, 1.0},
        {pAudition, 0.01, 1.0}, {pBypass, 0, 0.0},    {pOutput, 0, 24.0 / 36.0}, {pOutput, -6, 0.5},
        {pOutput, 12, 1.0},    {pOutput, -99, 0.0},
    };
    for (const ToNormalized& t : toNormalized)
        EXPECT_NEAR(c->plainParamToNormalized(t.id, t.plain), t.normalized, 1e-12) << t.id << " " << t.plain;
    // Round trips land on the same plain value.
    for (ParamID id = 0; id < kParams; ++id)
        for (double n : {0.0, 0.1, 0.25, 0.5, 0.75, 0.9, 1.0}) {
            // Compared as plain values because many normalized ones share a step: for Order, 0.1
            // gives 2, which goes back to 0.0 and not to 0.1, and that is again 2.
            const double plain = c->normalizedParamToPlain(id, n);
            EXPECT_NEAR(c->normalizedParamToPlain(id, c->plainParamToNormalized(id, plain)), plain,
                        1e-9 * std::max(1.0, plain));
        }
    // The return type has no room for an error, so an unknown ID answers 0.
    EXPECT_EQ(c->normalizedParamToPlain(kUnknownId, 0.5), 0.0);
}

// Ardour takes each control's range and default from normalizedParamToPlain
// at 0, 1 and the default, and its Lua API sets plain values through
// plainParamToNormalized.
TEST_F(Vst3Host, RangesAsArdourReadsThem)
{
    Vst3Instance v;
    ASSERT_TRUE(v);
    struct Row {
        ParamID id;
        double lower, upper, normal;
    };
    const Row rows[] = {
        {pFilterType, 0, 1, 1}, {pOrder, 2, 6, 2},   {pFilterMode, 0, 2, 1},  {pTune, 0, 1, std::log(200.0) / std::log(1000.0)},
        {pEven, 0, 100, 0},     {pOdd, 0, 100, 18},  {pProcess, 0, 100, 20},  {pAudition, 0, 1, 0},
        {pBypass, 0, 1, 0},     {pOutput, -24, 12, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.id);
        ParameterInfo info;
        ASSERT_EQ(v.controller->getParameterInfo(static_cast<int32>(r.id), &info), kResultOk);
        // The ends are compared exactly, since the host takes them as the limits of its control.
        // The default passes through the scale's arithmetic and is given a tolerance.
        EXPECT_EQ(v.controller->normalizedParamToPlain(r.id, 0.0), r.lower);
        EXPECT_EQ(v.controller->normalizedParamToPlain(r.id, 1.0), r.upper);
        EXPECT_NEAR(v.controller->normalizedParamToPlain(r.id, info.defaultNormalizedValue), r.normal, 1e-9 * std::fabs(r.upper));
        EXPECT_NEAR(v.controller->plainParamToNormalized(r.id, r.normal), info.defaultNormalizedValue, 1e-12);
    }
}

TEST_F(Vst3Host, TextsAndTheirValues)
{
    Vst3Instance v;
    ASSERT_TRUE(v);
    IEditController* c = v.controller;
    struct Row {
        ParamID id;
        double normalized;
        const char* text;
    };
    // The tune's text is in Hz although its plain value is a position: a third of the way is 20 *
    // 1000^(1/3) = 200 Hz.
    const Row rows[] = {
        {pFilterType, 0.0, "Lowpass"},  {pFilterType, 1.0, "Highpass"}, {pOrder, 0.0, "2"},
        {pOrder, 0.5, "4"},             {pOrder, 1.0, "6"},             {pFilterMode, 0.0, "Bypass"},
        {pFilterMode, 0.5, "Pre"},      {pFilterMode, 1.0, "Post"},     {pTune, 0.0, "20.0 Hz"},
        {pTune, 1.0, "20000.0 Hz"},        {pTune, 1.0 / 3.0, "200.0 Hz"},    {pOdd, 0.18, "18.0 %"},
        {pProcess, 0.5, "50.0 %"},       {pAudition, 1.0, "On"},         {pBypass, 0.0, "Off"},
        {pOutput, 0.5, "-6.0 dB"},       {pOutput, 1.0, "12.0 dB"},      {pOutput, 24.0 / 36.0, "0.0 dB"},
    };
    for (const Row& r : rows) {
        char16 text[128];
        ASSERT_EQ(c->getParamStringByValue(r.id, r.normalized, text), kResultOk);
        EXPECT_EQ(narrow(text), r.text) << r.id;
        // The text reads back as the same value.
        double n = -1.0;
        std::u16string w = wide(r.text);
        // n starts at -1, outside the range, so a call that reports success without writing fails
        // the next check. The tolerance is wider than for the pure conversions because the value
        // has gone through a text with one decimal.
        ASSERT_EQ(c->getParamValueByString(r.id, w.data(), &n), kResultOk) << r.text;
        EXPECT_NEAR(n, r.normalized, 1e-6) << r.text;
    }
    struct Parse {
        ParamID id;
        const char* text;
        tresult answer;
        double normalized;
    };
    // Names are matched without regard to case. "5" lies halfway between orders 4 and 6 and goes
    // up. "2 kHz" and "2k" both mean 2000 Hz, which is log(100) / log(1000) = 2 / 3. A unit of
    // another parameter, an empty text, a word and "nan" are refused.
    const Parse parses[] = {
        {pFilterType, "highpass", kResultOk, 1.0}, {pFilterMode, "post", kResultOk, 1.0},
        {pOrder, "5", kResultOk, 1.0},             {pTune, "2000", kResultOk, 2.0 / 3.0},
        {pTune, "2 kHz", kResultOk, 2.0 / 3.0},    {pTune, "2k", kResultOk, 2.0 / 3.0},
        {pOdd, "50 %", kResultOk, 0.5},            {pOdd, " 25", kResultOk, 0.25},
        {pOdd, "50 dB", kResultFalse, 0},          {pFilterType, "Bandpass", kResultFalse, 0},
        {pTune, "", kResultFalse, 0},              {pTune, "fast", kResultFalse, 0},
        {pOdd, "nan", kResultFalse, 0},            {pTune, "4 kHz", kResultOk, std::log(200.0) / std::log(1000.0)},
        {pTune, "4000 Hz", kResultOk, std::log(200.0) / std::log(1000.0)},
        {pOutput, "+6 dB", kResultOk, 30.0 / 36.0}, {pOutput, "-24", kResultOk, 0.0},
        {pOutput, "6 Hz", kResultFalse, 0},
    };
    for (const Parse& p : parses) {
        // Checked just for accepted texts; for a refused one the result code alone counts.
        double n = -1.0;
        std::u16string w = wide(p.text);
        EXPECT_EQ(c->getParamValueByString(p.id, w.data(), &n), p.answer) << p.text;
        if (p.answer == kResultOk) { EXPECT_NEAR(n, p.normalized, 1e-12) << p.text; }
    }
    char16 text[128];
    EXPECT_EQ(c->getParamStringByValue(kUnknownId, 0.5, text), kInvalidArgument);

    // The lists: step k of N is shown at k / N with the k-th label, and the
    // label reads back as exactly k / N.
    const std::vector<std::vector<const char*>> labels = {
        {"Lowpass", "Highpass"}, {"2", "4", "6"}, {"Bypass", "Pre", "Post"}};
    // labels is indexed by ID, which works because the three lists hold IDs 0 to 2. Order, for
    // example, has N = 2, so "4" must show at 0.5 and read back as exactly 0.5.
    for (ParamID id = pFilterType; id <= pFilterMode; ++id) {
        ParameterInfo info;
        ASSERT_EQ(c->getParameterInfo(static_cast<int32>(id), &info), kResultOk);
        EXPECT_TRUE(info.flags & ParameterInfo::kIsList);
        ASSERT_EQ(static_cast<std::size_t>(info.stepCount) + 1, labels[id].size());
        for (int32 k = 0; k <= info.stepCount; ++k) {
            const double n = static_cast<double>(k) / info.stepCount;
            ASSERT_EQ(c->getParamStringByValue(id, n, text), kResultOk);
            EXPECT_EQ(narrow(text), labels[id][static_cast<std::size_t>(k)]);
            double back = -1.0;
            std::u16string w = wide(labels[id][static_cast<std::size_t>(k)]);
            ASSERT_EQ(c->getParamValueByString(id, w.data(), &back), kResultOk);
            EXPECT_EQ(back, n);
        }
    }
}

// ---------------------------------------------------------------------------
// Renders against the VST 2.4 plug-in

// A VST3 value arriving in the first block, and what the VST 2.4 host sets.
struct SettingCase {
    const char* name;
    ParamID id;
    double normalized;
    std::vector<Vst2Value> vst2;
};

TEST_F(Vst3Host, SettingsRenderLikeTheVst2AfterTheSameWarmUp)
{
    constexpr float rate = 44100.0f;
    const float hz = 0.5f * rate;
    // An empty list on the right means the reference plays the defaults, because the value is the
    // default already or must be ignored, as NaN, infinity and ID 77 are. Mode 0.34 gives
    // floor(1.02) = 1, the default "Pre"; 0.33 gives floor(0.99) = 0. Even 33.3 is written as
    // 33.3f / 100.0f because the renders are compared by bits, and that quotient need not be the
    // float nearest to 0.333.
    const std::vector<SettingCase> cases = {
        {"defaults", pOdd, 0.18, {}},
        {"lowpass", pFilterType, 0.0, {{eParamFilterType, 0.0f}}},
        {"type just below 0.5 is lowpass", pFilterType, 0.49999997, {{eParamFilterType, 0.0f}}},
        {"order 4", pOrder, 0.5, {{eParamOrder, 0.5f}}},
        {"order 6", pOrder, 1.0, {{eParamOrder, 1.0f}}},
        {"order step edge", pOrder, 0.34, {{eParamOrder, 0.5f}}},
        {"bypass filter", pFilterMode, 0.0, {{eParamFilterMode, 0.0f}}},
        {"post", pFilterMode, 1.0, {{eParamFilterMode, 1.0f}}},
        {"tune 200 Hz", pTune, 1.0 / 3.0, {{eParamMidHiTune, 200.0f / hz}}},
        {"tune 2 kHz", pTune, 2.0 / 3.0, {{eParamMidHiTune, 2000.0f / hz}}},
        {"tune lowest", pTune, 0.0, {{eParamMidHiTune, 20.0f / hz}}},
        {"tune highest", pTune, 1.0, {{eParamMidHiTune, 20000.0f / hz}}},
        {"tune above range clamps", pTune, 3.0, {{eParamMidHiTune, 20000.0f / hz}}},
        {"tune off grid", pTune, 0.55, {{eParamMidHiTune, static_cast<float>(20.0 * std::pow(1000.0, 0.55)) / hz}}},
        {"tune NaN ignored", pTune, kNaN, {}},
        {"mode just above a third is pre", pFilterMode, 0.34, {}},
        {"mode just below a third is bypass", pFilterMode, 0.33, {{eParamFilterMode, 0.0f}}},
        {"even 50", pEven, 0.5, {{eParamEvenHarmonics, 0.5f}}},
        {"even 33.3", pEven, 0.333, {{eParamEvenHarmonics, 33.3f / 100.0f}}},
        {"odd -5 clamps", pOdd, -5.0, {{eParamOddHarmonics, 0.0f}}},
        {"odd inf ignored", pOdd, kInf, {}},
        {"process 100", pProcess, 1.0, {{eParamProcess, 1.0f}}},
        {"process NaN ignored", pProcess, kNaN, {}},
        {"audition half is on", pAudition, 0.5, {{eParamAudition, 1.0f}}},
        {"audition on", pAudition, 1.0, {{eParamAudition, 1.0f}}},
        {"audition just below half is off", pAudition, 0.4999, {}},
        {"unknown ID ignored", 77, 1.0, {}},
    };
    for (const SettingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The second block changes nothing.
        const std::vector<Block> blocks = {{1500, {{c.id, {{0, c.normalized}}}}, c.vst2}, {1500, {}, {}}};
        Vst3Instance v;
        ASSERT_TRUE(v);
        // With a maximum of 256, each block of 1500 frames runs as five chunks of 256 and one of
        // 220 on both sides.
        v.start(rate, 256);
        EXPECT_SAME_RENDER(renderVst3(v, blocks, false), renderVst2(rate, 256, blocks));
    }
}

// Tune at the top of its range, where a low rate's half is below 20 kHz.
TEST_F(Vst3Host, TuneAboveHalfTheRateIsTheHighestCorner)
{
    // Half of 32 kHz is 16 kHz, so 20000 / 16000 would be 1.25. The reference gets 1.0, the top of
    // its range, and the VST3 side has to arrive at the same limit by itself.
    constexpr float rate = 32000.0f;
    const std::vector<Block> blocks = {{2000, {{pTune, {{0, 1.0}}}}, {{eParamMidHiTune, 1.0f}}}};
    Vst3Instance v;
    ASSERT_TRUE(v);
    v.start(rate, 512);
    EXPECT_SAME_RENDER(renderVst3(v, blocks, false), renderVst2(rate, 512, blocks));
}

// Host blocks longer than the announced maximum go in chunks of it; in
// place and separate buffers give the same bits.
TEST_F(Vst3Host, ChunkingAndInPlace)
{
    struct Case {
        const char* name;
        double rate;
        int32 maxBlock;
        bool inPlace;
        std::vector<int32> blocks;
    };
    // Each list has at least two blocks, because the heavy setting below is written into the
    // second. A maximum of 1 turns {3, 1, 40} into 44 calls of one frame; 5000 frames at 1024 make
    // four full chunks and one of 904.
    const std::vector<Case> cases = {
        {"64", 48000.0, 64, false, {64, 1, 63, 200, 1000}},
        {"64 in place", 48000.0, 64, true, {64, 1, 63, 200, 1000}},
        {"1024 in place, long blocks", 44100.0, 1024, true, {1024, 5000, 3, 2049}},
        {"1", 22050.0, 1, false, {3, 1, 40}},
        {"announced 100000", 44100.0, 100000, false, {70000, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Block> blocks;
        for (int32 n : c.blocks) blocks.push_back({n, {}, {}});
        // A heavy setting from the second block, so that every stage runs across chunk borders.
        blocks[1].points = {{pOrder, {{0, 1.0}}}, {pFilterMode, {{0, 1.0}}}, {pEven, {{0, 0.5}}}, {pOdd, {{0, 0.5}}}};
        blocks[1].vst2 = {{eParamOrder, 1.0f}, {eParamFilterMode, 1.0f}, {eParamEvenHarmonics, 0.5f},
                          {eParamOddHarmonics, 0.5f}};
        Vst3Instance v;
        ASSERT_TRUE(v);
        v.start(c.rate, c.maxBlock);
        // The announced 100000 exceeds the 65536 that the reference is given at most. The block of
        // 70000 is therefore expected to run as 65536 and 4464 frames.
        const auto chunk = static_cast<VstInt32>(std::min(c.maxBlock, 65536));
        EXPECT_SAME_RENDER(renderVst3(v, blocks, c.inPlace), renderVst2(static_cast<float>(c.rate), chunk, blocks));
    }
}

// The values in force before the first frame, however they arrive, are
// where the effect starts: no glide from the built-in defaults.
TEST_F(Vst3Host, SettledStartWhereverTheValuesArrive)
{
    constexpr float rate = 48000.0f;
    const std::vector<Vst2Value> heavy = {{eParamOrder, 1.0f},          {eParamFilterMode, 1.0f},
                                          {eParamEvenHarmonics, 0.5f},  {eParamOddHarmonics, 0.7f},
                                          {eParamMidHiTune, 200.0f / (0.5f * rate)}};
    // The same five settings as in heavy, as normalized VST3 values; a tune of 1 / 3 is 200 Hz.
    // The two lists must be changed together.
    const std::vector<std::pair<ParamID, double>> values = {
        {pOrder, 1.0}, {pFilterMode, 1.0}, {pEven, 0.5}, {pOdd, 0.7}, {pTune, 1.0 / 3.0}};
    // A state blob holding those values, taken from an instance that got them.
    std::vector<unsigned char> blob;
    {
        // The donor takes the values through a flush and processes no audio, so this also relies
        // on a 0-sample call reaching the saved state.
        Vst3Instance donor;
        ASSERT_TRUE(donor);
        donor.start(rate, 128);
        Changes changes;
        for (const auto& [id, n] : values) changes.add(id, {{0, n}});
        ASSERT_EQ(donor.flush(changes), kResultOk);
        blob = donor.state();
    }
    // The four routes by which a host can deliver values before the first frame of audio. Each
    // case takes one of them, so the stream is read at most once.
    enum class Way { FirstBlock, FlushFirst, StateBeforeActivation, StateAfterActivation };
    struct Case {
        const char* name;
        Way way;
    };
    for (const Case& c : {Case{"points in the first block", Way::FirstBlock}, Case{"a 0-sample flush first", Way::FlushFirst},
                          Case{"state before setActive", Way::StateBeforeActivation},
                          Case{"state after setActive", Way::StateAfterActivation}}) {
        SCOPED_TRACE(c.name);
        Vst3Instance v;
        ASSERT_TRUE(v);
        MemoryStream stream(blob);
        if (c.way == Way::StateBeforeActivation) { ASSERT_EQ(v.component->setState(&stream), kResultOk); }
        v.start(rate, 128);
        if (c.way == Way::StateAfterActivation) { ASSERT_EQ(v.component->setState(&stream), kResultOk); }
        std::vector<Block> blocks = {{1000, {}, {}}, {1000, {}, {}}};
        Changes changes;
        for (const auto& [id, n] : values) changes.add(id, {{0, n}});
        if (c.way == Way::FirstBlock)
            for (const auto& [id, n] : values) blocks[0].points.push_back({id, {{0, n}}});
        if (c.way == Way::FlushFirst) { ASSERT_EQ(v.flush(changes), kResultOk); }
        // The blocks carry no VST 2.4 sets, so heavy goes in as the starting values, ahead of the
        // reference's warm-up. A route on which the VST3 side began at the defaults and glided
        // would differ from the first frames on.
        EXPECT_SAME_RENDER(renderVst3(v, blocks, false), renderVst2(rate, 128, blocks, heavy));
    }
}

// Only the last point of each queue counts, and from the block's start,
// wherever in the block it lies (up to offset == numSamples, as Ardour
// sends). A 0-sample call applies its changes for the next block.
TEST_F(Vst3Host, ChangesTakeEffectAtTheBlockStart)
{
    constexpr float rate = 44100.0f;
    // Rounds to float first and divides in float afterwards. The order of the roundings matters
    // because the renders are compared bit for bit.
    const auto tuneAt = [&](double n) { return static_cast<float>(20.0 * std::pow(1000.0, n)) / (0.5f * rate); };
    struct Case {
        const char* name;
        std::vector<Block> blocks;
        bool flushSecond; // block 1's points come in a 0-sample call before it
    };
    // In the last case Odd 0.6 is sent again in the third block, but the reference does not set it
    // again. Since the effect starts its glide afresh on a set, even of an equal value, the
    // plug-in has to recognise the repeat and leave it out while still passing on the new tune.
    const std::vector<Case> cases = {
        {"a point at offset 300",
         {{512, {}, {}}, {512, {{pOdd, {{300, 0.6}}}}, {{eParamOddHarmonics, 0.6f}}}, {512, {}, {}}},
         false},
        {"the last of three points",
         {{512, {}, {}}, {512, {{pOdd, {{0, 0.1}, {200, 0.9}, {511, 0.4}}}}, {{eParamOddHarmonics, 0.4f}}}, {512, {}, {}}},
         false},
        {"a point at numSamples",
         {{512, {}, {}}, {512, {{pEven, {{0, 0.0}, {512, 0.8}}}, {pTune, {{512, 2.0 / 3.0}}}},
                          {{eParamEvenHarmonics, 0.8f}, {eParamMidHiTune, 2000.0f / (0.5f * rate)}}},
          {512, {}, {}}},
         false},
        {"a 0-sample flush",
         {{512, {}, {}}, {512, {{pOrder, {{0, 1.0}}}, {pFilterMode, {{0, 1.0}}}}, {{eParamOrder, 1.0f}, {eParamFilterMode, 1.0f}}},
          {512, {}, {}}},
         true},
        {"an unchanged value is not handed over again",
         {{512, {{pOdd, {{0, 0.6}}}}, {{eParamOddHarmonics, 0.6f}}},
          {100, {{pTune, {{0, 0.2}}}}, {{eParamMidHiTune, tuneAt(0.2)}}},
          {512, {{pOdd, {{0, 0.6}}}, {pTune, {{50, 0.5}}}}, {{eParamMidHiTune, tuneAt(0.5)}}}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vst3Instance v;
        ASSERT_TRUE(v);
        v.start(rate, 512);
        const std::vector<Block>& reference = c.blocks;
        if (c.flushSecond) {
            // The flush goes between block 0 and block 1.
            Stereo in = signal(totalFrames(c.blocks));
            Stereo out{{std::vector<float>(in.ch[0].size()), std::vector<float>(in.ch[0].size())}};
            std::size_t at = 0;
            for (std::size_t k = 0; k < c.blocks.size(); ++k) {
                // The points go in by the flush, and block 1 is then processed without changes.
                // The reference sets the same values ahead of its block 1, so the flush has to act
                // from that block's first frame.
                if (k == 1) {
                    Changes changes;
                    for (const auto& [id, pts] : c.blocks[k].points) changes.add(id, pts);
                    ASSERT_EQ(v.flush(changes), kResultOk);
                }
                float* i[2] = {in.ch[0].data() + at, in.ch[1].data() + at};
                float* o[2] = {out.ch[0].data() + at, out.ch[1].data() + at};
                ASSERT_EQ(v.process(i, o, c.blocks[k].frames), kResultOk);
                at += static_cast<std::size_t>(c.blocks[k].frames);
            }
            EXPECT_SAME_RENDER(out, renderVst2(rate, 512, reference));
        } else {
            EXPECT_SAME_RENDER(renderVst3(v, c.blocks, false), renderVst2(rate, 512, reference));
        }
    }
}

// ---------------------------------------------------------------------------
// Factory programs

// What hosts list, in order: the defaults, then the description's presets.
const char* const kProgramNames[] = {"Default", "Bright", "Gentle Air", "Warm Bass", "Vocal Presence", "Harmonics Only"};
constexpr int32 kPrograms = 6;
// The name table, the step count of 5 and the k / 5.0 in these tests assume six programs. Another
// preset in the description stops the build here instead of failing in scattered places.
static_assert(orbasil::kNumPresets + 1 == kPrograms);

// Program k's plain values, as orbasil-render --preset reads them.
orbasil::Setting programSetting(int32 k)
{
    // Program 0 is the default setting and has no entry among the presets, so program k is preset
    // k - 1.
    return k == 0 ? orbasil::DefaultSetting() : orbasil::kPresets[k - 1].setting;
}

// Those values as the VST 2.4 host sets them, converted as the render tool does.
std::vector<Vst2Value> programVst2(int32 k, float rate)
{
    // The rate is needed because the tune is handed over as a fraction of half the rate, so one
    // preset gives different values at different rates. The pairs come in the description's order,
    // which has to be that of the indices for changedFrom and the subscripts into the result.
    const orbasil::Setting s = programSetting(k);
    std::vector<Vst2Value> values;
    for (const orbasil::ParamDesc& p : orbasil::kParams)
        values.push_back({static_cast<VstInt32>(p.index), orbasil::FilterValue(p, static_cast<float>(s.values[p.index]), rate)});
    return values;
}

// The normalized value of a plain one: the description's unit value (the
// controller's plain values are the tune's taper positions, not Hz).
double unitOf(ParamID id, double plain)
{
    return orbasil::PlainToUnit(orbasil::kParams[id], plain);
}

// Only the values that differ: the effect glides afresh on every set.
std::vector<Vst2Value> changedFrom(const std::vector<Vst2Value>& before, const std::vector<Vst2Value>& after)
{
    std::vector<Vst2Value> changed;
    // Both lists are walked by position, so they must have the same order and length. Bits are
    // compared and not values, which counts 0.0 and -0.0 as different.
    for (std::size_t i = 0; i < after.size(); ++i)
        if (!sameBits(before[i].value, after[i].value)) changed.push_back(after[i]);
    return changed;
}

// Writes down what a controller asks of its host: "begin 5", "edit 5", "restart 4".
class ComponentHandler final : public IComponentHandler, HostUnknown {
public:
    tresult queryInterface(const char* iid, void** obj) override { return answer(this, kIComponentHandlerIid, iid, obj); }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    tresult beginEdit(ParamID id) override { return note("begin " + std::to_string(id)); }
    tresult performEdit(ParamID id, ParamValue) override { return note("edit " + std::to_string(id)); }
    tresult endEdit(ParamID id) override { return note("end " + std::to_string(id)); }
    tresult restartComponent(int32 flags) override { return note("restart " + std::to_string(flags)); }
    // The value of an edit is not written down; the tests that use this class expect the list to
    // stay empty, so the name and ID are there to make a failure readable.
    tresult note(std::string call)
    {
        calls.push_back(std::move(call));
        return kResultOk;
    }
    std::vector<std::string> calls;
};

// The processor's output changes, as a host collects them: (id, offset, value).
class OutputChanges final : public IParameterChanges, HostUnknown {
public:
    // The defaulted comparison takes the doubles exactly, so a reported value must be the one
    // expected to the last bit.
    struct Change {
        ParamID id;
        int32 offset;
        double value;
        bool operator==(const Change&) const = default;
    };
    tresult queryInterface(const char* iid, void** obj) override { return answer(this, kIParameterChangesIid, iid, obj); }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    int32 getParameterCount() override { return static_cast<int32>(m_queues.size()); }
    IParamValueQueue* getParameterData(int32 index) override { return m_queues.at(static_cast<std::size_t>(index)).get(); }
    // Opens a new queue for each call, even for an ID that has one already. The recorders write
    // into one shared list, so changes keeps the order in which points were added across the
    // queues.
    IParamValueQueue* addParameterData(const ParamID* id, int32* index) override
    {
        m_queues.push_back(std::make_unique<Recorder>(*id, changes));
        if (index) *index = getParameterCount() - 1;
        return m_queues.back().get();
    }
    std::vector<Change> changes;

private:
    class Recorder final : public IParamValueQueue, HostUnknown {
    public:
        // Holds a reference to the owner's list and so may not outlive the OutputChanges object
        // that made it.
        Recorder(ParamID id, std::vector<Change>& into) : m_id(id), m_into(into) {}
        tresult queryInterface(const char* iid, void** obj) override { return answer(this, kIParamValueQueueIid, iid, obj); }
        uint32 addRef() override { return 1; }
        uint32 release() override { return 1; }
        ParamID getParameterId() override { return m_id; }
        // Counts the points added through this queue, not those in the shared list.
        int32 getPointCount() override { return m_points; }
        tresult getPoint(int32, int32*, double*) override { return kResultFalse; }
        tresult addPoint(int32 offset, double value, int32* index) override
        {
            m_into.push_back({m_id, offset, value});
            if (index) *index = m_points;
            ++m_points;
            return kResultOk;
        }

    private:
        ParamID m_id;
        std::vector<Change>& m_into;
        int32 m_points = 0;
    };
    std::vector<std::unique_ptr<Recorder>> m_queues;
};

// Ardour's walk: the program-change parameter's unit, that unit's list, the
// name of every program in it (IUnitInfo from the component first, then
// from the controller).
TEST_F(Vst3Host, ProgramListAsArdourReadsIt)
{
    Vst3Instance v;
    ASSERT_TRUE(v);
    // The processor offers no unit information, so a host that asks the component first has to go
    // on to the controller.
    EXPECT_EQ(query<IUnitInfo>(v.component, kIUnitInfoIid), nullptr);
    IUnitInfo* units = query<IUnitInfo>(v.controller, kIUnitInfoIid);
    ASSERT_NE(units, nullptr);
    ParameterInfo pc{};
    int32 programChanges = 0;
    for (int32 i = 0; i < v.controller->getParameterCount(); ++i) {
        ParameterInfo info;
        ASSERT_EQ(v.controller->getParameterInfo(i, &info), kResultOk);
        if (info.flags & ParameterInfo::kIsProgramChange) {
            pc = info;
            ++programChanges;
        }
    }
    // Asserted because the rest of the walk starts from this one parameter: its unit leads to the
    // unit's program list.
    ASSERT_EQ(programChanges, 1);

    ASSERT_EQ(units->getUnitCount(), 1);
    UnitInfo unit;
    ASSERT_EQ(units->getUnitInfo(0, &unit), kResultTrue);
    EXPECT_EQ(unit.id, kRootUnitId);
    EXPECT_EQ(unit.id, pc.unitId);
    EXPECT_EQ(unit.parentUnitId, kNoParentUnitId);
    EXPECT_EQ(narrow(unit.name), "Orbasil");
    ASSERT_EQ(units->getProgramListCount(), 1);
    ProgramListInfo list;
    ASSERT_EQ(units->getProgramListInfo(0, &list), kResultTrue);
    EXPECT_EQ(list.id, unit.programListId);
    EXPECT_NE(list.id, kNoProgramListId);
    EXPECT_FALSE(narrow(list.name).empty());
    ASSERT_EQ(list.programCount, kPrograms);
    // Six programs make five steps, so program k sits at k / 5 and both ways of naming it can be
    // compared.
    EXPECT_EQ(pc.stepCount, list.programCount - 1);
    for (int32 k = 0; k < kPrograms; ++k) {
        SCOPED_TRACE(k);
        char16 name[128];
        ASSERT_EQ(units->getProgramName(list.id, k, name), kResultTrue);
        EXPECT_EQ(narrow(name), kProgramNames[k]);
        // Without IUnitInfo a host names them by the parameter's texts: the same.
        ASSERT_EQ(v.controller->getParamStringByValue(pc.id, k / 5.0, name), kResultOk);
        EXPECT_EQ(narrow(name), kProgramNames[k]);
        EXPECT_EQ(units->hasProgramPitchNames(list.id, k), kResultFalse);
        EXPECT_EQ(units->getProgramInfo(list.id, k, "Name", name), kResultFalse);
    }

    char16 name[128];
    UnitInfo u;
    ProgramListInfo l;
    UnitID byBus = 7;
    struct Refusal {
        const char* call;
        tresult answer, expected;
    };
    // The calls are made while the table is built, in the order of its rows, and their answers are
    // stored; the loop just compares them. The request to select unit 1 has therefore been refused
    // by the time getSelectedUnit is asked below.
    const Refusal refusals[] = {
        {"unit 1", units->getUnitInfo(1, &u), kInvalidArgument},
        {"unit -1", units->getUnitInfo(-1, &u), kInvalidArgument},
        {"unit info null", units->getUnitInfo(0, nullptr), kInvalidArgument},
        {"list 1", units->getProgramListInfo(1, &l), kInvalidArgument},
        {"list info null", units->getProgramListInfo(0, nullptr), kInvalidArgument},
        {"program 6", units->getProgramName(list.id, kPrograms, name), kInvalidArgument},
        {"program -1", units->getProgramName(list.id, -1, name), kInvalidArgument},
        {"another list", units->getProgramName(list.id + 1, 0, name), kInvalidArgument},
        {"no-list id", units->getProgramName(kNoProgramListId, 0, name), kInvalidArgument},
        {"name null", units->getProgramName(list.id, 0, nullptr), kInvalidArgument},
        {"pitch name", units->getProgramPitchName(list.id, 0, 60, name), kResultFalse},
        {"select unit 0", units->selectUnit(kRootUnitId), kResultTrue},
        {"select unit 1", units->selectUnit(1), kResultFalse},
        {"unit by bus", units->getUnitByBus(kAudio, kInput, 0, 0, &byBus), kResultFalse},
        {"program data", units->setUnitProgramData(list.id, 0, nullptr), kNotImplemented},
    };
    for (const Refusal& r : refusals) EXPECT_EQ(r.answer, r.expected) << r.call;
    EXPECT_EQ(units->getSelectedUnit(), kRootUnitId);
    units->release();
}

// The controller's clamp does not follow the audio thread's guard, which
// counts subnormals as zero: a value a subnormal below 0 reads back as 0.
TEST_F(Vst3Host, ASubnormalBelowZeroReadsBackAsZero)
{
    Vst3Instance v;
    ASSERT_TRUE(v);
    for (ParamID id = 0; id <= pProgram; ++id) {
        SCOPED_TRACE(id);
        // Moves the value away from 0 first, so that the 0 read back must come from the second
        // call and not from a default that was 0 already.
        ASSERT_EQ(v.controller->setParamNormalized(id, 1.0), kResultOk);
        ASSERT_EQ(v.controller->setParamNormalized(id, -std::numeric_limits<double>::denorm_min()), kResultOk);
        EXPECT_EQ(v.controller->getParamNormalized(id), 0.0);
    }
}

// The guard counts subnormals as zero; the controller's clamps must not, or
// -denorm_min comes back as itself (as the fuzz build showed).
TEST_F(Vst3Host, TheControllersClampsGiveZeroForASubnormalBelowIt)
{
    Vst3Instance v;
    ASSERT_TRUE(v);
    // The negative double nearest to zero. Where subnormals count as zero, the test "below 0" is
    // false for it, and a clamp would let it through unchanged.
    const double below = -std::numeric_limits<double>::denorm_min();
    EXPECT_EQ(v.controller->normalizedParamToPlain(pTune, below), 0.0);
    EXPECT_EQ(v.controller->plainParamToNormalized(pTune, below), 0.0);
    ASSERT_EQ(v.controller->setParamNormalized(pFilterMode, below), kResultOk);
    EXPECT_GE(v.controller->getParamNormalized(pFilterMode), 0.0);
}

TEST_F(Vst3Host, ProgramParameterValuesAndTexts)
{
    Vst3Instance v;
    ASSERT_TRUE(v);
    IEditController* c = v.controller;
    // A value between two programs takes the step every stepped parameter
    // takes, min(5, floor(n * 6)); Ardour reads a selection back as
    // (int)(value * 5), so the exact k / 5 truncates to k.
    struct Row {
        double normalized;
        int32 program;
    };
    // The products with 6 show the step: 0.15 gives 0.9 and program 0, 0.29 gives 1.74 and program
    // 1, 0.5 gives 3 and program 3, 0.85 gives 5.1 and program 5. 1.0 would give 6 and is held at
    // 5. NaN falls back to program 0.
    const Row rows[] = {
        {0.0, 0}, {0.2, 1}, {0.4, 2}, {0.6, 3},  {0.8, 4},  {1.0, 5},  {0.09, 0},
        {0.29, 1}, {0.5, 3}, {0.71, 4}, {-1.0, 0}, {2.0, 5},  {kNaN, 0},
        {0.15, 0}, {0.3, 1}, {0.85, 5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.normalized);
        EXPECT_EQ(c->normalizedParamToPlain(pProgram, r.normalized), r.program);
        char16 text[128];
        ASSERT_EQ(c->getParamStringByValue(pProgram, r.normalized, text), kResultOk);
        EXPECT_EQ(narrow(text), kProgramNames[r.program]);
    }
    for (int32 k = 0; k < kPrograms; ++k) {
        SCOPED_TRACE(k);
        const double n = c->plainParamToNormalized(pProgram, k);
        // Exact, because a host that truncates loses a whole program to the smallest shortfall: a
        // value just under 0.6, times 5, truncates to 2 and not 3.
        EXPECT_EQ(n, k / 5.0);
        EXPECT_EQ(static_cast<int>(n * 5), k);
        // A program is found by its displayed name and by the preset's key; "default" serves as
        // the key of program 0.
        for (std::string text : {std::string(kProgramNames[k]), std::string(k ? orbasil::kPresets[k - 1].key : "default")}) {
            double parsed = -1.0;
            std::u16string w = wide(text);
            ASSERT_EQ(c->getParamValueByString(pProgram, w.data(), &parsed), kResultOk) << text;
            EXPECT_EQ(parsed, k / 5.0) << text;
        }
    }
    double parsed = -1.0;
    // One name that does not exist, and one in capitals to show that case does not matter.
    std::u16string loud = wide("Loud"), upper = wide("GENTLE AIR");
    EXPECT_EQ(c->getParamValueByString(pProgram, loud.data(), &parsed), kResultFalse);
    ASSERT_EQ(c->getParamValueByString(pProgram, upper.data(), &parsed), kResultOk);
    EXPECT_EQ(parsed, 0.4);
    // Plain values past the last program clamp to it; a NaN gives the first.
    EXPECT_EQ(c->plainParamToNormalized(pProgram, 9.0), 1.0);
    EXPECT_EQ(c->plainParamToNormalized(pProgram, kNaN), 0.0);
}

// The host sends the program to the controller too: it takes the program's
// eight values and leaves the bypass and the Output trim alone. It asks nothing of the host
// there: Ardour 7 holds a lock that its restartComponent takes, and selects
// a session's last program before restoring its state, which edits would
// override. The processor reports the values (below).
TEST_F(Vst3Host, SelectingAProgramOnTheControllerSetsTheEightValues)
{
    for (int32 k = 0; k < kPrograms; ++k) {
        SCOPED_TRACE(kProgramNames[k]);
        Vst3Instance v;
        ASSERT_TRUE(v);
        ComponentHandler handler;
        ASSERT_EQ(v.controller->setComponentHandler(&handler), kResultOk);
        // The first three belong to a program and must be overwritten; the last two must still
        // read 0.9 at the end. The bypass keeps 0.9 as given, so the controller stores a switch's
        // value without snapping it to a step.
        for (ParamID id : {pOdd, pTune, pFilterMode, pBypass, pOutput}) ASSERT_EQ(v.controller->setParamNormalized(id, 0.9), kResultOk);
        ASSERT_EQ(v.controller->setParamNormalized(pProgram, k / 5.0), kResultOk);
        const orbasil::Setting s = programSetting(k);
        for (ParamID id = 0; id < orbasil::kNumParams; ++id)
            EXPECT_EQ(v.controller->getParamNormalized(id), unitOf(id, s.values[id])) << id;
        EXPECT_TRUE(handler.calls.empty());
        EXPECT_EQ(v.controller->getParamNormalized(pBypass), 0.9);
        EXPECT_EQ(v.controller->getParamNormalized(pOutput), 0.9);
        EXPECT_EQ(v.controller->getParamNormalized(pProgram), k / 5.0);
    }
    // A non-finite selection changes nothing; without a handler nothing is asked.
    Vst3Instance v;
    ASSERT_TRUE(v);
    ComponentHandler handler;
    // Selected before the handler is attached, which covers a controller that has nobody to
    // notify.
    ASSERT_EQ(v.controller->setParamNormalized(pProgram, 0.2), kResultOk);
    ASSERT_EQ(v.controller->setComponentHandler(&handler), kResultOk);
    const double odd = v.controller->getParamNormalized(pOdd);
    // The refused NaN must leave the program as well as the values that it brought untouched; Odd
    // stands for the latter.
    EXPECT_EQ(v.controller->setParamNormalized(pProgram, kNaN), kInvalidArgument);
    EXPECT_EQ(v.controller->getParamNormalized(pOdd), odd);
    EXPECT_EQ(v.controller->getParamNormalized(pProgram), 0.2);
    EXPECT_TRUE(handler.calls.empty());
}

// In process, the program's point sets the eight values as the render tool
// sets a preset: from frame 0 when it comes with the first block, gliding in
// like any set later on.
TEST_F(Vst3Host, ProgramsRenderLikeTheVst2WithTheRenderToolsValues)
{
    constexpr float rate = 48000.0f;
    const std::vector<Vst2Value> defaults = defaultVst2(rate);
    // A setting of its own before a program arrives mid-stream.
    const std::vector<std::pair<ParamID, double>> before = {{pOrder, 1.0}, {pFilterMode, 0.0}, {pOdd, 0.7}, {pAudition, 1.0}};
    // The same setting in the reference's terms. It starts from the full list of defaults because
    // changedFrom compares it with a program's eight values position by position.
    std::vector<Vst2Value> beforeVst2 = defaults;
    beforeVst2[eParamOrder].value = 1.0f;
    beforeVst2[eParamFilterMode].value = 0.0f;
    beforeVst2[eParamOddHarmonics].value = 0.7f;
    beforeVst2[eParamAudition].value = 1.0f;
    struct Case {
        std::string name;
        std::vector<Block> blocks;
    };
    std::vector<Case> cases;
    for (int32 k = 0; k < kPrograms; ++k) {
        const std::vector<Vst2Value> program = programVst2(k, rate);
        // The reference gets the eight values in block 0, hence before its warm-up, so the program
        // must be in force from the first frame without a glide.
        cases.push_back({std::string(kProgramNames[k]) + " from the start",
                         {{700, {{pProgram, {{0, k / 5.0}}}}, program}, {700, {}, {}}}});
        Block first{512, {}, beforeVst2};
        for (const auto& [id, n] : before) first.points.push_back({id, {{0, n}}});
        // The point lies at offset 100, but the reference sets the values before the block: the
        // program acts from the block's start like other changes. Values that the program shares
        // with the earlier setting are left out, since setting them again would restart their
        // glide.
        cases.push_back({std::string(kProgramNames[k]) + " mid-stream",
                         {first, {512, {{pProgram, {{100, k / 5.0}}}}, changedFrom(beforeVst2, program)}, {1500, {}, {}}}});
    }
    cases.push_back({"between programs: the nearest", {{700, {{pProgram, {{0, 0.29}}}}, programVst2(1, rate)}}});
    // The reference stays at the defaults throughout.
    cases.push_back({"a NaN program is ignored", {{700, {{pProgram, {{0, kNaN}}}}, {}}}});
    // Queue order: a value after the program wins, one before it is replaced.
    std::vector<Vst2Value> bright = programVst2(1, rate);
    bright[eParamOddHarmonics].value = 0.9f;
    // Even 0.9 comes before the program and is replaced by its value; Odd 0.9 comes after it and
    // stands. The reference is therefore the Bright program with just Odd altered.
    cases.push_back({"a value after the program",
                     {{700, {{pEven, {{0, 0.9}}}, {pProgram, {{0, 0.2}}}, {pOdd, {{0, 0.9}}}}, bright}}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vst3Instance v;
        ASSERT_TRUE(v);
        v.start(rate, 512);
        EXPECT_SAME_RENDER(renderVst3(v, c.blocks, false), renderVst2(rate, 512, c.blocks));
    }
    // A program leaves the Output trim where it is: at -6 dB from the start,
    // the program later, the output is the untrimmed one at -6 dB throughout.
    for (int32 k : {0, 1, 5}) {
        SCOPED_TRACE(std::string(kProgramNames[k]) + " at -6 dB");
        // Output 0.5 is -24 + 36 * 0.5 = -6 dB. The reference has no trim, so the comparison is
        // told the expected gain in dB.
        Block first{512, {{pOutput, {{0, 0.5}}}}, beforeVst2};
        for (const auto& [id, n] : before) first.points.push_back({id, {{0, n}}});
        const std::vector<Block> blocks = {
            first, {512, {{pProgram, {{0, k / 5.0}}}}, changedFrom(beforeVst2, programVst2(k, rate))}, {1500, {}, {}}};
        Vst3Instance v;
        ASSERT_TRUE(v);
        v.start(rate, 512);
        EXPECT_TRIMMED_RENDER(renderVst3(v, blocks, false), renderVst2(rate, 512, blocks), -6.0, 0);
        // The halves are not connected in these tests, so the processor's own Output value is read
        // by saving its state and loading it into the controller.
        MemoryStream state;
        ASSERT_EQ(v.component->getState(&state), kResultOk);
        state.rewind();
        ASSERT_EQ(v.controller->setComponentState(&state), kResultOk);
        EXPECT_EQ(v.controller->getParamNormalized(pOutput), 0.5);
    }
}

// The block that selects a program reports the eight values it set, from
// the block's start, as the processor's own changes: that is how the host's
// controls follow (Ardour shows them). Other blocks report nothing.
TEST_F(Vst3Host, AProgramInProcessIsReportedAsTheProcessorsChanges)
{
    for (int32 k = 0; k < kPrograms; ++k) {
        SCOPED_TRACE(kProgramNames[k]);
        Vst3Instance v;
        ASSERT_TRUE(v);
        v.start(48000.0, 128);
        std::vector<float> l(128, 0.1f), r(128, -0.1f);
        float* io[2] = {l.data(), r.data()};
        Changes changes;
        // Queued before the program and so overridden by it: the report must carry the program's
        // Odd, not 0.9.
        changes.add(pOdd, {{0, 0.9}});
        changes.add(pProgram, {{64, k / 5.0}});
        OutputChanges output;
        ASSERT_EQ(v.process(io, io, 128, &changes, &output), kResultOk);
        const orbasil::Setting s = programSetting(k);
        std::vector<OutputChanges::Change> expected;
        // Eight entries in ID order at offset 0, although the selection was at offset 64. Bypass
        // and Output must be absent, because a program does not set them.
        for (ParamID id = 0; id < orbasil::kNumParams; ++id)
            expected.push_back({id, 0, unitOf(id, s.values[id])});
        EXPECT_EQ(output.changes, expected);
        // An ordinary change in the next block: the host sent that value itself, so nothing may be
        // reported back.
        OutputChanges quiet;
        Changes odd;
        odd.add(pOdd, {{0, 0.3}});
        ASSERT_EQ(v.process(io, io, 128, &odd, &quiet), kResultOk);
        EXPECT_TRUE(quiet.changes.empty());
        // A 0-sample flush with a program reports it too; a NaN program is no selection.
        OutputChanges flushed;
        Changes nan;
        nan.add(pProgram, {{0, kNaN}});
        // Built by hand because flush() passes no list for output changes.
        ProcessData data{};
        data.symbolicSampleSize = kSample32;
        data.inputParameterChanges = &nan;
        data.outputParameterChanges = &flushed;
        ASSERT_EQ(v.processor->process(&data), kResultOk);
        EXPECT_TRUE(flushed.changes.empty());
        // The same selection again, read from the same list, which reading does not use up.
        // Program k is already chosen, and it must still be reported in full.
        data.inputParameterChanges = &changes;
        ASSERT_EQ(v.processor->process(&data), kResultOk);
        EXPECT_EQ(flushed.changes, expected);
    }
}

// A host that takes the reported values back (or re-reads the controller)
// sends them to the processor in a later block; they are the program's, so
// the sound goes on as it was.
TEST_F(Vst3Host, TheValuesAHostForwardsAfterAProgramChangeNothing)
{
    constexpr float rate = 44100.0f;
    // Program 0 holds the defaults that the render starts from, so selecting it would change
    // nothing and the loop begins at 1.
    for (int32 k = 1; k < kPrograms; ++k) {
        SCOPED_TRACE(kProgramNames[k]);
        Vst3Instance v;
        ASSERT_TRUE(v);
        v.start(rate, 256);
        // Selected on the controller first, so that the values forwarded below are the ones a host
        // would read from it.
        ASSERT_EQ(v.controller->setParamNormalized(pProgram, k / 5.0), kResultOk);
        std::vector<std::pair<ParamID, std::vector<Point>>> forwarded;
        for (ParamID id = 0; id < orbasil::kNumParams; ++id) forwarded.push_back({id, {{0, v.controller->getParamNormalized(id)}}});
        // The third block sends the eight values back, yet its reference list is empty. The render
        // agrees when the processor finds them equal to what it holds and does not start their
        // glides again.
        const std::vector<Block> blocks = {{256, {}, {}}, {256, {{pProgram, {{0, k / 5.0}}}}, changedFrom(defaultVst2(rate), programVst2(k, rate))},
                                           {256, forwarded, {}}, {1000, {}, {}}};
        EXPECT_SAME_RENDER(renderVst3(v, blocks, false), renderVst2(rate, 256, blocks));
    }
}

// ---------------------------------------------------------------------------
// Host bypass

std::vector<float> sine(std::size_t frames, double rate, double phase)
{
    std::vector<float> s(frames);
    // -6 dB as a factor, about 0.501. The phase is in radians and lets the fades begin at
    // different points of the wave.
    const double amplitude = std::pow(10.0, -6.0 / 20.0);
    for (std::size_t i = 0; i < frames; ++i)
        s[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / rate + phase));
    return s;
}

float largestStep(const std::vector<float>& s, std::size_t from = 1)
{
    // The largest difference between neighbouring samples, which a click would raise. A 1 kHz sine
    // of this level at 48 kHz moves by at most about 0.066 a sample. The start is held at 1 or
    // above because each sample is compared with the one before it.
    float m = 0.0f;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < s.size(); ++i) m = std::max(m, std::fabs(s[i] - s[i - 1]));
    return m;
}

// Renders a 1 kHz -6 dBFS sine in blocks of 256 with the bypass points given per block.
std::vector<float> renderBypass(double phase, const std::vector<std::vector<Point>>& bypassPerBlock, bool fromStart)
{
    constexpr double rate = 48000.0;
    constexpr int32 block = 256;
    // The list of points also sets the length: one entry is one block of 256 frames, and an empty
    // entry sends no bypass change.
    const std::size_t frames = bypassPerBlock.size() * block;
    std::vector<float> l = sine(frames, rate, phase), r = l;
    Vst3Instance v;
    EXPECT_TRUE(v);
    if (!v) return {};
    v.start(rate, block);
    for (std::size_t k = 0; k < bypassPerBlock.size(); ++k) {
        Changes changes;
        if (k == 0) {
            // Turns the filter off and the shaping up, so that the processed signal differs
            // clearly from the dry one and a fade between them has something to cross.
            changes.add(pFilterMode, {{0, 0.0}});
            changes.add(pOdd, {{0, 0.5}});
            changes.add(pProcess, {{0, 1.0}});
            if (fromStart) changes.add(pBypass, {{0, 1.0}});
        }
        if (!bypassPerBlock[k].empty()) changes.add(pBypass, bypassPerBlock[k]);
        float* io[2] = {l.data() + k * block, r.data() + k * block};
        EXPECT_EQ(v.process(io, io, block, &changes), kResultOk);
    }
    // Both channels carry the same sine, so they must come out the same; the left one then stands
    // for both.
    EXPECT_EQ(l, r);
    return l;
}

TEST_F(Vst3Host, BypassIsClickFreeAndFullyDry)
{
    constexpr double rate = 48000.0;
    constexpr std::size_t blocks = 40, block = 256;
    // No bypass points at all: the render that shows the effect alone for comparison.
    const std::vector<std::vector<Point>> never(blocks);

    // Bypassed from the start: the dry input from frame 0.
    for (double phase : {0.0, 1.0}) {
        std::vector<std::vector<Point>> none(blocks);
        EXPECT_EQ(renderBypass(phase, none, true), sine(blocks * block, rate, phase));
    }

    for (double phase : {0.0, 0.7, 1.9, 3.1, 4.4}) {
        SCOPED_TRACE(phase);
        const std::vector<float> dry = sine(blocks * block, rate, phase);
        const std::vector<float> processed = renderBypass(phase, never, false);
        // A fade between two signals may be a little steeper than either, hence the 10 percent.
        // The first two blocks are left out so that the start of the processed signal does not
        // raise the limit.
        const float limit = 1.1f * std::max(largestStep(dry), largestStep(processed, 2 * block));
        // On in block 4 (point at 100), off in block 12, on again in block 13: reversing mid-fade.
        std::vector<std::vector<Point>> toggles(blocks);
        // A fade takes 480 frames and a block has 256, so the switch back on in block 13 meets the
        // fade of block 12 about half way. Block 25 ends the bypass for good.
        toggles[4] = {{100, 1.0}};
        toggles[12] = {{0, 0.0}};
        toggles[13] = {{0, 1.0}};
        toggles[25] = {{0, 0.0}};
        const std::vector<float> out = renderBypass(phase, toggles, false);
        EXPECT_LE(largestStep(out, 2 * block), limit);
        // Until the toggle, the bits are those of the processed signal.
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + 4 * block, processed.begin()));
        // A linear fade over 10 ms: half way after 5 ms (frame 240 of 480).
        const std::size_t half = 4 * block + 239;
        // The fade begins at the block's first frame although the point was at offset 100. Index
        // 239 is its 240th frame, where a gain that has taken 240 of 480 steps mixes the two
        // signals equally.
        EXPECT_NEAR(out[half], 0.5f * (dry[half] + processed[half]), 1e-6f);
        // 10 ms (480 frames) after the toggle at block 4's start, fully dry and exactly so.
        EXPECT_TRUE(std::equal(out.begin() + 4 * block + 480, out.begin() + 12 * block, dry.begin() + 4 * block + 480));
        // The effect kept running while bypassed: 10 ms after switching back,
        // the processed signal's bits again.
        EXPECT_TRUE(std::equal(out.begin() + 25 * block + 480, out.end(), processed.begin() + 25 * block + 480));
    }
}

// ---------------------------------------------------------------------------
// State

std::vector<unsigned char> validBlob(const std::vector<std::pair<ParamID, double>>& normalized)
{
    // The plug-in writes the blob itself, so the cases that damage one start from bytes it is
    // known to produce. The values arrive by a flush, with no audio processed; an empty list gives
    // the defaults.
    Vst3Instance v;
    EXPECT_TRUE(v);
    v.start(44100.0, 64);
    Changes changes;
    for (const auto& [id, n] : normalized) changes.add(id, {{0, n}});
    EXPECT_EQ(v.flush(changes), kResultOk);
    return v.state();
}

TEST_F(Vst3Host, StateRoundTripReachesProcessorAndController)
{
    const std::vector<std::pair<ParamID, double>> values = {
        {pFilterType, 0.0}, {pOrder, 1.0}, {pFilterMode, 1.0}, {pTune, 2.0 / 3.0},
        {pEven, 0.25},      {pOdd, 0.75},  {pProcess, 0.5},    {pAudition, 1.0}, {pBypass, 1.0},
        {pOutput, 0.25}};
    const std::vector<unsigned char> blob = validBlob(values);
    ASSERT_FALSE(blob.empty());
    // Little-endian, magic first, version 2.
    ASSERT_EQ(blob.size(), 84u);
    // The 84 bytes are 4 of magic, 4 of version, eight doubles from offset 8, a bypass field of 4
    // bytes at 72 and the Output double at 76. The older form ends before Output and has 76 bytes.
    EXPECT_EQ(blob[4], 2u);
    EXPECT_EQ(blob[5] | blob[6] | blob[7], 0);

    // Read limits: practically none, 7 bytes, and 1 byte at a time. The plug-in has to go on
    // reading after a short answer, and 7 also splits the doubles.
    for (std::int32_t chunk : {1 << 30, 7, 1}) {
        SCOPED_TRACE(chunk);
        Vst3Instance v;
        ASSERT_TRUE(v);
        MemoryStream s(blob, chunk);
        ASSERT_EQ(v.component->setState(&s), kResultOk);
        // Saving again must give the same bytes, so loading may neither round nor reorder the
        // values.
        EXPECT_EQ(v.state(), blob);
        s.rewind();
        ASSERT_EQ(v.controller->setComponentState(&s), kResultOk);
        for (const auto& [id, n] : values) EXPECT_NEAR(v.controller->getParamNormalized(id), n, 1e-12) << id;
    }
    // The controller keeps nothing of its own.
    Vst3Instance v;
    ASSERT_TRUE(v);
    MemoryStream own;
    // Success with nothing written: the controller's values come from the processor's state. An
    // empty stream is accepted back in the same way.
    EXPECT_EQ(v.controller->getState(&own), kResultOk);
    EXPECT_TRUE(own.bytes().empty());
    EXPECT_EQ(v.controller->setState(&own), kResultOk);
}

TEST_F(Vst3Host, HostileStreamsAreRefusedAndChangeNothing)
{
    const std::vector<unsigned char> blob = validBlob({{pOdd, 0.75}, {pOrder, 1.0}});
    ASSERT_GE(blob.size(), 16u);
    // Changes one byte of a blob that is otherwise accepted, so a refusal can be put down to that
    // byte.
    auto with = [&](std::size_t at, unsigned char byte) {
        std::vector<unsigned char> b = blob;
        b.at(at) = byte;
        return b;
    };
    // Doubles start at offset 8 and take 8 bytes each: Tune, ID 3, is at 32 and Odd, ID 5, at 48.
    // The formula holds for IDs 0 to 7; Output comes after the 4-byte bypass and is reached from
    // the end of the blob instead.
    auto withDouble = [&](std::size_t index, double value) {
        std::vector<unsigned char> b = blob;
        std::memcpy(b.data() + 8 + 8 * index, &value, 8);
        return b;
    };
    std::vector<unsigned char> garbage(blob.size());
    // The right length with the wrong contents, so it cannot be refused for its size.
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<unsigned char>(i * 37 + 11);
    std::vector<unsigned char> oversized = blob;
    oversized.push_back(0);
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
    };
    const std::vector<Case> cases = {
        {"empty", {}},
        {"magic only", {blob.begin(), blob.begin() + 4}},
        {"truncated by one byte", {blob.begin(), blob.end() - 1}},
        {"oversized by one byte", oversized},
        {"garbage", garbage},
        {"foreign magic", with(0, 'X')},
        {"wrong version", with(4, 3)},
        {"version 0", with(4, 0)},
        {"version 1 at the new size", with(4, 1)},
        {"version 2 at the old size", {blob.begin(), blob.end() - 8}},
        {"a NaN Output", [&] {
             std::vector<unsigned char> b = blob;
             std::memcpy(b.data() + b.size() - 8, &kNaN, 8);
             return b;
         }()},
        {"a NaN value", withDouble(pOdd, kNaN)},
        {"an infinite value", withDouble(pTune, kInf)},
        {"bypass neither 0 nor 1", with(8 + 8 * pBypass, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vst3Instance v;
        ASSERT_TRUE(v);
        v.start(44100.0, 64);
        const std::vector<unsigned char> before = v.state();
        std::vector<double> controllerBefore;
        for (ParamID id = 0; id < kParams; ++id) controllerBefore.push_back(v.controller->getParamNormalized(id));
        MemoryStream s(c.bytes);
        // Both halves read the state on their own, so each must refuse it. The rewind lets the
        // controller judge the whole blob and not the remainder that the processor left.
        EXPECT_EQ(v.component->setState(&s), kResultFalse);
        s.rewind();
        EXPECT_EQ(v.controller->setComponentState(&s), kResultFalse);
        EXPECT_EQ(v.state(), before);
        for (ParamID id = 0; id < kParams; ++id) EXPECT_EQ(v.controller->getParamNormalized(id), controllerBefore[id]);
        // And the sound: the next block renders the defaults.
        const std::vector<Block> blocks = {{700, {}, {}}};
        // The saved state and the sound are checked separately: a value taken over into the effect
        // before the refusal would show in the render even if the state looked unchanged.
        EXPECT_SAME_RENDER(renderVst3(v, blocks, false), renderVst2(44100.0f, 64, blocks));
    }
    Vst3Instance v;
    ASSERT_TRUE(v);
    EXPECT_EQ(v.component->setState(nullptr), kResultFalse);
    EXPECT_EQ(v.controller->setComponentState(nullptr), kResultFalse);
}

// Out-of-range plain values in a blob are made valid, as from any host.
TEST_F(Vst3Host, StateValuesAreMadeValid)
{
    std::vector<unsigned char> blob = validBlob({});
    auto put = [&](std::size_t index, double value) { std::memcpy(blob.data() + 8 + 8 * index, &value, 8); };
    // Order 3 lies halfway and becomes 4, normalized 0.5. Odd 250 clamps to 100, normalized 1.0.
    // The blob holds the tune in Hz, so 5 rises to the lowest 20 Hz, normalized 0.0, whereas 5 as
    // the controller's plain position would clamp to 1.
    put(pOrder, 3.0);
    put(pOdd, 250.0);
    put(pTune, 5.0);
    Vst3Instance v;
    ASSERT_TRUE(v);
    MemoryStream s(blob);
    ASSERT_EQ(v.controller->setComponentState(&s), kResultOk);
    EXPECT_EQ(v.controller->getParamNormalized(pOrder), 0.5);
    EXPECT_EQ(v.controller->getParamNormalized(pOdd), 1.0);
    EXPECT_EQ(v.controller->getParamNormalized(pTune), 0.0);
}

std::vector<unsigned char> fixture(const char* name)
{
    // EXPECT does not return, so a file that cannot be opened gives an empty vector; the callers'
    // checks on the size or on setState then stop the test.
    std::ifstream f(std::string(ORBASIL_SOURCE_DIR "/tests/data/") + name, std::ios::binary);
    EXPECT_TRUE(f) << name;
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Blobs saved by the build before the Output trim load in the processor and
// the controller as saved, with Output at 0 dB, and render untrimmed.
TEST_F(Vst3Host, StatesSavedBeforeTheTrimLoadWithOutputAtZero)
{
    // Positions on the logarithmic scale from 20 Hz: 4000 / 20 is 200 and 2880 / 20 is 144, each
    // over the full span of 1000.
    const double tune4000 = std::log(200.0) / std::log(1000.0), tune2880 = std::log(144.0) / std::log(1000.0);
    struct Case {
        const char* file;
        std::vector<double> normalized; // by id, Output last
    };
    const std::vector<Case> cases = {
        {"state-v1-vst3-default.bin", {1, 0, 0.5, tune4000, 0, 0.18, 0.2, 0, 0, 24.0 / 36.0}},
        {"state-v1-clap-bright-bypassed.bin", {1, 1, 1, tune2880, 0.4, 0.5, 0.6, 1, 1, 24.0 / 36.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<unsigned char> old = fixture(c.file);
        ASSERT_EQ(old.size(), 76u);
        Vst3Instance v;
        ASSERT_TRUE(v);
        v.start(48000.0, 256);
        // Moves Output to 12 dB before loading. The 0 dB found afterwards must then have been set
        // by loading the old blob and cannot be an untouched default.
        Changes trim;
        trim.add(pOutput, {{0, 1.0}});
        ASSERT_EQ(v.flush(trim), kResultOk);
        MemoryStream s(old, 5);
        ASSERT_EQ(v.component->setState(&s), kResultOk);
        s.rewind();
        ASSERT_EQ(v.controller->setComponentState(&s), kResultOk);
        for (ParamID id = 0; id < kParams; ++id)
            EXPECT_NEAR(v.controller->getParamNormalized(id), c.normalized[id], 1e-12) << id;
        // Saved again, as version 2 with Output at 0 dB.
        const std::vector<unsigned char> now = v.state();
        ASSERT_EQ(now.size(), 84u);
        // From offset 8 on, the 68 bytes of the eight values and the bypass are carried over
        // unchanged. The comparison leaves out the header, where the version differs.
        EXPECT_TRUE(std::equal(old.begin() + 8, old.end(), now.begin() + 8));
        double output = -1;
        std::memcpy(&output, now.data() + 76, 8);
        EXPECT_EQ(output, 0.0);
    }
    // A fresh instance for the render, since those of the loop had their trim moved to 12 dB
    // beforehand.
    Vst3Instance v;
    ASSERT_TRUE(v);
    v.start(44100.0, 64);
    MemoryStream s(fixture("state-v1-vst3-default.bin"));
    ASSERT_EQ(v.component->setState(&s), kResultOk);
    const std::vector<Block> blocks = {{700, {}, {}}};
    EXPECT_SAME_RENDER(renderVst3(v, blocks, false), renderVst2(44100.0f, 64, blocks));
}

// Output from the start and changed mid-stream; the bypass is dry whatever
// the trim.
TEST_F(Vst3Host, OutputTrimsTheEffectAndNotTheBypass)
{
    constexpr float rate = 96000.0f;
    const std::vector<Vst2Value> vst2 = {{eParamOddHarmonics, 0.5f}, {eParamProcess, 0.6f}, {eParamFilterMode, 1.0f}};
    const std::vector<Block> plain = {{9600, {}, vst2}, {9600, {}, {}}};
    // One reference for the four trims: two blocks of 9600 frames, 100 ms each at 96 kHz, of which
    // the second changes nothing.
    const Stereo untrimmed = renderVst2(rate, 1024, plain);
    for (double dB : {-24.0, -6.0, 6.0, 12.0}) {
        SCOPED_TRACE(dB);
        // Inverts -24 + 36 n: -6 dB gives 0.5 and 12 dB gives 1.0.
        const double n = (dB + 24.0) / 36.0;
        const std::vector<std::pair<ParamID, std::vector<Point>>> first = {
            {pOdd, {{0, 0.5}}}, {pProcess, {{0, 0.6}}}, {pFilterMode, {{0, 1.0}}}, {pOutput, {{0, n}}}};
        Vst3Instance v;
        ASSERT_TRUE(v);
        v.start(rate, 1024);
        // Back to 0 dB in the second block: within 50 ms, the untrimmed bits.
        const Stereo out = renderVst3(v, {{9600, first, {}}, {9600, {{pOutput, {{77, 24.0 / 36.0}}}}, {}}}, false);
        // head keeps the first block, where the trim is in force. In tail the first 9600 + 4800
        // frames are overwritten with the reference, so the comparison judges just what follows 50
        // ms after the return to 0 dB, and there it asks for equal bits.
        Stereo head = out, headRef = untrimmed, tail = out;
        for (int c = 0; c < 2; ++c) {
            head.ch[c].resize(9600);
            headRef.ch[c].resize(9600);
            std::copy_n(untrimmed.ch[c].begin(), 9600 + 4800, tail.ch[c].begin());
        }
        EXPECT_TRIMMED_RENDER(head, headRef, dB, 0);
        EXPECT_SAME_RENDER(tail, untrimmed);

        std::vector<std::pair<ParamID, std::vector<Point>>> bypassed = first;
        bypassed.push_back({pBypass, {{0, 1.0}}});
        Vst3Instance dry;
        ASSERT_TRUE(dry);
        dry.start(rate, 1024);
        // Bypassed from the first frame, with the trim moved in the second block: the output must
        // be the input itself over the whole 2 * 9600 frames, so the trim may not touch the dry
        // path.
        EXPECT_SAME_RENDER(renderVst3(dry, {{9600, bypassed, {}}, {9600, {{pOutput, {{5, 1.0 - n}}}}, {}}}, false),
                           signal(19200));
    }
}

// Ardour keeps a VST3 value as a float: 0 dB arrives as float(24 / 36),
// 7.2e-7 dB, and must leave every bit as it is.
TEST_F(Vst3Host, ZeroDecibelsFromAHostThatKeepsFloatsChangeNoBit)
{
    constexpr float rate = 48000.0f;
    const std::vector<Vst2Value> vst2 = {{eParamOddHarmonics, 0.5f}, {eParamProcess, 0.6f}};
    const Stereo want = renderVst2(rate, 1024, {{4800, {}, vst2}});
    // Rounded to float and widened again, which leaves it a little off the double. The assertion
    // makes sure that the case really tests a value that is not exactly 0 dB.
    const double n = static_cast<float>(24.0 / 36.0);
    ASSERT_NE(n, 24.0 / 36.0);
    Vst3Instance v;
    ASSERT_TRUE(v);
    v.start(rate, 1024);
    EXPECT_SAME_RENDER(renderVst3(v, {{4800, {{pOdd, {{0, 0.5}}}, {pProcess, {{0, 0.6}}}, {pOutput, {{0, n}}}}, {}}},
                                  false),
                       want);
}

// ---------------------------------------------------------------------------
// Hostile process calls

TEST_F(Vst3Host, ProcessCallsWithoutUsableBuffersWriteNothing)
{
    Vst3Instance v;
    ASSERT_TRUE(v);
    v.start(48000.0, 128);
    // No data at all is an error, unlike the cases below, where a call that cannot be used still
    // returns kResultOk.
    EXPECT_EQ(v.processor->process(nullptr), kInvalidArgument);
    std::vector<float> l(128, 0.5f), r(128, 0.5f);
    float* io[2] = {l.data(), r.data()};
    float* none[2] = {nullptr, nullptr};
    struct Case {
        const char* name;
        int32 frames;
        int32 outChannels;
        float* const* out;
        int32 sampleSize;
    };
    // Each case spoils one thing and leaves the rest usable. The same buffers serve as input and
    // output and hold 0.5, so a write would show as a changed sample.
    const Case cases[] = {
        {"negative frames", -5, 2, io, kSample32},
        {"0 frames", 0, 2, io, kSample32},
        {"mono output", 128, 1, io, kSample32},
        {"null channels", 128, 2, none, kSample32},
        {"64-bit", 128, 2, io, kSample64},
    };
    for (const Case& c : cases) {
        AudioBusBuffers bus{};
        bus.numChannels = c.outChannels;
        bus.channelBuffers32 = const_cast<float**>(c.out);
        ProcessData data{};
        data.symbolicSampleSize = c.sampleSize;
        data.numSamples = c.frames;
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = &bus;
        data.outputs = &bus;
        EXPECT_EQ(v.processor->process(&data), kResultOk) << c.name;
        EXPECT_EQ(l, std::vector<float>(128, 0.5f)) << c.name;
    }
    // No input bus: processed silence, which is silence.
    std::vector<float> ol(128, 3.0f), orr(128, 3.0f);
    float* out[2] = {ol.data(), orr.data()};
    // A null input makes process() announce no input bus. The output starts at 3.0, so zeros must
    // have been written.
    EXPECT_EQ(v.process(nullptr, out, 128), kResultOk);
    EXPECT_EQ(ol, std::vector<float>(128, 0.0f));
}

#if defined(ORBASIL_WATCHES_ALLOCATIONS)
TEST_F(Vst3Host, ProcessAllocatesNothing)
{
    Vst3Instance v;
    ASSERT_TRUE(v);
    v.start(48000.0, 64);
    std::vector<float> l(1000, 0.25f), r(1000, -0.25f);
    float* io[2] = {l.data(), r.data()};
    // The queues are built before the counter is read, because adding points allocates. They
    // switch the bypass, move Odd and select a program, so those paths are covered too.
    std::vector<Changes> changes(4);
    for (std::size_t k = 0; k < changes.size(); ++k) {
        changes[k].add(pOdd, {{0, 0.1 * static_cast<double>(k)}, {10, 0.6}});
        changes[k].add(pBypass, {{3, static_cast<double>(k % 2)}});
        changes[k].add(pProgram, {{7, 0.2 * static_cast<double>(k)}});
    }
    // The controller's conversions run on the audio thread in some hosts.
    const long before = gAllocations.load();
    // The third round has one frame. The others have 1000 at a maximum of 64, which makes fifteen
    // full chunks and one of 40. The empty Changes inside process() allocates nothing either, so
    // the count reflects the plug-in.
    for (std::size_t k = 0; k < changes.size(); ++k) {
        EXPECT_EQ(v.process(io, io, k == 2 ? 1 : 1000, &changes[k]), kResultOk);
        (void)v.controller->normalizedParamToPlain(pTune, 0.3);
        (void)v.controller->plainParamToNormalized(pTune, 3000.0);
    }
    EXPECT_EQ(gAllocations.load(), before);
}
#endif

std::uint64_t bitsOf(double d)
{
    // Bits are compared in place of values: a NaN would not equal itself, and 0.0 and -0.0 would
    // count as the same answer.
    std::uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

// Every call that computes, made in each state a host's thread may be in,
// exceptions unmasked too, with signalling NaNs wherever the host hands the
// plug-in a value: no trap, the host's state handed back exactly, and the
// answer of the default state. Hosts call the conversions on the audio
// thread too. The program parameter is among them.
TEST_F(Vst3Host, NoCallTrapsOrDependsOnTheHostsFloatingPointState)
{
    // Arithmetic on a signalling NaN raises the invalid exception, which traps when a host has it
    // unmasked. The plug-in therefore has to recognise such a value without computing with it.
    constexpr double sNaN = std::numeric_limits<double>::signaling_NaN();
    constexpr int32 kFrames = 500, kBlock = 128;
    const Stereo in = signal(kFrames);
    // A signalling NaN as the last point of every parameter's queue, then
    // real changes.
    Changes hostile;
    // The last point of a queue counts, so the NaN shadows the valid 0.3 and the queue must have
    // no effect. The queues added afterwards for Odd and Order must still be obeyed.
    for (ParamID id = 0; id <= pProgram; ++id) hostile.add(id, {{0, 0.3}, {7, sNaN}});
    hostile.add(pOdd, {{0, 0.6}});
    hostile.add(pOrder, {{0, 1.0}});
    std::vector<unsigned char> nanBlob = validBlob({{pEven, 0.4}});
    ASSERT_GE(nanBlob.size(), 8u + 8u * (pTune + 1));
    // Overwrites the tune, at offset 8 + 8 * 3 = 32, in a blob that is otherwise valid.
    std::memcpy(nanBlob.data() + 8 + 8 * pTune, &sNaN, 8);

    using Run = std::function<FpOutcome(FpState)>;
    struct Case {
        const char* name;
        // Makes its calls in the given state and returns two things: what happened to the call,
        // and its results as plain integers that can be compared between states.
        Run run;
    };
    const std::vector<Case> cases = {
        {"process: points with signalling NaNs",
         [&](FpState host) {
             Vst3Instance v;
             EXPECT_TRUE(v);
             v.start(48000.0, kBlock);
             Changes none;
             Stereo out{{std::vector<float>(kFrames), std::vector<float>(kFrames)}};
             FpOutcome o;
             // CallUnder is wrapped around the plug-in's calls. The instance is made and started
             // before it, and the answer gathered after it, so that they run in the test's
             // ordinary state.
             o.call = CallUnder(host, [&] {
                 // 500 frames in blocks of 128: three full ones and one of 116. The hostile queues
                 // come with the first block.
                 for (int32 at = 0; at < kFrames; at += kBlock) {
                     float* i[2] = {const_cast<float*>(in.ch[0].data()) + at, const_cast<float*>(in.ch[1].data()) + at};
                     float* op[2] = {out.ch[0].data() + at, out.ch[1].data() + at};
                     v.process(i, op, std::min(kBlock, kFrames - at), at == 0 ? &hostile : &none);
                 }
             });
             for (const auto& c : out.ch)
                 for (float x : c) o.answer.push_back(std::bit_cast<std::uint32_t>(x));
             // The saved state joins the samples, so a value that was stored differently counts
             // even where it cannot be heard.
             for (unsigned char b : v.state()) o.answer.push_back(b);
             return o;
         }},
        {"process without buffers: a flush of points with signalling NaNs",
         [&](FpState host) {
             Vst3Instance v;
             EXPECT_TRUE(v);
             v.start(48000.0, kBlock);
             FpOutcome o;
             o.call = CallUnder(host, [&] { v.flush(hostile); });
             for (unsigned char b : v.state()) o.answer.push_back(b);
             return o;
         }},
        {"instances made and their parameter table",
         [&](FpState host) {
             // Empty at first, so that emplace() makes both halves under the state being tested.
             // The object is destroyed after CallUnder has returned.
             std::optional<Vst3Instance> v;
             ParameterInfo info[kParams + 1] = {};
             double normalized[kParams + 1] = {};
             FpOutcome o;
             o.call = CallUnder(host, [&] {
                 v.emplace();
                 for (ParamID id = 0; id <= pProgram; ++id) {
                     v->controller->getParameterInfo(static_cast<int32>(id), &info[id]);
                     normalized[id] = v->controller->getParamNormalized(id);
                 }
             });
             EXPECT_TRUE(*v);
             for (ParamID id = 0; id <= pProgram; ++id) {
                 o.answer.push_back(bitsOf(info[id].defaultNormalizedValue));
                 o.answer.push_back(bitsOf(normalized[id]));
             }
             return o;
         }},
        {"the controller's conversions and values",
         [&](FpState host) {
             Vst3Instance v;
             EXPECT_TRUE(v);
             IEditController* c = v.controller;
             const char16 nanText[] = u"nan";
             char16 kHzText[] = u"2.71828 kHz";
             constexpr int kAsked = 8;
             // Initialised to zero, so entries that no call fills, or that a refused text leaves
             // alone, are the same in each state.
             double values[kParams + 1][kAsked] = {};
             tresult results[kParams + 1][4] = {};
             char16 texts[kParams + 1][2][128] = {};
             FpOutcome o;
             o.call = CallUnder(host, [&] {
                 for (ParamID id = 0; id <= pProgram; ++id) {
                     values[id][0] = c->normalizedParamToPlain(id, sNaN);
                     values[id][1] = c->plainParamToNormalized(id, sNaN);
                     values[id][2] = c->normalizedParamToPlain(id, 0.3);
                     values[id][3] = c->plainParamToNormalized(id, 1234.5678);
                     results[id][0] = c->getParamStringByValue(id, sNaN, texts[id][0]);
                     results[id][1] = c->getParamStringByValue(id, 0.3, texts[id][1]);
                     results[id][2] = c->getParamValueByString(id, const_cast<char16*>(nanText), &values[id][4]);
                     results[id][3] = c->getParamValueByString(id, kHzText, &values[id][5]);
                     // A valid value and then a refused one: the read-back shows whether the NaN
                     // disturbed what was stored.
                     c->setParamNormalized(id, 0.7);
                     c->setParamNormalized(id, sNaN);
                     values[id][6] = c->getParamNormalized(id);
                 }
             });
             for (ParamID id = 0; id <= pProgram; ++id) {
                 for (double x : values[id]) o.answer.push_back(bitsOf(x));
                 for (tresult r : results[id]) o.answer.push_back(static_cast<std::uint64_t>(r));
                 // The whole text buffers are compared, including the zeros after the terminator.
                 for (const auto& t : texts[id])
                     for (char16 ch : t) o.answer.push_back(ch);
             }
             return o;
         }},
        {"setupProcessing at a NaN rate, then at 48 kHz, and activation",
         [&](FpState host) {
             Vst3Instance v;
             EXPECT_TRUE(v);
             ProcessSetup nan{kRealtime, kSample32, kBlock, sNaN};
             ProcessSetup good{kRealtime, kSample32, kBlock, 48000.0};
             tresult results[3] = {};
             FpOutcome o;
             // The refused NaN rate comes first, so the valid setup and the activation also show
             // that nothing of it remained.
             o.call = CallUnder(host, [&] {
                 results[0] = v.processor->setupProcessing(&nan);
                 results[1] = v.processor->setupProcessing(&good);
                 results[2] = v.component->setActive(1);
             });
             for (tresult r : results) o.answer.push_back(static_cast<std::uint64_t>(r));
             v.component->setActive(0);
             return o;
         }},
        {"state calls: a signalling NaN in the blob is refused",
         [&](FpState host) {
             Vst3Instance v;
             EXPECT_TRUE(v);
             v.start(48000.0, kBlock);
             // A stream for each half, because the processor's read moves the position and the
             // controller has to see the blob from its start.
             MemoryStream forProcessor(nanBlob), forController(nanBlob);
             tresult results[2] = {};
             FpOutcome o;
             o.call = CallUnder(host, [&] {
                 results[0] = v.component->setState(&forProcessor);
                 results[1] = v.controller->setComponentState(&forController);
             });
             for (tresult r : results) o.answer.push_back(static_cast<std::uint64_t>(r));
             // After the refusal, the processor's state and the controller's values are part of
             // the answer, so a partly applied blob that depends on the state would show.
             for (unsigned char b : v.state()) o.answer.push_back(b);
             for (ParamID id = 0; id <= pProgram; ++id) o.answer.push_back(bitsOf(v.controller->getParamNormalized(id)));
             return o;
         }},
    };
    ExpectEveryHostStateGivesTheDefaultAnswer(cases);
}

// ---------------------------------------------------------------------------
// Threads

double stressSeconds()
{
    // Falls back to half a second when the variable is unset, empty, not a number, not above 0, or
    // an hour or more. A NaN fails the comparisons and falls back too. Text after the number is
    // not looked at, so "5s" counts as 5.
    const char* env = std::getenv("ORBASIL_STRESS_SECONDS");
    if (!env || !*env) return 0.5;
    char* end = nullptr;
    const double seconds = std::strtod(env, &end);
    return end != env && seconds > 0.0 && seconds < 3600.0 ? seconds : 0.5;
}

// Hosts save and restore the processor's state on their main thread while
// its audio thread processes (Ardour restores a session's state after
// setProcessing(1)). Under ThreadSanitizer this shows the hand-over is
// race-free; here, that every state read back is whole and the audio sane.
TEST_F(Vst3Host, StateCallsWhileProcessing)
{
    // Two states that differ in several parameters, bypass included, so that switching between
    // them moves much of the processor while it runs.
    const std::vector<unsigned char> a = validBlob({{pOdd, 0.9}, {pOrder, 1.0}, {pTune, 0.2}});
    const std::vector<unsigned char> b = validBlob({{pEven, 0.7}, {pFilterMode, 0.0}, {pBypass, 1.0}});
    Vst3Instance v;
    ASSERT_TRUE(v);
    v.start(48000.0, 128);
    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    std::atomic<bool> finite{true};
    std::thread audio([&] {
        std::vector<float> l(128), r(128);
        float* io[2] = {l.data(), r.data()};
        Changes changes;
        // Sent with every third block, so parameter changes from the audio thread compete with the
        // states set by the main thread. Reading does not alter the object, so it can be reused.
        changes.add(pProcess, {{17, 0.6}});
        for (long k = 0; !stop.load(std::memory_order_relaxed); ++k) {
            // The position starts over after 64 blocks, which keeps the argument of the sine small
            // however long the test runs.
            const auto at = static_cast<float>(128 * (k % 64));
            for (std::size_t i = 0; i < l.size(); ++i) l[i] = r[i] = 0.5f * std::sin(0.05f * (at + static_cast<float>(i)));
            if (v.process(io, io, 128, k % 3 == 0 ? &changes : nullptr) != kResultOk) finite = false;
            // Sane means finite and below 8 in magnitude, for an input that stays within 0.5. Once
            // false, the flag stays false.
            for (float x : l) finite = finite && std::isfinite(x) && std::fabs(x) < 8.0f;
            blocks.fetch_add(1, std::memory_order_relaxed);
        }
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(stressSeconds());
    long rounds = 0;
    // Runs until the time is up and at least 100 blocks have been processed, so a slow machine or
    // a late start of the audio thread does not leave the test without any overlap.
    while (std::chrono::steady_clock::now() < until || blocks.load() < 100) {
        // Alternates between the two states, so each call replaces the other one's values while
        // audio may be in the middle of a block.
        MemoryStream in(rounds % 2 ? a : b);
        EXPECT_EQ(v.component->setState(&in), kResultOk);
        MemoryStream out;
        ASSERT_EQ(v.component->getState(&out), kResultOk);
        out.rewind();
        // Whatever mix of the two a read sees, it is a blob the plug-in takes.
        ASSERT_EQ(v.controller->setComponentState(&out), kResultOk);
        ++rounds;
    }
    // The thread finishes the block it is in and is joined before the flag is judged, so the
    // verdict covers the blocks it processed.
    stop = true;
    audio.join();
    EXPECT_TRUE(finite);
    EXPECT_GT(rounds, 0);
}

} // namespace
