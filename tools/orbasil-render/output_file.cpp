#include "output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "interruption.h"
#include "tool_error.h"

namespace orbasil_render {
namespace {

constexpr const char* kTemporaryMark = ".part-";
constexpr int kMaxLinkHops = 40;

std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

std::string baseOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

ToolError cannotWrite(const std::string& path, int error, const std::string& more = {})
{
    return ToolError("cannot write " + path + ": " + std::strerror(error) + more);
}

// A regular file's mode for a new output: what open(2) would give it.
mode_t umaskMode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Follows symbolic links to the file they name, which need not exist yet,
// refusing the links the kernel's protected_symlinks rule would not follow:
// in a sticky world-writable folder, a link owned by someone other than the
// user and the folder's owner. Without this, whoever can write /tmp could
// lead a root render into a file or folder of their choosing.
std::string followLinks(const std::string& path)
{
    std::string at = path;
    for (int hops = 0; hops < kMaxLinkHops; ++hops) {
        struct stat st {};
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        struct stat folder {};
        if (stat(folderOf(at).c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH) &&
            st.st_uid != geteuid() && st.st_uid != folder.st_uid)
            throw cannotWrite(path, EACCES,
                              " (" + at + " is another user's link in a shared sticky folder; not following it)");
        std::vector<char> text(static_cast<std::size_t>(std::max<off_t>(st.st_size, 255)) + 1);
        const ssize_t n = readlink(at.c_str(), text.data(), text.size() - 1);
        if (n < 0) throw cannotWrite(path, errno);
        const std::string next(text.data(), static_cast<std::size_t>(n));
        at = next.front() == '/' ? next : folderOf(at) + "/" + next;
    }
    throw cannotWrite(path, ELOOP);
}

struct Destination {
    std::string target;
    struct stat st {};
    bool exists = false;
    bool stream = false;
    bool writable = true;
};

// The checks every output passes before anything is created.
Destination examine(const std::string& path, const OutputRules& rules)
{
    Destination d;
    if (path == "-") {
        d.exists = fstat(STDOUT_FILENO, &d.st) == 0;
        d.stream = true;
    } else {
        d.target = followLinks(path);
        d.exists = stat(d.target.c_str(), &d.st) == 0;
    }
    if (d.exists)
        for (const FileIdentity& input : rules.inputs)
            if (input.known && d.st.st_dev == input.device && d.st.st_ino == input.inode)
                throw usageError(path + " is the input file; write the output elsewhere");
    if (path == "-") return d;
    if (d.exists && S_ISDIR(d.st.st_mode)) throw usageError(path + " is a folder; give a file name for the output");
    if (d.exists && rules.noClobber) throw usageError(path + " exists and --no-clobber is given; not overwriting it");
    if (d.exists && !S_ISREG(d.st.st_mode) && !S_ISCHR(d.st.st_mode) && !S_ISFIFO(d.st.st_mode))
        throw usageError("cannot write " + path + ": not a regular file, pipe or character device");
    d.stream = d.exists && !S_ISREG(d.st.st_mode);
    // As cp: a file the user may not write is not replaced behind their back.
    if (d.exists && faccessat(AT_FDCWD, d.target.c_str(), W_OK, AT_EACCESS) != 0) {
        const int why = errno;
        if (d.stream || !rules.force) throw cannotWrite(path, why, d.stream ? "" : " (--force replaces it)");
        d.writable = false;
    }
    return d;
}

// Temporaries of this output left by a run that could not clean up (killed
// with SIGKILL, or a machine that went down).
void warnAboutStaleTemporaries(const std::string& target)
{
    const std::string prefix = "." + baseOf(target) + kTemporaryMark;
    DIR* folder = opendir(folderOf(target).c_str());
    if (!folder) return;
    while (const dirent* e = readdir(folder))
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0)
            std::fprintf(stderr,
                         "orbasil-render: warning: %s/%s is the temporary of an earlier run that did not finish; "
                         "remove it unless that run still goes on\n",
                         folderOf(target).c_str(), e->d_name);
    closedir(folder);
}

// Reserves the new size in a file without changing its contents, so that a
// full disk shows before anything is overwritten.
bool reserve(int fd, const struct stat& st, off_t size)
{
    if (size <= 0 || fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0) return true;
    if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
    // No fallocate here: the free space must cover the part not yet held.
    struct statvfs vfs {};
    if (fstatvfs(fd, &vfs) != 0) return true;
    const double needed = static_cast<double>(size) - 512.0 * static_cast<double>(st.st_blocks);
    if (needed <= static_cast<double>(vfs.f_bavail) * static_cast<double>(vfs.f_frsize)) return true;
    errno = ENOSPC;
    return false;
}

} // namespace

FileIdentity identityOf(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {};
    return {st.st_dev, st.st_ino, true};
}

void checkOutput(const std::string& path, const OutputRules& rules) { examine(path, rules); }

bool writesAsStream(const std::string& path)
{
    struct stat st {};
    return path == "-" || (stat(path.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)));
}

void writeAll(int fd, const void* data, std::size_t count)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (count > 0) {
        throwIfStopped(); // also after a write the signal cut short
        const ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR) {
            throwIfStopped();
            continue;
        }
        if (n <= 0) {
            const int why = n < 0 ? errno : ENOSPC;
            throwIfStopped(); // a broken pipe is SIGPIPE's doing
            throw ToolError(std::string("write failed: ") + std::strerror(why));
        }
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
}

OutputFile::OutputFile(const std::string& path, const OutputRules& rules) : m_path(path), m_noClobber(rules.noClobber)
{
    const Destination d = examine(path, rules);
    m_target = d.target;
    m_exists = d.exists;
    m_stream = d.stream;
    if (d.exists) m_destination = {d.st.st_dev, d.st.st_ino, true};
    if (path == "-") {
        m_fd = STDOUT_FILENO;
        m_ownsFd = false;
        return;
    }
    if (m_stream) {
        // Through the link, so that the kernel checks it too; a FIFO without
        // a reader waits here until one comes or a stop is asked for.
        while ((m_fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY)) < 0) {
            if (errno != EINTR) throw cannotWrite(path, errno);
            throwIfStopped();
        }
        return;
    }
    m_mode = d.exists ? d.st.st_mode & 07777 : umaskMode();
    m_uid = d.st.st_uid;
    m_gid = d.st.st_gid;
    m_inPlace = d.exists && d.writable && d.st.st_nlink > 1;
    warnAboutStaleTemporaries(m_target);
    std::string pattern = folderOf(m_target) + "/." + baseOf(m_target) + kTemporaryMark + "XXXXXX";
    m_fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (m_fd < 0 && errno == EACCES && d.exists && d.writable) {
        // The folder is closed to the user, the file is not: rewritten in
        // place from an unnamed temporary elsewhere, as cp would.
        m_fd = unnamedTemporaryFile("cannot write " + path);
        m_inPlace = true;
        return;
    }
    if (m_fd < 0) throw cannotWrite(path, errno);
    m_tempPath = pattern;
    registerTemporary(m_tempPath);
    if (!d.exists) m_destination = identityOf(m_tempPath);
}

OutputFile::~OutputFile()
{
    if (m_fd >= 0 && m_ownsFd) close(m_fd);
    if (!m_tempPath.empty()) {
        unlink(m_tempPath.c_str());
        unregisterTemporary(m_tempPath);
    }
}

void OutputFile::commit()
{
    if (m_stream) {
        if (m_ownsFd && close(std::exchange(m_fd, -1)) != 0) throw cannotWrite(m_path, errno);
        return;
    }
    struct stat st {};
    if (fstat(m_fd, &st) != 0) throw cannotWrite(m_path, errno);
    if (m_inPlace) {
        commitInPlace(st.st_size);
        return;
    }
    // Owner first: chown clears set-id bits that chmod then puts back.
    if (m_exists && geteuid() == 0 && fchown(m_fd, m_uid, m_gid) != 0) {
        // A file system without owners: the mode is what matters.
    }
    if (fchmod(m_fd, m_mode) != 0) throw cannotWrite(m_path, errno);
    if (close(std::exchange(m_fd, -1)) != 0) throw cannotWrite(m_path, errno);
    if (m_noClobber) {
        // Takes the name only if it is still free: a file that appeared
        // during the job is kept, and of two such jobs one wins.
        int moved = renameat2(AT_FDCWD, m_tempPath.c_str(), AT_FDCWD, m_target.c_str(), RENAME_NOREPLACE);
        if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
            moved = link(m_tempPath.c_str(), m_target.c_str());
            if (moved == 0) unlink(m_tempPath.c_str());
        }
        if (moved != 0 && errno == EEXIST)
            throw usageError(m_path + " appeared during the job and --no-clobber is given; not overwriting it");
        if (moved != 0) throw cannotWrite(m_path, errno);
    } else if (std::rename(m_tempPath.c_str(), m_target.c_str()) != 0) {
        throw cannotWrite(m_path, errno);
    }
    unregisterTemporary(m_tempPath);
    m_tempPath.clear();
}

// Other names share this file: its contents change, its inode stays. The
// space is reserved before the first byte is overwritten, and the copy runs
// with the stop signals held back; should the copy still fail, the render
// stays in the temporary and the message names it.
void OutputFile::commitInPlace(off_t size)
{
    const int to = open(m_target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (to < 0) throw cannotWrite(m_path, errno);
    struct stat st {};
    if (fstat(to, &st) != 0 || st.st_dev != m_destination.device || st.st_ino != m_destination.inode) {
        close(to);
        throw ToolError("cannot write " + m_path + ": it was replaced by another file during the job; not touching it");
    }
    if (!reserve(to, st, size)) {
        const int why = errno;
        close(to);
        throw cannotWrite(m_path, why, "; it keeps its old contents");
    }
    {
        DeferredStops deferred;
        std::vector<unsigned char> buffer(1 << 16);
        int failure = 0;
        for (off_t at = 0; at < size && !failure;) {
            const ssize_t n = pread(m_fd, buffer.data(), buffer.size(), at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failure = n < 0 ? errno : EIO;
                break;
            }
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = pwrite(to, buffer.data() + done, static_cast<std::size_t>(n - done), at + done);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) {
                    failure = w < 0 ? errno : ENOSPC;
                    break;
                }
                done += w;
            }
            at += n;
        }
        if (!failure && ftruncate(to, size) != 0) failure = errno;
        if (close(to) != 0 && !failure) failure = errno;
        if (failure && !m_tempPath.empty()) {
            // The render is whole in the temporary: keep it for the user.
            unregisterTemporary(m_tempPath);
            const std::string kept = std::exchange(m_tempPath, std::string());
            throw cannotWrite(m_path, failure, "; the render is kept in " + kept);
        }
        if (failure) throw cannotWrite(m_path, failure);
    }
    close(std::exchange(m_fd, -1));
    if (!m_tempPath.empty()) {
        unlink(m_tempPath.c_str());
        unregisterTemporary(m_tempPath);
        m_tempPath.clear();
    }
}

int unnamedTemporaryFile(const std::string& what)
{
    const char* folder = std::getenv("TMPDIR");
    const std::string where = folder && *folder ? folder : "/tmp";
    int fd = open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // File systems without O_TMPFILE: a named file, unlinked at once.
        std::string pattern = where + "/orbasil-render-XXXXXX";
        fd = mkostemp(pattern.data(), O_CLOEXEC);
        if (fd >= 0) unlink(pattern.c_str());
    }
    if (fd < 0) throw ToolError(what + ": no temporary file in " + where + ": " + std::strerror(errno));
    return fd;
}

void writeTextFile(const std::string& path, const std::string& text, const OutputRules& rules)
{
    OutputFile file(path, rules);
    try {
        writeAll(file.fd(), text.data(), text.size());
    } catch (const ToolError& e) {
        if (stopSignal()) throw;
        throw ToolError("cannot write " + path + ": " + e.what());
    }
    file.commit();
}

} // namespace orbasil_render
