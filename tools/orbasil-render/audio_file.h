// Sound files through libsndfile: reading any format it knows, and writing
// so that nothing already on disk is harmed: a regular file is replaced by a
// finished temporary, links and permissions survive, devices and pipes are
// written as a stream, and the input can never be the output.
#pragma once

#include <sndfile.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orbasil_render {

// libsndfile format code (major | subtype) for a --format name; throws a
// usage error listing the names.
int formatFromName(const std::string& name);
const char* formatNames();

// The output's format: --format when given, else the container its name's
// extension stands for, holding the source's sample format where it can
// (float into FLAC becomes 24 bits). "-", a pipe or a device without an
// extension is float WAV.
// Throws a usage error for an unknown extension or an impossible pairing.
int chooseOutputFormat(const std::string& path, const std::string& formatName, int sourceFormat, int channels);

// Which file a descriptor or path is, to refuse writing onto the input.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool known = false;
};

class SoundFileReader {
public:
    // "-" reads standard input.
    explicit SoundFileReader(const std::string& path);
    ~SoundFileReader();
    SoundFileReader(const SoundFileReader&) = delete;
    SoundFileReader& operator=(const SoundFileReader&) = delete;

    const SF_INFO& info() const noexcept { return m_info; }
    FileIdentity identity() const noexcept { return m_identity; }
    // Reads up to frames interleaved frames; returns how many it read.
    // Non-finite samples come back as 0. At the end of the file, warns on
    // stderr about them and about a file shorter than its header says.
    int read(float* interleaved, int frames);

    long long nonFiniteSamples() const noexcept { return m_nonFinite; }

private:
    void warnAtEnd();

    std::string m_path;
    SF_INFO m_info{};
    SNDFILE* m_file = nullptr;
    FileIdentity m_identity;
    long long m_framesRead = 0;
    long long m_nonFinite = 0;
    long long m_firstNonFinite = -1; // frame
    long long m_promisedFrames = -1; // from a header that claims more data than the file holds
    bool m_warned = false;
};

// What the command line asks of an output file.
struct OutputRequest {
    std::string format;     // a --format name; empty: from the file name
    bool noClobber = false; // refuse an existing output
    bool dither = true;     // TPDF dither at 16 bits and fewer
    double gainDb = 0.0;    // applied before conversion
};

// What the writer did to the audio.
struct WriteReport {
    long long clipped = 0;  // integer output samples limited to full scale
    float peak = 0.0f;      // largest magnitude before conversion
    long long nonFinite = 0; // NaN written as 0, infinities as full scale
};

// The warning line for a report, or "" when nothing happened to the audio.
std::string describe(const WriteReport& report);

class SoundFileWriter {
public:
    // Checks the destination and opens it: a temporary file beside a
    // regular file's (or a link's target's) place, or the pipe, device or
    // standard output ("-") itself. Nothing carries path's name until
    // commit() succeeds; without commit() the temporary is removed.
    // sourceFormat is the input's libsndfile format, for choosing the
    // output's; input is refused as the destination.
    SoundFileWriter(const std::string& path, const OutputRequest& request, int channels, int sampleRate,
                    int sourceFormat, FileIdentity input = {});
    ~SoundFileWriter();
    SoundFileWriter(const SoundFileWriter&) = delete;
    SoundFileWriter& operator=(const SoundFileWriter&) = delete;

    void write(const float* interleaved, int frames);
    // Finishes the file and prints describe(report()) on stderr if not empty.
    void commit();

    int format() const noexcept { return m_format; }
    const WriteReport& report() const noexcept { return m_report; }

    class Stream; // a pipe or device written front to back

private:
    void writeIntegers(const float* interleaved, int frames);
    void finishRegular();

    std::string m_path;   // as given, for messages
    std::string m_target; // the file that ends up holding the output
    std::string m_tempPath;
    bool m_inPlace = false; // a hard-linked file: copied into, not replaced
    std::unique_ptr<Stream> m_stream;
    SNDFILE* m_file = nullptr;
    int m_format = 0;
    int m_channels = 0;
    int m_bits = 0; // integer output: bits per sample, 0 for float and lossy
    bool m_dither = false;
    float m_gain = 1.0f;
    std::uint32_t m_noise = 0x2545f491u;
    std::vector<int> m_ints;
    std::vector<float> m_floats;
    WriteReport m_report;
};

} // namespace orbasil_render
