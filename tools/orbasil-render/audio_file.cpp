#include "audio_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "tool_error.h"
#include "wording.h"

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

// Names libsndfile's table does not carry, or carries under another name.
constexpr NamedFormat kExtensionAliases[] = {
    {"aif", SF_FORMAT_AIFF}, {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS}, {"oga", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    {"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS}, {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
};

// unknown length, as sox writes it to a pipe
constexpr std::uint32_t kStreamedWavDataBytes = 0x7ffff000u;
// Output buffered before the stream starts: a shorter file arrives with
// its exact header.
constexpr std::size_t kStreamHoldBytes = 64 * 1024;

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

std::string lowered(std::string s)
{
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

std::string extensionOf(const std::string& path)
{
    const std::string base = baseOf(path);
    const auto dot = base.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : lowered(base.substr(dot + 1));
}

// A container, or container | codec, for an extension; 0 if unknown.
int formatFromExtension(const std::string& extension)
{
    for (const NamedFormat& a : kExtensionAliases)
        if (extension == a.name) return a.format;
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO major{};
        major.format = i;
        sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &major, sizeof major);
        if (major.extension && extension == major.extension) return major.format;
    }
    return 0;
}

bool formatFits(int format, int channels)
{
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = channels;
    info.format = format;
    return sf_format_check(&info) == SF_TRUE;
}

// Subtypes to try for a container, nearest to the source's first.
std::vector<int> subtypePreference(int source)
{
    switch (source) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return {source, SF_FORMAT_PCM_S8, SF_FORMAT_PCM_U8, SF_FORMAT_PCM_16, SF_FORMAT_PCM_24};
    case SF_FORMAT_PCM_16: return {SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_FLOAT};
    case SF_FORMAT_PCM_24: return {SF_FORMAT_PCM_24, SF_FORMAT_PCM_32, SF_FORMAT_FLOAT, SF_FORMAT_PCM_16};
    case SF_FORMAT_PCM_32: return {SF_FORMAT_PCM_32, SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16};
    case SF_FORMAT_DOUBLE: return {SF_FORMAT_DOUBLE, SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16};
    default: return {source, SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16};
    }
}

int integerBits(int format)
{
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return 8;
    case SF_FORMAT_PCM_16: return 16;
    case SF_FORMAT_PCM_24: return 24;
    case SF_FORMAT_PCM_32: return 32;
    default: return 0;
    }
}

// A regular file's mode for a new output: what open(2) would give it.
mode_t umaskMode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Follows symbolic links to the file they name, which need not exist yet.
std::string linkTarget(const std::string& path)
{
    std::string at = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        std::vector<char> text(static_cast<std::size_t>(std::max<off_t>(st.st_size, 255)) + 1);
        const ssize_t n = readlink(at.c_str(), text.data(), text.size() - 1);
        if (n < 0) throw ToolError("cannot write " + path + ": " + std::strerror(errno));
        const std::string next(text.data(), static_cast<std::size_t>(n));
        at = next.front() == '/' ? next : folderOf(at) + "/" + next;
    }
    throw ToolError("cannot write " + path + ": " + std::strerror(ELOOP));
}

void writeAll(int fd, const unsigned char* bytes, std::size_t count)
{
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw ToolError(std::string("write failed: ") + std::strerror(errno));
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
}

void putLittle32(unsigned char* at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint32_t getLittle32(const unsigned char* at)
{
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

} // namespace

// libsndfile seeks back to finish a header. Through this it sees a file it
// can seek in: the first bytes are held until there are enough of them,
// then go out with the header's lengths marked unknown, as sox marks them;
// later rewrites of bytes already sent are dropped.
class SoundFileWriter::Stream {
public:
    Stream(int fd, bool ownsFd, int container) : m_fd(fd), m_ownsFd(ownsFd), m_container(container) {}
    ~Stream()
    {
        if (m_ownsFd) close(m_fd);
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    static SF_VIRTUAL_IO io()
    {
        SF_VIRTUAL_IO v{};
        v.get_filelen = [](void* s) { return static_cast<Stream*>(s)->m_length; };
        v.seek = [](sf_count_t offset, int whence, void* s) { return static_cast<Stream*>(s)->seek(offset, whence); };
        v.read = [](void* ptr, sf_count_t count, void* s) { return static_cast<Stream*>(s)->read(ptr, count); };
        v.write = [](const void* ptr, sf_count_t count, void* s) {
            return static_cast<Stream*>(s)->write(static_cast<const unsigned char*>(ptr), count);
        };
        v.tell = [](void* s) { return static_cast<Stream*>(s)->m_position; };
        return v;
    }

    // Sends what is still held, complete with its final header.
    void finish()
    {
        if (!m_started) writeAll(m_fd, m_held.data(), m_held.size());
        m_started = true;
        m_held.clear();
    }

    const std::string& error() const noexcept { return m_error; }

private:
    sf_count_t seek(sf_count_t offset, int whence)
    {
        const sf_count_t base = whence == SEEK_CUR ? m_position : whence == SEEK_END ? m_length : 0;
        m_position = std::max<sf_count_t>(0, base + offset);
        return m_position;
    }

    sf_count_t read(void* ptr, sf_count_t count)
    {
        if (m_started || m_position >= static_cast<sf_count_t>(m_held.size())) return 0;
        const sf_count_t n = std::min<sf_count_t>(count, static_cast<sf_count_t>(m_held.size()) - m_position);
        std::memcpy(ptr, m_held.data() + m_position, static_cast<std::size_t>(n));
        m_position += n;
        return n;
    }

    sf_count_t write(const unsigned char* bytes, sf_count_t count)
    {
        try {
            if (!m_started) {
                const auto end = static_cast<std::size_t>(m_position + count);
                if (m_held.size() < end) m_held.resize(end);
                std::memcpy(m_held.data() + m_position, bytes, static_cast<std::size_t>(count));
                if (m_held.size() >= kStreamHoldBytes) start();
            } else if (m_position + count > m_sent) {
                const sf_count_t skip = std::max<sf_count_t>(0, m_sent - m_position);
                writeAll(m_fd, bytes + skip, static_cast<std::size_t>(count - skip));
                m_sent = m_position + count;
            }
        } catch (const ToolError& e) {
            m_error = e.what();
            return 0;
        }
        m_position += count;
        m_length = std::max(m_length, m_position);
        return count;
    }

    void start()
    {
        markLengthUnknown();
        writeAll(m_fd, m_held.data(), m_held.size());
        m_sent = static_cast<sf_count_t>(m_held.size());
        m_started = true;
        m_held.clear();
        m_held.shrink_to_fit();
    }

    void markLengthUnknown()
    {
        unsigned char* h = m_held.data();
        if (m_container == SF_FORMAT_AU) {
            std::memset(h + 8, 0xff, 4);
        } else if (m_container == SF_FORMAT_WAV) {
            std::uint32_t blockAlign = 1;
            for (std::size_t at = 12; at + 8 <= m_held.size();) {
                const std::uint32_t size = getLittle32(h + at + 4);
                if (std::memcmp(h + at, "fmt ", 4) == 0 && at + 22 <= m_held.size())
                    blockAlign = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(h[at + 20] | h[at + 21] << 8));
                if (std::memcmp(h + at, "fact", 4) == 0 && at + 12 <= m_held.size())
                    putLittle32(h + at + 8, kStreamedWavDataBytes / blockAlign);
                if (std::memcmp(h + at, "data", 4) == 0) {
                    putLittle32(h + at + 4, kStreamedWavDataBytes);
                    putLittle32(h + 4, kStreamedWavDataBytes + static_cast<std::uint32_t>(at) + 8 - 8);
                    return;
                }
                at += 8 + size + (size & 1);
            }
        }
    }

    int m_fd;
    bool m_ownsFd;
    int m_container;
    std::vector<unsigned char> m_held;
    bool m_started = false;
    sf_count_t m_position = 0, m_length = 0, m_sent = 0;
    std::string m_error;
};

int formatFromName(const std::string& name)
{
    for (const NamedFormat& f : kFormats)
        if (name == f.name) return f.format;
    throw usageError("unknown --format \"" + name + "\"; valid: " + formatNames());
}

const char* formatNames() { return "wav-float, wav16, wav24, flac, flac16, aiff, aiff-float, ogg"; }

int chooseOutputFormat(const std::string& path, const std::string& formatName, int sourceFormat, int channels)
{
    int format = 0;
    if (!formatName.empty()) {
        format = formatFromName(formatName);
    } else {
        const std::string extension = extensionOf(path);
        int known = formatFromExtension(extension);
        // A pipe or device named without an extension (/dev/null) gets what
        // standard output gets.
        struct stat st {};
        if (!known && (path == "-" || (stat(path.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)))))
            known = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        if (!known)
            throw usageError("cannot tell the format of " + path + " from " +
                             (extension.empty() ? std::string("a name without an extension")
                                                : "its extension \"." + extension + "\"") +
                             "; give --format (" + formatNames() + ")");
        format = known;
        if (!(known & SF_FORMAT_SUBMASK))
            for (int subtype : subtypePreference(sourceFormat & SF_FORMAT_SUBMASK))
                if (formatFits(known | subtype, channels)) {
                    format = known | subtype;
                    break;
                }
    }
    if (!formatFits(format, channels))
        throw usageError("cannot write " + path + " with " + counted(channels, "channel") +
                         " in that format; choose one with --format (" + formatNames() + ")");
    return format;
}

SoundFileReader::SoundFileReader(const std::string& path) : m_path(path)
{
    const int fd = path == "-" ? dup(STDIN_FILENO) : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ToolError("cannot read " + path + ": " + std::strerror(errno));
    struct stat st {};
    if (fstat(fd, &st) == 0) m_identity = {st.st_dev, st.st_ino, true};
    if (S_ISDIR(st.st_mode)) {
        close(fd);
        throw ToolError("cannot read " + path + ": " + std::strerror(EISDIR));
    }
    // libsndfile closes fd when it fails, as when it is done.
    m_file = sf_open_fd(fd, SFM_READ, &m_info, SF_TRUE);
    if (!m_file) throw ToolError("cannot read " + path + ": " + sf_strerror(nullptr));
    if (m_info.channels < 1 || m_info.channels > 2) {
        sf_close(m_file);
        throw ToolError(path + " has " + counted(m_info.channels, "channel") +
                        "; orbasil-render takes mono or stereo files");
    }
    // libsndfile notes a data chunk longer than the file as "N (should be
    // M)" and reads what is there; an unknown length written to a pipe is
    // not a truncation. AIFF's SSND counts 8 bytes before the samples.
    char log[4096] = {};
    sf_command(m_file, SFC_GET_LOG_INFO, log, sizeof log);
    for (const char* line = log; *line;) {
        const char* end = std::strchr(line, '\n');
        std::string text(line, end ? static_cast<std::size_t>(end - line) : std::strlen(line));
        text.erase(0, text.find_first_not_of(' '));
        long long claimed = 0, actual = 0;
        const bool aiff = text.rfind("SSND", 0) == 0;
        if ((text.rfind("data", 0) == 0 || aiff) &&
            std::sscanf(text.c_str() + 4, " : %lld (should be %lld)", &claimed, &actual) == 2 &&
            claimed > actual && claimed < static_cast<long long>(kStreamedWavDataBytes) &&
            (actual -= aiff ? 8 : 0) > 0 && (claimed -= aiff ? 8 : 0) > 0)
            m_promisedFrames = static_cast<long long>(static_cast<double>(m_info.frames) *
                                                      static_cast<double>(claimed) / static_cast<double>(actual));
        if (!end) break;
        line = end + 1;
    }
}

SoundFileReader::~SoundFileReader() { sf_close(m_file); }

int SoundFileReader::read(float* interleaved, int frames)
{
    const sf_count_t got = sf_readf_float(m_file, interleaved, frames);
    if (got < frames && sf_error(m_file) != SF_ERR_NO_ERROR)
        throw ToolError("cannot read " + m_path + ": " + sf_strerror(m_file));
    const long long samples = static_cast<long long>(got) * m_info.channels;
    for (long long i = 0; i < samples; ++i)
        if (!std::isfinite(interleaved[i])) {
            interleaved[i] = 0.0f;
            if (m_firstNonFinite < 0) m_firstNonFinite = m_framesRead + i / m_info.channels;
            ++m_nonFinite;
        }
    m_framesRead += got;
    if (got < frames) warnAtEnd();
    return static_cast<int>(got);
}

void SoundFileReader::warnAtEnd()
{
    if (m_warned) return;
    m_warned = true;
    const double rate = m_info.samplerate;
    if (m_nonFinite > 0)
        std::fprintf(stderr, "orbasil-render: warning: %s has %s (first at frame %lld, %s s), read as 0\n",
                     m_path.c_str(), counted(m_nonFinite, "non-finite sample").c_str(), m_firstNonFinite,
                     shortNumber(static_cast<double>(m_firstNonFinite) / rate).c_str());
    const long long promised =
        m_promisedFrames > 0 ? m_promisedFrames : m_info.seekable && m_info.frames > m_framesRead ? m_info.frames : -1;
    if (promised > m_framesRead)
        std::fprintf(stderr, "orbasil-render: warning: %s is truncated: its header promises %s, it holds %lld (%s s)\n",
                     m_path.c_str(), counted(promised, "frame").c_str(), m_framesRead,
                     shortNumber(static_cast<double>(m_framesRead) / rate).c_str());
}

std::string describe(const WriteReport& report)
{
    std::string text;
    if (report.clipped > 0) {
        char peak[32];
        // Rounded first, so that a peak a hair under full scale reads +0.0, not -0.0.
        const double db = std::round(200.0 * std::log10(static_cast<double>(report.peak))) / 10.0;
        std::snprintf(peak, sizeof peak, "%+.1f", db == 0.0 ? 0.0 : db);
        text = "warning: " + counted(report.clipped, "sample") + " clipped, peak " + peak +
               " dBFS; use a float format or --gain";
    }
    if (report.nonFinite > 0)
        text += std::string(text.empty() ? "" : "\n") + "warning: the plug-in put out " +
                counted(report.nonFinite, "non-finite sample") + "; written as 0 or full scale";
    return text;
}

SoundFileWriter::SoundFileWriter(const std::string& path, const OutputRequest& request, int channels,
                                 int sampleRate, int sourceFormat, FileIdentity input)
    : m_path(path), m_channels(channels)
{
    m_format = chooseOutputFormat(path, request.format, sourceFormat, channels);
    m_bits = integerBits(m_format);
    m_dither = request.dither && m_bits > 0 && m_bits <= 16;
    m_gain = static_cast<float>(std::pow(10.0, request.gainDb / 20.0));
    if (request.gainDb == 0.0) m_gain = 1.0f;

    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = m_format;

    int streamFd = -1;
    bool ownsFd = false;
    struct stat st {};
    bool exists = false;
    if (path == "-") {
        streamFd = STDOUT_FILENO;
        exists = fstat(streamFd, &st) == 0;
    } else {
        m_target = linkTarget(path);
        exists = stat(m_target.c_str(), &st) == 0;
    }
    if (exists && input.known && st.st_dev == input.device && st.st_ino == input.inode)
        throw usageError(path + " is the input file; write the output elsewhere");
    if (exists && S_ISDIR(st.st_mode)) throw usageError(path + " is a folder; give a file name for the output");
    if (exists && request.noClobber && path != "-")
        throw usageError(path + " exists and --no-clobber is given; not overwriting it");
    const bool regular = !exists || S_ISREG(st.st_mode);
    if (exists && !regular && !S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode))
        throw usageError("cannot write " + path + ": not a regular file, pipe or character device");

    if (path == "-" || !regular) {
        const int container = m_format & SF_FORMAT_TYPEMASK;
        const int streamable[] = {SF_FORMAT_WAV, SF_FORMAT_AU, SF_FORMAT_FLAC, SF_FORMAT_OGG, SF_FORMAT_MPEG, SF_FORMAT_RAW};
        if (std::find(std::begin(streamable), std::end(streamable), container) == std::end(streamable))
            throw usageError("cannot write " + path +
                             " as a stream in that format; pipes and devices take WAV, AU, FLAC, Ogg, MP3 or raw");
        if (streamFd < 0) {
            streamFd = open(m_target.c_str(), O_WRONLY | O_CLOEXEC);
            if (streamFd < 0) throw ToolError("cannot write " + path + ": " + std::strerror(errno));
            ownsFd = true;
        }
        m_stream = std::make_unique<Stream>(streamFd, ownsFd, container);
        SF_VIRTUAL_IO io = Stream::io();
        m_file = sf_open_virtual(&io, SFM_WRITE, &info, m_stream.get());
    } else {
        m_inPlace = exists && st.st_nlink > 1;
        std::string pattern = folderOf(m_target) + "/." + baseOf(m_target) + ".part-XXXXXX";
        const int fd = mkstemp(pattern.data());
        if (fd < 0) throw ToolError("cannot write " + path + ": " + std::strerror(errno));
        m_tempPath = pattern;
        // The finished file keeps the mode (and, for root, the owner) of the one it replaces.
        if (exists && geteuid() == 0 && fchown(fd, st.st_uid, st.st_gid) != 0) {
            // A file system without owners: the mode is what matters.
        }
        fchmod(fd, exists ? (st.st_mode & 07777) : umaskMode());
        m_file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    }
    if (!m_file) {
        const std::string why = sf_strerror(nullptr);
        m_stream.reset();
        if (!m_tempPath.empty()) unlink(m_tempPath.c_str());
        throw ToolError("cannot write " + path + ": " + why);
    }
    // Float written to integer formats by libsndfile (lossy codecs) must not wrap around.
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
    const std::size_t samples = static_cast<std::size_t>(frames) * static_cast<std::size_t>(m_channels);
    for (std::size_t i = 0; i < samples; ++i) {
        const float v = std::fabs(interleaved[i] * m_gain);
        if (v > m_report.peak) m_report.peak = v;
    }
    if (m_bits > 0) {
        writeIntegers(interleaved, frames);
        return;
    }
    const float* out = interleaved;
    if (m_gain != 1.0f) {
        m_floats.resize(samples);
        for (std::size_t i = 0; i < samples; ++i) m_floats[i] = interleaved[i] * m_gain;
        out = m_floats.data();
    }
    if (sf_writef_float(m_file, out, frames) != frames)
        throw ToolError("cannot write " + m_path + ": " +
                        (m_stream && !m_stream->error().empty() ? m_stream->error() : sf_strerror(m_file)));
}

// Rounds to nearest and clips here, so that every container gets the same
// integers; libsndfile takes them left-aligned in 32 bits.
void SoundFileWriter::writeIntegers(const float* interleaved, int frames)
{
    const std::size_t samples = static_cast<std::size_t>(frames) * static_cast<std::size_t>(m_channels);
    const double scale = std::ldexp(1.0, m_bits - 1);
    const double top = scale - 1.0;
    const int shift = 32 - m_bits;
    m_ints.resize(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        double x = static_cast<double>(interleaved[i] * m_gain) * scale;
        if (std::isnan(x)) {
            ++m_report.nonFinite;
            x = 0.0;
        } else if (std::isinf(x)) {
            ++m_report.nonFinite;
        }
        // Dither can carry a sample a hair under full scale over it; that
        // sample is limited but not a clip of the signal.
        const bool over = std::nearbyint(x) > top || std::nearbyint(x) < -scale;
        if (m_dither) {
            // Triangular noise of ±1 LSB: the sum of two uniform ±0.5 LSB values.
            double tpdf = 0.0;
            for (int k = 0; k < 2; ++k) {
                m_noise ^= m_noise << 13;
                m_noise ^= m_noise >> 17;
                m_noise ^= m_noise << 5;
                tpdf += static_cast<double>(m_noise >> 8) * 0x1p-24 - 0.5;
            }
            x += tpdf;
        }
        double q = std::nearbyint(x);
        if (over && std::isfinite(x)) ++m_report.clipped;
        q = std::clamp(q, -scale, top);
        m_ints[i] = static_cast<int>(static_cast<std::int64_t>(q) * (std::int64_t{1} << shift));
    }
    if (sf_writef_int(m_file, m_ints.data(), frames) != frames)
        throw ToolError("cannot write " + m_path + ": " +
                        (m_stream && !m_stream->error().empty() ? m_stream->error() : sf_strerror(m_file)));
}

void SoundFileWriter::commit()
{
    const int closed = sf_close(std::exchange(m_file, nullptr));
    if (closed != 0) throw ToolError("cannot write " + m_path + ": " + sf_error_number(closed));
    if (m_stream) {
        try {
            m_stream->finish();
        } catch (const ToolError& e) {
            throw ToolError("cannot write " + m_path + ": " + e.what());
        }
    } else {
        finishRegular();
    }
    const std::string warning = describe(m_report);
    if (!warning.empty()) {
        for (std::size_t at = 0; at <= warning.size();) {
            const auto end = std::min(warning.find('\n', at), warning.size());
            std::fprintf(stderr, "orbasil-render: %s\n", warning.substr(at, end - at).c_str());
            at = end + 1;
        }
    }
}

void SoundFileWriter::finishRegular()
{
    if (!m_inPlace) {
        if (std::rename(m_tempPath.c_str(), m_target.c_str()) != 0)
            throw ToolError("cannot write " + m_path + ": " + std::strerror(errno));
        m_tempPath.clear();
        return;
    }
    // Other names share this file: its contents change, its inode stays.
    const int from = open(m_tempPath.c_str(), O_RDONLY | O_CLOEXEC);
    const int to = open(m_target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    const int why = errno;
    if (from < 0 || to < 0) {
        if (from >= 0) close(from);
        if (to >= 0) close(to);
        throw ToolError("cannot write " + m_path + ": " + std::strerror(why));
    }
    unsigned char buffer[1 << 16];
    try {
        for (ssize_t n; (n = ::read(from, buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw ToolError(std::string("read failed: ") + std::strerror(errno));
            writeAll(to, buffer, static_cast<std::size_t>(n));
        }
    } catch (const ToolError& e) {
        close(from);
        close(to);
        throw ToolError("cannot write " + m_path + ": " + e.what());
    }
    close(from);
    if (close(to) != 0) throw ToolError("cannot write " + m_path + ": " + std::strerror(errno));
}

} // namespace orbasil_render
