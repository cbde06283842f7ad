// The output side of the built tool: which file ends up written and how
// (links, modes, pipes, devices, the input itself), the format a name asks
// for, and what happens to the samples on the way (rounding, clipping,
// gain, dither, non-finite and truncated input). The plug-in passes its
// input through, so every sample written is one the test chose.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <thread>

#include "tool_test_support.h"

using namespace render_test;

namespace {

std::vector<std::string> unityArgs(std::vector<std::string> args)
{
    // The options go first, so a test's own list can end with the input and the output name.
    args.insert(args.begin(), {"--plugin", ORBASIL_UNITY_PLUGIN_PATH, "--quiet"});
    return args;
}

Sound monoSound(const std::vector<float>& samples, int sampleRate = 48000)
{
    return Sound{1, sampleRate, 0, samples};
}

// For inputs that need a certain sample format. It returns nothing because ASSERT_NE may only be
// used in a void function; a failure there leaves this helper and not the calling test.
void writeSoundAs(const fs::path& path, const Sound& s, int format)
{
    SF_INFO info{};
    info.channels = s.channels;
    info.samplerate = s.sampleRate;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    sf_writef_float(f, s.samples.data(), static_cast<sf_count_t>(s.frames()));
    sf_close(f);
}

// The unity plug-in makes the output the input on both channels.
std::vector<float> asStereo(const Sound& in)
{
    // The smaller of c and channels - 1 picks the source: a mono input gives its one channel to
    // both sides, a stereo input gives each side its own.
    std::vector<float> out;
    for (std::size_t n = 0; n < in.frames(); ++n)
        for (int c = 0; c < 2; ++c)
            out.push_back(in.samples[n * static_cast<std::size_t>(in.channels) +
                                     static_cast<std::size_t>(std::min(c, in.channels - 1))]);
    return out;
}

// By default a link is followed, so the facts are those of the file it points to. The struct is
// zeroed first because the result of the call is not looked at.
struct stat statOf(const fs::path& p, bool follow = true)
{
    struct stat st {};
    (follow ? stat : lstat)(p.c_str(), &st);
    return st;
}

// Looks for the mark in the tool's temporary names, in subfolders too, since an output reached
// through a link is written in its target's folder.
bool noTemporaryLeft(const fs::path& folder)
{
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.path().filename().string().find(".part-") != std::string::npos) return false;
    return true;
}

// ---------------------------------------------------------------------------
// Output kinds. 20000 stereo float frames are more than the tool holds back
// before a stream starts, so pipes see the streamed header.

struct KindCase {
    // One kind of output. The fixture writes in.wav, calls setup, runs the tool on both and then
    // calls check; an empty check means that the fixture's own checks are enough.
    const char* label;
    // Prepares the folder; returns the output argument.
    std::function<std::string(const TempDir&)> setup;
    std::vector<std::string> extra;
    int status;
    // With status 0 the fixture also wants stderr to be empty altogether.
    const char* message; // on stderr; "" for none
    // Checks the folder after the run (the input is checked by the fixture).
    std::function<void(const TempDir&, const RunResult&, const std::vector<float>& expected)> check;
    // Making devices and giving files away takes root; the case is skipped for other users.
    bool needsRoot = false;
};

// The plug-in passes its input through, so the file must match bit for bit; -1 stands for no
// difference.
void expectRendered(const fs::path& p, const std::vector<float>& expected)
{
    EXPECT_EQ(firstBitDifference(readSound(p).samples, expected), -1) << p;
}

// The setups may link to in.wav, as it is there before they run. Old outputs are filled with a
// word that is no WAV, so reading sound from them afterwards proves that they were replaced.
const std::vector<KindCase> kKinds = {
    {"same_path", [](const TempDir& d) { return (d / "in.wav").string(); }, {}, 2, "is the input file", {}},
    {"hard_link_to_input",
     [](const TempDir& d) {
         // Two names for one inode: comparing the paths as text would not show that this is the
         // input.
         fs::create_hard_link(d / "in.wav", d / "twin.wav");
         return (d / "twin.wav").string();
     },
     {}, 2, "is the input file", {}},
    {"symlink_to_input",
     [](const TempDir& d) {
         // The relative target is looked up from the link's own folder, not from the folder the
         // test runs in.
         fs::create_symlink("in.wav", d / "alias.wav");
         return (d / "alias.wav").string();
     },
     {}, 2, "is the input file", {}},
    {"symlink_kept",
     [](const TempDir& d) {
         fs::create_directory(d / "store");
         std::ofstream(d / "store" / "take.wav") << "old";
         fs::create_symlink("store/take.wav", d / "link.wav");
         return (d / "link.wav").string();
     },
     {}, 0, "",
     [](const TempDir& d, const RunResult&, const std::vector<float>& expected) {
         // The link must stay a link with the same text in it, while the new sound goes into the
         // file it points to. Replacing the link itself would leave take.wav as it was.
         EXPECT_TRUE(fs::is_symlink(d / "link.wav"));
         EXPECT_EQ(fs::read_symlink(d / "link.wav"), "store/take.wav");
         expectRendered(d / "store" / "take.wav", expected);
     }},
    {"dangling_symlink_creates_its_target",
     [](const TempDir& d) {
         // The folder exists but new.wav does not, so following the link leads to a file that has
         // yet to be made.
         fs::create_directory(d / "store");
         fs::create_symlink(d / "store" / "new.wav", d / "link.wav");
         return (d / "link.wav").string();
     },
     {}, 0, "",
     [](const TempDir& d, const RunResult&, const std::vector<float>& expected) {
         EXPECT_TRUE(fs::is_symlink(d / "link.wav"));
         expectRendered(d / "store" / "new.wav", expected);
     }},
    {"mode_600_kept",
     [](const TempDir& d) {
         std::ofstream(d / "out.wav") << "old";
         // 0600 is narrower than what a new file gets under the usual umask of 022, so a
         // replacement that did not take over the mode would show up as 0644.
         chmod((d / "out.wav").c_str(), 0600);
         return (d / "out.wav").string();
     },
     {}, 0, "",
     [](const TempDir& d, const RunResult&, const std::vector<float>& expected) {
         // The mask drops the file type and leaves the permission bits with setuid, setgid and
         // sticky.
         EXPECT_EQ(statOf(d / "out.wav").st_mode & 07777, 0600u);
         expectRendered(d / "out.wav", expected);
     }},
    {"owner_kept_as_root",
     [](const TempDir& d) {
         std::ofstream(d / "out.wav") << "old";
         // Both numbers differ from root's own, so a file newly made by the tool would not carry
         // them by chance.
         EXPECT_EQ(chown((d / "out.wav").c_str(), 4321, 4322), 0);
         chmod((d / "out.wav").c_str(), 0640);
         return (d / "out.wav").string();
     },
     {}, 0, "",
     [](const TempDir& d, const RunResult&, const std::vector<float>& expected) {
         const struct stat st = statOf(d / "out.wav");
         EXPECT_EQ(st.st_uid, 4321u);
         EXPECT_EQ(st.st_gid, 4322u);
         EXPECT_EQ(st.st_mode & 07777, 0640u);
         expectRendered(d / "out.wav", expected);
     },
     true},
    {"hard_link_kept",
     [](const TempDir& d) {
         std::ofstream(d / "out.wav") << "old";
         // The second name shows how the file was written. A new file renamed over out.wav would
         // leave other.wav with the old bytes and each of them with a link count of 1.
         fs::create_hard_link(d / "out.wav", d / "other.wav");
         return (d / "out.wav").string();
     },
     {}, 0, "",
     [](const TempDir& d, const RunResult&, const std::vector<float>& expected) {
         EXPECT_EQ(statOf(d / "out.wav").st_ino, statOf(d / "other.wav").st_ino);
         EXPECT_EQ(statOf(d / "out.wav").st_nlink, 2u);
         // Read through the other name, so the sound must have gone into the shared inode.
         expectRendered(d / "other.wav", expected);
     }},
    {"folder",
     [](const TempDir& d) {
         fs::create_directory(d / "out.wav");
         return (d / "out.wav").string();
     },
     {}, 2, "is a folder",
     [](const TempDir& d, const RunResult&, const std::vector<float>&) { EXPECT_TRUE(fs::is_empty(d / "out.wav")); }},
    {"no_clobber_refuses",
     [](const TempDir& d) {
         // This text must still be there after the refusal, byte for byte.
         std::ofstream(d / "out.wav") << "keep me";
         return (d / "out.wav").string();
     },
     {"-n"}, 2, "--no-clobber",
     [](const TempDir& d, const RunResult&, const std::vector<float>&) { EXPECT_EQ(slurp(d / "out.wav"), "keep me"); }},
    {"no_clobber_writes_a_new_file", [](const TempDir& d) { return (d / "out.wav").string(); }, {"--no-clobber"}, 0,
     "", [](const TempDir& d, const RunResult&, const std::vector<float>& expected) { expectRendered(d / "out.wav", expected); }},
    {"stdout", [](const TempDir&) { return std::string("-"); }, {}, 0, "",
     [](const TempDir& d, const RunResult& r, const std::vector<float>& expected) {
         // Captured output is bytes, not text, and goes through a binary file so that libsndfile
         // can read it back.
         std::ofstream(d / "piped.wav", std::ios::binary) << r.out;
         const Sound s = readSound(d / "piped.wav");
         EXPECT_EQ(s.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
         EXPECT_EQ(firstBitDifference(s.samples, expected), -1);
     }},
    {"char_device",
     [](const TempDir& d) {
         // the null device's numbers
         mknod((d / "null").c_str(), S_IFCHR | 0666, makedev(1, 3));
         return (d / "null").string();
     },
     {}, 0, "",
     [](const TempDir& d, const RunResult&, const std::vector<float>&) {
         // A tool that replaced its output by renaming would have put an ordinary file here. The
         // samples are gone once written, so only the node can be checked.
         EXPECT_TRUE(S_ISCHR(statOf(d / "null").st_mode));
     },
     true},
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.label; }

class OutputKind : public ::testing::TestWithParam<KindCase> {};

// Besides each row's own check, every kind must leave the input's bytes alone and no temporary
// file behind, whether the tool succeeds or refuses.
TEST_P(OutputKind, WritesTheRightFileAndHarmsNoOther)
{
    const KindCase& c = GetParam();
    // Asked before anything is set up, as the setup itself is what needs root.
    if (c.needsRoot && geteuid() != 0) GTEST_SKIP() << "needs root";
    TempDir dir;
    const Sound input = stereoTestSignal(48000, 20000);
    writeSound(dir / "in.wav", input);
    // Taken before the run: if the output turns out to be the input under another name, the damage
    // shows in this comparison.
    const std::string inputBytes = slurp(dir / "in.wav");
    const std::string output = c.setup(dir);

    // The lambda puts the row's options in front of the two names without changing the shared row.
    const RunResult r = runTool(unityArgs([&] {
                                    std::vector<std::string> a = c.extra;
                                    a.insert(a.end(), {(dir / "in.wav").string(), output});
                                    return a;
                                }()),
                                dir);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (*c.message) {
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    if (c.status == 0) {
        EXPECT_TRUE(r.err.empty()) << r.err;
    }
    EXPECT_EQ(slurp(dir / "in.wav"), inputBytes) << "the input changed";
    EXPECT_TRUE(noTemporaryLeft(dir.path()));
    // Rows that refuse the output mostly have no check, and calling an empty std::function would
    // throw.
    if (c.check) c.check(dir, r, asStereo(input));
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputKind, ::testing::ValuesIn(kKinds),
                         [](const auto& param) { return std::string(param.param.label); });

// A reader on a FIFO gets a complete, readable file; the FIFO stays one.
TEST(OutputFifo, StreamsAReadableFileIntoIt)
{
    // The format doubles as the option list for the command line; expected is what libsndfile must
    // see in the received bytes.
    struct Case {
        std::size_t frames;
        std::vector<std::string> format; // --format, or none for float WAV
        int expected;
    };
    // Short enough to go out with its exact header, and long enough to stream.
    const Case cases[] = {{2000, {}, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
                          {30000, {}, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
                          {30000, {"--format", "wav16", "--no-dither"}, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                          {30000, {"--format", "flac"}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        SCOPED_TRACE(c.format.empty() ? "float" : c.format[1]);
        TempDir dir;
        const Sound input = stereoTestSignal(48000, c.frames);
        writeSound(dir / "in.wav", input);
        ASSERT_EQ(mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
        // Filled by the reader thread and looked at only after the join, so it needs no lock. The
        // flag done only tells the loop below when to stop.
        std::string received;
        std::atomic<bool> done{false};
        // Has to run before the tool does: opening a FIFO for writing waits for a reader, and
        // runTool returns only when the tool has ended.
        std::thread reader([&] {
            const int fd = open((dir / "pipe.wav").c_str(), O_RDONLY);
            char buffer[4096];
            // Reading gives 0 once the last writer has closed its end, and that ends the loop.
            for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<std::size_t>(n));
            close(fd);
            done = true;
        });
        std::vector<std::string> args = c.format;
        args.insert(args.end(), {(dir / "in.wav").string(), (dir / "pipe.wav").string()});
        const RunResult r = runTool(unityArgs(args), dir);
        // Should the tool never have opened the pipe, this lets the reader go.
        while (!done) {
            // Without blocking, opening for writing succeeds only if a reader is there or is
            // waiting in open. Closing again without writing a byte wakes the reader and gives it
            // an end of file. If nobody reads, the open fails and the loop just looks at done
            // again.
            const int unblock = open((dir / "pipe.wav").c_str(), O_WRONLY | O_NONBLOCK);
            if (unblock >= 0) close(unblock);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        reader.join();

        ASSERT_EQ(r.status, 0) << r.err;
        // A plain WAV header takes 44 bytes, so there must be more than a bare header.
        ASSERT_GT(received.size(), 44u);
        // The tool must write into the FIFO and not put a file in its place.
        EXPECT_TRUE(S_ISFIFO(statOf(dir / "pipe.wav").st_mode));
        std::ofstream(dir / "got", std::ios::binary) << received;
        // A streamed header may not know the final length, so the frames are counted by reading on
        // to the end.
        const Sound got = readToEnd(dir / "got");
        EXPECT_EQ(got.format, c.expected) << c.frames;
        EXPECT_EQ(got.frames(), c.frames);
        // Only float carries the test signal unchanged; in the 16 and 24-bit cases the samples are
        // rounded, so their frame count and format are what is checked.
        if (c.expected == (SF_FORMAT_WAV | SF_FORMAT_FLOAT)) {
            EXPECT_EQ(firstBitDifference(got.samples, asStereo(input)), -1) << c.frames;
        }
    }
}

// "-" both ways: a filter in a pipeline, WAV in, WAV out.
TEST(OutputFifo, StandardInputToStandardOutput)
{
    TempDir dir;
    const Sound input = stereoTestSignal(48000, 20000);
    writeSound(dir / "in.wav", input);
    // Every path is quoted for the shell. The cat on each side makes both ends real pipes, where
    // neither input nor output can seek.
    const std::string command = "cat " + quoted((dir / "in.wav").string()) + " | " + launched(ORBASIL_RENDER_PATH) +
                                " --plugin " + quoted(ORBASIL_UNITY_PLUGIN_PATH) + " - - | cat > " +
                                quoted((dir / "out.wav").string());
    // The shell passes on the status of the last cat alone, so the comparison of the samples below
    // is what shows whether the tool did its work.
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(firstBitDifference(readSound(dir / "out.wav").samples, asStereo(input)), -1);
}

// Containers whose header cannot be finished without seeking back.
TEST(OutputFifo, RefusesAContainerThatNeedsSeeking)
{
    TempDir dir;
    writeSound(dir / "in.wav", stereoTestSignal(48000, 100));
    // Nobody reads this FIFO. Opening it for writing would block, so the test only ends if the
    // tool refuses before it opens the output.
    ASSERT_EQ(mkfifo((dir / "pipe.aiff").c_str(), 0600), 0);
    const RunResult r = runTool(unityArgs({(dir / "in.wav").string(), (dir / "pipe.aiff").string()}), dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("as a stream"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------------------
// The name decides the format.

struct NameCase {
    // A row pairs an output name and an input sample format with what must come out. The magic is
    // compared with the raw bytes and expected with libsndfile's view, so the container is checked
    // in two independent ways.
    const char* output;
    // The sample format alone; the test adds the WAV container.
    int inputFormat;
    std::vector<std::string> extra;
    std::string magic; // the file's first bytes, or at magicAt
    std::size_t magicAt;
    int expected; // libsndfile's reading of the result
};

// Without --format the container follows the extension, in either case of letters, and the sample
// format follows the input where the container can hold it. FLAC has no float, so a float input
// becomes 24 bits. The Opus mark is at 28 because an Ogg page starts with 27 bytes and here a
// one-byte segment table. In the last row the option wins over the name.
const std::vector<NameCase> kNames = {
    {"out.wav", SF_FORMAT_FLOAT, {}, "RIFF", 0, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
    {"out.wav", SF_FORMAT_PCM_16, {"--no-dither"}, "RIFF", 0, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
    {"out.flac", SF_FORMAT_FLOAT, {}, "fLaC", 0, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
    {"OUT.FLAC", SF_FORMAT_PCM_16, {"--no-dither"}, "fLaC", 0, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
    {"out.aif", SF_FORMAT_PCM_24, {}, "AIFF", 8, SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
    {"out.aiff", SF_FORMAT_FLOAT, {}, "FORM", 0, SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
    {"out.ogg", SF_FORMAT_FLOAT, {}, "OggS", 0, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    {"out.oga", SF_FORMAT_FLOAT, {}, "OggS", 0, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    {"out.opus", SF_FORMAT_FLOAT, {}, "OpusHead", 28, SF_FORMAT_OGG | SF_FORMAT_OPUS},
    {"out.caf", SF_FORMAT_FLOAT, {}, "caff", 0, SF_FORMAT_CAF | SF_FORMAT_FLOAT},
    {"out.w64", SF_FORMAT_FLOAT, {}, "riff", 0, SF_FORMAT_W64 | SF_FORMAT_FLOAT},
    {"out.au", SF_FORMAT_FLOAT, {}, ".snd", 0, SF_FORMAT_AU | SF_FORMAT_FLOAT},
    {"out.wav", SF_FORMAT_FLOAT, {"--format", "flac"}, "fLaC", 0, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
};

TEST(OutputName, DecidesTheFormatUnlessFormatIsGiven)
{
    // Each row gets its own folder, so a file from an earlier row cannot stand in for one that was
    // not written.
    for (const NameCase& c : kNames) {
        TempDir dir;
        writeSoundAs(dir / "in.wav", stereoTestSignal(48000, 4800), SF_FORMAT_WAV | c.inputFormat);
        std::vector<std::string> args = c.extra;
        args.insert(args.end(), {(dir / "in.wav").string(), (dir / c.output).string()});
        const RunResult r = runTool(unityArgs(args), dir);
        ASSERT_EQ(r.status, 0) << c.output << ": " << r.err;
        const std::string bytes = slurp(dir / c.output);
        EXPECT_EQ(bytes.substr(c.magicAt, c.magic.size()), c.magic) << c.output;
        const Sound s = readSound(dir / c.output);
        EXPECT_EQ(s.format, c.expected) << c.output;
        EXPECT_EQ(s.channels, 2) << c.output;
    }
}

// MP3 output: libsndfile's encoder, an MPEG layer III stream.
TEST(OutputName, Mp3IsAnMpegStream)
{
    TempDir dir;
    writeSound(dir / "in.wav", stereoTestSignal(48000, 4800));
    const RunResult r = runTool(unityArgs({(dir / "in.wav").string(), (dir / "out.mp3").string()}), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string bytes = slurp(dir / "out.mp3");
    ASSERT_GE(bytes.size(), 3u);
    // The stream may open with an ID3 tag or directly with a frame. A frame starts with 11 set
    // bits: 0xff and the top three of the next byte, so 0xfb passes because 0xfb & 0xe0 is 0xe0.
    const bool tagged = bytes.substr(0, 3) == "ID3";
    const bool frameSync = static_cast<unsigned char>(bytes[0]) == 0xff && (static_cast<unsigned char>(bytes[1]) & 0xe0) == 0xe0;
    EXPECT_TRUE(tagged || frameSync);
    // The mask leaves only the container, as the subtype would also tell the layer.
    EXPECT_EQ(readSound(dir / "out.mp3").format & SF_FORMAT_TYPEMASK, SF_FORMAT_MPEG);
}

// ---------------------------------------------------------------------------
// Samples on the way out.

// Integer output rounds to nearest in every container: a square of ±0.7 LSB
// comes out as ±1 LSB, ±0.3 as 0, ±1.6 as ±2.
TEST(OutputSamples, IntegerOutputRoundsToNearestInEveryContainer)
{
    // The values tell rounding from its neighbours: cutting off would turn 1.6 into 1, and
    // rounding down would turn -0.3 into -1. None lies halfway between two steps, so the rule for
    // ties is not tested.
    const double inLsb[] = {0.7, -0.7, 0.3, -0.3, 1.6, -1.6, 2.7, -2.7};
    const int outLsb[] = {1, -1, 0, 0, 2, -2, 3, -3};
    struct Case {
        const char* format;
        const char* output;
        int bits;
    };
    const Case cases[] = {{"wav24", "o.wav", 24}, {"aiff", "o.aiff", 24}, {"flac", "o.flac", 24},
                          {"wav16", "o16.wav", 16}, {"flac16", "o16.flac", 16}};
    for (const Case& c : cases) {
        TempDir dir;
        // One step of the output on a scale of ±1: 2^-15 = 1/32768 for 16 bits and 2^-23 for 24.
        const double lsb = std::ldexp(1.0, 1 - c.bits);
        std::vector<float> samples;
        for (int repeat = 0; repeat < 100; ++repeat)
            for (double v : inLsb) samples.push_back(static_cast<float>(v * lsb));
        writeSound(dir / "in.wav", monoSound(samples));
        // Without --no-dither the 16-bit outputs would get noise of up to a step and the expected
        // values would no longer hold.
        const RunResult r = runTool(
            unityArgs({"--format", c.format, "--no-dither", (dir / "in.wav").string(), (dir / c.output).string()}), dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const Sound out = readSound(dir / c.output);
        ASSERT_EQ(out.frames(), samples.size()) << c.format;
        // The mono input comes out as stereo, so the left sample of frame n is at 2 * n. The first
        // eight frames hold each value once.
        for (std::size_t n = 0; n < 8; ++n)
            EXPECT_EQ(out.samples[2 * n], static_cast<float>(outLsb[n] * lsb)) << c.format << " sample " << n;
    }
}

// A row puts a number of samples at one level into a quiet mono input and gives the exact stderr
// that must follow.
struct ClipCase {
    const char* label;
    int overs;        // samples at 1.175 (+1.4 dBFS)
    std::vector<std::string> extra;
    const char* output;
    // Compared as a whole, so a second warning or a changed word fails the test as well.
    const char* warning; // the whole stderr, "" for none
    float level = 1.175f; // of the overs
};

// The count is of output samples: 47 overs in a mono input appear on both channels and make 94,
// while --mono-out leaves 1 as 1. The peak is 20 * log10(1.175) = 1.4 dB. A gain of -1.5 dB is a
// factor of about 0.841 and brings 1.175 down to 0.989, under full scale.
const std::vector<ClipCase> kClips = {
    {"many", 47, {"--format", "wav24"}, "o.wav",
     "orbasil-render: warning: 94 samples clipped, peak +1.4 dBFS; use a float format or --gain\n"},
    {"one_frame_mono_out", 1, {"--format", "wav24", "--mono-out"}, "o.wav",
     "orbasil-render: warning: 1 sample clipped, peak +1.4 dBFS; use a float format or --gain\n"},
    {"flac_by_name", 3, {}, "o.flac",
     "orbasil-render: warning: 6 samples clipped, peak +1.4 dBFS; use a float format or --gain\n"},
    {"gain_brings_it_under", 47, {"--format", "wav24", "--gain", "-1.5"}, "o.wav", ""},
    {"float_holds_it", 47, {}, "o.wav", ""},
    // dither may carry the top code over full scale: limited, not clipped
    {"dither_at_full_scale", 47, {"--format", "wav16"}, "o.wav", "", 32767.0f / 32768.0f},
};

void PrintTo(const ClipCase& c, std::ostream* os) { *os << c.label; }

class OutputClipping : public ::testing::TestWithParam<ClipCase> {};

TEST_P(OutputClipping, IsCountedAndReportedWithThePeak)
{
    const ClipCase& c = GetParam();
    TempDir dir;
    std::vector<float> samples(1000, 0.25f);
    // Every tenth sample from the first: 47 overs end at sample 460. The 1000 samples have room
    // for 100 of them.
    for (int i = 0; i < c.overs; ++i) samples[static_cast<std::size_t>(10 * i)] = c.level;
    writeSound(dir / "in.wav", monoSound(samples));
    std::vector<std::string> args = c.extra;
    args.insert(args.end(), {(dir / "in.wav").string(), (dir / c.output).string()});
    const RunResult r = runTool(unityArgs(args), dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.warning);
    // The input is mono, so its sample count is also its frame count.
    EXPECT_EQ(readSound(dir / c.output).frames(), samples.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputClipping, ::testing::ValuesIn(kClips),
                         [](const auto& param) { return std::string(param.param.label); });

TEST(OutputSamples, GainScalesTheOutput)
{
    TempDir dir;
    const Sound input = stereoTestSignal(48000, 4800);
    writeSound(dir / "in.wav", input);
    // -6 dB is a factor of 10^(-6/20) = 0.501187, which is the number in the comparison below.
    ASSERT_EQ(runTool(unityArgs({"--gain", "-6", (dir / "in.wav").string(), (dir / "o.wav").string()}), dir).status, 0);
    const Sound out = readSound(dir / "o.wav");
    ASSERT_EQ(out.samples.size(), input.samples.size());
    // The step is odd, so the samples looked at alternate between left and right.
    for (std::size_t i = 0; i < out.samples.size(); i += 97)
        EXPECT_NEAR(out.samples[i], input.samples[i] * 0.501187f, 1e-6f) << i;
}

// Sums in double so that tens of thousands of tiny squares keep their precision. The vector must
// not be empty, as the sum is divided by its size.
double rms(const std::vector<float>& v)
{
    double sum = 0.0;
    for (float x : v) sum += static_cast<double>(x) * x;
    return std::sqrt(sum / static_cast<double>(v.size()));
}

// 16 bits from the plug-in's float: triangular dither of ±1 LSB, whose sum
// with the rounding error has an RMS of 1/2 LSB (-102.3 dBFS); a tone of
// 0.4 LSB survives in it, and vanishes without it.
TEST(OutputSamples, SixteenBitOutputIsDitheredUnlessAsked)
{
    const double lsb = 1.0 / 32768.0;
    // One second, in which the tone makes exactly 1000 cycles; the measurement further down relies
    // on that.
    std::vector<float> tone(48000);
    for (std::size_t n = 0; n < tone.size(); ++n)
        tone[n] = static_cast<float>(0.4 * lsb * std::sin(2 * 3.141592653589793 * 1000.0 * static_cast<double>(n) / 48000.0));
    const std::vector<float> silence(48000, 0.0f);
    struct Case {
        const char* label;
        // Refers to the tone or the silence above, which outlive the table.
        const std::vector<float>& input;
        std::vector<std::string> extra;
        // Triangular dither has a variance of 1/6 and the rounding adds 1/12, together 1/4, whose
        // root is 0.5. The tone adds 0.4 * 0.4 / 2 = 0.08, and the root of 0.33 is about 0.57,
        // inside the bounds 0.5 and 0.6.
        double rmsLsbLow, rmsLsbHigh; // of the output, left channel
        // The tone must come back within a tenth of its 0.4 steps. For dithered silence the upper
        // bound of 0.02 allows for the little noise that falls on 1 kHz.
        double toneLsbLow, toneLsbHigh; // the 1 kHz amplitude found in it
    };
    const Case cases[] = {
        {"silence_dithered", silence, {"--format", "wav16"}, 0.48, 0.52, 0.0, 0.02},
        {"silence_no_dither", silence, {"--format", "wav16", "--no-dither"}, 0.0, 0.0, 0.0, 0.0},
        {"silence_24_bits_undithered", silence, {"--format", "wav24"}, 0.0, 0.0, 0.0, 0.0},
        {"tone_dithered", tone, {"--format", "flac16"}, 0.5, 0.6, 0.36, 0.44},
        {"tone_no_dither", tone, {"--format", "wav16", "--no-dither"}, 0.0, 0.0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeSound(dir / "in.wav", monoSound(c.input));
        std::vector<std::string> args = c.extra;
        args.insert(args.end(), {(dir / "in.wav").string(), (dir / "o").string()});
        // "o" has no extension: --format gives it.
        const RunResult r = runTool(unityArgs(args), dir);
        ASSERT_EQ(r.status, 0) << c.label << ": " << r.err;
        const std::vector<float> left = readSound(dir / "o").channel(0);
        ASSERT_EQ(left.size(), c.input.size()) << c.label;
        const double level = rms(left) / lsb;
        EXPECT_GE(level, c.rmsLsbLow) << c.label;
        EXPECT_LE(level, c.rmsLsbHigh) << c.label;
        // Multiplies the output by a sine and a cosine of 1 kHz and sums up. Noise averages out,
        // while the tone adds up in one sum or the other whatever its phase.
        double inPhase = 0.0, quadrature = 0.0;
        for (std::size_t n = 0; n < left.size(); ++n) {
            const double w = 2 * 3.141592653589793 * 1000.0 * static_cast<double>(n) / 48000.0;
            inPhase += left[n] * std::sin(w);
            quadrature += left[n] * std::cos(w);
        }
        // Over whole cycles the square of a sine averages 1/2, so the sum is half the amplitude
        // times the number of samples; the factor 2 undoes that. Dividing by lsb gives steps.
        const double amplitude = 2.0 * std::hypot(inPhase, quadrature) / static_cast<double>(left.size()) / lsb;
        EXPECT_GE(amplitude, c.toneLsbLow) << c.label;
        EXPECT_LE(amplitude, c.toneLsbHigh) << c.label;
        float peak = 0.0f;
        for (float x : left) peak = std::max(peak, std::fabs(x));
        // The tone and the dither together reach at most 1.4 steps before rounding, so nothing may
        // come out larger than 2.
        EXPECT_LE(peak, static_cast<float>(2 * lsb)) << c.label;
    }
}

// ---------------------------------------------------------------------------
// What was wrong with the input.

TEST(InputReport, NonFiniteSamplesAreCountedAndReadAsZero)
{
    TempDir dir;
    Sound input = stereoTestSignal(48000, 4800);
    // Samples are interleaved, so 2 * 100 + 1 is the right channel of frame 100. Bad samples sit
    // on both channels to show that the count is of samples while the position is a frame.
    input.samples[2 * 100 + 1] = std::numeric_limits<float>::quiet_NaN();
    input.samples[2 * 200] = std::numeric_limits<float>::infinity();
    input.samples[2 * 300 + 1] = -std::numeric_limits<float>::infinity();
    writeSound(dir / "in.wav", input);
    const RunResult r = runTool(unityArgs({(dir / "in.wav").string(), (dir / "o.wav").string()}), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // Frame 100 at 48 kHz is 100 / 48000 = 0.00208333 s.
    EXPECT_NE(r.err.find("in.wav has 3 non-finite samples (first at frame 100, 0.00208333 s), read as 0"),
              std::string::npos)
        << r.err;
    const Sound out = readSound(dir / "o.wav");
    EXPECT_EQ(out.samples[2 * 100 + 1], 0.0f);
    EXPECT_EQ(out.samples[2 * 200], 0.0f);
    // The frame after a bad one must come through untouched: only the bad sample is replaced.
    EXPECT_EQ(out.samples[2 * 101 + 1], input.samples[2 * 101 + 1]);
}

TEST(InputReport, ATruncatedFileIsReported)
{
    struct Case {
        const char* name;
        int format;
        const char* samples; // the chunk the samples are in
        // A WAV data chunk has its name and size in front, 4 bytes each. The AIFF chunk adds an
        // offset and a block size of 4 bytes each, which makes 16.
        std::size_t before;  // its bytes before the first sample
    };
    const Case cases[] = {{"cut.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "data", 8},
                          {"cut.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "SSND", 16}};
    for (const Case& c : cases) {
        TempDir dir;
        writeSoundAs(dir / "full", stereoTestSignal(48000, 10000), c.format);
        const std::string bytes = slurp(dir / "full");
        // the header and 4000 of the 10000 frames
        const std::size_t first = bytes.find(c.samples) + c.before;
        // A frame is 4 bytes, two channels of 16 bits, so 16000 bytes of samples stay. The header
        // is left as it was and still promises all 10000.
        std::ofstream(dir / c.name, std::ios::binary) << bytes.substr(0, first + 4 * 4000);
        const RunResult r = runTool(unityArgs({(dir / c.name).string(), (dir / "o.wav").string()}), dir);
        ASSERT_EQ(r.status, 0) << r.err;
        // 4000 frames at 48 kHz are 0.0833333 s. The name in the message is that of the damaged
        // file.
        EXPECT_NE(r.err.find(std::string(c.name) + " is truncated: its header promises 10000 frames, it holds 4000 (0.0833333 s)"),
                  std::string::npos)
            << r.err;
        // The frames that are there must still be rendered, with no silence added up to the
        // promised length.
        EXPECT_EQ(readSound(dir / "o.wav").frames(), 4000u);
    }
}

} // namespace
