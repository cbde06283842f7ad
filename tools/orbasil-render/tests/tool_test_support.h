// Helpers for the render tool's tests: running the built tool, reading and
// writing sound files, and an independent in-process host that processes
// the same blocks with the plug-in loaded by dlopen.
#pragma once

#include <sndfile.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "aeffect.h"
#include "vst2_loader.h"

namespace render_test {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "orbasil-render-test-XXXXXX").string();
        m_path = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(m_path); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    fs::path operator/(const std::string& name) const { return m_path / name; }
    const fs::path& path() const { return m_path; }
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_path)) names.push_back(e.path().filename().string());
        return names;
    }

private:
    fs::path m_path;
};

struct RunResult {
    int status = -1;
    std::string out, err;
};

inline std::string quoted(const std::string& arg)
{
    std::string q = "'";
    for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A built binary as a shell command word: through the emulator that runs
// the tests when the build is for another machine (ORBASIL_EMULATOR,
// e.g. "qemu-aarch64 -L /"), else the file itself.
inline std::string launched(const std::string& binary)
{
#ifdef ORBASIL_EMULATOR
    return std::string(ORBASIL_EMULATOR) + " " + quoted(binary);
#else
    return quoted(binary);
#endif
}

// False for a shared object built for another processor (a cross build's
// tests find the host's amd64 plug-ins in /usr/lib/vst): such a plug-in is
// skipped like a missing one.
inline bool loadableHere(const fs::path& library)
{
#if defined(__aarch64__)
    constexpr unsigned kMachine = 183; // EM_AARCH64
#else
    constexpr unsigned kMachine = 62; // EM_X86_64
#endif
    std::ifstream in(library, std::ios::binary);
    unsigned char header[20] = {};
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return false;
    return (header[18] | header[19] << 8) == kMachine;
}

inline std::string slurp(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// How to start the tool: a working folder, environment assignments
// ("NAME=value"), a command the tool runs under (setpriv for another user),
// and where its standard streams go. Every test starts the tool through
// toolCommand, so that a prefix for the tool (an emulator) goes in one place.
struct Launch {
    fs::path cwd = fs::current_path();
    std::vector<std::string> env;
    std::vector<std::string> runAs; // e.g. setpriv --reuid=...; empty: this user
    std::string stdinPath = "/dev/null";
    std::string tool = ORBASIL_RENDER_PATH;
};

inline std::string toolCommand(const Launch& l, const std::vector<std::string>& args, const fs::path& out,
                               const fs::path& err)
{
    std::string command = "cd " + quoted(l.cwd.string()) + " && exec";
    for (const std::string& p : l.runAs) command += " " + quoted(p);
    command += " env";
    for (const std::string& e : l.env) command += " " + quoted(e);
    command += " " + launched(l.tool);
    for (const std::string& a : args) command += " " + quoted(a);
    return command + " >" + quoted(out.string()) + " 2>" + quoted(err.string()) + " <" + quoted(l.stdinPath);
}

inline RunResult collect(int raw, const TempDir& scratch)
{
    const fs::path out = scratch / ".stdout", err = scratch / ".stderr";
    RunResult r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 1000 + WTERMSIG(raw) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    fs::remove(out);
    fs::remove(err);
    return r;
}

inline RunResult run(const Launch& l, const std::vector<std::string>& args, const TempDir& scratch)
{
    const int raw = std::system(toolCommand(l, args, scratch / ".stdout", scratch / ".stderr").c_str());
    return collect(raw, scratch);
}

// The tool in the background, for tests that signal it: the shell execs it,
// so pid is the tool's own.
class StartedTool {
public:
    StartedTool(const Launch& l, const std::vector<std::string>& args, const TempDir& scratch) : m_scratch(scratch)
    {
        const std::string command = toolCommand(l, args, scratch / ".stdout", scratch / ".stderr");
        m_pid = fork();
        if (m_pid == 0) {
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~StartedTool()
    {
        if (!m_done && m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    StartedTool(const StartedTool&) = delete;
    StartedTool& operator=(const StartedTool&) = delete;
    pid_t pid() const { return m_pid; }
    void signal(int s) const { kill(m_pid, s); }
    // Waits for the end; the status of a death by signal s reads 1000 + s.
    RunResult wait()
    {
        int raw = 0;
        waitpid(m_pid, &raw, 0);
        m_done = true;
        return collect(raw, m_scratch);
    }

private:
    const TempDir& m_scratch;
    pid_t m_pid = -1;
    bool m_done = false;
};

// Runs the tool with environment assignments ("NAME=value") and a working folder.
inline RunResult runIn(const fs::path& cwd, const std::vector<std::string>& env, const std::vector<std::string>& args,
                const TempDir& scratch, const std::string& tool = ORBASIL_RENDER_PATH)
{
    Launch l;
    l.cwd = cwd;
    l.env = env;
    l.tool = tool;
    return run(l, args, scratch);
}

// Runs the built tool with args; stdout and stderr are captured in scratch.
inline RunResult runTool(const std::vector<std::string>& args, const TempDir& scratch)
{
    return runIn(fs::current_path(), {}, args, scratch);
}

struct Sound {
    int channels = 0;
    int sampleRate = 0;
    int format = 0;
    std::vector<float> samples; // interleaved
    std::size_t frames() const { return channels ? samples.size() / static_cast<std::size_t>(channels) : 0; }
    std::vector<float> channel(int c) const
    {
        std::vector<float> out(frames());
        for (std::size_t n = 0; n < out.size(); ++n) out[n] = samples[n * static_cast<std::size_t>(channels) + c];
        return out;
    }
};

inline Sound readSound(const fs::path& path)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    Sound s;
    if (!f) return s;
    s.channels = info.channels;
    s.sampleRate = info.samplerate;
    s.format = info.format;
    s.samples.resize(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    sf_readf_float(f, s.samples.data(), info.frames);
    sf_close(f);
    return s;
}

// Reads until the decoder stops, as the tool does: a stream or a damaged
// file does not know its length.
inline Sound readToEnd(const fs::path& path)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    Sound s{info.channels, info.samplerate, info.format, {}};
    if (!f) return s;
    std::vector<float> block(4096 * static_cast<std::size_t>(info.channels));
    for (sf_count_t n; (n = sf_readf_float(f, block.data(), 4096)) > 0;)
        s.samples.insert(s.samples.end(), block.begin(), block.begin() + n * info.channels);
    sf_close(f);
    return s;
}

inline void writeSound(const fs::path& path, const Sound& s)
{
    SF_INFO info{};
    info.channels = s.channels;
    info.samplerate = s.sampleRate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    sf_writef_float(f, s.samples.data(), static_cast<sf_count_t>(s.frames()));
    sf_close(f);
}

// A stereo test signal with different content on each side, some of it
// above full scale, so that channel mix-ups and clipping would show.
inline Sound stereoTestSignal(int sampleRate, std::size_t frames)
{
    Sound s;
    s.channels = 2;
    s.sampleRate = sampleRate;
    s.samples.resize(2 * frames);
    for (std::size_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / sampleRate;
        s.samples[2 * n] = static_cast<float>(0.7 * std::sin(2 * 3.141592653589793 * 440.0 * t));
        s.samples[2 * n + 1] = static_cast<float>(1.2 * std::sin(2 * 3.141592653589793 * 1234.5 * t) *
                                                  std::sin(2 * 3.141592653589793 * 3.0 * t));
    }
    return s;
}

struct Setting {
    int index;
    float value;
};

struct TimedSetting {
    long long frame; // applied before the block that starts at or after it
    int index;
    float value;
};

inline VstIntPtr referenceHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? 2400 : 0;
}

// The host sequence the tool promises, written out independently: open,
// rate, block size, resume, start process, settings, a warm-up of 256
// silent calls of at most 32 frames, blocks, stop process, suspend, close.
inline std::vector<float> referenceRender(const Sound& in, int block, const std::vector<Setting>& settings,
                                          const std::vector<TimedSetting>& automation = {})
{
    constexpr int kWarmupCalls = 256, kWarmupFrames = 32;
    const vst2_loader::Module lib(ORBASIL_PLUGIN_PATH);
    AEffect* e = lib.vstPluginMain()(referenceHost);
    e->dispatcher(e, effOpen, 0, 0, nullptr, 0.0f);
    e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, static_cast<float>(in.sampleRate));
    e->dispatcher(e, effSetBlockSize, 0, block, nullptr, 0.0f);
    e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
    e->dispatcher(e, effStartProcess, 0, 0, nullptr, 0.0f);
    for (const Setting& s : settings) e->setParameter(e, s.index, s.value);

    std::vector<float> inL(static_cast<std::size_t>(block)), inR(inL.size()), outL(inL.size()), outR(inL.size());
    float* ins[2] = {inL.data(), inR.data()};
    float* outs[2] = {outL.data(), outR.data()};
    for (int i = 0; i < kWarmupCalls; ++i) e->processReplacing(e, ins, outs, std::min(block, kWarmupFrames));

    const std::size_t frames = in.frames();
    std::vector<float> out(2 * frames);
    std::size_t nextEvent = 0;
    for (std::size_t start = 0; start < frames; start += static_cast<std::size_t>(block)) {
        for (; nextEvent < automation.size() && automation[nextEvent].frame <= static_cast<long long>(start); ++nextEvent)
            e->setParameter(e, automation[nextEvent].index, automation[nextEvent].value);
        const std::size_t n = std::min(frames - start, static_cast<std::size_t>(block));
        for (std::size_t i = 0; i < n; ++i) {
            inL[i] = in.samples[(start + i) * static_cast<std::size_t>(in.channels)];
            inR[i] = in.samples[(start + i) * static_cast<std::size_t>(in.channels) + static_cast<std::size_t>(in.channels - 1)];
        }
        e->processReplacing(e, ins, outs, static_cast<VstInt32>(n));
        for (std::size_t i = 0; i < n; ++i) {
            out[2 * (start + i)] = outL[i];
            out[2 * (start + i) + 1] = outR[i];
        }
    }
    e->dispatcher(e, effStopProcess, 0, 0, nullptr, 0.0f);
    e->dispatcher(e, effMainsChanged, 0, 0, nullptr, 0.0f);
    e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
    return out;
}

// Index of the first sample whose bits differ, or -1.
inline long firstBitDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size()) return 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return static_cast<long>(i);
    return -1;
}

} // namespace render_test
