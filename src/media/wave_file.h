#pragma once
// WaveFile: the one WAV reader. Loads a whole file into memory, accepts only integer
// PCM with consistent format fields, and finds the sample data. Sample bytes are kept
// exactly as stored; users read them as signed 16-bit little-endian values.

#include "platform/file_image.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace quillon::media {

// The first 36 bytes of a canonical WAV file; numeric fields in host order.
struct WaveHeader {
    char chunkId[4] = {};   // "RIFF" or "RIFX" (big-endian fields)
    uint32_t riffSize = 0;  // as stored, not checked
    char formType[4] = {};  // "WAVE"
    char fmtId[4] = {};     // "fmt "
    uint32_t fmtSize = 0;
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t byteRate = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
};

// Where the samples of a valid WAV image lie.
struct WaveLayout {
    int32_t dataOffset = 0;
    int32_t dataSize = 0;
};

// Checks a whole WAV file image the way WaveFile::load does and locates its data
// chunk; nullopt when the image is refused. Images over 2 GiB - 1 are refused.
std::optional<WaveLayout> locateWaveData(const unsigned char* bytes, size_t length);

// Decodes the header of an image locateWaveData accepted.
WaveHeader readWaveHeader(const unsigned char* bytes);

// What WaveFile::load would find in a file, read from its chunk headers alone: the
// header and where the samples lie; nullopt when load would refuse the file.
struct WaveFileLayout {
    WaveHeader header;
    WaveLayout layout;
};
std::optional<WaveFileLayout> inspectWaveFile(const std::string& nativePath);
// The same for a file open for reading at `fd`, `length` bytes long.
std::optional<WaveFileLayout> inspectWaveFile(int fd, uint64_t length);

class WaveFile {
public:
    WaveFile() = default;
    WaveFile(const WaveFile&) = delete;
    WaveFile& operator=(const WaveFile&) = delete;

    // Reads and checks the file at `path` (code-page text). On failure the object is
    // left empty: no buffer, lengths 0. A file that cannot be read whole into memory
    // fails like any other.
    bool load(const std::string& path);
    // The same for a path already in the file system's encoding.
    bool loadNativePath(const std::string& nativePath);

    const WaveHeader& header() const { return m_header; }
    int32_t fileLength() const { return m_fileLength; }
    int32_t dataSize() const { return m_dataSize; }
    int32_t dataOffset() const { return m_dataOffset; }
    // The whole file as read; null when empty.
    const unsigned char* buffer() const { return m_buffer.data(); }
    const unsigned char* samples() const { return m_buffer.isEmpty() ? nullptr : m_buffer.data() + m_dataOffset; }

private:
    void clear();

    WaveHeader m_header;
    int32_t m_fileLength = 0;
    int32_t m_dataSize = 0;
    int32_t m_dataOffset = 0;
    platform::FileImage m_buffer;
};

} // namespace quillon::media
