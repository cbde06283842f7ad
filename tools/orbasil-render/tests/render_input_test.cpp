// The input side of the built tool under damage: files cut short in every
// container libsndfile reads, from a file and from a pipe; headers that
// promise more than there is; sample rates it cannot render; automation
// times it never reaches; and samples a float output cannot carry.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <limits>
#include <thread>

#include "audio_file.h"
#include "tool_test_support.h"

using namespace render_test;

namespace {

// The counts of 96000 in kDamage are this number written out, so the two must change together.
constexpr std::size_t kFrames = 96000; // 2 s of stereo at 48 kHz

std::vector<std::string> unityArgs(std::vector<std::string> args)
{
    // Going in front of the caller's arguments lets each call end with the input and the output,
    // which the tool takes by position.
    args.insert(args.begin(), {"--plugin", ORBASIL_UNITY_PLUGIN_PATH, "--quiet"});
    return args;
}

// Returns the bytes of a whole file in the given format, written by libsndfile into a temporary
// folder and read back. If libsndfile cannot open a file of that format, the result is empty.
std::string encoded(int format, const Sound& s)
{
    TempDir d;
    SF_INFO info{};
    info.channels = s.channels;
    info.samplerate = s.sampleRate;
    info.format = format;
    SNDFILE* f = sf_open((d / "f").c_str(), SFM_WRITE, &info);
    if (!f) return {};
    // The test signal goes over full scale; FLAC refuses such samples.
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    sf_writef_float(f, s.samples.data(), static_cast<sf_count_t>(s.frames()));
    // Closing is what completes the header and flushes the last encoded block, so the bytes may
    // only be read back after it.
    sf_close(f);
    return slurp(d / "f");
}

// Overwrites four bytes in place, lowest first, and leaves the string's length alone; at + 3 must
// still lie inside it. For example 0x7ffff000 is stored as 00 f0 ff 7f.
void putLittle32(std::string& bytes, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}

// Sends bytes into a FIFO from another thread, as a pipe from another
// program would.
class PipeFeed {
public:
    // The FIFO is made before the constructor returns, so the caller may launch a reader on it
    // straight away. The thread takes its own copy of the path, because the argument is usually a
    // temporary that is gone while the thread still runs.
    PipeFeed(const fs::path& fifo, std::string bytes) : m_bytes(std::move(bytes))
    {
        mkfifo(fifo.c_str(), 0600);
        m_thread = std::thread([this, fifo] {
            // Opening a FIFO for writing blocks until someone opens it for reading. On the test's
            // own thread this would wait for a tool that has not been started yet.
            const int fd = open(fifo.c_str(), O_WRONLY);
            for (std::size_t at = 0; fd >= 0 && at < m_bytes.size();) {
                // A pipe may take fewer bytes than offered, so the loop goes on from where the
                // last write stopped. A failed write ends the feed.
                const ssize_t n = write(fd, m_bytes.data() + at, m_bytes.size() - at);
                if (n <= 0) break;
                at += static_cast<std::size_t>(n);
            }
            // The reader sees the end of its input only once the writing end is closed.
            if (fd >= 0) close(fd);
        });
    }
    // The thread reads m_bytes through this, so it has to finish before the members go.
    ~PipeFeed() { m_thread.join(); }
    // A copy would leave the running thread pointing at the first object's bytes.
    PipeFeed(const PipeFeed&) = delete;
    PipeFeed& operator=(const PipeFeed&) = delete;

private:
    std::string m_bytes;
    std::thread m_thread;
};

// ---------------------------------------------------------------------------
// Damaged files: rendered as far as they go, with what the header promised
// and what was there.

enum class Damage { None, Cut, HeaderOnly, DataSize };

// One row of damage and what the tool must make of it. The rows give the fields in this order; cut
// counts only for Cut and dataSize only for DataSize, and both stay 0 elsewhere.
struct DamageCase {
    const char* label;
    int format;
    Damage damage;
    double cut = 0.0;          // Cut: the share of the file kept
    std::uint32_t dataSize = 0; // DataSize: the WAV data chunk's claimed length
    // The bytes then arrive through a FIFO as standard input, with "-" as the input name, where
    // the tool cannot seek.
    bool pipe = false;
    int status = 0;
    const char* message = ""; // "" for no warning at all
    long long promised = -1;  // frames the warning names, -1 for none
};

// The PCM formats are all 16 bits, which in stereo makes 4 bytes a frame. The header size in the
// test and the promised frame counts below are worked out from that.
constexpr int kWav = SF_FORMAT_WAV | SF_FORMAT_PCM_16, kAiff = SF_FORMAT_AIFF | SF_FORMAT_PCM_16,
              kFlac = SF_FORMAT_FLAC | SF_FORMAT_PCM_16, kOgg = SF_FORMAT_OGG | SF_FORMAT_VORBIS;

// For DataSize rows the promise is the claimed length over 4 bytes a frame: 0x80000000 / 4 =
// 536870912 frames. Cut and HeaderOnly rows leave the length field as it was, so those PCM files
// still promise 96000.
const DamageCase kDamage[] = {
    {"wav_cut_at_2_percent", kWav, Damage::Cut, 0.02, 0, false, 0, "is truncated", 96000},
    {"wav_cut_at_2_percent_on_a_pipe", kWav, Damage::Cut, 0.02, 0, true, 0, "is truncated", 96000},
    {"wav_cut_at_50_percent", kWav, Damage::Cut, 0.5, 0, false, 0, "is truncated", 96000},
    {"wav_cut_at_50_percent_on_a_pipe", kWav, Damage::Cut, 0.5, 0, true, 0, "is truncated", 96000},
    {"wav_header_only", kWav, Damage::HeaderOnly, 0, 0, false, 0, "is truncated", 96000},
    {"wav_header_only_on_a_pipe", kWav, Damage::HeaderOnly, 0, 0, true, 0, "is truncated", 96000},
    {"wav_data_size_2_GiB", kWav, Damage::DataSize, 0, 0x80000000u, false, 0, "is truncated", 0x80000000LL / 4},
    {"wav_data_size_near_4_GiB_on_a_pipe", kWav, Damage::DataSize, 0, 0xfffffff0u, true, 0, "is truncated",
     0xfffffff0LL / 4},
    // The length sox and this tool write to a pipe: unknown, not a promise.
    {"wav_data_size_of_a_stream", kWav, Damage::DataSize, 0, 0x7ffff000u, false, 0, "", -1},
    {"aiff_cut_at_2_percent", kAiff, Damage::Cut, 0.02, 0, false, 0, "is truncated", 96000},
    {"aiff_cut_at_50_percent", kAiff, Damage::Cut, 0.5, 0, false, 0, "is truncated", 96000},
    {"aiff_cut_at_50_percent_on_a_pipe", kAiff, Damage::Cut, 0.5, 0, true, 0, "is truncated", 96000},
    {"aiff_header_only", kAiff, Damage::HeaderOnly, 0, 0, false, 0, "is truncated", 96000},
    {"flac_on_a_pipe", kFlac, Damage::None, 0, 0, true, 0, "", -1},
    {"flac_cut_at_2_percent", kFlac, Damage::Cut, 0.02, 0, false, 0, "is damaged after frame", 96000},
    {"flac_cut_at_50_percent", kFlac, Damage::Cut, 0.5, 0, false, 0, "is damaged after frame", 96000},
    {"flac_cut_at_50_percent_on_a_pipe", kFlac, Damage::Cut, 0.5, 0, true, 0, "is damaged after frame", 96000},
    // 2 % of an Ogg file ends inside its Vorbis headers: there is no sound.
    {"ogg_cut_at_2_percent", kOgg, Damage::Cut, 0.02, 0, false, 1, "malformed", -1},
    {"ogg_cut_at_50_percent", kOgg, Damage::Cut, 0.5, 0, false, 0, "without its end-of-stream mark", -1},
    {"ogg_cut_at_50_percent_on_a_pipe", kOgg, Damage::Cut, 0.5, 0, true, 0, "without its end-of-stream mark", -1},
};

// GoogleTest finds this overload by the argument's namespace and prints the label in failures
// instead of the raw bytes of the struct.
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.label; }

class DamagedInput : public ::testing::TestWithParam<DamageCase> {};

// Damages a whole encoded file, has the tool render it, and compares the output with what
// readToEnd gets out of the same damaged bytes. The expected frame count thus comes from the file
// itself and is not written into the table.
TEST_P(DamagedInput, IsRenderedAsFarAsItGoesAndReported)
{
    const DamageCase& c = GetParam();
    TempDir dir;
    // Tones pack tight in Vorbis: 10 s, so that half the file is past its
    // codebooks.
    const std::size_t frames = c.format == kOgg ? 5 * kFrames : kFrames;
    const Sound intact = stereoTestSignal(48000, frames);
    const std::string whole = encoded(c.format, intact);
    // Stops here if encoding failed, since encoded() then returns nothing to damage.
    ASSERT_GT(whole.size(), 10000u);
    std::string bytes = whole;
    // Takes the 384000 bytes of samples off the end; what remains is everything before them. For
    // FLAC and Ogg the number means nothing and may even wrap round, but only HeaderOnly uses it
    // and those rows are all PCM.
    const std::size_t header = whole.size() - 4 * kFrames; // PCM: 4 bytes a frame
    switch (c.damage) {
    case Damage::None: break;
    // The share is of the whole file, header included: 0.02 of a PCM file with 384000 bytes of
    // samples keeps a little over 7680 bytes, so the header survives and some sound with it.
    case Damage::Cut: bytes.resize(static_cast<std::size_t>(c.cut * static_cast<double>(whole.size()))); break;
    case Damage::HeaderOnly: bytes.resize(header); break;
    // Half the samples go as well, so the length the header claims and the length that is there
    // differ in every such row, including the one that must pass without a warning.
    case Damage::DataSize:
        bytes.resize(whole.size() / 2);
        // The length field follows the four letters of the chunk's name.
        putLittle32(bytes, whole.find("data") + 4, c.dataSize);
        break;
    }
    // Written for the pipe rows too, as the reference is read from this file further down. The
    // temporary stream closes at the end of the statement, so the bytes are on disk before the
    // tool starts.
    std::ofstream(dir / "damaged", std::ios::binary) << bytes;

    RunResult r;
    if (c.pipe) {
        // The feed has to live while the tool runs; leaving this block joins its thread before the
        // checks.
        PipeFeed feed(dir / "pipe", bytes);
        Launch l;
        l.stdinPath = (dir / "pipe").string();
        r = run(l, unityArgs({"--format", "wav-float", "-", (dir / "out.wav").string()}), dir);
    } else {
        r = runTool(unityArgs({"--format", "wav-float", (dir / "damaged").string(), (dir / "out.wav").string()}), dir);
    }
    ASSERT_EQ(r.status, c.status) << r.err;
    // The empty string is found in any text, so a row without a message is checked by asking for
    // an empty stderr instead.
    if (!*c.message) {
        EXPECT_TRUE(r.err.empty()) << r.err;
    } else {
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.pipe ? "standard input" : "damaged"), std::string::npos) << r.err;
    }
    if (c.promised >= 0) {
        EXPECT_NE(r.err.find("promises " + std::to_string(c.promised) + " frames"), std::string::npos) << r.err;
    }
    // An input with no sound to render must not leave an output file behind. Only the Ogg file cut
    // inside its headers gets here.
    if (c.status != 0) {
        EXPECT_FALSE(fs::exists(dir / "out.wav"));
        return;
    }
    // What was there comes out, and nothing else.
    const Sound there = readToEnd(dir / "damaged");
    const Sound out = readSound(dir / "out.wav");
    EXPECT_EQ(out.frames(), there.frames());
    if (*c.message) {
        // The space after the number makes the match exact: 960 is not taken for the start of
        // 9600.
        EXPECT_NE(r.err.find("it holds " + std::to_string(there.frames()) + " "), std::string::npos) << r.err;
    }
    // Ogg rows are compared by their frame count alone.
    if (c.format != kOgg) {
        EXPECT_EQ(firstBitDifference(out.samples, there.samples), -1);
    }
    if (c.damage == Damage::None) {
        EXPECT_EQ(out.frames(), kFrames);
    }
    // The floor is a quarter of the frames, 24000 of 96000 or 120000 of 480000 for Ogg. Without
    // it, two results that are both nearly empty would agree and pass. 0.5 is exact in binary, so
    // comparing with == works.
    if (c.cut == 0.5) {
        EXPECT_GT(out.frames(), frames / 4) << "half a file holds sound to render";
    }
}

// The label becomes part of the test's name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DamagedInput, ::testing::ValuesIn(kDamage),
                         [](const auto& param) { return std::string(param.param.label); });

// ---------------------------------------------------------------------------
// Sample rates: what the header says is checked before anything renders.

struct RateCase {
    std::uint32_t rate;
    int status;
    const char* message;
};

// Patches the rate in one valid file, so that the rate is the only thing that differs between an
// accepted and a refused input.
TEST(InputRate, OutsideOneHertzTo768KilohertzIsRefused)
{
    // The first four rows sit on both sides of each limit. 2147483647 is the largest signed 32-bit
    // value, and 4000000000 would read as -294967296 in such a field, yet the message must show
    // the unsigned number.
    const RateCase cases[] = {
        {0, 1, "a sample rate of 0 Hz; orbasil-render renders 1 Hz to 768 kHz"},
        {1, 0, ""},
        {768000, 0, ""},
        {768001, 1, "a sample rate of 768001 Hz"},
        {2147483647u, 1, "a sample rate of 2147483647 Hz"},
        {4000000000u, 1, "a sample rate of 4000000000 Hz"},
    };
    const std::string base = encoded(SF_FORMAT_WAV | SF_FORMAT_FLOAT, stereoTestSignal(48000, 200));
    const std::size_t fmt = base.find("fmt ");
    for (const RateCase& c : cases) {
        TempDir dir;
        std::string bytes = base;
        // The rate lies 12 bytes into the chunk: 4 for its name, 4 for its length, 2 for the
        // format tag and 2 for the channel count.
        putLittle32(bytes, fmt + 12, c.rate);
        std::ofstream(dir / "in.wav", std::ios::binary) << bytes;
        const RunResult r = runTool(unityArgs({(dir / "in.wav").string(), (dir / "out.wav").string()}), dir);
        EXPECT_EQ(r.status, c.status) << c.rate << ": " << r.err;
        // Accepted rates have an empty message, which is found in any text, so this line tests the
        // refused ones only.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.rate << ": " << r.err;
        EXPECT_EQ(fs::exists(dir / "out.wav"), c.status == 0) << c.rate;
        if (c.status == 0) {
            EXPECT_EQ(readSound(dir / "out.wav").sampleRate, static_cast<int>(c.rate));
        }
    }
}

// ---------------------------------------------------------------------------
// Automation times: never reached ones are reported and change nothing;
// times that are no times are refused.

struct AutomationCase {
    // The lines are the automation file as written: seconds, setting number, value. The message
    // must appear on stderr.
    const char* label;
    const char* lines;
    int status;
    const char* message;
    // The table gives the frame of the event itself, 0.1 s * 48000 = 4800, and the test moves it
    // to the block where it acts.
    std::vector<TimedSetting> applied; // at block boundaries of 512
};

// The large times probe the step from seconds to frames. 2e14 s at 48 kHz is 9.6e18 frames, more
// than a signed 64-bit count holds (about 9.22e18), and 1e19 is past that before it is multiplied.
// They must count as late events and not wrap into the render.
const std::vector<AutomationCase> kAutomation = {
    {"after_the_end", "10 5 0.9\n", 0, "1 automation event after the end of the render (0.25 s) ignored, the first at 10 s",
     {}},
    {"huge", "2e14 5 0.9\n1e300 6 1\n", 0, "2 automation events after the end of the render", {}},
    {"past_every_frame_count", "1e19 5 0.9\n", 0, "1 automation event after the end", {}},
    {"within_and_after", "0.1 5 0.9\n50 6 1\n", 0, "1 automation event after the end", {{4800, 5, 0.9f}}},
    {"negative", "-1 5 0.9\n", 2, "\"-1\" is not a time in seconds", {}},
    {"nan", "nan 5 0.9\n", 2, "\"nan\" is not a time in seconds", {}},
    {"infinite", "inf 5 0.9\n", 2, "\"inf\" is not a time in seconds", {}},
};

void PrintTo(const AutomationCase& c, std::ostream* os) { *os << c.label; }

class AutomationTimes : public ::testing::TestWithParam<AutomationCase> {};

TEST_P(AutomationTimes, UnreachedAreReportedAndNoTimeIsRefused)
{
    const AutomationCase& c = GetParam();
    TempDir dir;
    // 12000 frames are the 0.25 s that the first row's message names.
    const Sound input = stereoTestSignal(48000, 12000);
    writeSound(dir / "in.wav", input);
    std::ofstream(dir / "auto.txt") << c.lines;
    // unityArgs is left out on purpose: the result is held against referenceRender, so the
    // settings have to act on the sound.
    const RunResult r = runTool(
        {"--quiet", "--automate", (dir / "auto.txt").string(), (dir / "in.wav").string(), (dir / "out.wav").string()}, dir);
    ASSERT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.status != 0) {
        EXPECT_FALSE(fs::exists(dir / "out.wav"));
        return;
    }
    // 4800 lies in the block from 4608: the change acts from 5120.
    std::vector<TimedSetting> applied = c.applied;
    // Rounds up to a multiple of 512: (4800 + 511) / 512 is 10 in integers, giving 5120. A frame
    // already on a boundary stays where it is.
    for (TimedSetting& t : applied) t.frame = (t.frame + 511) / 512 * 512;
    // Where applied is empty the reference has no automation at all, so an ignored event must
    // leave every sample bit for bit the same.
    EXPECT_EQ(firstBitDifference(readSound(dir / "out.wav").samples, referenceRender(input, 512, {}, applied)), -1);
}

INSTANTIATE_TEST_SUITE_P(Cases, AutomationTimes, ::testing::ValuesIn(kAutomation),
                         [](const auto& param) { return std::string(param.param.label); });

// ---------------------------------------------------------------------------
// A float output cannot carry what 6 dB over 3e38 becomes: written as full
// scale (NaN as 0) and counted, as an integer output's clipping is.

TEST(FloatOutput, NonFiniteSamplesAreReportedAndWrittenFinite)
{
    TempDir dir;
    // 100 stereo frames; samples 10 and 11 are the left and right of frame 5.
    Sound input{2, 48000, 0, std::vector<float>(2 * 100, 0.25f)};
    // 6 dB is a factor of about 1.995, which takes 3e38 to about 6e38, past the largest float of
    // about 3.4e38. The input itself is still finite, so the overflow happens on the way out.
    input.samples[10] = 3e38f;
    input.samples[11] = -3e38f;
    writeSound(dir / "in.wav", input);
    const RunResult r =
        runTool(unityArgs({"--gain", "6", (dir / "in.wav").string(), (dir / "out.wav").string()}), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("2 non-finite samples; written as 0 or full scale"), std::string::npos) << r.err;
    const Sound out = readSound(dir / "out.wav");
    EXPECT_EQ(out.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    ASSERT_EQ(out.samples.size(), input.samples.size());
    EXPECT_EQ(out.samples[10], 1.0f);
    EXPECT_EQ(out.samples[11], -1.0f);
    // The neighbouring frame must get the plain gain, about 0.4988. The factor is rounded to float
    // before the multiplication because the comparison is exact.
    EXPECT_EQ(out.samples[12], 0.25f * static_cast<float>(std::pow(10.0, 6.0 / 20.0)));
}

// ---------------------------------------------------------------------------
// Past 4 GiB a WAV header cannot count its data. The writer's choice of
// container, then 4 GiB and a bit of silence written through that choice
// into a sink that keeps only the header: it must read RF64 with the exact
// size. Small files stay plain WAV.

struct HeaderSink {
    // Only the first 4096 bytes are kept, while position and length count everything, so
    // libsndfile sees a file of the full size.
    std::string head = std::string(4096, '\0');
    sf_count_t position = 0, length = 0;
};

// The callbacks get the HeaderSink as their last argument, from the pointer handed to
// sf_open_virtual; it must outlive the open file.
SF_VIRTUAL_IO headerSinkIo()
{
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* s) { return static_cast<HeaderSink*>(s)->length; };
    io.seek = [](sf_count_t offset, int whence, void* s) {
        auto* h = static_cast<HeaderSink*>(s);
        h->position = (whence == SEEK_CUR ? h->position : whence == SEEK_END ? h->length : 0) + offset;
        return h->position;
    };
    // Past the kept bytes nothing is copied, yet the full count is reported. At position 5000,
    // 4096 - 5000 is negative and the clamp makes it 0.
    io.read = [](void* ptr, sf_count_t count, void* s) {
        auto* h = static_cast<HeaderSink*>(s);
        const sf_count_t n = std::max<sf_count_t>(0, std::min<sf_count_t>(count, 4096 - h->position));
        if (n > 0) std::memcpy(ptr, h->head.data() + h->position, static_cast<std::size_t>(n));
        h->position += count;
        return count;
    };
    // Writes past the head only move the counters, so gigabytes cost no memory. When the header is
    // rewritten at the start, the new bytes replace the old ones in head.
    io.write = [](const void* ptr, sf_count_t count, void* s) {
        auto* h = static_cast<HeaderSink*>(s);
        for (sf_count_t i = 0; i < count && h->position + i < 4096; ++i)
            h->head[static_cast<std::size_t>(h->position + i)] = static_cast<const char*>(ptr)[i];
        h->position += count;
        // The maximum keeps the length when the writer goes back to the header.
        h->length = std::max(h->length, h->position);
        return count;
    };
    io.tell = [](void* s) { return static_cast<HeaderSink*>(s)->position; };
    return io;
}

// Goes from the highest byte down: 10 27 gives 0x27 = 39, then 39 * 256 + 16 = 10000. The cast to
// unsigned char keeps bytes from 0x80 up from being sign-extended over the rest.
std::uint64_t little(const std::string& b, std::size_t at, int bytes)
{
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

TEST(LargeOutput, AWavThatMayPassFourGibibytesIsRf64)
{
    using orbasil_render::sizedFormat;
    constexpr int wav = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    // 134217728 stereo float frames are 1 GiB; 536870912 are 4 GiB.
    EXPECT_EQ(sizedFormat(wav, 2, 134217728), wav);
    // At 8 bytes a frame the samples alone fill the 32-bit size, leaving no room for the header. A
    // length of -1 is unknown and so might pass the limit as well.
    EXPECT_EQ(sizedFormat(wav, 2, 536870912), SF_FORMAT_RF64 | SF_FORMAT_FLOAT);
    EXPECT_EQ(sizedFormat(wav, 2, -1), SF_FORMAT_RF64 | SF_FORMAT_FLOAT);
    // At 2 bytes a sample the same frame count is only 2 GiB and stays WAV. FLAC is left as asked
    // at any length.
    EXPECT_EQ(sizedFormat(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 536870912), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(sizedFormat(SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, 1LL << 40), SF_FORMAT_FLAC | SF_FORMAT_PCM_24);

    struct Written {
        long long frames;
        const char* riff;
    };
    // The long run is 536875008 frames, 32768 bytes more than 4 GiB of samples.
    for (const Written w : {Written{1000, "RIFF"}, Written{(1LL << 29) + 4096, "RF64"}}) {
        HeaderSink sink;
        SF_VIRTUAL_IO io = headerSinkIo();
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 2;
        // Both runs open with the format for an unknown length, so the short one starts out as
        // RF64 and must still end as plain RIFF.
        info.format = sizedFormat(wav, 2, -1);
        SNDFILE* f = sf_open_virtual(&io, SFM_WRITE, &info, &sink);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        // Comes after opening and before the first sample is written.
        orbasil_render::prepareSizedFile(f, info.format);
        // One buffer of 65536 frames is written again and again; the long run takes 8192 full
        // blocks and a last one of 4096 frames.
        std::vector<float> silence(2 * 65536, 0.0f);
        for (long long left = w.frames; left > 0; left -= 65536)
            sf_writef_float(f, silence.data(), std::min<long long>(left, 65536));
        // The final sizes go into the header on closing, so head is only looked at afterwards.
        sf_close(f);
        EXPECT_EQ(sink.head.substr(0, 4), w.riff);
        const std::uint64_t dataBytes = static_cast<std::uint64_t>(w.frames) * 8;
        if (std::string(w.riff) == "RF64") {
            // After RF64, a 4-byte size and WAVE, the ds64 chunk starts at 12. Its own name and
            // size take 8 bytes, then come three 64-bit numbers: the file size at 20, the data
            // size at 28 and the frame count at 36.
            ASSERT_EQ(sink.head.substr(12, 4), "ds64");
            EXPECT_EQ(little(sink.head, 28, 8), dataBytes);
            EXPECT_EQ(little(sink.head, 36, 8), static_cast<std::uint64_t>(w.frames));
        } else {
            // The RIFF size leaves out its own first 8 bytes, the name and the size field.
            EXPECT_EQ(little(sink.head, 4, 4) + 8, static_cast<std::uint64_t>(sink.length));
        }
    }
}

// An explicit request holds even for 1000 frames, where the automatic choice would end as plain
// WAV.
TEST(LargeOutput, W64AndRf64CanBeAskedFor)
{
    TempDir dir;
    writeSound(dir / "in.wav", stereoTestSignal(48000, 1000));
    for (const auto& [name, format] : {std::pair{"w64", SF_FORMAT_W64}, std::pair{"rf64", SF_FORMAT_RF64}}) {
        const fs::path out = dir / (std::string("out.") + name);
        const RunResult r = runTool(unityArgs({"--format", name, (dir / "in.wav").string(), out.string()}), dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const Sound s = readSound(out);
        EXPECT_EQ(s.format, format | SF_FORMAT_FLOAT) << name;
        EXPECT_EQ(s.frames(), 1000u) << name;
    }
}

} // namespace
