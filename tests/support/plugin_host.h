// A minimal VST 2.4 host for tests: loads the built Orbasil.so with the
// shared loader and talks to instances only through the AEffect record, as
// a real host does. Nothing of the effect is linked in.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "aeffect.h"
#include "vst2_loader.h"

namespace orbasil_host {

// What the plug-in asked the host: a count and the last call's arguments.
// The count is atomic so that entry calls from several threads may share it;
// the last-call fields are only meaningful when one thread calls.
struct HostLog {
    std::atomic<int> calls{0};
    std::atomic<VstIntPtr> versionAnswer{2400};
    AEffect* effect = nullptr;
    VstInt32 opcode = -1;
    VstInt32 index = -1;
    VstIntPtr value = -1;
    void* ptr = nullptr;
    float opt = -1.0f;

    void reset(VstIntPtr answer = 2400) noexcept
    {
        calls = 0;
        versionAnswer = answer;
        effect = nullptr;
        opcode = -1;
        index = -1;
        value = -1;
        ptr = nullptr;
        opt = -1.0f;
    }
};

inline HostLog gHostLog;

// The host callback: records the call, answers the version query with
// gHostLog.versionAnswer and everything else with 0.
inline VstIntPtr countingHost(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                              void* ptr, float opt)
{
    gHostLog.calls.fetch_add(1);
    gHostLog.effect = effect;
    gHostLog.opcode = opcode;
    gHostLog.index = index;
    gHostLog.value = value;
    gHostLog.ptr = ptr;
    gHostLog.opt = opt;
    return opcode == audioMasterVersion ? gHostLog.versionAnswer.load() : 0;
}

// A second callback with no recording, for calls that must not disturb the log.
inline VstIntPtr quietHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? 2400 : 0;
}

// The built plug-in, loaded. Each object holds its own dlopen reference;
// the library stays mapped while any is alive.
class PluginLibrary : public vst2_loader::Module {
public:
    explicit PluginLibrary(const char* path = ORBASIL_PLUGIN_PATH) noexcept : Module(path) {}

    bool* oome() const noexcept { return symbol<bool>("oome"); }

    // A new instance through VSTPluginMain, or null.
    AEffect* create(audioMasterCallback host = countingHost) const noexcept
    {
        return vstPluginMain() ? vstPluginMain()(host) : nullptr;
    }
};

using vst2_loader::dispatch;

// An instance that is closed through the dispatcher when it goes out of scope.
class Instance {
public:
    explicit Instance(AEffect* effect = nullptr) noexcept : m_effect(effect) {}
    ~Instance() { close(); }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    Instance(Instance&& other) noexcept : m_effect(other.release()) {}
    Instance& operator=(Instance&& other) noexcept
    {
        if (this != &other) {
            close();
            m_effect = other.release();
        }
        return *this;
    }

    AEffect* get() const noexcept { return m_effect; }
    AEffect* operator->() const noexcept { return m_effect; }
    explicit operator bool() const noexcept { return m_effect != nullptr; }
    AEffect* release() noexcept
    {
        AEffect* e = m_effect;
        m_effect = nullptr;
        return e;
    }
    // Answer of effClose, or 0 when there was no instance.
    VstIntPtr close() noexcept
    {
        VstIntPtr r = 0;
        if (m_effect) r = dispatch(m_effect, effClose);
        m_effect = nullptr;
        return r;
    }

private:
    AEffect* m_effect;
};

// A text query into a buffer pre-filled with a guard byte, so that what the
// plug-in wrote, and how far, can be told apart from what it left alone.
constexpr char kGuardByte = static_cast<char>(0xA5);

struct TextReply {
    VstIntPtr result = 0;
    std::string text;       // up to the first NUL, or the whole buffer without one
    std::size_t written = 0; // one past the last byte that differs from the guard
    bool terminated = false; // a NUL lies within the written bytes
    bool untouched() const noexcept { return written == 0; }
};

inline TextReply readBack(const std::vector<char>& buf, VstIntPtr result)
{
    TextReply r;
    r.result = result;
    for (std::size_t i = buf.size(); i > 0; --i) {
        if (buf[i - 1] != kGuardByte) {
            r.written = i;
            break;
        }
    }
    const void* nul = std::memchr(buf.data(), '\0', r.written);
    r.terminated = nul != nullptr;
    const std::size_t len =
        nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - buf.data()) : r.written;
    r.text.assign(buf.data(), len);
    return r;
}

// Dispatches opcode with index and a guard-filled buffer of capacity bytes.
inline TextReply queryText(AEffect* e, VstInt32 opcode, VstInt32 index = 0, std::size_t capacity = 256)
{
    std::vector<char> buf(capacity, kGuardByte);
    const VstIntPtr result = dispatch(e, opcode, index, 0, buf.data(), 0.0f);
    return readBack(buf, result);
}

inline TextReply paramName(AEffect* e, VstInt32 index) { return queryText(e, effGetParamName, index); }
inline TextReply paramLabel(AEffect* e, VstInt32 index) { return queryText(e, effGetParamLabel, index); }
inline TextReply paramDisplay(AEffect* e, VstInt32 index) { return queryText(e, effGetParamDisplay, index); }
inline TextReply programName(AEffect* e) { return queryText(e, effGetProgramName); }

inline void setProgramName(AEffect* e, const std::string& name)
{
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    dispatch(e, effSetProgramName, 0, 0, buf.data(), 0.0f);
}

// What a host can observe of the eight parameters: their read-backs (as
// bits) and display texts, for comparing whole states.
struct Snapshot {
    std::uint32_t value[8];
    std::string display[8];
    bool operator==(const Snapshot&) const = default;
};

inline Snapshot snapshot(AEffect* e)
{
    Snapshot s{};
    for (VstInt32 i = 0; i < 8; ++i) {
        const float v = e->getParameter(e, i);
        std::memcpy(&s.value[i], &v, sizeof v);
        s.display[i] = paramDisplay(e, i).text;
    }
    return s;
}

// Two-channel audio buffers in the host's layout: arrays of channel pointers.
struct StereoBuffers {
    explicit StereoBuffers(std::size_t frames, float inValue = 0.0f, float outValue = 0.0f)
        : in{std::vector<float>(frames, inValue), std::vector<float>(frames, inValue)},
          out{std::vector<float>(frames, outValue), std::vector<float>(frames, outValue)}
    {
        refresh();
    }
    // Re-takes the channel pointers after a vector was resized.
    void refresh() noexcept
    {
        for (int c = 0; c < 2; ++c) {
            inPtr[c] = in[c].data();
            outPtr[c] = out[c].data();
        }
    }
    VstInt32 frames() const noexcept { return static_cast<VstInt32>(in[0].size()); }

    std::vector<float> in[2];
    std::vector<float> out[2];
    float* inPtr[2];
    float* outPtr[2];
};

} // namespace orbasil_host
