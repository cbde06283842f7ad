// A hostile VST3 host for libFuzzer. The module (Orbasil.so of the bundle,
// instrumented, see CMakeLists.txt) is loaded with dlopen and entered through
// ModuleEntry and GetPluginFactory as a host enters it. Each input is decoded
// into a sequence of host calls made on two instances, A and B, alike (each a
// component with its processor and its controller), except that B gets its
// audio in another buffer layout; their outputs and states must agree bit for
// bit.
//
// The first input byte holds the mode: bit 0 lax, else strict; bit 1 lets
// main-thread calls too find the exceptions unmasked. Strict keeps
// VST3's calling rules (setupProcessing while inactive, process only while
// active and processing with 1 to the maximum samples of 32-bit stereo on
// one bus each way, queue points in order within the block with values in
// [0, 1], known ids) and Ardour's habits (initialize twice, setProcessing(0)
// and setActive(0) without activation). Lax breaks what the face takes on:
// initialize and terminate at any point, process while inactive, any
// sample count, size, bus and channel count, missing buffers, failing and
// odd queues with any value, setupProcessing while active, release of an
// active instance.
//
// What a refusal must look like, as the face answers it:
// - createInstance with an unknown class or interface id: not kResultOk,
//   *obj null (and nothing leaked); queryInterface with an unknown id:
//   kNoInterface, *obj null. A reference returned is one the caller owns:
//   addRef and release move the count by one, the last release frees.
// - setupProcessing with a rate not within [1, 1e7], a maximum below 1 or a
//   64-bit sample size: not kResultOk, and the old setup stays.
// - setBusArrangements other than one stereo bus each way: kResultFalse.
// - getBusInfo, activateBus, getParameterInfo, getParamStringByValue and
//   getParamValueByString for what does not exist: not kResultOk.
// - setParamNormalized with an unknown id or a non-finite value: not
//   kResultOk, the value stays.
// - setState, setComponentState of a blob truncated, oversized, of another
//   magic or version, or from a stream that fails, ends early or reports more
//   bytes than asked for: not kResultOk, nothing changes.
// - getState to a stream that fails or takes nothing: not kResultOk.
// - process with no outputs or no samples: the changes are taken, no audio.
// - changes the processor reports (a program's values) name known ids with
//   values in [0, 1] at offsets within the block.
// After each call the host's MXCSR is as the call found it and audio calls
// (process, setProcessing and the conversions, which Ardour calls on its
// audio thread) allocate nothing.
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "fuzz_host.h"

#include "vst3_abi.h"

using namespace fuzz_host;
using namespace vst3;

namespace {

// LLVMFuzzerTestOneInput makes at most this many calls for one input, so a long input cannot run
// without end; bytes left over after the last call are ignored.
constexpr int kMaxCalls = 160;
// setupCall may hand in a maximum as large as 0x7FFFFFFF, which the processor must accept.
// processCall clamps that maximum to this number before it sizes real buffers, and only a lax
// block may go past it, by up to 7 samples.
constexpr std::uint32_t kMaxBlock = 1u << 16;

using GetFactoryProc = IPluginFactory* (*)();
using EntryProc = bool (*)(void*);
using ExitProc = bool (*)();

// Set once by LLVMFuzzerInitialize and held for the whole run, so one factory serves the instances
// of every input. An effect one input has on it would carry over to the next.
IPluginFactory* gFactory = nullptr;
TUID gProcessorCid{};

// The part of a ParameterInfo that the checks need. A steps value of 0 means continuous; otherwise
// it is the index of the last step, so steps 3 means four selectable values, 0 to 3.
struct ParamInfo {
    ParamID id;
    int32 steps;
    int32 flags;
    double def;
};
// Read from a probe instance before the first input, then only compared against. Model::sent and
// Model::shown run parallel to it, index for index. walkParams insists on at least one parameter,
// so the many remainders by its size never divide by zero.
std::vector<ParamInfo> gParams;

// The result indexes gParams, sent and shown alike. Callers must test for -1 before using it,
// since lax mode makes ids that no parameter has.
int paramIndex(ParamID id)
{
    for (std::size_t i = 0; i < gParams.size(); ++i)
        if (gParams[i].id == id) return static_cast<int>(i);
    return -1;
}

// The step a stepped parameter's normalized value selects.
double stepOf(const ParamInfo& p, double n)
{
    const double c = std::clamp(n, 0.0, 1.0);
    // The unit range is cut into steps + 1 equal parts. With steps 3, a value of 0.5 gives
    // floor(2.0), so step 2. A value of 1.0 gives floor(4.0), one past the last step, which the
    // minimum brings back to 3.
    return std::min(static_cast<double>(p.steps), std::floor(c * (p.steps + 1)));
}

// A NaN fails both comparisons and so counts as outside the range, which lets callers skip a
// separate test for it. Negative zero passes.
bool inUnitRange(double n)
{
    return n >= 0.0 && n <= 1.0;
}

// --- host objects --------------------------------------------------------

// A host object that counts its references: the plug-in must give back
// every one it takes.
template <class I>
class HostObject : public I {
public:
    // Answers for the base interface and for the one id given at construction, and counts the
    // reference it hands out. A plug-in that queries a host object and forgets to release it
    // therefore leaves refs() above 1.
    tresult queryInterface(const char* iid, void** obj) override
    {
        if (!obj) return kInvalidArgument;
        if (kFUnknownIid.equals(iid) || m_iid->equals(iid)) {
            *obj = this;
            addRef();
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return ++m_refs; }
    // Reaching zero deletes nothing, because the host objects live on the stack, in the Model or
    // in a unique_ptr. The count serves only for checking: it starts at 1 for the host's own hold,
    // so a reading of 1 means the plug-in holds nothing.
    uint32 release() override { return --m_refs; }
    uint32 refs() const { return m_refs; }

protected:
    // Only the address of the id is kept, so it must outlive the object. The derived classes pass
    // namespace-level ids, which do.
    explicit HostObject(const TUID& iid) : m_iid(&iid) {}

private:
    const TUID* m_iid;
    uint32 m_refs = 1;
};

class Context final : public HostObject<FUnknown> {
public:
    Context() : HostObject(kIHostApplicationIid) {}
};

// Accepts each edit and drops it. Nothing reaches the Model this way, so an edit the controller
// announces does not change the values the checks expect.
class Handler final : public HostObject<IComponentHandler> {
public:
    Handler() : HostObject(kIComponentHandlerIid) {}
    tresult beginEdit(ParamID) override { return kResultOk; }
    tresult performEdit(ParamID, ParamValue) override { return kResultOk; }
    tresult endEdit(ParamID) override { return kResultOk; }
    tresult restartComponent(int32) override { return kResultOk; }
};

// Bytes in memory behind a stream that can misbehave. The kind chooses the fault, chunk limits how
// much one call moves for the kinds that deal in pieces, and failAt is the byte position where
// Failing, and for reads EndsEarly, stop. Reads move pos, while writes append to bytes and leave
// pos alone.
class MemoryStream final : public HostObject<IBStream> {
public:
    MemoryStream(Stream kind, std::size_t chunk, std::size_t failAt, std::vector<unsigned char> bytes = {})
        : HostObject(kIBStreamIid), kind(kind), chunk(chunk), failAt(failAt), bytes(std::move(bytes))
    {
    }
    tresult read(void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        expect(buffer != nullptr && numBytes >= 0, "a read into nothing", numBytes);
        // Cleared before the early returns below, so a read that fails or ends early reports zero
        // bytes and not whatever the caller had in the variable.
        if (numBytesRead) *numBytesRead = 0;
        // These two tests also guard the subtraction of pos from failAt further down. Past this
        // point pos is below failAt for both kinds, even after a seek, so the unsigned difference
        // cannot wrap.
        if (kind == Stream::Failing && pos >= failAt) return kResultFalse;
        if (kind == Stream::EndsEarly && pos >= failAt) return kResultOk;
        // An endless stream still stops after 1 << 24 bytes, so a plug-in that reads until nothing
        // comes will finish. Otherwise what is left is the size less pos, which stays in range
        // because seek refuses positions beyond the end.
        const std::size_t left = endless ? (1u << 24) - std::min<std::size_t>(pos, 1u << 24) : bytes.size() - pos;
        std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(numBytes), left);
        // The plug-in must loop to get everything. With chunk 3 and 8 bytes stored, a request for
        // 8 is answered with 3, then 3, then 2, each time with kResultOk.
        if (kind == Stream::Short || kind == Stream::Failing || kind == Stream::EndsEarly) n = std::min(n, chunk);
        if (kind == Stream::Failing || kind == Stream::EndsEarly) n = std::min(n, failAt - pos);
        auto* p = static_cast<unsigned char*>(buffer);
        // Endless content is the low byte of the position, so it counts 0 to 255 and starts over.
        // It depends on nothing but pos, so A and B read the same bytes.
        for (std::size_t i = 0; i < n; ++i) p[i] = endless ? static_cast<unsigned char>(pos + i) : bytes[pos + i];
        pos += n;
        // Over-reporting: more than was asked for, which a plug-in can tell.
        if (numBytesRead) *numBytesRead = kind == Stream::OverReporting && n > 0 ? numBytes + 1 : static_cast<int32>(n);
        return kResultOk;
    }
    tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        expect(buffer != nullptr && numBytes >= 0, "a write from nothing", numBytes);
        if (numBytesWritten) *numBytesWritten = 0;
        // Success with a count of zero: the stream takes nothing and says so only through
        // numBytesWritten. A save that looks at the result code alone would miss it.
        if (kind == Stream::EndsEarly) return kResultOk;
        if (kind == Stream::Failing && bytes.size() >= failAt) return kResultFalse;
        std::size_t n = static_cast<std::size_t>(numBytes);
        if (kind == Stream::Short || kind == Stream::Failing) n = std::min(n, chunk);
        // The total stored never goes beyond failAt. With failAt 10, chunk 4 and 8 bytes already
        // held, the next write takes 2, and the one after it gets kResultFalse from the test
        // above.
        if (kind == Stream::Failing) n = std::min(n, failAt - bytes.size());
        const auto* p = static_cast<const unsigned char*>(buffer);
        bytes.insert(bytes.end(), p, p + n);
        // Unlike a read, an over-reported write has stored every byte it was given. Only the count
        // is wrong, by one.
        if (numBytesWritten) *numBytesWritten = kind == Stream::OverReporting ? numBytes + 1 : static_cast<int32>(n);
        return kResultOk;
    }
    tresult seek(int64 to, int32 mode, int64* result) override
    {
        const int64 base = mode == 0 ? 0 : mode == 1 ? static_cast<int64>(pos) : static_cast<int64>(bytes.size());
        // Mode 0 counts from the start, 1 from pos and 2 from the end. With 10 bytes held, mode 2
        // and an offset of -4 lands on 6. A target before the start or past the end is refused and
        // pos stays where it was; exactly at the end is allowed.
        if (mode < 0 || mode > 2 || base + to < 0 || base + to > static_cast<int64>(bytes.size())) return kResultFalse;
        pos = static_cast<std::size_t>(base + to);
        if (result) *result = static_cast<int64>(pos);
        return kResultOk;
    }
    tresult tell(int64* at) override
    {
        if (!at) return kInvalidArgument;
        *at = static_cast<int64>(pos);
        return kResultOk;
    }

    Stream kind;
    std::size_t chunk, failAt, pos = 0;
    std::vector<unsigned char> bytes;
    bool endless = false;
};

// An input queue whose announced count is kept apart from its points. That lets decodeChanges
// claim -1 points, or one more than exist, without touching the points themselves.
class Queue final : public HostObject<IParamValueQueue> {
public:
    Queue() : HostObject(kIParamValueQueueIid) {}
    ParamID getParameterId() override { return id; }
    int32 getPointCount() override { return count; }
    tresult getPoint(int32 index, int32* offset, ParamValue* value) override
    {
        // The bound is the number of real points, not the announced count. When count is one too
        // high, the last index asked for fails here, and the plug-in has to cope with a queue that
        // breaks its promise.
        if (failing || index < 0 || index >= static_cast<int32>(points.size()) || !offset || !value) return kResultFalse;
        *offset = points[static_cast<std::size_t>(index)].first;
        *value = points[static_cast<std::size_t>(index)].second;
        return kResultOk;
    }
    tresult addPoint(int32, ParamValue, int32*) override { return kResultFalse; }

    ParamID id = 0;
    int32 count = 0;
    bool failing = false;
    std::vector<std::pair<int32, double>> points;
};

// The queues a host offers for the processor's own changes.
class OutQueue final : public HostObject<IParamValueQueue> {
public:
    OutQueue() : HostObject(kIParamValueQueueIid) {}
    ParamID getParameterId() override { return id; }
    int32 getPointCount() override { return static_cast<int32>(points.size()); }
    tresult getPoint(int32, int32*, ParamValue*) override { return kResultFalse; }
    tresult addPoint(int32 offset, ParamValue value, int32* index) override
    {
        if (points.size() == points.capacity()) return kResultFalse; // no allocation on the audio thread
        points.emplace_back(offset, value);
        // The index reported is that of the point just added, so the first one gets 0.
        if (index) *index = static_cast<int32>(points.size()) - 1;
        return kResultOk;
    }
    ParamID id = 0;
    std::vector<std::pair<int32, double>> points;
};

// Made before the block, as a host makes them: nothing allocates while the
// plug-in adds to them.
class OutChanges final : public HostObject<IParameterChanges> {
public:
    OutChanges() : HostObject(kIParameterChangesIid)
    {
        // Sixty-four queues with room for at least 16 points each are built up front, and `used`
        // says how many have been handed out. Entries from `used` onward are spare and stay hidden
        // from getParameterData.
        queues.resize(64);
        for (auto& q : queues) {
            q = std::make_unique<OutQueue>();
            q->points.reserve(16);
        }
    }
    int32 getParameterCount() override { return used; }
    IParamValueQueue* getParameterData(int32 index) override
    {
        return index >= 0 && index < used ? queues[static_cast<std::size_t>(index)].get() : nullptr;
    }
    IParamValueQueue* addParameterData(const ParamID* id, int32* index) override
    {
        if (index) *index = -1;
        if (!id) return nullptr;
        // Asking twice for one id yields the same queue, so each id appears at most once in what
        // the processor reports. processCall depends on neither A nor B spreading one parameter
        // over two queues.
        for (int32 k = 0; k < used; ++k)
            if (queues[static_cast<std::size_t>(k)]->id == *id) {
                if (index) *index = k;
                return queues[static_cast<std::size_t>(k)].get();
            }
        // A request for a 65th different id gets null and index -1, and the plug-in must go on
        // without a queue.
        if (used == static_cast<int32>(queues.size())) return nullptr;
        queues[static_cast<std::size_t>(used)]->id = *id;
        if (index) *index = used;
        return queues[static_cast<std::size_t>(used++)].get();
    }
    std::vector<std::unique_ptr<OutQueue>> queues;
    int32 used = 0;
};

class Changes final : public HostObject<IParameterChanges> {
public:
    Changes() : HostObject(kIParameterChangesIid) {}
    int32 getParameterCount() override { return count; }
    IParamValueQueue* getParameterData(int32 index) override
    {
        // Bounded by the queues that exist, not by count. When decodeChanges announces one too
        // many, the extra index yields null here.
        return index >= 0 && index < static_cast<int32>(queues.size()) ? queues[static_cast<std::size_t>(index)].get() : nullptr;
    }
    IParamValueQueue* addParameterData(const ParamID*, int32* index) override
    {
        if (index) *index = -1;
        return nullptr; // no output queues offered
    }
    int32 count = 0;
    std::vector<std::unique_ptr<Queue>> queues;
};

// --- instances -------------------------------------------------------------

struct Instance {
    // Each of the three pointers holds one reference of its own, taken in create and given back in
    // destroy. Resetting an Instance by itself releases nothing, so destroy must run before one is
    // dropped.
    IComponent* component = nullptr;
    IAudioProcessor* processor = nullptr;
    IEditController* controller = nullptr;
    // Needed when the references are counted at the end: with a shared object, the controller's
    // release cannot reach zero while the component's reference is still held.
    bool sameObject = false; // the component is its own controller
    // The host's own record of what it asked for, not something read back from the plug-in.
    // LLVMFuzzerTestOneInput sets processing only on an active instance, and activeCall clears it
    // on deactivation.
    bool active = false, processing = false;
};

// What the harness expects of the pair. One Model serves both A and B, because they must stay
// equal, and each checked call either confirms it or updates it.
struct Model {
    bool lax = false;
    // Kept apart from running because a lax host may set up again while active. An accepted setup
    // lands here first and becomes running only at the next setActive(1); processCall and
    // freshTwin go by running.
    ProcessSetup setup{kRealtime, kSample32, 1024, 44100.0};  // as last accepted
    ProcessSetup running{kRealtime, kSample32, 1024, 44100.0}; // as at the last setActive(1)
    // Cleared by activeCall for an activation at a rate below 1000 or above 1e6, and not restored
    // by newPair. It goes to fillInput and to expectBounded, so input and output limits follow the
    // same flag.
    bool tame = true;
    // True from an activation until the next block with samples. While it holds, processCall may
    // compare that block with one from a new instance.
    bool freshPending = false;
    // Per parameter: the normalized value last sent to the processor (NaN:
    // not known), and the controller's.
    std::vector<double> sent, shown;
    // Both host objects are handed to the plug-in by pointer, so the Model must outlive the
    // instances. LLVMFuzzerTestOneInput checks after the last destroy that each count is back at
    // 1.
    Context context;
    Handler handler;
};

template <class F>
auto mainCall(unsigned csr, const char* name, F&& f)
{
    return hostCall(Thread::Main, csr, name, std::forward<F>(f));
}

// The caller already holds one reference, so addRef must answer 2 or more and release one less. A
// lone reference goes 2, then 1; an object held through several interfaces starts higher.
void checkRefs(FUnknown* object, unsigned csr)
{
    const uint32 up = mainCall(csr, "addRef", [&] { return object->addRef(); });
    const uint32 down = mainCall(csr, "release", [&] { return object->release(); });
    expect(up >= 2 && down == up - 1, "addRef and release do not move the count by one", up);
}

// Builds an instance as a host does: component, processor interface, controller, then the handler.
// What it returns is initialized but neither set up nor active, and it must go through destroy.
// The context and handler belong to the Model passed in.
std::unique_ptr<Instance> create(Model& m, unsigned csr)
{
    auto in = std::make_unique<Instance>();
    void* obj = nullptr;
    tresult r = mainCall(csr, "createInstance", [&] { return gFactory->createInstance(gProcessorCid.bytes, kIComponentIid.bytes, &obj); });
    expect(r == kResultOk && obj, "createInstance of the processor failed", r);
    in->component = static_cast<IComponent*>(obj);
    checkRefs(in->component, csr);
    expect(mainCall(csr, "initialize", [&] { return in->component->initialize(&m.context); }) == kResultOk, "initialize failed");
    obj = nullptr;
    r = mainCall(csr, "queryInterface", [&] { return in->component->queryInterface(kIAudioProcessorIid.bytes, &obj); });
    expect(r == kResultOk && obj, "no IAudioProcessor", r);
    in->processor = static_cast<IAudioProcessor*>(obj);

    obj = nullptr;
    // The component is asked for the controller first. A plug-in made as one object answers here
    // with another reference to itself; one made in two parts refuses, and its controller is
    // created from the class id it names.
    r = mainCall(csr, "queryInterface", [&] { return in->component->queryInterface(kIEditControllerIid.bytes, &obj); });
    if (r == kResultOk && obj) {
        in->sameObject = true;
    } else {
        expect(obj == nullptr, "a refused queryInterface left a pointer");
        char cid[16];
        expect(mainCall(csr, "getControllerClassId", [&] { return in->component->getControllerClassId(cid); }) == kResultOk,
               "no controller class id");
        r = mainCall(csr, "createInstance", [&] { return gFactory->createInstance(cid, kIEditControllerIid.bytes, &obj); });
        expect(r == kResultOk && obj, "createInstance of the controller failed", r);
    }
    in->controller = static_cast<IEditController*>(obj);
    checkRefs(in->controller, csr);
    // For a plug-in made as one object this is the second initialize on the same object, and it
    // too must answer kResultOk.
    expect(mainCall(csr, "initialize", [&] { return in->controller->initialize(&m.context); }) == kResultOk, "initialize failed");
    expect(mainCall(csr, "setComponentHandler", [&] { return in->controller->setComponentHandler(&m.handler); }) == kResultOk,
           "setComponentHandler failed");
    return in;
}

// With `properly` false the references are simply let go, while the instance may still be active,
// processing and holding the handler. Lax mode uses that. An empty pointer is accepted, and the
// pointer is empty afterwards.
void destroy(std::unique_ptr<Instance>& in, unsigned csr, bool properly)
{
    if (!in) return;
    if (properly) {
        // The order undoes the start: processing stops before deactivation, the handler is taken
        // away before terminate, and the controller ends before the component.
        if (in->processing) hostCall(Thread::Audio, csr, "setProcessing", [&] { return in->processor->setProcessing(0); });
        if (in->active) mainCall(csr, "setActive", [&] { return in->component->setActive(0); });
        mainCall(csr, "setComponentHandler", [&] { return in->controller->setComponentHandler(nullptr); });
        mainCall(csr, "terminate", [&] { return in->controller->terminate(); });
        mainCall(csr, "terminate", [&] { return in->component->terminate(); });
    }
    // The processor's count is not checked, as the component still holds the same object. The
    // component goes last because its release is the one that must reach zero.
    mainCall(csr, "release", [&] { return in->processor->release(); });
    const uint32 c = mainCall(csr, "release", [&] { return in->controller->release(); });
    const uint32 p = mainCall(csr, "release", [&] { return in->component->release(); });
    expect(p == 0 && (in->sameObject || c == 0), "the last release left references", p);
    in.reset();
}

std::vector<ParamInfo> walkParams(Instance& in, unsigned csr)
{
    const int32 n = mainCall(csr, "getParameterCount", [&] { return in.controller->getParameterCount(); });
    // The lower bound guarantees that gParams is never empty, on which the decoders' remainders
    // rely. The upper one stops a nonsense count from turning the loop below into a very long one.
    expect(n > 0 && n < 4096, "parameter count", n);
    std::vector<ParamInfo> out;
    // Starts one before the first parameter and ends one past the last, so both edges are asked
    // for and must be refused. With 10 parameters the indices run from -1 to 10, and 0 to 9 must
    // answer.
    for (int32 i = -1; i <= n; ++i) {
        auto info = std::make_unique<ParameterInfo>();
        const tresult r = mainCall(csr, "getParameterInfo", [&] { return in.controller->getParameterInfo(i, info.get()); });
        if (i < 0 || i == n) {
            expect(r != kResultOk, "getParameterInfo beyond the count answered", i);
            continue;
        }
        expect(r == kResultOk, "getParameterInfo failed within the count", i);
        expect(info->stepCount >= 0 && info->defaultNormalizedValue >= 0.0 && info->defaultNormalizedValue <= 1.0,
               "parameter info", i);
        for (const auto* t : {info->title, info->shortTitle, info->units}) {
            bool terminated = false;
            // Looks through the fixed 128 units for a terminator and does not read on until one
            // turns up, so a text without one is reported and the check itself stays within the
            // array.
            for (int k = 0; k < 128; ++k) terminated |= t[k] == 0;
            expect(terminated, "a parameter text not terminated", i);
        }
        // paramIndex returns the first match, so with a repeated id the second parameter's values
        // would be booked under the first.
        for (const ParamInfo& p : out) expect(p.id != info->id, "two parameters share an id", info->id);
        out.push_back({info->id, info->stepCount, info->flags, info->defaultNormalizedValue});
    }
    return out;
}

// Lets loops address A as 0 and B as any other index. The operator dereferences without a test, so
// both pointers must be set, which holds from newPair until destroy.
struct Pair {
    std::unique_ptr<Instance> a, b;
    Instance& operator[](int i) { return i == 0 ? *a : *b; }
};

// Also called in the middle of an input by lifecycleCall, so it resets the expectations along with
// the instances. The old pair must have been destroyed first, since assigning over it would drop
// its references without releasing them.
void newPair(Pair& pair, Model& m, unsigned csr)
{
    pair.a = create(m, csr);
    pair.b = create(m, csr);
    for (int k = 0; k < 2; ++k) {
        const auto params = walkParams(pair[k], csr);
        // The sizes are compared first because the loop below indexes gParams with the new list's
        // positions.
        expect(params.size() == gParams.size(), "instances report different parameters");
        for (std::size_t i = 0; i < params.size(); ++i)
            expect(params[i].id == gParams[i].id && params[i].steps == gParams[i].steps, "instances report different parameters");
    }
    m.sent.clear();
    m.shown.clear();
    for (const ParamInfo& p : gParams) {
        // A new processor is expected to start at the defaults the controller announces, so the
        // first checkValues can already catch one that does not.
        m.sent.push_back(p.def);
        // As the controller computed it, under the host's rounding mode.
        m.shown.push_back(mainCall(csr, "getParamNormalized", [&] { return pair.a->controller->getParamNormalized(p.id); }));
    }
    m.setup = m.running = {kRealtime, kSample32, 1024, 44100.0};
    m.freshPending = false;
}

// The plain save, through a stream without faults, where failure or an empty result is a finding.
// Callers may therefore take remainders by the size of the returned state.
std::vector<unsigned char> getState(Instance& in, unsigned csr)
{
    MemoryStream s(Stream::Whole, 0, 0);
    expect(mainCall(csr, "getState", [&] { return in.component->getState(&s); }) == kResultOk && !s.bytes.empty(),
           "getState to a whole stream failed");
    expect(s.refs() == 1, "getState kept a reference to the stream");
    return s.bytes;
}

// Beyond comparing A with B, it gives loadCall and roundTrip the bytes to set against a later
// save.
std::vector<unsigned char> sameStates(Pair& pair, unsigned csr)
{
    const auto sa = getState(*pair.a, csr);
    expect(sa == getState(*pair.b, csr), "A and B save different states");
    return sa;
}

// The processor's values as its controller learns them from its state: a
// stepped value on the step it was sent, a continuous one within rounding.
void checkValues(Pair& pair, Model& m, unsigned csr)
{
    const auto state = sameStates(pair, csr);
    for (int k = 0; k < 2; ++k) {
        // A stream for each controller, because reading moves pos; a shared one would leave the
        // second controller at the end of the data.
        MemoryStream s(Stream::Whole, 0, 0, state);
        expect(mainCall(csr, "setComponentState", [&] { return pair[k].controller->setComponentState(&s); }) == kResultOk,
               "setComponentState refused the processor's state");
    }
    for (std::size_t i = 0; i < gParams.size(); ++i) {
        const ParamInfo& p = gParams[i];
        const double a = mainCall(csr, "getParamNormalized", [&] { return pair.a->controller->getParamNormalized(p.id); });
        const double b = mainCall(csr, "getParamNormalized", [&] { return pair.b->controller->getParamNormalized(p.id); });
        // Compared as bits, so 0 and -0 differ here although == would call them equal.
        expect(bitsOf(a) == bitsOf(b), "A and B controllers differ", p.id);
        expect(inUnitRange(a), "a normalized value outside [0, 1]", p.id);
        // A program parameter shows what the controller makes of the values.
        const double sent = p.flags & ParameterInfo::kIsProgramChange ? NAN : m.sent[i];
        // NaN marks a value the model cannot predict, after a program change or the load of
        // another state. Such a parameter is only checked for range and for agreement between A
        // and B.
        if (!std::isnan(sent)) {
            // With steps 3, values of 0.30 and 0.49 both select step 1 and count as the same. A
            // continuous value must come back within 1e-9 of what was sent.
            const bool same = p.steps > 0 ? stepOf(p, a) == stepOf(p, sent) : std::fabs(a - sent) <= 1e-9;
            if (!same) {
                std::fprintf(stderr, "vst3: id %u sent %.17g, state has %.17g\n", p.id, sent, a);
                finding("a value read back other than set", p.id);
            }
        }
        // The value read becomes the new expectation. That turns unknown entries back into known
        // ones, and small rounding differences do not add up over several checks. It must come
        // after the comparison, or the value would be compared with itself.
        m.sent[i] = a;
        m.shown[i] = a;
    }
}

// --- audio ---------------------------------------------------------------

struct Vst3Block {
    Block block;
    // The buses point at these arrays and data points at the buses, all within the same object. A
    // copy made after make would still point into the original, so blocks are built where they are
    // used.
    float* inPtrs[2];
    float* outPtrs[2];
    AudioBusBuffers inBus{}, outBus{};
    ProcessData data{};

    // Fills all fields afresh for one layout. Callers then bend single fields, so make has to come
    // first or it would undo their changes.
    void make(Layout l, std::size_t frames, const std::vector<float>* source)
    {
        block.make(l, frames, source);
        for (int c = 0; c < 2; ++c) {
            inPtrs[c] = block.in[c];
            outPtrs[c] = block.out[c];
        }
        inBus = {};
        outBus = {};
        inBus.numChannels = outBus.numChannels = 2;
        inBus.channelBuffers32 = inPtrs;
        outBus.channelBuffers32 = outPtrs;
        data = {};
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = static_cast<int32>(frames);
        data.numInputs = data.numOutputs = 1;
        data.inputs = &inBus;
        data.outputs = &outBus;
        switch (l) {
        case Layout::NoInput: data.numInputs = 0; data.inputs = nullptr; break;
        // Only the announced count drops to 1. The pointer array keeps its two entries, and the
        // plug-in must go by numChannels.
        case Layout::OneInput: inBus.numChannels = 1; break;
        case Layout::OneOutput: outBus.numChannels = 1; break;
        case Layout::NoOutput: data.numOutputs = 0; data.outputs = nullptr; break;
        case Layout::Nothing:
            data.numInputs = data.numOutputs = 0;
            data.inputs = nullptr;
            data.outputs = nullptr;
            break;
        default: break;
        }
    }
};

// The block's queues; `sets` gets what each takes to the processor.
void decodeChanges(Reader& in, Model& m, int32 frames, Changes& changes, std::vector<std::pair<int, double>>& sets)
{
    // Up to 11 queues of up to 4 points each. The same id may turn up in several queues; `sets`
    // keeps their order, so in the model the last queue wins.
    const int n = in.u8() % 12;
    for (int q = 0; q < n; ++q) {
        auto queue = std::make_unique<Queue>();
        const std::uint8_t which = in.u8();
        const std::size_t count = gParams.size();
        // Lax mode leaves two remainders over for ids outside the table. With 10 parameters, a
        // byte of 23 gives 11 and is odd, so the id is 0xFFFFFFFF; a byte of 10 gives 10 and is
        // even, so four input bytes supply the id.
        queue->id = !m.lax || which % (count + 2) < count ? gParams[which % count].id
                                                            : (which & 1 ? 0xFFFFFFFFu : in.raw<std::uint32_t>());
        const int points = in.u8() % 5;
        std::vector<int32> offsets;
        // Strict offsets run from 0 up to and including the block length, so a flush with 0 frames
        // always yields 0. Lax offsets are any signed 16-bit number, negative and unsorted ones
        // included.
        for (int k = 0; k < points; ++k) offsets.push_back(m.lax ? in.raw<std::int16_t>() : in.raw<std::uint16_t>() % (frames + 1));
        // Sorting turns any input bytes into a legal queue, so no input has to be thrown away for
        // its order. The values are drawn afterwards and paired with the sorted offsets.
        if (!m.lax) std::sort(offsets.begin(), offsets.end());
        for (int k = 0; k < points; ++k) {
            double v = in.pick(kOddDoubles);
            if (!m.lax) v = std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.5;
            queue->points.emplace_back(offsets[static_cast<std::size_t>(k)], v);
        }
        queue->count = points;
        if (m.lax) {
            const std::uint8_t odd = in.u8();
            if (odd & 1) queue->failing = true;
            if (odd & 2) queue->count = -1;
            // This comes after the -1 case and overrides it when both bits are set. With 3 points
            // it announces 4, and getPoint refuses the last.
            if (odd & 4) queue->count = points + 1; // one point more than it hands out
        }
        const int i = paramIndex(queue->id);
        // Only a queue that keeps its word is expected to set anything, and its last point decides
        // the value after the block. For a failing, miscounted or empty queue, or one ending in a
        // non-finite value, the model keeps the old value, so checkValues expects the plug-in to
        // have taken nothing from it.
        if (i >= 0 && !queue->failing && queue->count == points && points > 0 && std::isfinite(queue->points.back().second))
            sets.emplace_back(i, std::clamp(queue->points.back().second, 0.0, 1.0));
        changes.queues.push_back(std::move(queue));
    }
    changes.count = n;
    if (m.lax && (in.u8() & 1)) changes.count = n + 1; // getParameterData answers null for the last
}

// A new instance with A's state and setup, active and processing: the block
// after an activation must sound as its first block.
std::unique_ptr<Instance> freshTwin(Pair& pair, Model& m, unsigned csr)
{
    // The state is taken before the pair processes the block, so the new instance starts from the
    // same values as A and can be given the same changes.
    const auto state = getState(*pair.a, csr);
    auto c = create(m, csr);
    MemoryStream s(Stream::Whole, 0, 0, state);
    expect(mainCall(csr, "setState", [&] { return c->component->setState(&s); }) == kResultOk, "a fresh instance refused A's state");
    // Uses the setup A was activated with, not the last one accepted, which may still be waiting
    // for the next activation. The copy keeps the Model out of reach of the plug-in, which gets a
    // pointer it could write through.
    ProcessSetup setup = m.running;
    expect(mainCall(csr, "setupProcessing", [&] { return c->processor->setupProcessing(&setup); }) == kResultOk,
           "a fresh instance refused A's setup");
    expect(mainCall(csr, "setActive", [&] { return c->component->setActive(1); }) == kResultOk, "a fresh instance refused activation");
    c->active = true;
    hostCall(Thread::Audio, csr, "setProcessing", [&] { return c->processor->setProcessing(1); });
    c->processing = true;
    return c;
}

void processCall(Pair& pair, Model& m, Reader& in, unsigned csr, bool flush)
{
    const bool active = pair.a->active;
    // A strict host skips the block unless the pair is active and processing. The return comes
    // before anything is read, so the following input bytes are decoded as the next call.
    if (!m.lax && !(active && pair.a->processing)) return;
    const std::uint32_t raw = in.raw<std::uint16_t>();
    const std::uint32_t cap = static_cast<std::uint32_t>(std::clamp<int32>(m.running.maxSamplesPerBlock, 1, kMaxBlock));
    // With a raw value of 5000 and a cap of 1024 this is 1 + 904, so 905 samples. A strict block
    // therefore has at least one sample and at most the maximum.
    int32 frames = static_cast<int32>(1 + raw % cap);
    if (m.lax) {
        // Lax sizes by the raw value's remainder by 8: none, a negative count down to -300, just
        // above the maximum, or anything up to three times it. For the third case, a raw value of
        // 10 with cap 1024 gives 1024 + 1 + 10, so 1035 samples.
        switch (raw % 8) {
        case 0: frames = 0; break;
        case 1: frames = -static_cast<int32>(1 + raw % 300); break;
        case 2: frames = static_cast<int32>(std::min<std::uint32_t>(cap + 1 + raw % 97, kMaxBlock + 7)); break;
        default: frames = static_cast<int32>(raw % (std::min<std::uint32_t>(3 * cap, kMaxBlock) + 1)); break;
        }
    }
    // Overrides whichever size was drawn, yet the size bytes have been read all the same, so a
    // flush and a block decode the same input alike up to here.
    if (flush) frames = 0;
    if (frames > 0) frames = static_cast<int32>(budgetFrames(static_cast<std::uint32_t>(frames)));
    Changes changes;
    std::vector<std::pair<int, double>> sets;
    decodeChanges(in, m, frames, changes, sets);

    const std::uint8_t mode = in.u8();
    Layout layout = static_cast<Layout>(in.u8() % static_cast<int>(Layout::kCount));
    if (!m.lax && !fullLayout(layout)) layout = Layout::Separate;
    const Layout twin = twinLayout(layout, in.u8());
    // Stays 0 in strict mode, which switches off all the deviations below at once.
    const std::uint8_t odd = m.lax ? in.u8() : 0;
    const std::size_t n = frames > 0 ? static_cast<std::size_t>(frames) : 0;
    std::vector<float> source[2];
    fillInput(in, mode, source, n, m.tame);
    // In this layout both channels read the same memory, so the twin, which may have separate
    // buffers, must be given the same audio twice or its output would rightly differ.
    if (layout == Layout::SharedInput) source[1] = source[0];

    Vst3Block blocks[2];
    blocks[0].make(layout, n, source);
    blocks[1].make(twin, n, source);
    OutChanges reported[2];
    for (int k = 0; k < 2; ++k) {
        Vst3Block& b = blocks[k];
        if (!(odd & 16)) b.data.outputParameterChanges = &reported[k]; // as Ardour offers them
        // Set again after make, which got the count with negatives raised to 0 for its buffers.
        // The plug-in must see the negative number itself.
        b.data.numSamples = frames;
        b.data.inputParameterChanges = (odd & 1) ? nullptr : &changes;
        if (odd & 2) b.data.symbolicSampleSize = kSample64;
        if (odd & 4) b.data.numInputs = 0; // the input array given, its count 0
        if (odd & 8) b.outBus.numChannels = 0;
        if (flush) b.data.numOutputs = 0;
    }
    // The processor was shown no changes, so the model must not expect any.
    if (odd & 1) sets.clear();

    std::unique_ptr<Instance> fresh;
    Vst3Block freshBlock;
    // The comparison needs an ordinary block: the first with samples since the activation, with
    // whole buffers and no deviation. Only then can a new instance be given the same thing.
    const bool checkFresh = m.freshPending && active && frames > 0 && fullLayout(layout) && !odd;
    if (checkFresh) {
        fresh = freshTwin(pair, m, csr);
        freshBlock.make(Layout::Separate, n, source);
        freshBlock.data.inputParameterChanges = &changes;
    }
    if (frames > 0) m.freshPending = false; // checked now, or the instance moved on
    trace("process(%d samples, layout %d/%d, %d queues, odd %#x%s)", frames, static_cast<int>(layout),
          static_cast<int>(twin), changes.count, odd, checkFresh ? ", fresh check" : "");
    tresult r[2];
    for (int k = 0; k < 2; ++k)
        r[k] = hostCall(Thread::Audio, csr, "process", [&] { return pair[k].processor->process(&blocks[k].data); });
    expect(r[0] == r[1], "A and B answer process differently");
    // Taken in queue order. A program change makes every entry unknown, the ones set earlier in
    // this block included, while a parameter queued after it gets a known value again.
    for (auto [i, v] : sets) {
        m.sent[static_cast<std::size_t>(i)] = v;
        // A program change sets the others as well.
        if (gParams[static_cast<std::size_t>(i)].flags & ParameterInfo::kIsProgramChange)
            for (double& sent : m.sent) sent = NAN;
    }
    // What the processor reports as its own changes: known ids, values in
    // [0, 1] within the block, the same from A and B.
    expect(reported[0].used == reported[1].used, "A and B report different changes");
    // Queues are compared by position, so A and B must report the same ids in the same order, with
    // equal offsets and values.
    for (std::size_t q = 0; q < static_cast<std::size_t>(reported[0].used); ++q) {
        const OutQueue& qa = *reported[0].queues[q];
        const OutQueue& qb = *reported[1].queues[q];
        expect(qa.id == qb.id && qa.points == qb.points, "A and B report different changes", qa.id);
        const int i = paramIndex(qa.id);
        expect(i >= 0, "a change reported for an unknown id", qa.id);
        for (auto [offset, value] : qa.points)
            expect(offset >= 0 && offset <= std::max<int32>(frames, 0) && inUnitRange(value), "a reported change", qa.id);
        if (!qa.points.empty()) m.sent[static_cast<std::size_t>(i)] = NAN; // the state shows it now
    }
    // Nothing may be written here: there are no samples, or the format or channel count rules out
    // the 32-bit buffers. Returning leaves no new instance behind, because checkFresh requires
    // samples and an odd byte of 0.
    if (n == 0 || (odd & 2) || (odd & 8)) {
        expect(blocks[0].block.outputsUntouched() && blocks[1].block.outputsUntouched(),
               "a block without samples or 32-bit channels wrote output");
        return;
    }
    // An inactive processor may answer as it likes, as long as A and B agree. Once it is active
    // and has whole buffers, a refusal is a finding.
    if (active && fullLayout(layout)) expect(r[0] == kResultOk, "process failed on whole buffers", r[0]);
    if (blocks[0].block.hasOutputs() && r[0] == kResultOk) {
        if (!blocks[0].block.sameOutput(blocks[1].block)) {
            std::fprintf(stderr, "vst3: first difference at frame %ld\n", blocks[0].block.firstDifference(blocks[1].block));
            finding("A and B output differ for the same calls in another buffer layout");
        }
        // Output from an inactive instance is compared between A and B but not held to any limit.
        if (active) expectBounded(blocks[0].block, m.tame);
    }
    if (checkFresh) {
        hostCall(Thread::Audio, csr, "process", [&] { return fresh->processor->process(&freshBlock.data); });
        if (!blocks[0].block.sameOutput(freshBlock.block)) {
            std::fprintf(stderr, "vst3: first difference at frame %ld\n", blocks[0].block.firstDifference(freshBlock.block));
            finding("the block after an activation differs from a fresh instance's");
        }
        destroy(fresh, csr, true);
    }
}

// --- the calls ------------------------------------------------------------

void setupCall(Pair& pair, Model& m, Reader& in, unsigned csr)
{
    static const int32 kMax[] = {1024, 0, 1, -1, 4096, 65536, 65537, 0x7FFFFFFF, 256, 32, 7, 1000};
    if (!m.lax && pair.a->active) return;
    // The braces fix the order in which the input bytes are read, from left to right; as function
    // arguments their order would be left open.
    ProcessSetup setup{static_cast<int32>(in.u8() % 4), m.lax ? static_cast<int32>(in.u8() % 3) : kSample32, in.pick(kMax),
                       in.pick(kOddRates)};
    trace("setupProcessing(mode %d, size %d, max %d, rate %a)", setup.processMode, setup.symbolicSampleSize,
          setup.maxSamplesPerBlock, setup.sampleRate);
    tresult r[2];
    for (int k = 0; k < 2; ++k) {
        // Each instance gets its own copy, so a write by A through the pointer cannot change what
        // B is given.
        ProcessSetup copy = setup;
        r[k] = mainCall(csr, "setupProcessing", [&] { return pair[k].processor->setupProcessing(&copy); });
    }
    expect(r[0] == r[1], "A and B answer setupProcessing differently");
    // Restates the acceptance rule on its own, and the answer must match it both ways. The process
    // mode, 0 to 3, plays no part, so none of the four may lead to a refusal.
    const bool usable = setup.symbolicSampleSize == kSample32 && std::isfinite(setup.sampleRate) &&
                        setup.sampleRate >= 1.0 && setup.sampleRate <= 1e7 && setup.maxSamplesPerBlock >= 1;
    expect((r[0] == kResultOk) == usable, "setupProcessing answered other than the setup allows", r[0]);
    if (usable) m.setup = setup; // kept, and taken by the next activation
}

void activeCall(Pair& pair, Model& m, bool on, unsigned csr)
{
    if (!m.lax) {
        // Strict mode leaves out only a repeated activation. Deactivating an instance that is not
        // active goes through and must also answer kResultOk.
        if (on && pair.a->active) return;
        if (!on && pair.a->processing)
            for (int k = 0; k < 2; ++k) {
                hostCall(Thread::Audio, csr, "setProcessing", [&] { return pair[k].processor->setProcessing(0); });
                pair[k].processing = false;
            }
    }
    trace("setActive(%d)", on);
    tresult r[2];
    for (int k = 0; k < 2; ++k) r[k] = mainCall(csr, "setActive", [&] { return pair[k].component->setActive(on); });
    expect(r[0] == r[1], "A and B answer setActive differently");
    expect(r[0] == kResultOk, "setActive failed", r[0]);
    for (int k = 0; k < 2; ++k) {
        pair[k].active = on;
        if (!on) pair[k].processing = false;
    }
    // A lax host may activate twice in a row. The second call counts as an activation too: the
    // latest setup becomes the running one and the next block is again due for comparison with a
    // new instance.
    if (on) {
        m.running = m.setup;
        m.freshPending = true;
        if (m.running.sampleRate < 1000.0 || m.running.sampleRate > 1e6) m.tame = false;
    }
}

void loadCall(Pair& pair, Model& m, Reader& in, unsigned csr, bool controller)
{
    // Saved before anything is altered, and valid by itself. It is the material the blob is made
    // from and the yardstick for whether a refused load left things alone.
    const auto before = sameStates(pair, csr);
    const std::size_t size = before.size();
    std::vector<unsigned char> blob = before;
    HostileState h = MangleState(blob, in);
    const auto kind = static_cast<Stream>(in.u8() % static_cast<int>(Stream::kCount));
    const std::size_t chunk = 1u + in.u8() % 9;
    // Within a whole state's length: what comes before is never one.
    const std::size_t failAt = blob.empty() ? 0 : in.u8() % std::min(blob.size(), size);
    StreamRule(h, kind, blob.empty());
    const bool nullStream = m.lax && h.variant == 8 && (in.u8() & 1);
    tresult r[2];
    // A new stream for each instance, with the same kind, chunk and failAt, so both read from
    // position zero and meet the fault at the same byte.
    for (int k = 0; k < 2; ++k) {
        MemoryStream s(kind, chunk, failAt, blob);
        s.endless = h.endless;
        IBStream* stream = nullStream ? nullptr : &s;
        r[k] = controller ? mainCall(csr, "setComponentState", [&] { return pair[k].controller->setComponentState(stream); })
                          : mainCall(csr, "setState", [&] { return pair[k].component->setState(stream); });
        expect(s.refs() == 1, "a state call kept a reference to the stream");
    }
    trace("%s(variant %u, stream %d, %zu bytes) = %d", controller ? "setComponentState" : "setState", h.variant,
          static_cast<int>(kind), blob.size(), r[0]);
    expect(r[0] == r[1], "A and B answer a load differently");
    // A null stream must be refused whatever the blob was, and for the same reason it lifts the
    // duty to accept in the next line.
    if (h.mustRefuse || nullStream) expect(r[0] != kResultOk, "a load that must be refused was taken", h.variant);
    if (h.mustAccept && !nullStream) expect(r[0] == kResultOk, "a load of the instance's own state was refused");
    if (controller) {
        // The controller shows what it was given; the processor is untouched.
        expect(sameStates(pair, csr) == before, "setComponentState changed the processor");
        for (std::size_t i = 0; i < gParams.size(); ++i) {
            const double a = mainCall(csr, "getParamNormalized", [&] { return pair.a->controller->getParamNormalized(gParams[i].id); });
            const double b = mainCall(csr, "getParamNormalized", [&] { return pair.b->controller->getParamNormalized(gParams[i].id); });
            expect(bitsOf(a) == bitsOf(b) && inUnitRange(a), "controllers differ after setComponentState", gParams[i].id);
            if (r[0] != kResultOk && a != m.shown[i]) { // -0 under a rounding mode is 0
                std::fprintf(stderr, "vst3: id %u was %.17g, now %.17g\n", gParams[i].id, m.shown[i], a);
                finding("a refused setComponentState changed a value", gParams[i].id);
            }
            // After a refusal this stores a value equal to the old one; after a success it records
            // what the controller made of the blob. `sent` is left alone here because the
            // processor was not given anything.
            m.shown[i] = a;
        }
        return;
    }
    const auto after = sameStates(pair, csr);
    // Variant 0 is held to the same rule as a refusal: the saved bytes must not change. After any
    // other accepted load the values cannot be predicted, so they become unknown and checkValues
    // learns them anew.
    if (r[0] != kResultOk || h.variant == 0)
        expect(after == before, "a refused load or a load of the same state changed the state", h.variant);
    else
        for (double& v : m.sent) v = NAN;
    checkValues(pair, m, csr);
}

void saveCall(Pair& pair, Reader& in, unsigned csr, bool controller)
{
    const auto reference = sameStates(pair, csr);
    const auto kind = static_cast<Stream>(in.u8() % static_cast<int>(Stream::kCount));
    const std::size_t chunk = 1u + in.u8() % 9;
    // The remainder puts failAt below the full size, so a failing stream can never take the whole
    // state. The reference is not empty, as getState insists on that.
    MemoryStream s(kind, chunk, in.u8() % reference.size());
    Instance& a = *pair.a;
    if (controller) {
        // Its own state: any size, and it must load back.
        MemoryStream whole(Stream::Whole, 0, 0);
        expect(mainCall(csr, "getState", [&] { return a.controller->getState(&whole); }) == kResultOk,
               "the controller's getState failed");
        // Writes append without moving pos, but a plug-in may have called seek while saving. The
        // load must begin at the first byte either way.
        whole.pos = 0;
        expect(mainCall(csr, "setState", [&] { return a.controller->setState(&whole); }) == kResultOk,
               "the controller refused its own state");
        // Only the call itself is exercised with the faulty stream; its answer is not judged,
        // unlike the component's below.
        mainCall(csr, "getState", [&] { return a.controller->getState(&s); });
        return;
    }
    const tresult r = mainCall(csr, "getState", [&] { return a.component->getState(&s); });
    trace("getState(stream %d) = %d", static_cast<int>(kind), r);
    // Taking fewer bytes per call is not an error, so the plug-in must keep writing until the
    // state is complete. A stream that stops for good must make the save fail.
    switch (kind) {
    case Stream::Whole:
    case Stream::Short: expect(r == kResultOk && s.bytes == reference, "a save to a stream taking fewer bytes is not the state"); break;
    case Stream::OverReporting: break; // every byte was taken: either answer will do
    default: expect(r != kResultOk, "a save to a failing stream answered kResultOk", static_cast<int>(kind)); break;
    }
}

void roundTrip(Pair& pair, Model& m, unsigned csr)
{
    const auto first = sameStates(pair, csr);
    for (int k = 0; k < 2; ++k) {
        MemoryStream s(Stream::Whole, 0, 0, first);
        expect(mainCall(csr, "setState", [&] { return pair[k].component->setState(&s); }) == kResultOk,
               "an instance refused its own state");
    }
    expect(sameStates(pair, csr) == first, "a save after loading it gave other bytes");
    // Loads the state into an instance that has never been set up or activated, so nothing left
    // over in A or B can hide a value missing from the saved bytes.
    auto c = create(m, csr);
    MemoryStream s(Stream::Whole, 0, 0, first);
    expect(mainCall(csr, "setState", [&] { return c->component->setState(&s); }) == kResultOk, "a new instance refused a state");
    expect(getState(*c, csr) == first, "a new instance's save of a loaded state gave other bytes");
    destroy(c, csr, true);
    checkValues(pair, m, csr);
}

void textCalls(Pair& pair, Model& m, Reader& in, unsigned csr)
{
    const std::uint8_t which = in.u8();
    const std::size_t count = gParams.size();
    const bool known = !m.lax || which % (count + 2) < count;
    const ParamID id = known ? gParams[which % count].id : (which & 1 ? 0xFFFFFFFFu : in.raw<std::uint32_t>());
    const int i = paramIndex(id);
    const double n = in.pick(kOddDoubles);
    IEditController* c = pair.a->controller;

    auto text = std::make_unique<char16[]>(128);
    // The filler holds no zero unit, so a terminator found later was written by the plug-in. An
    // untouched first unit shows that a refusal wrote nothing there.
    std::fill_n(text.get(), 128, char16(0x5A5A));
    const tresult r = mainCall(csr, "getParamStringByValue", [&] { return c->getParamStringByValue(id, n, text.get()); });
    trace("getParamStringByValue(%u, %a) = %d", id, n, r);
    if (i < 0) {
        expect(r != kResultOk && text[0] == 0x5A5A, "getParamStringByValue answered for an unknown id", id);
    } else {
        expect(r == kResultOk, "getParamStringByValue failed", id);
        expect(std::find(text.get(), text.get() + 128, char16(0)) != text.get() + 128, "a value string not terminated", id);
        // Values outside the range need only give a terminated text. Those inside must also be
        // readable by the same controller.
        if (std::isfinite(n) && n >= 0.0 && n <= 1.0) {
            ParamValue back = -1.0;
            const tresult rb = mainCall(csr, "getParamValueByString", [&] { return c->getParamValueByString(id, text.get(), &back); });
            expect(rb == kResultOk && back >= 0.0 && back <= 1.0, "getParamValueByString refused a string it wrote", id);
            const ParamInfo& p = gParams[static_cast<std::size_t>(i)];
            // Only steps have to survive the trip through text. A continuous value may lose digits
            // in its string, so for it the range check above is all that is asked.
            if (p.steps > 0) expect(stepOf(p, back) == stepOf(p, n), "a step's string reads back as another step", id);
        }
    }
    // Garbage, terminated, in a buffer of exactly its length.
    const std::size_t length = in.u8();
    // The allocation ends right after the terminator, so a parser reading further leaves the
    // buffer and an address sanitizer can notice.
    auto garbage = std::make_unique<char16[]>(length + 1);
    for (std::size_t k = 0; k < length; ++k) {
        const char16 low = in.u8();
        // Units run from 0 to 0x1FF, which includes characters beyond one byte. A zero may fall in
        // the middle and end the text early.
        garbage[k] = static_cast<char16>(low | (in.u8() & 1 ? 0x100 : 0));
    }
    garbage[length] = 0;
    // A value no successful parse may give, being outside [0, 1]. Finding it unchanged after a
    // refusal shows that the output was not written.
    ParamValue parsed = 12345.0;
    const tresult rg = mainCall(csr, "getParamValueByString", [&] { return c->getParamValueByString(id, garbage.get(), &parsed); });
    if (i < 0) expect(rg != kResultOk, "getParamValueByString answered for an unknown id", id);
    if (rg != kResultOk)
        expect(parsed == 12345.0, "a refused getParamValueByString wrote its output", id);
    else
        expect(parsed >= 0.0 && parsed <= 1.0, "getParamValueByString outside [0, 1]", id);
}

// Ardour converts on its audio thread: any exception may be unmasked, and
// nothing may allocate.
void conversionCalls(Pair& pair, Model& m, Reader& in, unsigned csr)
{
    const std::uint8_t which = in.u8();
    const std::size_t count = gParams.size();
    // One remainder in count + 1 leads to an arbitrary id, in strict mode too. Such calls are made
    // for their side effects only, and their results are not checked unless the id happens to be
    // known.
    const ParamID id = which % (count + 1) < count ? gParams[which % count].id : in.raw<std::uint32_t>();
    const int i = paramIndex(id);
    const double v = in.pick(kOddDoubles);
    IEditController* c = pair.a->controller;
    const double plain = hostCall(Thread::Audio, csr, "normalizedParamToPlain", [&] { return c->normalizedParamToPlain(id, v); });
    const double norm = hostCall(Thread::Audio, csr, "plainParamToNormalized", [&] { return c->plainParamToNormalized(id, v); });
    trace("normalizedParamToPlain(%u, %a) = %a, plainParamToNormalized = %a", id, v, plain, norm);
    if (i < 0) return;
    // Holds for any input value, NaN and infinities included, since the range of v is tested only
    // further down.
    expect(std::isfinite(plain), "normalizedParamToPlain gave a non-finite value", id);
    expect(inUnitRange(norm), "plainParamToNormalized outside [0, 1]", id);
    if (std::isfinite(v) && v >= 0.0 && v <= 1.0) {
        // Goes from v to plain and back, using the plain value computed above. A stepped parameter
        // must land on its step again, a continuous one within 1e-9.
        const double back = hostCall(Thread::Audio, csr, "plainParamToNormalized", [&] { return c->plainParamToNormalized(id, plain); });
        const ParamInfo& p = gParams[static_cast<std::size_t>(i)];
        if (p.steps > 0)
            expect(stepOf(p, back) == stepOf(p, v), "a step converted there and back is another step", id);
        else
            expect(std::fabs(back - v) <= 1e-9, "a value converted there and back moved", id);
    }
    (void)m;
}

void setNormalizedCall(Pair& pair, Model& m, Reader& in, unsigned csr)
{
    const std::uint8_t which = in.u8();
    const std::size_t count = gParams.size();
    const bool known = !m.lax || which % (count + 2) < count;
    const ParamID id = known ? gParams[which % count].id : in.raw<std::uint32_t>();
    const int i = paramIndex(id);
    double v = in.pick(kOddDoubles);
    if (!m.lax) v = std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.25;
    tresult r[2];
    for (int k = 0; k < 2; ++k) r[k] = mainCall(csr, "setParamNormalized", [&] { return pair[k].controller->setParamNormalized(id, v); });
    trace("setParamNormalized(%u, %a) = %d", id, v, r[0]);
    expect(r[0] == r[1], "A and B answer setParamNormalized differently");
    // Two kinds of refusal. With an unknown id there is nothing to read back. With a known id and
    // a non-finite value the function goes on, and the reading below must still match the old
    // `shown`.
    if (i < 0 || !std::isfinite(v)) {
        expect(r[0] != kResultOk, "setParamNormalized took an unknown id or a non-finite value", id);
        if (i < 0) return;
    } else {
        expect(r[0] == kResultOk, "setParamNormalized refused a value", id);
        // A finite value outside the range must be accepted and limited: 7.5 is expected to read
        // back as 1.0. Only `shown` changes, as the controller's values reach the processor
        // through process and not from here.
        m.shown[static_cast<std::size_t>(i)] = std::clamp(v, 0.0, 1.0);
    }
    const double got = mainCall(csr, "getParamNormalized", [&] { return pair.a->controller->getParamNormalized(id); });
    // A stepped value may come back as its step's (the program change does).
    const ParamInfo& p = gParams[static_cast<std::size_t>(i)];
    const bool sameStep = p.steps > 0 && stepOf(p, got) == stepOf(p, m.shown[static_cast<std::size_t>(i)]);
    expect(sameStep || got == m.shown[static_cast<std::size_t>(i)],
           "getParamNormalized reads back other than set", id);
    // A program change moves the others too: what the controllers show now.
    for (std::size_t k = 0; k < gParams.size(); ++k) {
        const double a = mainCall(csr, "getParamNormalized", [&] { return pair.a->controller->getParamNormalized(gParams[k].id); });
        const double b = mainCall(csr, "getParamNormalized", [&] { return pair.b->controller->getParamNormalized(gParams[k].id); });
        expect(bitsOf(a) == bitsOf(b), "A and B controllers differ", gParams[k].id);
        m.shown[k] = a;
    }
}

// These calls go to A alone. B's absence makes it a test too: a query that altered A's sound or
// state would show up as a difference at a later comparison.
void busCalls(Pair& pair, Model& m, Reader& in, unsigned csr)
{
    Instance& a = *pair.a;
    const int32 type = static_cast<int32>(in.u8() % 3);
    const int32 dir = static_cast<int32>(in.u8() % 3);
    // The index is -1, 0 or 1, so one below and one above the single bus are tried as often as the
    // bus itself.
    const int32 index = static_cast<int32>(in.u8() % 3) - 1;
    const int32 buses = mainCall(csr, "getBusCount", [&] { return a.component->getBusCount(type, dir); });
    expect(buses == (type == kAudio && dir <= 1 ? 1 : 0), "bus count", buses);
    BusInfo info;
    const tresult ri = mainCall(csr, "getBusInfo", [&] { return a.component->getBusInfo(type, dir, index, &info); });
    const bool exists = type == kAudio && dir <= 1 && index == 0;
    expect((ri == kResultOk) == exists, "getBusInfo", ri);
    if (exists) expect(info.channelCount == 2 && info.mediaType == kAudio && info.direction == dir, "bus info");
    const tresult ra = mainCall(csr, "activateBus", [&] { return a.component->activateBus(type, dir, index, in.u8() & 1); });
    expect((ra == kResultOk) == exists, "activateBus", ra);
    static const SpeakerArrangement kArr[] = {kStereo, kMono, 0, 0x3F, 0x7, kStereo | kMono, ~0ull};
    SpeakerArrangement ins[2] = {in.pick(kArr), in.pick(kArr)};
    SpeakerArrangement outs[2] = {in.pick(kArr), in.pick(kArr)};
    // Counts of 0 to 2 stay within the two entries of each array, so the plug-in may read as many
    // as it is told.
    const int32 ni = static_cast<int32>(in.u8() % 3), no = static_cast<int32>(in.u8() % 3);
    if (m.lax || !a.active) {
        const tresult rs = mainCall(csr, "setBusArrangements", [&] { return a.processor->setBusArrangements(ins, ni, outs, no); });
        // Only this combination may be accepted. For example, two input buses that are both stereo
        // must still be refused because of the count.
        const bool stereo = ni == 1 && no == 1 && ins[0] == kStereo && outs[0] == kStereo;
        expect(rs == (stereo ? kResultTrue : kResultFalse), "setBusArrangements", rs);
        // A count of 1 with no array behind it. The answer is not checked; the call only has to
        // return.
        if (m.lax) mainCall(csr, "setBusArrangements", [&] { return a.processor->setBusArrangements(nullptr, 1, nullptr, 1); });
    }
    SpeakerArrangement arr = 0;
    const tresult rg = mainCall(csr, "getBusArrangement", [&] { return a.processor->getBusArrangement(dir, index, &arr); });
    if (rg == kResultOk) expect(arr == kStereo, "getBusArrangement", static_cast<long long>(arr));
    int32 size = static_cast<int32>(in.u8() % 3) - 1;
    if (in.u8() & 1) size = in.raw<std::int32_t>();
    const tresult rc = mainCall(csr, "canProcessSampleSize", [&] { return a.processor->canProcessSampleSize(size); });
    expect((rc == kResultTrue) == (size == kSample32), "canProcessSampleSize", size);
    mainCall(csr, "getLatencySamples", [&] { return a.processor->getLatencySamples(); });
    mainCall(csr, "getTailSamples", [&] { return a.processor->getTailSamples(); });
    RoutingInfo rin{}, rout{};
    mainCall(csr, "getRoutingInfo", [&] { return a.component->getRoutingInfo(&rin, &rout); });
    mainCall(csr, "setIoMode", [&] { return a.component->setIoMode(in.u8() % 3); });
}

void oddIds(Pair& pair, Model& m, Reader& in, unsigned csr)
{
    TUID odd{};
    for (char& b : odd.bytes) b = static_cast<char>(in.u8());
    static const TUID* const kKnownIids[] = {&kFUnknownIid, &kIPluginBaseIid, &kIComponentIid, &kIAudioProcessorIid,
                                             &kIEditControllerIid, &kIConnectionPointIid, &kIEditController2Iid};
    FUnknown* objects[] = {pair.a->component, pair.a->processor, pair.a->controller, gFactory};
    FUnknown* o = objects[in.u8() % 4];
    const TUID& iid = in.u8() & 1 ? odd : *kKnownIids[in.u8() % 7];
    // Starts as a non-null marker, so a null found after a refusal was written by the plug-in and
    // not left over from here.
    void* obj = reinterpret_cast<void*>(1);
    const tresult r = mainCall(csr, "queryInterface", [&] { return o->queryInterface(iid.bytes, &obj); });
    if (r == kResultOk) {
        expect(obj != nullptr, "queryInterface answered without an object");
        // The object answered for may be reached through another interface, so its count is tested
        // through that pointer before the reference is given back.
        checkRefs(static_cast<FUnknown*>(obj), csr);
        mainCall(csr, "release", [&] { return static_cast<FUnknown*>(obj)->release(); });
    } else {
        expect(r == kNoInterface && obj == nullptr, "a refused queryInterface", r);
    }
    if (m.lax) expect(mainCall(csr, "queryInterface", [&] { return o->queryInterface(iid.bytes, nullptr); }) != kResultOk,
                      "queryInterface into null answered");

    // createInstance: an odd class, or the processor's class with an odd interface.
    void* made = reinterpret_cast<void*>(1);
    const bool oddClass = in.u8() & 1;
    const tresult rc = mainCall(csr, "createInstance", [&] {
        return gFactory->createInstance(oddClass ? odd.bytes : gProcessorCid.bytes, oddClass ? kIComponentIid.bytes : odd.bytes, &made);
    });
    if (rc == kResultOk) {
        expect(made != nullptr, "createInstance answered without an object");
        // The object is released without ever being initialized, which the plug-in must allow. An
        // odd interface id can be a real one, so success is a permitted answer.
        mainCall(csr, "release", [&] { return static_cast<FUnknown*>(made)->release(); });
    } else {
        expect(made == nullptr, "a refused createInstance left a pointer", rc);
    }
    const int32 classes = mainCall(csr, "countClasses", [&] { return gFactory->countClasses(); });
    // Picks either the first three indices past the end or one from -1 down to -256, so the index
    // is wrong on one side or the other.
    const int32 index = in.u8() & 1 ? classes + in.u8() % 3 : -1 - in.u8();
    PClassInfo ci;
    expect(mainCall(csr, "getClassInfo", [&] { return gFactory->getClassInfo(index, &ci); }) != kResultOk, "getClassInfo beyond the count");
    void* f2 = nullptr;
    // The newer factory interfaces are optional. If one is refused its checks are skipped; if it
    // is offered, it must agree with countClasses.
    if (mainCall(csr, "queryInterface", [&] { return gFactory->queryInterface(kIPluginFactory2Iid.bytes, &f2); }) == kResultOk) {
        auto* factory2 = static_cast<IPluginFactory2*>(f2);
        PClassInfo2 ci2;
        expect(mainCall(csr, "getClassInfo2", [&] { return factory2->getClassInfo2(index, &ci2); }) != kResultOk,
               "getClassInfo2 beyond the count");
        for (int32 k = 0; k < classes; ++k)
            expect(mainCall(csr, "getClassInfo2", [&] { return factory2->getClassInfo2(k, &ci2); }) == kResultOk, "getClassInfo2");
        factory2->release();
    }
    void* f3 = nullptr;
    if (mainCall(csr, "queryInterface", [&] { return gFactory->queryInterface(kIPluginFactory3Iid.bytes, &f3); }) == kResultOk) {
        auto* factory3 = static_cast<IPluginFactory3*>(f3);
        auto wide = std::make_unique<PClassInfoW>();
        for (int32 k = -1; k <= classes; ++k) {
            const tresult rw = mainCall(csr, "getClassInfoUnicode", [&] { return factory3->getClassInfoUnicode(k, wide.get()); });
            expect((rw == kResultOk) == (k >= 0 && k < classes), "getClassInfoUnicode", k);
        }
        // The factory outlives this input while the context does not. A reference the factory kept
        // would show in the final count at the end of LLVMFuzzerTestOneInput.
        mainCall(csr, "setHostContext", [&] { return factory3->setHostContext(&m.context); });
        factory3->release();
    }
    PFactoryInfo fi;
    expect(mainCall(csr, "getFactoryInfo", [&] { return gFactory->getFactoryInfo(&fi); }) == kResultOk &&
               std::memchr(fi.vendor, 0, sizeof fi.vendor),
           "getFactoryInfo");
    if (m.lax) expect(mainCall(csr, "getFactoryInfo", [&] { return gFactory->getFactoryInfo(nullptr); }) != kResultOk,
                      "getFactoryInfo into null answered");
    // An editor is the host's to release; a headless host asks and lets go.
    std::size_t length = 0;
    const auto name = garbageText(in, length);
    const char* const views[] = {"editor", name.get()};
    for (const char* view : views) {
        IPlugView* v = mainCall(csr, "createView", [&] { return pair.a->controller->createView(view); });
        if (v) reinterpret_cast<FUnknown*>(v)->release();
    }
}

void lifecycleCall(Pair& pair, Model& m, Reader& in, unsigned csr)
{
    // 0 replaces both instances, 1 initializes again, 2 terminates the component and 3 the
    // controller. Strict mode allows only the first two.
    const std::uint8_t what = in.u8() % 4;
    if (what == 0) {
        trace("release and create");
        destroy(pair.a, csr, !m.lax);
        destroy(pair.b, csr, !m.lax);
        newPair(pair, m, csr);
        return;
    }
    // Ardour initializes twice; lax hosts terminate and initialize at any point.
    if (!m.lax && what != 1) return;
    for (int k = 0; k < 2; ++k) {
        // The Model is not touched in this loop. Later checks therefore expect the parameter
        // values, and the answers of an active instance, to be the same as if these calls had not
        // been made.
        Instance& x = pair[k];
        // Drawn separately for each instance, so A may get a null context while B gets a real one,
        // and their behaviour must still agree. Strict mode reads no byte here.
        FUnknown* context = m.lax && (in.u8() & 1) ? nullptr : &m.context;
        if (what == 1) {
            mainCall(csr, "initialize", [&] { return x.controller->initialize(context); });
            mainCall(csr, "initialize", [&] { return x.component->initialize(context); });
        } else {
            mainCall(csr, "terminate", [&] { return what == 2 ? x.component->terminate() : x.controller->terminate(); });
            // The handler is handed over again, so a controller that let go of it in terminate has
            // one for the calls that follow.
            if (what == 3) mainCall(csr, "setComponentHandler", [&] { return x.controller->setComponentHandler(&m.handler); });
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    gHarness = "vst3_calls_fuzz";
    void* lib = dlopen(ORBASIL_FUZZ_VST3, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "%s: %s\n", gHarness, dlerror());
        std::exit(2);
    }
    auto entry = reinterpret_cast<EntryProc>(dlsym(lib, "ModuleEntry"));
    auto getFactory = reinterpret_cast<GetFactoryProc>(dlsym(lib, "GetPluginFactory"));
    // The tests run from left to right: the factory is asked for only after ModuleEntry has
    // succeeded with the library's handle. Any failure ends the process with status 2, because
    // without a factory no input could be run.
    if (!entry || !getFactory || !entry(lib) || !(gFactory = getFactory())) {
        std::fprintf(stderr, "%s: no usable entry\n", gHarness);
        std::exit(2);
    }
    bool found = false;
    for (int32 i = 0; i < gFactory->countClasses(); ++i) {
        PClassInfo info;
        if (gFactory->getClassInfo(i, &info) == kResultOk && std::strcmp(info.category, "Audio Module Class") == 0) {
            // If several classes have this category, the last one listed is the one tested.
            std::memcpy(gProcessorCid.bytes, info.cid, 16);
            found = true;
        }
    }
    if (!found) {
        std::fprintf(stderr, "%s: no audio module class\n", gHarness);
        std::exit(2);
    }
    {
        // The Model is declared before the probe so that its context and handler exist until the
        // probe is destroyed. gParams must be filled here, as newPair compares every later
        // instance with it.
        Model m;
        auto probe = create(m, kCsrDefault);
        gParams = walkParams(*probe, kCsrDefault);
        destroy(probe, kCsrDefault, true);
    }
    gTrace = std::getenv("ORBASIL_FUZZ_TRACE") != nullptr;
    installAllocationHooks();
    std::atexit(report);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ++gInputs;
    // The allowance is renewed for each input, so how many samples one input may process does not
    // depend on those run before it.
    gFramesLeft = kFramesPerInput;
    Reader in(data, size);
    // Declared before the pair because the instances hold pointers to its context and handler.
    auto m = std::make_unique<Model>();
    const std::uint8_t mode = in.u8();
    m->lax = mode & 1;
    gMainTraps = mode & 2;
    Pair pair;
    // The pair exists before the first call is decoded, so even an input with no calls goes
    // through creation, the final value check and release.
    newPair(pair, *m, kCsrDefault);
    for (int call = 0; call < kMaxCalls && !in.empty(); ++call) {
        const std::uint8_t kind = in.u8();
        // Each call starts with two bytes, one for its kind and one for the floating-point control
        // it runs under. The functions below read whatever else they need, so the meaning of later
        // bytes depends on the calls before them.
        const unsigned csr = decodeCsr(in.u8());
        switch (kind % 18) {
        case 0: setupCall(pair, *m, in, csr); break;
        case 1: activeCall(pair, *m, true, csr); break;
        case 2: activeCall(pair, *m, false, csr); break;
        case 3: {
            const bool on = in.u8() & 1;
            if (!m->lax && !pair.a->active) break;
            trace("setProcessing(%d)", on);
            for (int k = 0; k < 2; ++k) {
                const tresult r = hostCall(Thread::Audio, csr, "setProcessing", [&] { return pair[k].processor->setProcessing(on); });
                // kNotImplemented is accepted as well, so a plug-in may leave this call out.
                // Processing is recorded in either case, but only for an instance that is active.
                expect(r == kResultOk || r == kNotImplemented, "setProcessing", r);
                pair[k].processing = on && pair[k].active;
            }
            break;
        }
        // Three of the 18 kinds are ordinary blocks and one more is a flush, so audio is drawn
        // more often than any other call.
        case 4:
        case 5:
        case 6: processCall(pair, *m, in, csr, false); break;
        case 7: processCall(pair, *m, in, csr, true); break;
        case 8: saveCall(pair, in, csr, in.u8() & 1); break;
        case 9: loadCall(pair, *m, in, csr, false); break;
        case 10: loadCall(pair, *m, in, csr, true); break;
        case 11: textCalls(pair, *m, in, csr); break;
        case 12: conversionCalls(pair, *m, in, csr); break;
        case 13: setNormalizedCall(pair, *m, in, csr); break;
        case 14: busCalls(pair, *m, in, csr); break;
        case 15: oddIds(pair, *m, in, csr); break;
        case 16: lifecycleCall(pair, *m, in, csr); break;
        default: roundTrip(pair, *m, csr); break;
        }
    }
    // Catches a wrong value left by the last calls, which no later check would otherwise see. It
    // runs under the default control word, whatever the calls before it used.
    checkValues(pair, *m, kCsrDefault);
    destroy(pair.a, kCsrDefault, !m->lax);
    destroy(pair.b, kCsrDefault, !m->lax);
    // Checked only after both instances are gone, lax ones released without terminate included. By
    // then every reference to the context and the handler must have been given back.
    expect(m->context.refs() == 1 && m->handler.refs() == 1, "the plug-in kept a reference to a host object");
    return 0;
}
