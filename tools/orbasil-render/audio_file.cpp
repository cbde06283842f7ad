#include "audio_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "tool_error.h"

namespace orbasil_render {
namespace {

struct NamedFormat {
    const char* name;
    int format;
};

constexpr NamedFormat kFormats[] = {
    {"wav-float", SF_FORMAT_WAV | SF_FORMAT_FLOAT}, {"wav16", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
    {"wav24", SF_FORMAT_WAV | SF_FORMAT_PCM_24},    {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
    {"flac16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},  {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
    {"aiff-float", SF_FORMAT_AIFF | SF_FORMAT_FLOAT}, {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
};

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

// mkstemp makes 0600 files; a finished output gets the usual umask mode.
void applyUmaskMode(int fd)
{
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
}

} // namespace

int formatFromName(const std::string& name)
{
    for (const NamedFormat& f : kFormats)
        if (name == f.name) return f.format;
    throw usageError("unknown --format \"" + name + "\"; valid: " + formatNames());
}

const char* formatNames() { return "wav-float, wav16, wav24, flac, flac16, aiff, aiff-float, ogg"; }

SoundFileReader::SoundFileReader(const std::string& path) : m_path(path)
{
    m_file = sf_open(path.c_str(), SFM_READ, &m_info);
    if (!m_file) throw ToolError("cannot read " + path + ": " + sf_strerror(nullptr));
    if (m_info.channels < 1 || m_info.channels > 2) {
        sf_close(m_file);
        throw ToolError(path + " has " + std::to_string(m_info.channels) +
                        " channels; orbasil-render takes mono or stereo files");
    }
}

SoundFileReader::~SoundFileReader() { sf_close(m_file); }

int SoundFileReader::read(float* interleaved, int frames)
{
    const sf_count_t got = sf_readf_float(m_file, interleaved, frames);
    if (got < frames && sf_error(m_file) != SF_ERR_NO_ERROR)
        throw ToolError("cannot read " + m_path + ": " + sf_strerror(m_file));
    return static_cast<int>(got);
}

SoundFileWriter::SoundFileWriter(const std::string& path, int format, int channels, int sampleRate)
    : m_path(path)
{
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = format;
    if (!sf_format_check(&info))
        throw usageError("cannot write " + path + " in the input's format with " + std::to_string(channels) +
                         " channels; choose one with --format (" + formatNames() + ")");
    std::string pattern = folderOf(path) + "/." + baseOf(path) + ".part-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) throw ToolError("cannot write " + path + ": " + std::strerror(errno));
    m_tempPath = pattern;
    applyUmaskMode(fd);
    m_file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (!m_file) {
        const std::string why = sf_strerror(nullptr);
        close(fd);
        unlink(m_tempPath.c_str());
        throw ToolError("cannot write " + path + ": " + why);
    }
    // Float input above full scale must not wrap around in integer formats.
    sf_command(m_file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // The PEAK chunk carries a time stamp; without it equal renders give equal files.
    sf_command(m_file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
}

SoundFileWriter::~SoundFileWriter()
{
    if (m_file) sf_close(m_file);
    if (!m_tempPath.empty()) unlink(m_tempPath.c_str());
}

void SoundFileWriter::write(const float* interleaved, int frames)
{
    if (sf_writef_float(m_file, interleaved, frames) != frames)
        throw ToolError("cannot write " + m_path + ": " + sf_strerror(m_file));
}

void SoundFileWriter::commit()
{
    const int closed = sf_close(std::exchange(m_file, nullptr));
    if (closed != 0) throw ToolError("cannot write " + m_path + ": " + sf_error_number(closed));
    if (std::rename(m_tempPath.c_str(), m_path.c_str()) != 0)
        throw ToolError("cannot write " + m_path + ": " + std::strerror(errno));
    m_tempPath.clear();
}

} // namespace orbasil_render
