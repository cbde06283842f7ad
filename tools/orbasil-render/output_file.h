// Every file the tool writes goes through here, under one set of rules:
// - the output may not be any of the job's inputs (or another of its
//   outputs), followed through links;
// - a regular file is written as a hidden temporary beside its final place
//   and takes the name only when complete; the mode (and for root the
//   owner) of a file it replaces is kept; a new file gets what open(2)
//   would give it;
// - a file with other hard links keeps its inode: the space is reserved
//   first, so a full disk fails before the old contents are touched;
// - a symbolic link is followed to its target, except where the kernel
//   would not follow it (a sticky world-writable folder, a link owned by
//   neither the user nor the folder's owner);
// - an existing file the user may not write is refused, as cp does, unless
//   --force, which replaces it where the folder allows; one the user may
//   write in a folder they may not is written in place, as a hard-linked one;
// - --no-clobber refuses an existing name, also one that appears during the
//   job;
// - "-", a pipe or a character device is written front to back.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace orbasil_render {

// Which file a descriptor or path is, to refuse writing onto an input.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool known = false;
};

// The identity of an existing file, following links; unknown if absent.
FileIdentity identityOf(const std::string& path);

struct OutputRules {
    bool noClobber = false;
    bool force = false;
    std::vector<FileIdentity> inputs; // files the output may not be
};

class OutputFile {
public:
    // Checks the destination and opens the temporary or the stream. Throws
    // a ToolError (usage errors exit 2, refusals like "Permission denied" 1).
    OutputFile(const std::string& path, const OutputRules& rules);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Where to write: the temporary (read-write, seekable) or the stream.
    int fd() const noexcept { return m_fd; }
    bool isStream() const noexcept { return m_stream; }
    const std::string& path() const noexcept { return m_path; }
    // The file that ends up holding the output (not known for "-").
    FileIdentity destination() const noexcept { return m_destination; }

    // Gives the finished temporary the output's name (or copies it into a
    // hard-linked file). Without commit() the temporary is removed.
    void commit();

private:
    void commitInPlace(off_t size);

    std::string m_path;   // as given, for messages
    std::string m_target; // after links
    std::string m_tempPath;
    int m_fd = -1;
    bool m_ownsFd = true;
    bool m_stream = false;
    bool m_exists = false;
    bool m_inPlace = false;
    bool m_noClobber = false;
    mode_t m_mode = 0;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    FileIdentity m_destination;
};

// Runs the destination checks of OutputFile without creating anything, so
// that a job refuses a bad output before it does any work.
void checkOutput(const std::string& path, const OutputRules& rules);

// Whether path would be written as a stream ("-", a pipe or a device), for
// refusing a format that needs seeking before a pipe is opened.
bool writesAsStream(const std::string& path);

// An unnamed read-write file in $TMPDIR (else /tmp), gone when closed;
// throws a ToolError for what.
int unnamedTemporaryFile(const std::string& what);

// Writes bytes to fd, waiting out EINTR unless a stop was asked for.
void writeAll(int fd, const void* bytes, std::size_t count);

// Writes a whole text file (the spectrum picture) under the rules above.
void writeTextFile(const std::string& path, const std::string& text, const OutputRules& rules);

} // namespace orbasil_render
