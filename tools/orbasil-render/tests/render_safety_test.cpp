// What the built tool may and may not do to files that are not its output,
// and to an output it must keep: permissions and owners, hard links on a
// full disk, links planted in shared sticky folders, --no-clobber against a
// file that appears mid-job, stale temporaries, and stop signals at any
// moment and while a read or write blocks. Cases that need root or another
// user are skipped where the test cannot be either.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "tool_test_support.h"

using namespace render_test;

namespace {

constexpr uid_t kUser = 65534;  // nobody: the user the tool runs as in "user" rows
constexpr uid_t kOther = 4321;  // a third party who plants links

// The plug-in options go in front, so callers can end their own list with the input and output
// operands.
std::vector<std::string> unityArgs(std::vector<std::string> args)
{
    args.insert(args.begin(), {"--plugin", ORBASIL_UNITY_PLUGIN_PATH, "--quiet"});
    return args;
}

// A command prefix that drops to the given user. Clearing the supplementary groups matters: with
// root's groups kept, the tool could pass permission checks that the rows expect to fail.
std::vector<std::string> asUserCommand(uid_t uid)
{
    return {"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid), "--clear-groups"};
}

// With follow false a link itself is examined, not its target. A failed call leaves the zeroed
// struct, which reads as owner 0 and inode 0, so a check on those fields should go with one on the
// contents.
struct stat statOf(const fs::path& p, bool follow = true)
{
    struct stat st {};
    (follow ? stat : lstat)(p.c_str(), &st);
    return st;
}

void put(const fs::path& p, const std::string& text, mode_t mode, uid_t uid = 0)
{
    // The unnamed stream closes at the end of this statement, so the text is in the file before
    // owner and mode change.
    std::ofstream(p, std::ios::binary) << text;
    EXPECT_EQ(chown(p.c_str(), uid, uid), 0);
    // An explicit chmod gives the exact mode whatever the umask. It comes after chown, which may
    // clear special mode bits.
    EXPECT_EQ(chmod(p.c_str(), mode), 0);
}

// Creates missing parents as well, but sets owner and mode on the last folder alone. The chmod is
// what brings in the sticky bit of 01777 and undoes the umask.
void folder(const fs::path& p, mode_t mode, uid_t uid = 0)
{
    fs::create_directories(p);
    EXPECT_EQ(chown(p.c_str(), uid, uid), 0);
    EXPECT_EQ(chmod(p.c_str(), mode), 0);
}

void plantLink(const fs::path& target, const fs::path& link, uid_t owner)
{
    fs::create_symlink(target, link);
    // lchown changes the link itself. Plain chown would follow it, changing the target's owner, or
    // failing where the link dangles.
    EXPECT_EQ(lchown(link.c_str(), owner, owner), 0);
}

// Finds temporaries by the ".part-" in their file names, at any depth. Full paths are returned so
// that two snapshots of a folder can be compared, which also shows a stale temporary that
// vanished.
std::set<std::string> temporaries(const fs::path& where)
{
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(where, fs::directory_options::skip_permission_denied))
        if (e.path().filename().string().find(".part-") != std::string::npos) names.insert(e.path().string());
    return names;
}

// Tries it for real, by starting the tool as kUser. The result is false without root, and also
// when setpriv is missing or that user cannot reach the tool. The static keeps the answer, so the
// probe runs once per process.
bool canBeAnotherUser()
{
    static const bool can = [] {
        if (geteuid() != 0) return false;
        TempDir d;
        // The other user must be able to enter the folder the tool is started in.
        chmod(d.path().c_str(), 0755);
        Launch l;
        l.cwd = d.path();
        l.runAs = asUserCommand(kUser);
        return run(l, {"--version"}, d).status == 0;
    }();
    return can;
}

// The unity plug-in makes the output the input on both channels.
std::vector<float> asStereo(const Sound& in)
{
    std::vector<float> out;
    // Samples are interleaved, so frame 5 of a stereo input reads samples 10 and 11. With one
    // channel min(c, 0) is 0 both times, and the single sample goes out twice.
    for (std::size_t n = 0; n < in.frames(); ++n)
        for (int c = 0; c < 2; ++c)
            out.push_back(in.samples[n * static_cast<std::size_t>(in.channels) +
                                     static_cast<std::size_t>(std::min(c, in.channels - 1))]);
    return out;
}

// The comparison is exact to the bit, with no tolerance; -1 is the value for no difference.
void expectRendered(const fs::path& p, const std::vector<float>& expected)
{
    EXPECT_EQ(firstBitDifference(readSound(p).samples, expected), -1) << p;
}

// Declaration order counts: in is built from dir, so dir must come first. Input and folder are
// opened to other users explicitly, since rows that run as kUser must be able to read them
// whatever the umask.
struct Fixture {
    TempDir dir;
    Sound input = stereoTestSignal(48000, 4000);
    fs::path in = dir / "in.wav";
    Fixture()
    {
        chmod(dir.path().c_str(), 0755);
        writeSound(in, input);
        chmod(in.c_str(), 0644);
    }
};

// ---------------------------------------------------------------------------
// Destinations that need care. Each row prepares the folder, names the
// output, runs as root or as another user, and checks what is left.

enum class Who { Root, User };

// One row of the table. setup builds the files and returns the output path, extra holds options
// put before the operands, and message is a piece of text that standard error must contain. An
// empty message is a demand too: standard error must then be empty.
struct SafetyCase {
    const char* label;
    Who who;
    std::function<std::string(const TempDir&)> setup;
    std::vector<std::string> extra;
    int status;
    const char* message;
    std::function<void(const TempDir&, const std::vector<float>& rendered)> check;
};

const std::vector<SafetyCase> kSafety = {
    {"regular_file_replaced", Who::Root,
     [](const TempDir& d) {
         put(d / "out.wav", "old", 0644);
         return (d / "out.wav").string();
     },
     {}, 0, "", [](const TempDir& d, const std::vector<float>& r) { expectRendered(d / "out.wav", r); }},
    {"own_read_only_file_refused", Who::User,
     [](const TempDir& d) {
         // The user owns the folder and so could replace any entry in it. The refusal expected
         // here therefore rests on the file's own mode, 0444.
         folder(d / "home", 0755, kUser);
         put(d / "home" / "out.wav", "old", 0444, kUser);
         return (d / "home" / "out.wav").string();
     },
     {}, 1, "Permission denied",
     [](const TempDir& d, const std::vector<float>&) { EXPECT_EQ(slurp(d / "home" / "out.wav"), "old"); }},
    {"root_file_in_the_users_folder_refused", Who::User,
     [](const TempDir& d) {
         folder(d / "home", 0755, kUser);
         // Mode 0644 and owner root leave the user read access alone, while the folder is the
         // user's own. Without --force the file's permission must decide, not the folder's.
         put(d / "home" / "out.wav", "old", 0644, 0);
         return (d / "home" / "out.wav").string();
     },
     {}, 1, "Permission denied",
     [](const TempDir& d, const std::vector<float>&) {
         EXPECT_EQ(slurp(d / "home" / "out.wav"), "old");
         EXPECT_EQ(statOf(d / "home" / "out.wav").st_uid, 0u);
     }},
    {"force_replaces_own_read_only_file", Who::User,
     [](const TempDir& d) {
         folder(d / "home", 0755, kUser);
         put(d / "home" / "out.wav", "old", 0444, kUser);
         return (d / "home" / "out.wav").string();
     },
     {"--force"}, 0, "",
     [](const TempDir& d, const std::vector<float>& r) {
         expectRendered(d / "home" / "out.wav", r);
         // The replacement takes over the old mode, so a read-only file is still read-only after
         // being forced.
         EXPECT_EQ(statOf(d / "home" / "out.wav").st_mode & 07777, 0444u);
     }},
    {"force_replaces_root_file_where_the_folder_allows", Who::User,
     [](const TempDir& d) {
         folder(d / "home", 0755, kUser);
         put(d / "home" / "out.wav", "old", 0644, 0);
         return (d / "home" / "out.wav").string();
     },
     {"--force"}, 0, "",
     [](const TempDir& d, const std::vector<float>& r) {
         expectRendered(d / "home" / "out.wav", r);
         // A process without privileges cannot give a file to root, so the new file belongs to the
         // user. This also shows that the old file was replaced and not written into.
         EXPECT_EQ(statOf(d / "home" / "out.wav").st_uid, kUser);
     }},
    {"force_cannot_pass_a_folder_the_user_may_not_write", Who::User,
     [](const TempDir& d) {
         // Folder and file both belong to root, so the user can neither write the file nor make or
         // rename an entry beside it. --force has no way left and must report the refusal.
         folder(d / "locked", 0755, 0);
         put(d / "locked" / "out.wav", "old", 0644, 0);
         return (d / "locked" / "out.wav").string();
     },
     {"--force"}, 1, "Permission denied",
     [](const TempDir& d, const std::vector<float>&) { EXPECT_EQ(slurp(d / "locked" / "out.wav"), "old"); }},
    {"hard_linked_write_only_file", Who::User,
     [](const TempDir& d) {
         folder(d / "home", 0755, kUser);
         // Mode 0200 lets the owner write but not read, so the job has to succeed without reading
         // the old contents.
         put(d / "home" / "out.wav", "old", 0200, kUser);
         fs::create_hard_link(d / "home" / "out.wav", d / "home" / "twin.wav");
         return (d / "home" / "out.wav").string();
     },
     {}, 0, "",
     [](const TempDir& d, const std::vector<float>& r) {
         // The mode belongs to the inode that both names share, so this makes twin.wav readable
         // too.
         chmod((d / "home" / "out.wav").c_str(), 0600);
         // A rename over out.wav would give it a new inode and leave twin.wav with "old". Equal
         // inodes, with the render read through the twin, show that the existing file was written
         // in place.
         EXPECT_EQ(statOf(d / "home" / "out.wav").st_ino, statOf(d / "home" / "twin.wav").st_ino);
         expectRendered(d / "home" / "twin.wav", r);
     }},
    {"writable_file_in_a_folder_closed_to_the_user", Who::User,
     [](const TempDir& d) {
         // The user cannot create a temporary in this folder, but owns the file and may write it.
         // The job has to reach the file without making a new entry next to it.
         folder(d / "locked", 0755, 0);
         put(d / "locked" / "out.wav", "old", 0644, kUser);
         return (d / "locked" / "out.wav").string();
     },
     {}, 0, "",
     [](const TempDir& d, const std::vector<float>& r) {
         expectRendered(d / "locked" / "out.wav", r);
         EXPECT_EQ(statOf(d / "locked" / "out.wav").st_uid, kUser);
     }},
    {"planted_link_in_a_sticky_folder_as_root", Who::Root,
     [](const TempDir& d) {
         // In a sticky folder that everyone can write, a link may be followed if its owner is the
         // running user or the folder's owner. Here the link belongs to 4321, while the folder and
         // the process belong to 0, so it must be refused.
         folder(d / "shared", 01777);
         folder(d / "private", 0700);
         // Root could write this file directly, so its mode does not protect it; what has to stop
         // the job is the owner of the link.
         put(d / "private" / "secret", "secret", 0600);
         plantLink(d / "private" / "secret", d / "shared" / "X.wav", kOther);
         return (d / "shared" / "X.wav").string();
     },
     {}, 1, "Permission denied",
     [](const TempDir& d, const std::vector<float>&) {
         EXPECT_EQ(slurp(d / "private" / "secret"), "secret");
         // The link must also stay a link: replacing it with a regular file would be wrong even
         // though the target is intact.
         EXPECT_TRUE(fs::is_symlink(d / "shared" / "X.wav"));
     }},
    {"planted_dangling_link_in_a_sticky_folder_as_root", Who::Root,
     [](const TempDir& d) {
         folder(d / "shared", 01777);
         folder(d / "private", 0700);
         // The target does not exist, so the danger here is a new file created through the link.
         // The check is that the folder stays empty.
         plantLink(d / "private" / "new.wav", d / "shared" / "X.wav", kOther);
         return (d / "shared" / "X.wav").string();
     },
     {}, 1, "Permission denied",
     [](const TempDir& d, const std::vector<float>&) { EXPECT_TRUE(fs::is_empty(d / "private")); }},
    {"planted_link_in_a_sticky_folder_as_another_user", Who::User,
     [](const TempDir& d) {
         folder(d / "shared", 01777);
         folder(d / "home", 0755, kUser);
         put(d / "home" / "take.wav", "mine", 0644, kUser);
         // The target is the user's own writable file, so a refusal can come from nothing but the
         // link, whose owner is neither the user nor the folder's owner.
         plantLink(d / "home" / "take.wav", d / "shared" / "X.wav", kOther);
         return (d / "shared" / "X.wav").string();
     },
     {}, 1, "Permission denied",
     [](const TempDir& d, const std::vector<float>&) { EXPECT_EQ(slurp(d / "home" / "take.wav"), "mine"); }},
    {"own_link_in_a_sticky_folder_followed", Who::User,
     [](const TempDir& d) {
         folder(d / "shared", 01777);
         folder(d / "home", 0755, kUser);
         put(d / "home" / "take.wav", "old", 0644, kUser);
         // The same layout as the row before, except that the link belongs to the running user.
         // That alone turns the refusal into a success.
         plantLink(d / "home" / "take.wav", d / "shared" / "X.wav", kUser);
         return (d / "shared" / "X.wav").string();
     },
     {}, 0, "",
     [](const TempDir& d, const std::vector<float>& r) {
         EXPECT_TRUE(fs::is_symlink(d / "shared" / "X.wav"));
         expectRendered(d / "home" / "take.wav", r);
     }},
    {"link_of_the_sticky_folders_owner_followed", Who::Root,
     [](const TempDir& d) {
         // The folder and the link share the owner 4321, which satisfies the other half of the
         // rule even though the tool runs as root.
         folder(d / "shared", 01777, kOther);
         folder(d / "store", 0755);
         // The target is missing at the start, so this row also covers creating a file through a
         // link that may be followed.
         plantLink(d / "store" / "take.wav", d / "shared" / "X.wav", kOther);
         return (d / "shared" / "X.wav").string();
     },
     {}, 0, "", [](const TempDir& d, const std::vector<float>& r) { expectRendered(d / "store" / "take.wav", r); }},
    {"stale_temporary_named_in_a_warning", Who::Root,
     [](const TempDir& d) {
         // The job succeeds and still prints a warning. The file itself must survive, because the
         // test takes its snapshot of temporaries after this setup and compares it with the one
         // after the run.
         put(d / ".out.wav.part-Ab12Cd", "left by a killed run", 0600);
         return (d / "out.wav").string();
     },
     {}, 0, ".out.wav.part-Ab12Cd is the temporary of an earlier run",
     [](const TempDir& d, const std::vector<float>& r) { expectRendered(d / "out.wav", r); }},
};

// GoogleTest finds this by argument lookup and prints the label in place of the raw bytes of the
// row.
void PrintTo(const SafetyCase& c, std::ostream* os) { *os << c.label; }

class OutputSafety : public ::testing::TestWithParam<SafetyCase> {};

TEST_P(OutputSafety, KeepsWhatItMustAndSaysWhy)
{
    const SafetyCase& c = GetParam();
    if (geteuid() != 0) GTEST_SKIP() << "needs root to set up owners";
    if (c.who == Who::User && !canBeAnotherUser()) GTEST_SKIP() << "cannot run the tool as another user";
    Fixture f;
    const std::string inputBytes = slurp(f.in);
    const std::string output = c.setup(f.dir);
    // Taken after setup, so a temporary that the row planted counts as expected. The comparison
    // below then fails both when one is added and when the planted one is removed.
    const std::set<std::string> before = temporaries(f.dir.path());

    Launch l;
    l.cwd = f.dir.path();
    if (c.who == Who::User) l.runAs = asUserCommand(kUser);
    std::vector<std::string> args = c.extra;
    // Options from the row come first, then input and output; unityArgs later puts its own options
    // before all of them.
    args.insert(args.end(), {f.in.string(), output});
    const RunResult r = run(l, unityArgs(args), f.dir);

    EXPECT_EQ(r.status, c.status) << r.err;
    if (*c.message) {
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    } else {
        EXPECT_TRUE(r.err.empty()) << r.err;
    }
    EXPECT_EQ(slurp(f.in), inputBytes) << "the input changed";
    EXPECT_EQ(temporaries(f.dir.path()), before) << "a temporary was left";
    c.check(f.dir, asStereo(f.input));
}

// The labels become part of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, OutputSafety, ::testing::ValuesIn(kSafety),
                         [](const auto& param) { return std::string(param.param.label); });

// The picture and a generated signal follow the same rules as a render:
// through a link into a hard-linked 0600 file, both stay what they were.
TEST(EveryOutput, KeepsLinksHardLinksAndModes)
{
    // LINK is a placeholder, replaced below with the path of the link in each job's own folder.
    const std::vector<std::vector<std::string>> jobs = {
        {"--analyze", "--seconds", "0.1", "--spectrum", "LINK"},
        {"--generate", "tone", "--seconds", "0.1", "LINK"},
    };
    for (const auto& job : jobs) {
        TempDir d;
        const std::string name = job[0] == "--analyze" ? "picture.svg" : "tone.wav";
        // The owner is whoever runs the test, so this test needs no root.
        put(d / ("store-" + name), "old", 0600, geteuid());
        fs::create_hard_link(d / ("store-" + name), d / ("twin-" + name));
        // The target is a bare name, which resolves against the folder of the link, not the
        // working directory.
        fs::create_symlink("store-" + name, d / name);
        std::vector<std::string> args;
        for (const std::string& a : job) args.push_back(a == "LINK" ? (d / name).string() : a);
        const RunResult r = runTool(args, d);
        ASSERT_EQ(r.status, 0) << job[0] << ": " << r.err;
        EXPECT_TRUE(fs::is_symlink(d / name)) << job[0];
        EXPECT_EQ(statOf(d / ("store-" + name)).st_ino, statOf(d / ("twin-" + name)).st_ino) << job[0];
        EXPECT_EQ(statOf(d / ("twin-" + name)).st_mode & 07777, 0600u) << job[0];
        // Reading through the second name shows that the new contents reached the shared inode.
        // What they are is not checked here.
        EXPECT_NE(slurp(d / ("twin-" + name)), "old") << job[0];
        EXPECT_TRUE(temporaries(d.path()).empty()) << job[0];
    }
}

// ---------------------------------------------------------------------------
// A full disk: a 200 KiB tmpfs holding an old output of 48 KiB.

class SmallDisk {
public:
    SmallDisk()
    {
        // Without root the mount is not tried. Either way a failure leaves m_ok false, which makes
        // the test skip and the destructor leave the folder alone.
        m_ok = geteuid() == 0 && mount("tmpfs", m_dir.path().c_str(), "tmpfs", 0, "size=200k") == 0;
    }
    ~SmallDisk()
    {
        // The destructor body runs before m_dir is destroyed, so the folder is no longer a mount
        // point by then. MNT_DETACH lets the unmount go through even if something on the disk is
        // still open.
        if (m_ok) umount2(m_dir.path().c_str(), MNT_DETACH);
    }
    // A copy would unmount the same folder a second time.
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool ok() const { return m_ok; }
    fs::path operator/(const std::string& name) const { return m_dir / name; }
    const fs::path& path() const { return m_dir.path(); }

private:
    TempDir m_dir;
    bool m_ok = false;
};

// hardLinked needs oldFile: the link is made to out.wav, and creating it throws if that file is
// missing.
struct FullDiskCase {
    const char* label;
    bool hardLinked;
    bool oldFile;
    std::size_t frames; // stereo float: 8 bytes a frame
};

// 15360 frames are 120 KiB: with the old 48 KiB that makes 168 of 200, so the temporary fits.
// Growing the linked file from 48 to 120 KiB needs 72 more, 240 in all, which does not. 40000
// frames are about 312 KiB and exceed even the empty disk.
const FullDiskCase kFullDisk[] = {
    // The temporary fits; reserving the rest for the linked file does not.
    {"hard_linked_output_kept_when_the_copy_would_not_fit", true, true, 15360},
    {"hard_linked_output_kept_when_the_render_does_not_fit", true, true, 40000},
    {"regular_output_kept", false, true, 40000},
    {"no_new_output_left", false, false, 40000},
};

void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.label; }

class FullDisk : public ::testing::TestWithParam<FullDiskCase> {};

// The linked rows are the delicate ones, since their old contents can be replaced only by writing
// into the same inode. Space must be secured before the first byte is overwritten, or a failure
// halfway would lose both versions.
TEST_P(FullDisk, FailsBeforeTheOldContentsAreTouched)
{
    const FullDiskCase& c = GetParam();
    SmallDisk disk;
    if (!disk.ok()) GTEST_SKIP() << "cannot mount a small tmpfs (needs root)";
    // The input lives outside the small disk, so it takes none of the 200 KiB that the row sizes
    // are worked out for.
    TempDir scratch;
    writeSound(scratch / "in.wav", stereoTestSignal(48000, c.frames));
    const std::string old(48 * 1024, 'o');
    if (c.oldFile) std::ofstream(disk / "out.wav", std::ios::binary) << old;
    if (c.hardLinked) fs::create_hard_link(disk / "out.wav", disk / "twin.wav");

    const RunResult r = runTool(unityArgs({(scratch / "in.wav").string(), (disk / "out.wav").string()}), scratch);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    if (c.oldFile) {
        EXPECT_EQ(slurp(disk / "out.wav"), old);
    } else {
        EXPECT_FALSE(fs::exists(disk / "out.wav"));
    }
    if (c.hardLinked) {
        EXPECT_EQ(slurp(disk / "twin.wav"), old);
    }
    EXPECT_TRUE(temporaries(disk.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, FullDisk, ::testing::ValuesIn(kFullDisk),
                         [](const auto& param) { return std::string(param.param.label); });

// ---------------------------------------------------------------------------
// A tool held inside the plug-in's first call: its output is open, the
// render not done.

struct HeldTool {
    // Test and tool meet through two files: the tool's mark, this path with ".waiting" added, says
    // that it has arrived, and creating this path lets it go on. The name keeps the files of two
    // held tools apart.
    fs::path hold;
    std::unique_ptr<StartedTool> tool;
    // hold is declared before tool and must be set first, because the environment passed to the
    // tool contains its path.
    HeldTool(const TempDir& dir, const std::string& name, const std::vector<std::string>& args)
        : hold(dir / ("hold-" + name))
    {
        Launch l;
        l.cwd = dir.path();
        l.env = {"ORBASIL_TEST_HOLD_UNTIL=" + hold.string()};
        tool = std::make_unique<StartedTool>(l, unityArgs(args), dir);
    }
    // True once the tool waits in the plug-in.
    bool waiting() const
    {
        const fs::path mark = hold.string() + ".waiting";
        // Polls for up to 2000 times 5 ms, about 10 seconds. Running out is not an error here;
        // callers assert on the result.
        for (int i = 0; i < 2000 && !fs::exists(mark); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return fs::exists(mark);
    }
    // Opening the stream creates the empty file. The braces matter: with parentheses the statement
    // would declare a new local variable called hold and create nothing.
    void release() const { std::ofstream{hold}; }
};

// The name is free when the tool starts and taken before it finishes, so a check at the start
// cannot be enough. The job must look again, in one step with giving the file its final name.
TEST(NoClobber, AFileThatAppearsDuringTheJobIsKept)
{
    TempDir dir;
    writeSound(dir / "in.wav", stereoTestSignal(48000, 4000));
    TempDir scratch;
    HeldTool held(scratch, "a", {"-n", (dir / "in.wav").string(), (dir / "out.wav").string()});
    ASSERT_TRUE(held.waiting());
    std::ofstream(dir / "out.wav") << "theirs";
    held.release();
    const RunResult r = held.tool->wait();
    // Status 2 sets this outcome apart from the 1 expected of failed jobs elsewhere in these
    // tests.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("appeared during the job"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(dir / "out.wav"), "theirs");
    EXPECT_TRUE(temporaries(dir.path()).empty());
}

TEST(NoClobber, OfTwoJobsForOneNameOneWins)
{
    TempDir dir;
    writeSound(dir / "in.wav", stereoTestSignal(48000, 4000));
    TempDir scratchA, scratchB;
    const std::vector<std::string> args = {"--no-clobber", (dir / "in.wav").string(), (dir / "out.wav").string()};
    HeldTool a(scratchA, "a", args), b(scratchB, "b", args);
    // Both tools must be waiting before either is released. Otherwise one could finish first and
    // the other be turned away at its start, and the race would never take place.
    ASSERT_TRUE(a.waiting());
    ASSERT_TRUE(b.waiting());
    a.release();
    b.release();
    const RunResult ra = a.tool->wait(), rb = b.tool->wait();
    // Either job may win, so the two statuses are compared without regard to order.
    EXPECT_EQ(std::multiset<int>({ra.status, rb.status}), std::multiset<int>({0, 2})) << ra.err << rb.err;
    EXPECT_EQ(readSound(dir / "out.wav").frames(), 4000u);
    EXPECT_TRUE(temporaries(dir.path()).empty());
}

// ---------------------------------------------------------------------------
// Stop signals. Every job, every signal, at a moment drawn from a fixed
// seed within the job's run: the tool finishes (0) or stops with 128 +
// the signal; either way no temporary is left, and an old output is either
// whole or replaced by a whole new one.

bool handlesInterrupt(pid_t pid)
{
    // The shell and env that start the tool are the same process before it.
    std::string name;
    // The process ID stays the same across exec, so the command name tells whether the tool itself
    // is running yet. A shell may catch SIGINT on its own account, and its mask would be mistaken
    // for the tool's.
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
    if (name == "sh" || name == "env" || name == "setpriv") return false;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // SigCgt is a hexadecimal mask of caught signals in which signal n has bit n - 1. SIGINT is 2,
    // so its bit is 1: a mask of 4002 shifted right by one is 2001, whose lowest bit is set.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1)) & 1;
    // Reached when the process is gone or its status cannot be read, which counts as not ready.
    return false;
}

// Waits until the tool has its handlers: before that a signal kills it as
// it would any program.
#ifdef ORBASIL_EMULATOR
// An emulator catches every signal from its own start, so the tool's handlers
// cannot be seen from outside: a signal may still end the tool before they
// are in. Its files must be untouched all the same.
constexpr bool kHandlersVisible = false;
#else
constexpr bool kHandlersVisible = true;
#endif

// Sleeps for 4000 times 500 microseconds at most, about 2 seconds plus the time for reading /proc.
// A tool that ends before its handlers are seen also gives false.
bool waitForHandlers(const StartedTool& t)
{
    for (int i = 0; i < 4000; ++i) {
        if (handlesInterrupt(t.pid())) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
}

// args writes any input the job needs and returns the command line. It is called once for the
// timing run and again for each signal, so it must describe the same job every time for the
// outputs to be comparable.
struct Job {
    const char* label;
    std::function<std::vector<std::string>(const TempDir&)> args; // writes into d/"out"
    const char* output;
};

const Job kJobs[] = {
    {"render",
     [](const TempDir& d) {
         writeSound(d / "in.wav", stereoTestSignal(48000, 48000 * 6));
         return std::vector<std::string>{"--quiet", (d / "in.wav").string(), (d / "out.wav").string()};
     },
     "out.wav"},
    {"generate",
     [](const TempDir& d) {
         return std::vector<std::string>{"--generate", "sweep", "--rate", "96000", "--seconds", "60", (d / "out.wav").string()};
     },
     "out.wav"},
    {"analyze_with_spectrum",
     [](const TempDir& d) {
         return std::vector<std::string>{"--analyze", "--seconds", "20", "--spectrum", (d / "out.svg").string()};
     },
     "out.svg"},
};

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

TEST(StopSignals, AtAnyMomentOfEveryJobLeaveNoTrace)
{
    // The seed fixes the sequence of draws, but they are scaled to the measured span, so the
    // moments themselves differ between machines.
    std::mt19937 random(18);
    for (const Job& job : kJobs) {
        // How long the job runs here, to draw moments from.
        TempDir timing;
        const auto start = std::chrono::steady_clock::now();
        const RunResult whole = runTool(job.args(timing), timing);
        ASSERT_EQ(whole.status, 0) << job.label << ": " << whole.err;
        // The span also includes the time job.args takes to write the input. A drawn moment can
        // therefore fall after the tool has ended, which the status 0 branch below allows for.
        const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        // The reference for runs that finish despite the signal. Comparing with it relies on a job
        // giving the same bytes each time.
        const std::string complete = slurp(timing / job.output);
        int interrupted = 0;
        for (int s : kSignals) {
            TempDir d;
            const std::vector<std::string> args = job.args(d);
            // The old output is planted before the start, so an interrupted job can be told from
            // one that had already touched its destination.
            std::ofstream(d / job.output) << "old";
            // The first signal comes as soon as the handlers are in, so that
            // every job is seen interrupted however slow the machine (an
            // emulator, a loaded CI runner); the others at random moments.
            const auto drawn = std::uniform_int_distribution<long long>(0, span.count())(random);
            const auto moment = std::chrono::microseconds(s == kSignals[0] ? 0 : drawn);
            Launch l;
            StartedTool t(l, args, d);
            ASSERT_TRUE(waitForHandlers(t));
            std::this_thread::sleep_for(moment);
            t.signal(s);
            const RunResult r = t.wait();
            const std::string where = std::string(job.label) + " " + sigabbrev_np(s) + " after " +
                                      std::to_string(moment.count()) + " us: " + r.err;
            if (r.status == 0) {
                EXPECT_EQ(slurp(d / job.output), complete) << where;
            } else if (!kHandlersVisible && r.status == 1000 + s) {
                // The status 1000 + s is accepted only where the handlers cannot be seen from
                // outside. Elsewhere it falls to the next branch and fails the comparison with 128
                // + s.
                ++interrupted;
                EXPECT_EQ(slurp(d / job.output), "old") << where;
            } else {
                ++interrupted;
                // SIGTERM is 15, for example, so 143 is expected. sigabbrev_np gives "TERM"
                // without the prefix, which is why the message check adds "SIG".
                EXPECT_EQ(r.status, 128 + s) << where;
                EXPECT_NE(r.err.find(std::string("interrupted by SIG") + sigabbrev_np(s)), std::string::npos) << where;
                EXPECT_EQ(slurp(d / job.output), "old") << where;
            }
            EXPECT_TRUE(temporaries(d.path()).empty()) << where;
        }
        // Without this, a job that always finished before its signal would pass every check above
        // while showing nothing about interruption.
        EXPECT_GT(interrupted, 0) << job.label << ": every signal came too late to show anything";
    }
}

// Waits that only a signal can end, and long stretches of work: each row
// starts the tool where it blocks or works, signals it there, and expects
// the clean exit.
struct BlockedCase {
    const char* label;
    int signal;
    // Sets up; returns the arguments. May fill the launch and keep fds open.
    std::function<std::vector<std::string>(const TempDir&, Launch&, std::vector<int>& fds)> setup;
};

const std::vector<BlockedCase> kBlocked = {
    {"fifo_output_without_a_reader", SIGINT,
     [](const TempDir& d, Launch&, std::vector<int>&) {
         writeSound(d / "in.wav", stereoTestSignal(48000, 4000));
         // Opening a FIFO for writing blocks until a reader opens it, and none ever does.
         mkfifo((d / "out.fifo").c_str(), 0600);
         return unityArgs({(d / "in.wav").string(), (d / "out.fifo").string()});
     }},
    {"fifo_output_whose_reader_stalls", SIGTERM,
     [](const TempDir& d, Launch&, std::vector<int>& fds) {
         mkfifo((d / "out.fifo").c_str(), 0600);
         // O_NONBLOCK lets this open succeed although there is no writer yet. The tool can then
         // open its end, but nothing is read, so the pipe fills and a later write blocks.
         fds.push_back(open((d / "out.fifo").c_str(), O_RDONLY | O_NONBLOCK));
         return std::vector<std::string>{"--generate", "tone", "--seconds", "60", (d / "out.fifo").string()};
     }},
    {"standard_input_that_never_delivers", SIGHUP,
     [](const TempDir& d, Launch& l, std::vector<int>& fds) {
         mkfifo((d / "in.fifo").c_str(), 0600);
         // On Linux, opening a FIFO for both directions does not block, and it keeps a write end
         // open so that the tool never sees end of file.
         fds.push_back(open((d / "in.fifo").c_str(), O_RDWR)); // a writer that never writes
         l.stdinPath = (d / "in.fifo").string();
         return unityArgs({"-", (d / "out.wav").string()});
     }},
    {"automation_from_a_stalled_pipe", SIGQUIT,
     [](const TempDir& d, Launch&, std::vector<int>& fds) {
         writeSound(d / "in.wav", stereoTestSignal(48000, 4000));
         mkfifo((d / "automation").c_str(), 0600);
         const int w = open((d / "automation").c_str(), O_RDWR);
         fds.push_back(w);
         // One complete line is delivered before the stall, so the wait comes in the middle of the
         // input. The few bytes fit in the pipe's buffer, so this write returns with no reader
         // present.
         const std::string start = "0 0 0.5\n";
         EXPECT_EQ(write(w, start.data(), start.size()), static_cast<ssize_t>(start.size()));
         return std::vector<std::string>{"--quiet", "--automate", (d / "automation").string(), (d / "in.wav").string(),
                                         (d / "out.wav").string()};
     }},
    // Display values are found by bisection: 20000 of them take seconds.
    {"long_automation_parse", SIGINT,
     [](const TempDir& d, Launch&, std::vector<int>&) {
         writeSound(d / "in.wav", stereoTestSignal(48000, 4000));
         std::ofstream a(d / "automation");
         // Nothing blocks in this row: the signal has to be noticed during the parsing itself. The
         // times run from 0 to 19.999 in steps of one thousandth.
         for (int i = 0; i < 20000; ++i) a << i * 0.001 << " Mid-Hi-Tune 3kHz\n";
         return std::vector<std::string>{"--quiet", "--automate", (d / "automation").string(), (d / "in.wav").string(),
                                         (d / "out.wav").string()};
     }},
};

void PrintTo(const BlockedCase& c, std::ostream* os) { *os << c.label; }

class BlockedWait : public ::testing::TestWithParam<BlockedCase> {};

TEST_P(BlockedWait, EndsCleanlyOnTheFirstSignal)
{
    const BlockedCase& c = GetParam();
    TempDir d;
    Launch l;
    l.cwd = d.path();
    std::vector<int> fds;
    const std::vector<std::string> args = c.setup(d, l, fds);
    StartedTool t(l, args, d);
    ASSERT_TRUE(waitForHandlers(t));
    // Long enough to be in the wait: what is measured is that it ends, not when.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    t.signal(c.signal);
    const RunResult r = t.wait();
    // Closed after the wait for the tool, so that the signal is what ended it.
    for (int fd : fds) close(fd);
    EXPECT_EQ(r.status, 128 + c.signal) << r.err;
    EXPECT_NE(r.err.find("interrupted by SIG"), std::string::npos) << r.err;
    // This matters for the rows that write to out.wav; those with a FIFO as output never name that
    // file.
    EXPECT_FALSE(fs::exists(d / "out.wav"));
    EXPECT_TRUE(temporaries(d.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, BlockedWait, ::testing::ValuesIn(kBlocked),
                         [](const auto& param) { return std::string(param.param.label); });

// The held tool is never released, so it cannot return from the plug-in and stop in the ordinary
// way. The second signal has to end the process from there and still remove the temporary.
TEST(StopSignals, ASecondInterruptEndsAtOnceAndRemovesTheTemporary)
{
    TempDir dir, scratch;
    writeSound(dir / "in.wav", stereoTestSignal(48000, 4000));
    HeldTool held(scratch, "a", {(dir / "in.wav").string(), (dir / "out.wav").string()});
    ASSERT_TRUE(held.waiting());
    // Makes sure there is a temporary to remove; otherwise the check for none at the end would
    // pass without showing anything.
    ASSERT_EQ(temporaries(dir.path()).size(), 1u);
    held.tool->signal(SIGINT); // noted; the plug-in still holds the tool
    // Two SIGINTs pending at once merge into one. The pause gives the first time to be delivered
    // before the second is sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    held.tool->signal(SIGINT);
    const RunResult r = held.tool->wait();
    // 128 + 2, the same status that a single SIGINT gives.
    EXPECT_EQ(r.status, 130);
    EXPECT_TRUE(temporaries(dir.path()).empty());
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
}

// A file size limit fails the write; it does not kill the tool with its
// temporary in place.
TEST(FileSizeLimit, FailsTheJobAndLeavesNoTemporary)
{
    TempDir d;
    chmod(d.path().c_str(), 0755);
    std::ofstream(d / "out.wav") << "old";
    Launch l;
    l.cwd = d.path();
    // The limit of 64 KiB is set before the tool starts and is inherited by it. By default,
    // writing past such a limit raises SIGXFSZ, which ends the process; the write returns an error
    // instead only if that signal is ignored or handled.
    l.runAs = {"prlimit", "--fsize=65536"};
    const RunResult r = run(l, {"--generate", "tone", "--seconds", "2", (d / "out.wav").string()}, d);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
    // The old output survives because the failed write must have gone to a temporary and not to
    // the destination.
    EXPECT_EQ(slurp(d / "out.wav"), "old");
    EXPECT_TRUE(temporaries(d.path()).empty());
}

} // namespace
