// Sound files through libsndfile: reading any format it knows, damaged ones
// as far as they go, and writing through the output rules of output_file.h
// (devices and pipes as a stream), with the samples converted, dithered and
// counted the same in every container.
#pragma once

#include <sndfile.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "output_file.h"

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

class SoundFileReader {
public:
    // "-" reads standard input. A pipe or device is first copied to an
    // unnamed temporary file, so that every decoder may seek. Sample rates
    // outside 1 Hz to 768 kHz are refused.
    explicit SoundFileReader(const std::string& path);
    ~SoundFileReader();
    SoundFileReader(const SoundFileReader&) = delete;
    SoundFileReader& operator=(const SoundFileReader&) = delete;

    const SF_INFO& info() const noexcept { return m_info; }
    FileIdentity identity() const noexcept { return m_identity; }
    // Reads up to frames interleaved frames; returns how many it read.
    // Non-finite samples come back as 0. At the end of the file, warns on
    // stderr about them and about a file shorter than its header says; a
    // decoding error ends the file there, reported the same way, so that a
    // damaged file is rendered as far as it goes.
    int read(float* interleaved, int frames);

    long long nonFiniteSamples() const noexcept { return m_nonFinite; }
    // The frames to expect: the header's count, or -1 when it has none.
    long long expectedFrames() const noexcept { return m_promisedFrames; }

private:
    void warnAtEnd();

    std::string m_path;
    std::string m_name; // for messages
    SF_INFO m_info{};
    SNDFILE* m_file = nullptr;
    FileIdentity m_identity;
    long long m_framesRead = 0;
    long long m_nonFinite = 0;
    long long m_firstNonFinite = -1; // frame
    long long m_promisedFrames = -1; // what the header claims; -1 for none
    std::string m_damage;            // the decoder's error that ended reading
    bool m_ended = false;
};

// What the command line asks of an output file.
struct OutputRequest {
    std::string format;     // a --format name; empty: from the file name
    bool noClobber = false; // refuse an existing output
    bool force = false;     // replace an output the user may not write
    bool dither = true;     // TPDF dither at 16 bits and fewer
    double gainDb = 0.0;    // applied before conversion
};

// What the writer did to the audio.
struct WriteReport {
    long long clipped = 0;  // integer output samples limited to full scale
    float peak = 0.0f;      // largest magnitude before conversion
    long long nonFinite = 0; // NaN written as 0, infinities as full scale
};

// A WAV whose data may pass the 4 GiB its header can count is written as
// RF64, which libsndfile turns back into WAV at the end if it stayed
// smaller; other formats come back unchanged. maxFrames -1: not known.
int sizedFormat(int format, int channels, long long maxFrames);
// On a file opened with sizedFormat's RF64 in place of WAV: back to WAV at
// the end when it fits.
void prepareSizedFile(SNDFILE* file, int format);

// The warning line for a report, or "" when nothing happened to the audio.
std::string describe(const WriteReport& report);

class SoundFileWriter {
public:
    // Checks the destination and opens it: a temporary file beside a
    // regular file's (or a link's target's) place, or the pipe, device or
    // standard output ("-") itself. Nothing carries path's name until
    // commit() succeeds; without commit() the temporary is removed.
    // sourceFormat is the input's libsndfile format, for choosing the
    // output's; inputs are refused as the destination. maxFrames bounds the
    // length (-1: unknown), so that a WAV that may pass 4 GiB becomes RF64.
    SoundFileWriter(const std::string& path, const OutputRequest& request, int channels, int sampleRate,
                    int sourceFormat, std::vector<FileIdentity> inputs = {}, long long maxFrames = -1);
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
    void writeFloats(const float* interleaved, int frames);
    [[noreturn]] void writeFailed();

    std::string m_path; // as given, for messages
    std::unique_ptr<OutputFile> m_output;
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
