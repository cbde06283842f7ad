// The VST3 binary interface as far as a stereo audio effect meets it, on
// Linux: interface IDs, vtable orders, struct layouts and result codes,
// declared from the binary layout, without the SDK. Every size and offset
// is checked at compile time, so a wrong declaration fails the build, not
// the host.
//
// Interfaces are classes of pure virtual functions with no virtual
// destructor (one would add two vtable slots); the calling convention is
// the platform's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vst3 {

using int8 = std::int8_t;
using uint8 = std::uint8_t;
using int16 = std::int16_t;
using int32 = std::int32_t;
using uint32 = std::uint32_t;
using int64 = std::int64_t;
using uint64 = std::uint64_t;
using tresult = int32;
using TBool = uint8;
using char8 = char;
using char16 = char16_t;
using String128 = char16[128];
using FIDString = const char8*;
using ParamID = uint32;
using ParamValue = double;
using SpeakerArrangement = uint64;

// Result codes on Linux (not the Windows HRESULT values).
enum : tresult {
    // Negative while the other failures are positive, so a "less than zero" test misses most
    // errors. Compare with kResultOk instead.
    kNoInterface = -1,
    kResultOk = 0,
    // Shares 0 with kResultOk, so a yes answer and a plain success look alike. Used directly as a
    // condition, a tresult reads backwards: success is false, and kResultFalse and the error codes
    // are true.
    kResultTrue = 0,
    kResultFalse = 1,
    kInvalidArgument = 2,
    kNotImplemented = 3,
    kInternalError = 4,
    kNotInitialized = 5,
    kOutOfMemory = 6,
};

// An interface or class ID: four 32-bit words, each stored most significant
// byte first.
struct TUID {
    // Raw bytes without a terminator. Zero bytes are legal anywhere (kFUnknownIid starts with
    // eight), so string functions can't be used on it.
    char bytes[16];

    // Being constexpr, it lets the ID constants be built at compile time and their bytes be
    // checked by the static_asserts at the end.
    static constexpr TUID make(uint32 w0, uint32 w1, uint32 w2, uint32 w3) noexcept
    {
        TUID id{};
        const uint32 w[4] = {w0, w1, w2, w3};
        // Shifting instead of copying memory makes the byte order independent of the machine's.
        // With w0 = 0xE831FF31, b = 0 shifts by 24 and stores E8 in bytes[0], and b = 3 shifts by
        // 0 and stores 31 in bytes[3]. The second word then starts at bytes[4].
        for (int i = 0; i < 4; ++i)
            for (int b = 0; b < 4; ++b) id.bytes[4 * i + b] = static_cast<char>((w[i] >> (24 - 8 * b)) & 0xffu);
        return id;
    }
    // A null pointer compares unequal. Otherwise 16 bytes must be readable at other, since the raw
    // pointer carries no length.
    bool equals(const char* other) const noexcept { return other && std::memcmp(bytes, other, 16) == 0; }
};
// Lets an ID be passed as a bare pointer to 16 bytes, as queryInterface and createInstance expect.
static_assert(sizeof(TUID) == 16);

// ---------------------------------------------------------------------------
// Base interfaces

class FUnknown {
public:
    // Declaration order is vtable order. These three take slots 0 to 2 in each interface derived
    // from FUnknown, so a method inserted, removed or reordered here shifts every slot after it,
    // and calls across the binary boundary reach the wrong function. As in COM, a successful query
    // hands the caller a reference that it must release.
    virtual tresult queryInterface(const char* iid, void** obj) = 0;
    virtual uint32 addRef() = 0;
    virtual uint32 release() = 0;
};

// Its own methods begin at slot 3, right after the FUnknown ones; the nested enum takes no slot.
class IBStream : public FUnknown {
public:
    enum : int32 { kIBSeekSet = 0, kIBSeekCur = 1, kIBSeekEnd = 2 };
    // The count is reported apart from the result code, so a short read shows up in numBytesRead.
    // Sizes are signed 32-bit while positions are 64-bit, so a transfer of more than 2^31 - 1
    // bytes has to be split.
    virtual tresult read(void* buffer, int32 numBytes, int32* numBytesRead) = 0;
    virtual tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) = 0;
    virtual tresult seek(int64 pos, int32 mode, int64* result) = 0;
    virtual tresult tell(int64* pos) = 0;
};

// Takes slots 3 and 4, which puts the first method of both IComponent and IEditController at slot
// 5.
class IPluginBase : public FUnknown {
public:
    // The context arrives as a bare FUnknown; specific host services such as IHostApplication are
    // obtained from it with queryInterface. A successful call is paired with terminate.
    virtual tresult initialize(FUnknown* context) = 0;
    virtual tresult terminate() = 0;
};

// ---------------------------------------------------------------------------
// Factory

struct PFactoryInfo {
    // Bits to be combined in flags. Nested in the struct, the enum adds no bytes, and its kNoFlags
    // doesn't clash with the one in ParameterInfo.
    enum : int32 { kNoFlags = 0, kClassesDiscardable = 1, kLicenseCheck = 2, kComponentNonDiscardable = 8, kUnicode = 16 };
    // Text fields are fixed arrays that include the terminator, so vendor holds at most 63
    // characters plus the zero.
    char8 vendor[64];
    char8 url[256];
    char8 email[128];
    int32 flags;
};
// 64 + 256 + 128 = 448 is a multiple of 4, so flags follows without padding and the total is 452.
static_assert(sizeof(PFactoryInfo) == 452 && alignof(PFactoryInfo) == 4);
static_assert(offsetof(PFactoryInfo, vendor) == 0 && offsetof(PFactoryInfo, url) == 64);
static_assert(offsetof(PFactoryInfo, email) == 320 && offsetof(PFactoryInfo, flags) == 448);

// The largest int32, used as cardinality for a class that may be instantiated any number of times.
constexpr int32 kManyInstances = 0x7FFFFFFF;

// 16 + 4 + 32 + 64 = 116 bytes with no padding.
struct PClassInfo {
    char cid[16];
    int32 cardinality;
    char8 category[32];
    char8 name[64];
};
static_assert(sizeof(PClassInfo) == 116);
static_assert(offsetof(PClassInfo, cardinality) == 16 && offsetof(PClassInfo, category) == 20);
static_assert(offsetof(PClassInfo, name) == 52);

// The first four fields repeat PClassInfo at the same offsets. The added ones start at 116, where
// that struct ends.
struct PClassInfo2 {
    char cid[16];
    int32 cardinality;
    char8 category[32];
    char8 name[64];
    uint32 classFlags;
    char8 subCategories[128];
    char8 vendor[64];
    char8 version[64];
    char8 sdkVersion[64];
};
static_assert(sizeof(PClassInfo2) == 440);
static_assert(offsetof(PClassInfo2, cardinality) == 16 && offsetof(PClassInfo2, category) == 20);
static_assert(offsetof(PClassInfo2, name) == 52 && offsetof(PClassInfo2, classFlags) == 116);
static_assert(offsetof(PClassInfo2, subCategories) == 120 && offsetof(PClassInfo2, vendor) == 248);
static_assert(offsetof(PClassInfo2, version) == 312 && offsetof(PClassInfo2, sdkVersion) == 376);

// Only name, vendor, version and sdkVersion are 16-bit text; category and subCategories stay
// 8-bit. The layout matches PClassInfo2 up to offset 52, then name takes 128 bytes instead of 64
// and moves classFlags from 116 to 180. Bound copies by the 64 elements, not by sizeof, which
// gives 128 here.
struct PClassInfoW {
    char cid[16];
    int32 cardinality;
    char8 category[32];
    char16 name[64];
    uint32 classFlags;
    char8 subCategories[128];
    char16 vendor[64];
    char16 version[64];
    char16 sdkVersion[64];
};
static_assert(sizeof(PClassInfoW) == 696);
static_assert(offsetof(PClassInfoW, cardinality) == 16 && offsetof(PClassInfoW, category) == 20);
static_assert(offsetof(PClassInfoW, name) == 52 && offsetof(PClassInfoW, classFlags) == 180);
static_assert(offsetof(PClassInfoW, subCategories) == 184 && offsetof(PClassInfoW, vendor) == 312);
static_assert(offsetof(PClassInfoW, version) == 440 && offsetof(PClassInfoW, sdkVersion) == 568);

class IPluginFactory : public FUnknown {
public:
    virtual tresult getFactoryInfo(PFactoryInfo* info) = 0;
    virtual int32 countClasses() = 0;
    // Valid indices run from 0 to countClasses() - 1. The cid filled in here is what the caller
    // later hands to createInstance.
    virtual tresult getClassInfo(int32 index, PClassInfo* info) = 0;
    // Both IDs are raw 16-byte values: cid picks the class, iid the interface wanted on the new
    // object. The pointer stored in obj must be the one for iid, because the caller casts it
    // without any further check.
    virtual tresult createInstance(const char* cid, const char* iid, void** obj) = 0;
};

// Single inheritance appends to the same vtable, so getClassInfo2 is slot 7 and a pointer to this
// interface also works as an IPluginFactory. Adding a method to the base instead would move it.
class IPluginFactory2 : public IPluginFactory {
public:
    virtual tresult getClassInfo2(int32 index, PClassInfo2* info) = 0;
};

// Appends slots 8 and 9 to IPluginFactory2. One object can therefore answer for the three factory
// IDs with the same pointer.
class IPluginFactory3 : public IPluginFactory2 {
public:
    virtual tresult getClassInfoUnicode(int32 index, PClassInfoW* info) = 0;
    virtual tresult setHostContext(FUnknown* context) = 0;
};

// ---------------------------------------------------------------------------
// Component

enum MediaType : int32 { kAudio = 0, kEvent = 1 };
// Bus methods and BusInfo carry these values as plain int32, so the compiler neither rejects a
// value outside the enumerators nor notices type and direction being swapped.
enum BusDirection : int32 { kInput = 0, kOutput = 1 };
enum BusType : int32 { kMain = 0, kAux = 1 };
// Bits for BusInfo::flags, which may be combined, unlike the enumerations above.
enum : uint32 { kDefaultActive = 1, kIsControlVoltage = 2 };

// The name is 128 two-byte units, 256 bytes, so it spans offsets 12 to 268; the two last fields
// bring the size to 276.
struct BusInfo {
    int32 mediaType;
    int32 direction;
    int32 channelCount;
    String128 name;
    int32 busType;
    uint32 flags;
};
static_assert(sizeof(BusInfo) == 276 && alignof(BusInfo) == 4);
static_assert(offsetof(BusInfo, channelCount) == 8 && offsetof(BusInfo, name) == 12);
static_assert(offsetof(BusInfo, busType) == 268 && offsetof(BusInfo, flags) == 272);

struct RoutingInfo {
    int32 mediaType;
    int32 busIndex;
    int32 channel;
};
static_assert(sizeof(RoutingInfo) == 12);

class IComponent : public IPluginBase {
public:
    // Writes 16 raw bytes to classId, with no terminator and no length passed, so the caller must
    // supply at least that much room.
    virtual tresult getControllerClassId(char* classId) = 0;
    virtual tresult setIoMode(int32 mode) = 0;
    virtual int32 getBusCount(int32 type, int32 dir) = 0;
    virtual tresult getBusInfo(int32 type, int32 dir, int32 index, BusInfo* bus) = 0;
    virtual tresult getRoutingInfo(RoutingInfo* inInfo, RoutingInfo* outInfo) = 0;
    // TBool is one byte, not a C++ bool. Test it against zero instead of comparing it with 1.
    virtual tresult activateBus(int32 type, int32 dir, int32 index, TBool state) = 0;
    virtual tresult setActive(TBool state) = 0;
    // setState comes before getState and both have the same signature. Swapping them would still
    // compile and pass the layout checks, yet loading and saving would be exchanged.
    virtual tresult setState(IBStream* state) = 0;
    virtual tresult getState(IBStream* state) = 0;
};

// ---------------------------------------------------------------------------
// Audio processing

constexpr SpeakerArrangement kSpeakerL = 1u << 0;
constexpr SpeakerArrangement kSpeakerR = 1u << 1;
// One bit per speaker, so this is 1 | 2 = 3 and the number of set bits is the channel count.
constexpr SpeakerArrangement kStereo = kSpeakerL | kSpeakerR;
// Mono has a bit of its own, 0x80000, and isn't the left speaker alone: comparing a mono
// arrangement with kSpeakerL fails. The 1u literal is 32 bits wide, so a speaker at bit 32 or
// above would need a 64-bit literal.
constexpr SpeakerArrangement kMono = 1u << 19;
enum SymbolicSampleSize : int32 { kSample32 = 0, kSample64 = 1 };
enum ProcessMode : int32 { kRealtime = 0, kPrefetch = 1, kOffline = 2 };

// Three int32 fields end at 12; the double needs 8-byte alignment, so four padding bytes put
// sampleRate at 16.
struct ProcessSetup {
    int32 processMode;
    int32 symbolicSampleSize;
    // The upper bound for ProcessData::numSamples. Size buffers by it before processing starts,
    // since blocks may be shorter.
    int32 maxSamplesPerBlock;
    double sampleRate;
};
static_assert(sizeof(ProcessSetup) == 24 && alignof(ProcessSetup) == 8);
static_assert(offsetof(ProcessSetup, symbolicSampleSize) == 4 && offsetof(ProcessSetup, maxSamplesPerBlock) == 8);
static_assert(offsetof(ProcessSetup, sampleRate) == 16);

// One bus, with its channels as separate arrays. Four padding bytes follow numChannels to align
// the 64-bit flags.
struct AudioBusBuffers {
    int32 numChannels;
    // One bit per channel, bit 0 for the first: a stereo bus with both channels silent has the
    // value 3.
    uint64 silenceFlags;
    // Both members are the same 8-byte address. ProcessData::symbolicSampleSize decides which one
    // is valid: kSample32 the float arrays, kSample64 the double arrays.
    union {
        float** channelBuffers32;
        double** channelBuffers64;
    };
};
static_assert(sizeof(AudioBusBuffers) == 24 && alignof(AudioBusBuffers) == 8);
static_assert(offsetof(AudioBusBuffers, silenceFlags) == 8 && offsetof(AudioBusBuffers, channelBuffers32) == 16);

// The changes of one parameter within one block. Each point pairs a sample offset from the block's
// start with a normalized value.
class IParamValueQueue : public FUnknown {
public:
    virtual ParamID getParameterId() = 0;
    virtual int32 getPointCount() = 0;
    virtual tresult getPoint(int32 index, int32* sampleOffset, ParamValue* value) = 0;
    virtual tresult addPoint(int32 sampleOffset, ParamValue value, int32* index) = 0;
};

class IParameterChanges : public FUnknown {
public:
    virtual int32 getParameterCount() = 0;
    // Takes a position in the list, not a parameter ID; the ID comes from getParameterId on the
    // queue returned.
    virtual IParamValueQueue* getParameterData(int32 index) = 0;
    // The ID is passed by address here, while other methods take a ParamID by value. Changing it
    // to a value would still compile but break the call.
    virtual IParamValueQueue* addParameterData(const ParamID* id, int32* index) = 0;
};

// These two types are only declared, which is enough for ProcessData because it holds pointers to
// them and their size doesn't affect its layout.
class IEventList;
struct ProcessContext;

// Five int32 fields end at 20, four padding bytes align the first pointer at 24, and seven 8-byte
// pointers bring the size to 80.
struct ProcessData {
    int32 processMode;
    int32 symbolicSampleSize;
    // Samples per channel in this block. A host may pass 0 just to deliver parameter changes, so a
    // block without audio still needs its changes read.
    int32 numSamples;
    // Counts buses, that is, entries in inputs, not channels. A single stereo input gives 1 here
    // and 2 in inputs[0].numChannels.
    int32 numInputs;
    int32 numOutputs;
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    IParameterChanges* inputParameterChanges;
    IParameterChanges* outputParameterChanges;
    IEventList* inputEvents;
    IEventList* outputEvents;
    ProcessContext* processContext;
};
static_assert(sizeof(ProcessData) == 80 && alignof(ProcessData) == 8);
static_assert(offsetof(ProcessData, numSamples) == 8 && offsetof(ProcessData, numInputs) == 12);
static_assert(offsetof(ProcessData, numOutputs) == 16 && offsetof(ProcessData, inputs) == 24);
static_assert(offsetof(ProcessData, outputs) == 32 && offsetof(ProcessData, inputParameterChanges) == 40);
static_assert(offsetof(ProcessData, outputParameterChanges) == 48 && offsetof(ProcessData, inputEvents) == 56);
static_assert(offsetof(ProcessData, outputEvents) == 64 && offsetof(ProcessData, processContext) == 72);

// Derives from FUnknown directly, not from IComponent. An object implementing both has two
// FUnknown bases and two vtable pointers, so queryInterface must cast to the requested interface
// before storing to void**; returning this unchanged could give the caller the wrong vtable. Hosts
// call setupProcessing while the component is inactive, then setActive, then process.
class IAudioProcessor : public FUnknown {
public:
    // Each array has one arrangement per bus, so numIns and numOuts are bus counts. The channel
    // count of a bus is the number of bits set in its entry.
    virtual tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                       int32 numOuts) = 0;
    virtual tresult getBusArrangement(int32 dir, int32 index, SpeakerArrangement* arr) = 0;
    virtual tresult canProcessSampleSize(int32 symbolicSampleSize) = 0;
    virtual uint32 getLatencySamples() = 0;
    virtual tresult setupProcessing(ProcessSetup* setup) = 0;
    virtual tresult setProcessing(TBool state) = 0;
    virtual tresult process(ProcessData* data) = 0;
    virtual uint32 getTailSamples() = 0;
};

// ---------------------------------------------------------------------------
// Edit controller

struct ParameterInfo {
    enum : int32 {
        kNoFlags = 0,
        kCanAutomate = 1 << 0,
        kIsReadOnly = 1 << 1,
        kIsWrapAround = 1 << 2,
        kIsList = 1 << 3,
        kIsHidden = 1 << 4,
        // The values jump from bit 4 to bit 15. An automatable bypass combines bits 0 and 16: 1 +
        // 65536 = 65537.
        kIsProgramChange = 1 << 15,
        kIsBypass = 1 << 16,
    };
    ParamID id;
    String128 title;
    String128 shortTitle;
    String128 units;
    // Steps between values, not the number of values: 0 is continuous, 1 a switch, and 3 gives
    // four values at normalized 0, 1/3, 2/3 and 1.
    int32 stepCount;
    ParamValue defaultNormalizedValue;
    int32 unitId;
    int32 flags;
};
static_assert(sizeof(ParameterInfo) == 792 && alignof(ParameterInfo) == 8);
static_assert(offsetof(ParameterInfo, title) == 4 && offsetof(ParameterInfo, shortTitle) == 260);
static_assert(offsetof(ParameterInfo, units) == 516 && offsetof(ParameterInfo, stepCount) == 772);
static_assert(offsetof(ParameterInfo, defaultNormalizedValue) == 776 && offsetof(ParameterInfo, unitId) == 784);
static_assert(offsetof(ParameterInfo, flags) == 788);

// Implemented by the host and called by the controller. An edit is bracketed: beginEdit, one or
// more performEdit calls, then endEdit with the same ID, so the host can record it as one gesture.
class IComponentHandler : public FUnknown {
public:
    virtual tresult beginEdit(ParamID id) = 0;
    virtual tresult performEdit(ParamID id, ParamValue valueNormalized) = 0;
    virtual tresult endEdit(ParamID id) = 0;
    virtual tresult restartComponent(int32 flags) = 0;
};

class IPlugView;

class IEditController : public IPluginBase {
public:
    // Receives the component's state, as written by IComponent::getState, so the controller can
    // match its values to the processor. setState below takes the controller's own data, a
    // different stream content under the same signature.
    virtual tresult setComponentState(IBStream* state) = 0;
    virtual tresult setState(IBStream* state) = 0;
    virtual tresult getState(IBStream* state) = 0;
    virtual int32 getParameterCount() = 0;
    // paramIndex is a position below getParameterCount(). The other parameter methods take the
    // ParamID found in the info, and the two numbers need not be equal.
    virtual tresult getParameterInfo(int32 paramIndex, ParameterInfo* info) = 0;
    // No buffer size is passed. By convention string is a String128, so at most 127 units plus the
    // terminator may be written.
    virtual tresult getParamStringByValue(ParamID id, ParamValue valueNormalized, char16* string) = 0;
    virtual tresult getParamValueByString(ParamID id, char16* string, ParamValue* valueNormalized) = 0;
    // Returns the value itself with no result code, so an unknown ID can't be reported as an
    // error.
    virtual ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;
    virtual ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;
    virtual ParamValue getParamNormalized(ParamID id) = 0;
    virtual tresult setParamNormalized(ParamID id, ParamValue value) = 0;
    virtual tresult setComponentHandler(IComponentHandler* handler) = 0;
    // name is a view type such as kViewTypeEditor and must be compared by content, because the
    // caller's string has its own address.
    virtual IPlugView* createView(FIDString name) = 0;
};

// ---------------------------------------------------------------------------
// Units and program lists

using UnitID = int32;
using ProgramListID = int32;
// UnitID and ProgramListID are both aliases of int32, so the compiler won't catch one passed for
// the other.
constexpr UnitID kRootUnitId = 0;
// The root unit has no parent: its id is 0 and its parentUnitId is -1.
constexpr UnitID kNoParentUnitId = -1;
constexpr ProgramListID kNoProgramListId = -1;
// Used as a programIndex, not as a list ID, to say that the whole list has changed.
constexpr int32 kAllProgramInvalid = -1;
// ParamID is unsigned, so the "none" value is the largest one and a test for negative IDs can't
// find it. No real parameter may use it.
constexpr ParamID kNoParamId = 0xFFFFFFFFu;

// IComponentHandler::restartComponent flags.
enum RestartFlags : int32 { kReloadComponent = 1 << 0, kIoChanged = 1 << 1, kParamValuesChanged = 1 << 2 };

struct UnitInfo {
    UnitID id;
    UnitID parentUnitId;
    String128 name;
    ProgramListID programListId;
};
static_assert(sizeof(UnitInfo) == 268 && alignof(UnitInfo) == 4);
static_assert(offsetof(UnitInfo, parentUnitId) == 4 && offsetof(UnitInfo, name) == 8);
static_assert(offsetof(UnitInfo, programListId) == 264);

struct ProgramListInfo {
    ProgramListID id;
    String128 name;
    int32 programCount;
};
static_assert(sizeof(ProgramListInfo) == 264 && alignof(ProgramListInfo) == 4);
static_assert(offsetof(ProgramListInfo, name) == 4 && offsetof(ProgramListInfo, programCount) == 260);

// On the edit controller, reached by queryInterface.
class IUnitInfo : public FUnknown {
public:
    virtual int32 getUnitCount() = 0;
    // unitIndex is a position from 0 to getUnitCount() - 1, whereas selectUnit and
    // notifyUnitSelection take the id stored in UnitInfo.
    virtual tresult getUnitInfo(int32 unitIndex, UnitInfo* info) = 0;
    virtual int32 getProgramListCount() = 0;
    virtual tresult getProgramListInfo(int32 listIndex, ProgramListInfo* info) = 0;
    virtual tresult getProgramName(ProgramListID listId, int32 programIndex, char16* name) = 0;
    virtual tresult getProgramInfo(ProgramListID listId, int32 programIndex, const char* attributeId,
                                   char16* attributeValue) = 0;
    virtual tresult hasProgramPitchNames(ProgramListID listId, int32 programIndex) = 0;
    virtual tresult getProgramPitchName(ProgramListID listId, int32 programIndex, int16 midiPitch, char16* name) = 0;
    virtual UnitID getSelectedUnit() = 0;
    virtual tresult selectUnit(UnitID unitId) = 0;
    virtual tresult getUnitByBus(int32 type, int32 dir, int32 busIndex, int32 channel, UnitID* unitId) = 0;
    // The first argument is either a program list ID or a unit ID, and its int32 type doesn't tell
    // which.
    virtual tresult setUnitProgramData(int32 listOrUnitId, int32 programIndex, IBStream* data) = 0;
};

// The host's, queried from its component handler.
class IUnitHandler : public FUnknown {
public:
    virtual tresult notifyUnitSelection(UnitID unitId) = 0;
    virtual tresult notifyProgramListChange(ProgramListID listId, int32 programIndex) = 0;
};

// ---------------------------------------------------------------------------
// Messages between processor and controller

class IAttributeList : public FUnknown {
public:
    using AttrID = const char*;
    virtual tresult setInt(AttrID id, int64 value) = 0;
    virtual tresult getInt(AttrID id, int64* value) = 0;
    virtual tresult setFloat(AttrID id, double value) = 0;
    virtual tresult getFloat(AttrID id, double* value) = 0;
    virtual tresult setString(AttrID id, const char16* string) = 0;
    // The size is in bytes, not characters: a char16 buffer of 128 elements is passed as 256.
    virtual tresult getString(AttrID id, char16* string, uint32 sizeInBytes) = 0;
    virtual tresult setBinary(AttrID id, const void* data, uint32 sizeInBytes) = 0;
    // Hands back an address and a size instead of filling a buffer. The data belongs to the list,
    // so copy what must outlive it.
    virtual tresult getBinary(AttrID id, const void** data, uint32* sizeInBytes) = 0;
};

class IMessage : public FUnknown {
public:
    virtual FIDString getMessageID() = 0;
    virtual void setMessageID(FIDString id) = 0;
    virtual IAttributeList* getAttributes() = 0;
};

// Each side is given the other through connect, and messages then arrive in notify. A stored peer
// pointer must be dropped on disconnect.
class IConnectionPoint : public FUnknown {
public:
    virtual tresult connect(IConnectionPoint* other) = 0;
    virtual tresult disconnect(IConnectionPoint* other) = 0;
    virtual tresult notify(IMessage* message) = 0;
};

class IHostApplication : public FUnknown {
public:
    virtual tresult getName(char16* name) = 0;
    // Both IDs are non-const pointers, so the bytes of a constant such as kIMessageIid must be
    // copied or cast first. A plug-in gets a new IMessage by passing that ID as both cid and iid.
    virtual tresult createInstance(char* cid, char* iid, void** obj) = 0;
};

// ---------------------------------------------------------------------------
// The editor's view on Linux

struct ViewRect {
    int32 left;
    int32 top;
    int32 right;
    int32 bottom;
};
static_assert(sizeof(ViewRect) == 16 && alignof(ViewRect) == 4);
static_assert(offsetof(ViewRect, top) == 4 && offsetof(ViewRect, right) == 8 && offsetof(ViewRect, bottom) == 12);

// Compare platform and view types by content; the host passes its own copy of the text.
inline constexpr char kPlatformTypeX11EmbedWindowID[] = "X11EmbedWindowID";
inline constexpr char kViewTypeEditor[] = "editor";

class IPlugFrame;

class IPlugView : public FUnknown {
public:
    virtual tresult isPlatformTypeSupported(FIDString type) = 0;
    // For the X11 type, parent holds the window ID itself converted to a pointer; it must not be
    // dereferenced.
    virtual tresult attached(void* parent, FIDString type) = 0;
    virtual tresult removed() = 0;
    virtual tresult onWheel(float distance) = 0;
    virtual tresult onKeyDown(char16 key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult onKeyUp(char16 key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult getSize(ViewRect* size) = 0;
    virtual tresult onSize(ViewRect* newSize) = 0;
    virtual tresult onFocus(TBool state) = 0;
    virtual tresult setFrame(IPlugFrame* frame) = 0;
    virtual tresult canResize() = 0;
    // Adjusts rect in place to the nearest size the view accepts, so the caller must read it again
    // afterwards.
    virtual tresult checkSizeConstraint(ViewRect* rect) = 0;
};

class IPlugFrame : public FUnknown {
public:
    // Called by the view to ask for a new size; the host answers through onSize on that view.
    virtual tresult resizeView(IPlugView* view, ViewRect* newSize) = 0;
};

class IPlugViewContentScaleSupport : public FUnknown {
public:
    virtual tresult setContentScaleFactor(float factor) = 0;
};

namespace Linux {

class IEventHandler : public FUnknown {
public:
    virtual void onFDIsSet(int fd) = 0;
};

class ITimerHandler : public FUnknown {
public:
    virtual void onTimer() = 0;
};

// Lets a view run on the host's event loop instead of its own thread. Handlers are called through
// pointers the loop keeps, so unregister each one before it is destroyed.
class IRunLoop : public FUnknown {
public:
    virtual tresult registerEventHandler(IEventHandler* handler, int fd) = 0;
    // Removal names only the handler, not the descriptor, so a separate handler for each
    // descriptor keeps them individually removable.
    virtual tresult unregisterEventHandler(IEventHandler* handler) = 0;
    virtual tresult registerTimer(ITimerHandler* handler, uint64 milliseconds) = 0;
    virtual tresult unregisterTimer(ITimerHandler* handler) = 0;
};

} // namespace Linux

// ---------------------------------------------------------------------------
// IDs

inline constexpr TUID kFUnknownIid = TUID::make(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
// inline lets the header be included in several source files while the program keeps a single
// object for each ID.
inline constexpr TUID kIPluginBaseIid = TUID::make(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
inline constexpr TUID kIPluginFactoryIid = TUID::make(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
inline constexpr TUID kIPluginFactory2Iid = TUID::make(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
inline constexpr TUID kIPluginFactory3Iid = TUID::make(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);
inline constexpr TUID kIComponentIid = TUID::make(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
inline constexpr TUID kIAudioProcessorIid = TUID::make(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
inline constexpr TUID kIEditControllerIid = TUID::make(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
inline constexpr TUID kIConnectionPointIid = TUID::make(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);
inline constexpr TUID kIBStreamIid = TUID::make(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
inline constexpr TUID kIParameterChangesIid = TUID::make(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);
inline constexpr TUID kIParamValueQueueIid = TUID::make(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);
inline constexpr TUID kIComponentHandlerIid = TUID::make(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
inline constexpr TUID kIHostApplicationIid = TUID::make(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);
inline constexpr TUID kIMessageIid = TUID::make(0x936F033B, 0xC6C047DB, 0xBB0882F8, 0x13C1E613);
inline constexpr TUID kIAttributeListIid = TUID::make(0x1E5F0AEB, 0xCC7F4533, 0xA2544011, 0x38AD5EE4);
inline constexpr TUID kIPlugViewIid = TUID::make(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);
inline constexpr TUID kIPlugFrameIid = TUID::make(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);
inline constexpr TUID kIRunLoopIid = TUID::make(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);
inline constexpr TUID kIEventHandlerIid = TUID::make(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);
inline constexpr TUID kITimerHandlerIid = TUID::make(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);
inline constexpr TUID kIPlugViewContentScaleSupportIid = TUID::make(0x65ED9690, 0x8AC44525, 0x8AADEF7A, 0x72EA703F);
inline constexpr TUID kIEditController2Iid = TUID::make(0x7F4EFE59, 0xF3204967, 0xAC27A3AE, 0xAFB63038);
inline constexpr TUID kIUnitInfoIid = TUID::make(0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1);
inline constexpr TUID kIUnitHandlerIid = TUID::make(0x4B5147F8, 0x4654486B, 0x8DAB30BA, 0x163A3C56);

// The byte rule on IComponent's ID: E8 31 FF 31 F2 D5 43 01 ... 25 69 78 02.
static_assert(static_cast<unsigned char>(kIComponentIid.bytes[0]) == 0xE8 &&
              static_cast<unsigned char>(kIComponentIid.bytes[3]) == 0x31 &&
              static_cast<unsigned char>(kIComponentIid.bytes[4]) == 0xF2 &&
              static_cast<unsigned char>(kIComponentIid.bytes[15]) == 0x02);

// IUnitInfo's, in memory order: 3D 4B D6 B5 91 3A 4F D2 A8 86 E7 68 A5 EB 92 C1.
static_assert(static_cast<unsigned char>(kIUnitInfoIid.bytes[0]) == 0x3D &&
              static_cast<unsigned char>(kIUnitInfoIid.bytes[8]) == 0xA8 &&
              static_cast<unsigned char>(kIUnitInfoIid.bytes[15]) == 0xC1);

// The byte rule on IPlugView's ID: 5B C3 25 07 D0 60 49 EA A6 15 1B 52 2B 75 5B 29.
static_assert(static_cast<unsigned char>(kIPlugViewIid.bytes[0]) == 0x5B &&
              static_cast<unsigned char>(kIPlugViewIid.bytes[7]) == 0xEA &&
              static_cast<unsigned char>(kIPlugViewIid.bytes[15]) == 0x29);

} // namespace vst3
