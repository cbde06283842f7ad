// Sound files through libsndfile: reading any format it knows, and writing
// through a temporary file that only takes the final name once complete.
#pragma once

#include <sndfile.h>

#include <string>

namespace orbasil_render {

// libsndfile format code (major | subtype) for a --format name; throws a
// usage error listing the names.
int formatFromName(const std::string& name);
const char* formatNames();

class SoundFileReader {
public:
    explicit SoundFileReader(const std::string& path);
    ~SoundFileReader();
    SoundFileReader(const SoundFileReader&) = delete;
    SoundFileReader& operator=(const SoundFileReader&) = delete;

    const SF_INFO& info() const noexcept { return m_info; }
    // Reads up to frames interleaved frames; returns how many it read.
    int read(float* interleaved, int frames);

private:
    std::string m_path;
    SF_INFO m_info{};
    SNDFILE* m_file = nullptr;
};

class SoundFileWriter {
public:
    // Opens a temporary file beside path; nothing carries path's name
    // until commit() succeeds. Without commit() the temporary is removed.
    SoundFileWriter(const std::string& path, int format, int channels, int sampleRate);
    ~SoundFileWriter();
    SoundFileWriter(const SoundFileWriter&) = delete;
    SoundFileWriter& operator=(const SoundFileWriter&) = delete;

    void write(const float* interleaved, int frames);
    void commit();

private:
    std::string m_path;
    std::string m_tempPath;
    SNDFILE* m_file = nullptr;
};

} // namespace orbasil_render
