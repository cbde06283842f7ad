/*
 * Reads mono or stereo files as interleaved float through libsndfile and writes rendered audio
 * back in a chosen format. The reader copies pipes and devices into a temporary file, rejects
 * rates and channel counts it does not take, and replaces non-finite samples while counting them
 * for a warning at the end. The writer settles format and gain before it creates its output, then
 * sends blocks to libsndfile as integers it quantises itself or as floats. For a pipe or device,
 * libsndfile writes into an in-memory view that forwards bytes in order. Output counts as finished
 * only after commit, which closes libsndfile first, then flushes that view, then commits the
 * output file.
 */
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

#include "interruption.h"
#include "tool_error.h"
#include "wording.h"

namespace orbasil_render {
namespace {

struct NamedFormat {
    const char* name;
    int format;
};

// The names --format accepts. formatNames() repeats them by hand in its message, so a new entry
// has to be added in both places.
constexpr NamedFormat kFormats[] = {
    {"wav-float", SF_FORMAT_WAV | SF_FORMAT_FLOAT}, {"wav16", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
    {"wav24", SF_FORMAT_WAV | SF_FORMAT_PCM_24},    {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
    {"flac16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},  {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
    {"aiff-float", SF_FORMAT_AIFF | SF_FORMAT_FLOAT}, {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    {"w64", SF_FORMAT_W64 | SF_FORMAT_FLOAT},         {"rf64", SF_FORMAT_RF64 | SF_FORMAT_FLOAT},
};

// A WAV header counts its data in 32 bits; what may not fit with room for
// the other chunks goes to RF64.
constexpr double kWavDataLimitBytes = 4294967295.0 - 65536.0;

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

std::string baseOf(const std::string& path)
{
    // A path without a slash comes back whole; one ending in a slash gives an empty name.
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string lowered(std::string s)
{
    // Changes ASCII letters only, so the result does not depend on the locale.
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

std::string extensionOf(const std::string& path)
{
    const std::string base = baseOf(path);
    // "take.WAV" gives "wav". A leading dot marks a hidden file rather than an extension, so
    // ".wav" gives an empty string.
    const auto dot = base.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : lowered(base.substr(dot + 1));
}

// A container, or container | codec, for an extension; 0 if unknown.
int formatFromExtension(const std::string& extension)
{
    // Aliases go first: "ogg" must yield container and codec together, while "aif" yields a bare
    // container whose codec chooseOutputFormat picks later.
    for (const NamedFormat& a : kExtensionAliases)
        if (extension == a.name) return a.format;
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO major{};
        // libsndfile reads the index from the format field and overwrites that field with the
        // container's code.
        major.format = i;
        sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &major, sizeof major);
        if (major.extension && extension == major.extension) return major.format;
    }
    return 0;
}

bool formatFits(int format, int channels)
{
    // sf_format_check wants a complete description, so a common rate fills the field; only format
    // and channel count are being tested.
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = channels;
    info.format = format;
    return sf_format_check(&info) == SF_TRUE;
}

// Subtypes to try for a container, nearest to the source's first.
std::vector<int> subtypePreference(int source)
{
    // The caller takes the first entry the container accepts. A 32-bit source going to FLAC, for
    // instance, fails on PCM_32 and on float and lands on PCM_24; a signed 8-bit source going to
    // WAV lands on unsigned 8-bit.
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

// Zero means the samples are not plain integers (float, Vorbis and so on); the writer then takes
// the writeFloats path and never dithers.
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

void putLittle32(unsigned char* at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint32_t getLittle32(const unsigned char* at)
{
    // Each byte is widened before its shift, as a top byte of 0x80 or more shifted by 24 would not
    // fit a signed int.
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
    // The descriptor is borrowed: nothing in this class closes it.
    Stream(int fd, int container) : m_fd(fd), m_container(container) {}
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Lambdas without captures convert to the C function pointers libsndfile wants; the Stream
    // itself arrives as the user pointer, so it has to outlive the SNDFILE opened on it.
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
        // Must run after sf_close, whose last header rewrite still lands in the held bytes when
        // the stream has not started. Once it has started, everything was sent by write() and
        // there is nothing left to do.
        if (!m_started) writeAll(m_fd, m_held.data(), m_held.size());
        m_started = true;
        m_held.clear();
    }

    const std::string& error() const noexcept { return m_error; }

private:
    sf_count_t seek(sf_count_t offset, int whence)
    {
        // Positions refer to the file libsndfile believes in, not to what the descriptor has
        // received. A target before the start is clamped to 0.
        const sf_count_t base = whence == SEEK_CUR ? m_position : whence == SEEK_END ? m_length : 0;
        m_position = std::max<sf_count_t>(0, base + offset);
        return m_position;
    }

    sf_count_t read(void* ptr, sf_count_t count)
    {
        // Bytes can be read back only while they are held; after the start this reports end of
        // file.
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
                // While holding, a write may land anywhere: 4 bytes at position 4 of 100 held
                // bytes replace bytes 4 to 7 and leave the size at 100, whereas a write past the
                // end grows the buffer first.
                const auto end = static_cast<std::size_t>(m_position + count);
                if (m_held.size() < end) m_held.resize(end);
                std::memcpy(m_held.data() + m_position, bytes, static_cast<std::size_t>(count));
                if (m_held.size() >= kStreamHoldBytes) start();
            } else if (m_position + count > m_sent) {
                // Sends only the part not yet sent. With 1000 bytes sent, 100 bytes at position
                // 950 skip 50 and send 50, making m_sent 1050. A write ending at or below m_sent
                // never gets here and is dropped.
                const sf_count_t skip = std::max<sf_count_t>(0, m_sent - m_position);
                writeAll(m_fd, bytes + skip, static_cast<std::size_t>(count - skip));
                m_sent = m_position + count;
            }
        } catch (const std::exception& e) {
            // libsndfile is C: nothing may be thrown through it.
            m_error = e.what();
            // The short count tells libsndfile that the write failed; writeFailed() then prefers
            // the text kept in m_error to libsndfile's own.
            return 0;
        }
        // Advances for dropped bytes too, so that libsndfile sees its header rewrite as
        // successful.
        m_position += count;
        m_length = std::max(m_length, m_position);
        return count;
    }

    void start()
    {
        // The marks have to be in place before the first byte leaves, since a pipe cannot take a
        // correction afterwards.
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
            // Bytes 8 to 11 of an AU header hold the data size, and all ones there means unknown.
            std::memset(h + 8, 0xff, 4);
        } else if (m_container == SF_FORMAT_WAV) {
            std::uint32_t blockAlign = 1;
            // Walks the RIFF chunks, which begin after the 12 bytes of "RIFF", size and "WAVE",
            // and stops at "data". The other streamable containers are left as they are.
            for (std::size_t at = 12; at + 8 <= m_held.size();) {
                const std::uint32_t size = getLittle32(h + at + 4);
                if (std::memcmp(h + at, "fmt ", 4) == 0 && at + 22 <= m_held.size())
                    blockAlign = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(h[at + 20] | h[at + 21] << 8));
                // "fact" counts frames, not bytes, so the mark is divided by the block size read
                // from the earlier "fmt " chunk: for stereo float, 2147479552 / 8 = 268434944.
                if (std::memcmp(h + at, "fact", 4) == 0 && at + 12 <= m_held.size())
                    putLittle32(h + at + 8, kStreamedWavDataBytes / blockAlign);
                if (std::memcmp(h + at, "data", 4) == 0) {
                    putLittle32(h + at + 4, kStreamedWavDataBytes);
                    // The RIFF size leaves out its own first 8 bytes: the chunks before the data,
                    // plus the 8-byte data header, plus the data, minus those 8. With "data" at
                    // byte 36 it is the marked size plus 36.
                    putLittle32(h + 4, kStreamedWavDataBytes + static_cast<std::uint32_t>(at) + 8 - 8);
                    return;
                }
                // Chunks are padded to an even length: one of 5 bytes takes 8 + 5 + 1 = 14.
                at += 8 + size + (size & 1);
            }
        }
    }

    int m_fd;
    int m_container;
    // Holds the file from byte 0 until the stream starts, and is empty from then on.
    std::vector<unsigned char> m_held;
    bool m_started = false;
    // m_position and m_length describe the file as libsndfile sees it. m_sent counts the bytes
    // passed to the descriptor and has meaning only once m_started is set.
    sf_count_t m_position = 0, m_length = 0, m_sent = 0;
    std::string m_error;
};

int formatFromName(const std::string& name)
{
    // The match is exact and case-sensitive.
    for (const NamedFormat& f : kFormats)
        if (name == f.name) return f.format;
    throw usageError("unknown --format \"" + name + "\"; valid: " + formatNames());
}

const char* formatNames() { return "wav-float, wav16, wav24, flac, flac16, aiff, aiff-float, ogg, w64, rf64"; }

int sizedFormat(int format, int channels, long long maxFrames)
{
    if ((format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV) return format;
    int bytes = 8; // the widest, for codecs not listed
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW: bytes = 1; break;
    case SF_FORMAT_PCM_16: bytes = 2; break;
    case SF_FORMAT_PCM_24: bytes = 3; break;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: bytes = 4; break;
    default: break;
    }
    // Computed in double so that a huge frame count cannot overflow. Stereo float takes 8 bytes a
    // frame, so the limit is reached after 536862719 frames, about 3.1 hours at 48 kHz.
    const double most = static_cast<double>(maxFrames) * channels * bytes;
    // A negative maxFrames means the length is unknown, and that also goes to RF64. The sample
    // encoding stays the same.
    if (maxFrames >= 0 && most <= kWavDataLimitBytes) return format;
    return SF_FORMAT_RF64 | (format & SF_FORMAT_SUBMASK);
}

void prepareSizedFile(SNDFILE* file, int format)
{
    // Lets libsndfile turn the header back into plain WAV at close if the data turned out small
    // enough. It has to be set before any audio is written.
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64)
        sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
}

int chooseOutputFormat(const std::string& path, const std::string& formatName, int sourceFormat, int channels)
{
    int format = 0;
    // An explicit name wins over the extension, and it brings its own codec, so the source's
    // format plays no part.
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
        // A bare container gets the first codec from the preference list that fits. If none does,
        // format stays without a codec and the check below rejects it.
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

namespace {

constexpr long long kLowestRate = 1, kHighestRate = 768000;

// A header's number after "Name :" in libsndfile's log, or -1.
long long loggedNumber(const std::string& log, const char* name)
{
    for (std::size_t at = 0; at < log.size();) {
        // A last line without a newline ends at the log's size; end + 1 then stops the loop.
        const std::size_t end = std::min(log.find('\n', at), log.size());
        std::string line = log.substr(at, end - at);
        line.erase(0, line.find_first_not_of(' '));
        long long v = 0;
        // The name is matched as a prefix of the line with its indent removed, and the first line
        // with a readable number after its first colon wins.
        if (line.rfind(name, 0) == 0 && line.find(':') != std::string::npos &&
            std::sscanf(line.c_str() + line.find(':') + 1, " %lld", &v) == 1)
            return v;
        at = end + 1;
    }
    return -1;
}

std::string logOf(SNDFILE* file)
{
    // With a null file libsndfile hands out the log of the last failed open, which the reader uses
    // to explain a bad rate. Text beyond the buffer is cut off.
    std::vector<char> log(1 << 14, '\0');
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    return log.data();
}

void checkRate(const std::string& path, long long rate)
{
    if (rate < kLowestRate || rate > kHighestRate)
        throw ToolError(path + ": its header gives a sample rate of " + std::to_string(rate) +
                        " Hz; orbasil-render renders 1 Hz to 768 kHz");
}

// Frames a WAV or AIFF header promises, from the sizes libsndfile logged;
// -1 where it gives none. A WAV data size of 0x7ffff000 or 0xffffffff is
// the mark of a stream of unknown length, not a promise.
long long headerFrames(const std::string& log, int container)
{
    if (container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX) {
        const long long bytes = loggedNumber(log, "data");
        const long long align = loggedNumber(log, "Block Align");
        // Testing the block size here also keeps the division below from dividing by zero.
        if (bytes < 0 || align <= 0 || bytes == 0x7ffff000LL || bytes == 0xffffffffLL) return -1;
        // 1000 data bytes at 4 bytes a frame promise 250 frames; an incomplete last frame is not
        // counted.
        return bytes / align;
    }
    if (container == SF_FORMAT_AIFF) return loggedNumber(log, "Frames");
    return -1;
}

// Decoders that must seek (FLAC) fail on a pipe: its bytes go into an
// unnamed temporary file first, read so that a stop can end the wait.
int spooled(int from, const std::string& path)
{
    // The caller owns the returned descriptor and still has to close the one passed in. The input
    // is read to its end before anything is rendered, so an endless pipe never gets past this
    // point.
    const int fd = unnamedTemporaryFile("cannot read " + path);
    std::vector<unsigned char> buffer(1 << 16);
    try {
        for (;;) {
            const ssize_t n = ::read(from, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) {
                // A signal may be a request to stop, which throws here; after any other signal the
                // read is tried again.
                throwIfStopped();
                continue;
            }
            if (n < 0) throw ToolError("cannot read " + path + ": " + std::strerror(errno));
            if (n == 0) break;
            try {
                writeAll(fd, buffer.data(), static_cast<std::size_t>(n));
            } catch (const ToolError& e) {
                // A stop takes precedence over the write error it may have caused.
                throwIfStopped();
                throw ToolError("cannot read " + path + ": its temporary copy: " + e.what());
            }
        }
    } catch (...) {
        close(fd);
        throw;
    }
    // Copying left the position at the end, and libsndfile has to start at the first byte.
    lseek(fd, 0, SEEK_SET);
    return fd;
}

} // namespace

SoundFileReader::SoundFileReader(const std::string& path)
    : m_path(path), m_name(path == "-" ? "standard input" : path)
{
    int fd = -1;
    // Standard input is duplicated so that closing this reader leaves the process's own descriptor
    // open.
    while ((fd = path == "-" ? dup(STDIN_FILENO) : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)) < 0) {
        if (errno != EINTR) throw ToolError("cannot read " + path + ": " + std::strerror(errno));
        throwIfStopped(); // a FIFO without a writer waits in open
    }
    struct stat st {};
    // Taken before a pipe's copy replaces fd, so it identifies the input that was named and not
    // the temporary file. If fstat fails, the mode stays 0 and the input is spooled.
    if (fstat(fd, &st) == 0) m_identity = {st.st_dev, st.st_ino, true};
    // Opening a directory for reading succeeds, so it has to be turned away here.
    if (S_ISDIR(st.st_mode)) {
        close(fd);
        throw ToolError("cannot read " + path + ": " + std::strerror(EISDIR));
    }
    if (!S_ISREG(st.st_mode)) {
        const int copy = spooled(fd, path);
        close(fd);
        fd = copy;
    }
    // libsndfile closes fd when it fails, as when it is done.
    m_file = sf_open_fd(fd, SFM_READ, &m_info, SF_TRUE);
    if (!m_file) {
        const std::string why = sf_strerror(nullptr);
        // A rate libsndfile cannot take (0, or past 2^31 in a WAV's
        // unsigned field) leaves it only a vague message; the log has the number.
        const std::string log = logOf(nullptr);
        if (log.find("Sample Rate") != std::string::npos) {
            long long rate = loggedNumber(log, "Sample Rate");
            // The log shows the unsigned field as signed: 3000000000 Hz appears as -1294967296,
            // and adding 2^32 restores it. If the rate proves acceptable, the general message
            // below is used.
            if (rate < 0 && rate >= -(1LL << 31)) rate += 1LL << 32;
            checkRate(m_name, rate);
        }
        throw ToolError("cannot read " + path + ": " + why);
    }
    try {
        checkRate(m_name, m_info.samplerate);
        if (m_info.channels < 1 || m_info.channels > 2)
            throw ToolError(path + " has " + counted(m_info.channels, "channel") +
                            "; orbasil-render takes mono or stereo files");
    } catch (...) {
        // A constructor that throws gets no destructor call, so the file is closed here.
        sf_close(m_file);
        throw;
    }
    const long long fromHeader = headerFrames(logOf(m_file), m_info.format & SF_FORMAT_TYPEMASK);
    // The larger of the two figures counts as the promise; -1 from both means no length is known,
    // and no truncation is reported.
    m_promisedFrames = std::max(fromHeader, m_info.frames < SF_COUNT_MAX ? static_cast<long long>(m_info.frames) : -1);
}

SoundFileReader::~SoundFileReader() { sf_close(m_file); }

int SoundFileReader::read(float* interleaved, int frames)
{
    // After a short read the reader stays at its end, so the closing warnings appear once.
    if (m_ended) return 0;
    const sf_count_t got = sf_readf_float(m_file, interleaved, frames);
    throwIfStopped();
    if (got < frames && sf_error(m_file) != SF_ERR_NO_ERROR) {
        // The trailing full stop goes because the warning continues the sentence after this text.
        m_damage = sf_strerror(m_file);
        while (!m_damage.empty() && (m_damage.back() == '.' || m_damage.back() == ' ')) m_damage.pop_back();
    }
    const long long samples = static_cast<long long>(got) * m_info.channels;
    for (long long i = 0; i < samples; ++i)
        if (!std::isfinite(interleaved[i])) {
            interleaved[i] = 0.0f;
            // m_framesRead still excludes this block, so it must not be advanced before the loop.
            // In stereo, sample 7 of a block belongs to its frame 3.
            if (m_firstNonFinite < 0) m_firstNonFinite = m_framesRead + i / m_info.channels;
            ++m_nonFinite;
        }
    m_framesRead += got;
    if (got < frames) {
        m_ended = true;
        warnAtEnd();
    }
    return static_cast<int>(got);
}

void SoundFileReader::warnAtEnd()
{
    const double rate = m_info.samplerate;
    const std::string held = std::to_string(m_framesRead) + " (" + shortNumber(static_cast<double>(m_framesRead) / rate) + " s)";
    if (m_nonFinite > 0)
        std::fprintf(stderr, "orbasil-render: warning: %s has %s (first at frame %lld, %s s), read as 0\n",
                     m_name.c_str(), counted(m_nonFinite, "non-finite sample").c_str(), m_firstNonFinite,
                     shortNumber(static_cast<double>(m_firstNonFinite) / rate).c_str());
    // Damage and truncation are reported as alternatives, with the missing length folded into the
    // damage message; the non-finite warning above is independent of both.
    const bool short_ = m_promisedFrames > m_framesRead;
    if (!m_damage.empty())
        std::fprintf(stderr, "orbasil-render: warning: %s is damaged after frame %lld: %s; rendered as far as it goes%s\n",
                     m_name.c_str(), m_framesRead, m_damage.c_str(),
                     short_ ? (": its header promises " + counted(m_promisedFrames, "frame") + ", it holds " + held).c_str()
                            : "");
    else if (short_)
        std::fprintf(stderr, "orbasil-render: warning: %s is truncated: its header promises %s, it holds %s\n",
                     m_name.c_str(), counted(m_promisedFrames, "frame").c_str(), held.c_str());
    else if ((m_info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG &&
             logOf(m_file).find("ended unexpectedly") != std::string::npos)
        std::fprintf(stderr, "orbasil-render: warning: %s is truncated: it ends without its end-of-stream mark, it holds %s\n",
                     m_name.c_str(), held.c_str());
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
                                 int sampleRate, int sourceFormat, std::vector<FileIdentity> inputs,
                                 long long maxFrames)
    : m_path(path), m_channels(channels)
{
    // Format errors are raised before the output file is created, so a wrong option leaves nothing
    // behind.
    m_format = chooseOutputFormat(path, request.format, sourceFormat, channels);
    m_bits = integerBits(m_format);
    // Integer formats above 16 bits are rounded without dither.
    m_dither = request.dither && m_bits > 0 && m_bits <= 16;
    m_gain = static_cast<float>(std::pow(10.0, request.gainDb / 20.0));
    // writeFloats compares the gain with exactly 1 to pass buffers through uncopied.
    if (request.gainDb == 0.0) m_gain = 1.0f;

    OutputRules rules;
    rules.noClobber = request.noClobber && path != "-";
    rules.force = request.force;
    rules.inputs = std::move(inputs);
    const int container = m_format & SF_FORMAT_TYPEMASK;
    const int streamable[] = {SF_FORMAT_WAV, SF_FORMAT_AU, SF_FORMAT_FLAC, SF_FORMAT_OGG, SF_FORMAT_MPEG, SF_FORMAT_RAW};
    if (writesAsStream(path) && std::find(std::begin(streamable), std::end(streamable), container) == std::end(streamable))
        throw usageError("cannot write " + path +
                         " as a stream in that format; pipes and devices take WAV, AU, FLAC, Ogg, MP3 or raw");
    m_output = std::make_unique<OutputFile>(path, rules);

    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = m_format;
    if (m_output->isStream()) {
        // The stream keeps plain WAV for any length, since its header sizes are marked unknown
        // once it outgrows the held bytes.
        m_stream = std::make_unique<Stream>(m_output->fd(), container);
        SF_VIRTUAL_IO io = Stream::io();
        m_file = sf_open_virtual(&io, SFM_WRITE, &info, m_stream.get());
    } else {
        info.format = sizedFormat(m_format, channels, maxFrames);
        // The descriptor stays the output file's; libsndfile only borrows it.
        m_file = sf_open_fd(m_output->fd(), SFM_WRITE, &info, SF_FALSE);
        // Only a WAV that was switched to RF64 may fall back; a file asked for as rf64 stays one.
        if (m_file && info.format != m_format) prepareSizedFile(m_file, info.format);
    }
    if (!m_file) {
        const std::string why = sf_strerror(nullptr);
        m_stream.reset();
        throw ToolError("cannot write " + path + ": " + why);
    }
    // Float written to integer formats by libsndfile (lossy codecs) must not wrap around.
    sf_command(m_file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // The PEAK chunk carries a time stamp; without it equal renders give equal files.
    sf_command(m_file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
}

SoundFileWriter::~SoundFileWriter()
{
    // Without a commit this only releases libsndfile. The close may still call into m_stream,
    // which is alive because members are destroyed after this body.
    if (m_file) sf_close(m_file);
}

void SoundFileWriter::writeFailed()
{
    // This function never returns normally: either a pending stop is thrown or the write error is.
    throwIfStopped();
    throw ToolError("cannot write " + m_path + ": " +
                    (m_stream && !m_stream->error().empty() ? m_stream->error() : sf_strerror(m_file)));
}

void SoundFileWriter::write(const float* interleaved, int frames)
{
    const std::size_t samples = static_cast<std::size_t>(frames) * static_cast<std::size_t>(m_channels);
    for (std::size_t i = 0; i < samples; ++i) {
        const float v = std::fabs(interleaved[i] * m_gain);
        // The peak is taken after the gain but before rounding and dither. A NaN fails the
        // comparison and leaves it unchanged.
        if (v > m_report.peak) m_report.peak = v;
    }
    if (m_bits > 0) {
        writeIntegers(interleaved, frames);
        return;
    }
    writeFloats(interleaved, frames);
}

// Non-finite samples are no more fit for a float file than for an integer
// one: NaN is written as 0, an infinity as full scale, and both counted.
void SoundFileWriter::writeFloats(const float* interleaved, int frames)
{
    const std::size_t samples = static_cast<std::size_t>(frames) * static_cast<std::size_t>(m_channels);
    const float* out = interleaved;
    // Unit gain and finite samples allow the caller's buffer to go out directly; otherwise a
    // corrected copy is built.
    bool clean = m_gain == 1.0f;
    for (std::size_t i = 0; clean && i < samples; ++i) clean = std::isfinite(interleaved[i]);
    if (!clean) {
        m_floats.resize(samples);
        for (std::size_t i = 0; i < samples; ++i) {
            float v = interleaved[i] * m_gain;
            // Tested after the gain, which can itself push a large finite sample to infinity.
            if (!std::isfinite(v)) {
                ++m_report.nonFinite;
                v = std::isnan(v) ? 0.0f : std::copysign(1.0f, v);
            }
            m_floats[i] = v;
        }
        out = m_floats.data();
    }
    if (sf_writef_float(m_file, out, frames) != frames) writeFailed();
}

// Rounds to nearest and clips here, so that every container gets the same
// integers; libsndfile takes them left-aligned in 32 bits.
void SoundFileWriter::writeIntegers(const float* interleaved, int frames)
{
    const std::size_t samples = static_cast<std::size_t>(frames) * static_cast<std::size_t>(m_channels);
    const double scale = std::ldexp(1.0, m_bits - 1);
    const double top = scale - 1.0;
    // For 16 bits scale is 32768, top is 32767 and shift is 16, so a sample of 0.5 becomes 16384
    // and is stored as 1073741824.
    const int shift = 32 - m_bits;
    m_ints.resize(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        double x = static_cast<double>(interleaved[i] * m_gain) * scale;
        if (std::isnan(x)) {
            ++m_report.nonFinite;
            x = 0.0;
        } else if (std::isinf(x)) {
            // An infinity keeps its value here and is clamped to full scale below; the isfinite
            // test there keeps it out of the clip count.
            ++m_report.nonFinite;
        }
        // Dither can carry a sample a hair under full scale over it; that
        // sample is limited but not a clip of the signal.
        const bool over = std::nearbyint(x) > top || std::nearbyint(x) < -scale;
        if (m_dither) {
            // Triangular noise of ±1 LSB: the sum of two uniform ±0.5 LSB values.
            double tpdf = 0.0;
            for (int k = 0; k < 2; ++k) {
                // A xorshift step: the state carries on from sample to sample and must never be
                // zero, since zero maps to itself.
                m_noise ^= m_noise << 13;
                m_noise ^= m_noise >> 17;
                m_noise ^= m_noise << 5;
                // Dropping the low 8 of 32 bits leaves 24, scaled to the range from 0 up to 1 and
                // then centred on zero.
                tpdf += static_cast<double>(m_noise >> 8) * 0x1p-24 - 0.5;
            }
            x += tpdf;
        }
        double q = std::nearbyint(x);
        if (over && std::isfinite(x)) ++m_report.clipped;
        q = std::clamp(q, -scale, top);
        // Multiplied in 64 bits instead of shifted, because q may be negative; -32768 times 65536
        // is exactly the lowest 32-bit value.
        m_ints[i] = static_cast<int>(static_cast<std::int64_t>(q) * (std::int64_t{1} << shift));
    }
    if (sf_writef_int(m_file, m_ints.data(), frames) != frames) writeFailed();
}

void SoundFileWriter::commit()
{
    // The pointer is cleared first so that the destructor cannot close it again. Closing also
    // writes the final header, so its result can reveal a failed write.
    const int closed = sf_close(std::exchange(m_file, nullptr));
    throwIfStopped();
    if (closed != 0) throw ToolError("cannot write " + m_path + ": " + sf_error_number(closed));
    if (m_stream) {
        try {
            m_stream->finish();
        } catch (const ToolError& e) {
            throwIfStopped();
            throw ToolError("cannot write " + m_path + ": " + e.what());
        }
    }
    // Reached only when every byte has been handed over; any exception above leaves the output
    // uncommitted.
    m_output->commit();
    const std::string warning = describe(m_report);
    if (!warning.empty()) {
        // Splits the report so that each warning gets its own program prefix.
        for (std::size_t at = 0; at <= warning.size();) {
            const auto end = std::min(warning.find('\n', at), warning.size());
            std::fprintf(stderr, "orbasil-render: %s\n", warning.substr(at, end - at).c_str());
            at = end + 1;
        }
    }
}

} // namespace orbasil_render
