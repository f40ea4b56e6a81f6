/*
 * Gives the aligner random access to 16-bit samples without loading the recording. Opening tries
 * the file itself first and, if it is readable but in another format, converts it and runs the
 * same check on the result. A successful open leaves the descriptor, data offset and sample count
 * that read() relies on, so open() must come first.
 */
#include "wave_input.h"
#include "platform/fd_io.h"
#include "platform/file_check.h"

#include "media/prepare_wav.h"
#include "media/wave_chunks.h"

#include <algorithm>

namespace quillon::align {

int WaveInput::openWave(const std::string& path)
{
    platform::OpenedFile file = platform::openReadableFile(path);
    m_fd = std::move(file.fd);
    if (!m_fd) {
        m_error = "cannot open " + path + ": " + file.check.why;
        return -1;
    }
    const int64_t fileSize = file.check.size;
    const int fd = m_fd.get();
    media::WaveChunks chunks = media::walkWaveChunks(
        static_cast<uint64_t>(fileSize),
        [fd](uint64_t offset, void* out, size_t count) {
            return platform::readFullyAt(fd, out, count, static_cast<int64_t>(offset));
        });
    // Anything but a 16 kHz mono WAV goes to the media preparation.
    if (!chunks.hasData || !chunks.isSixteenKilohertzMonoPcm())
        return 0;
    m_dataOffset = static_cast<int64_t>(chunks.dataOffset);
    // Streamed files leave the size open (0 or all ones): the rest of the file is data.
    int64_t available = fileSize - m_dataOffset;
    uint32_t size = chunks.declaredDataSize;
    // A size beyond the end of the file is cut to what is there: with 1000 bytes available and
    // 4000 declared, 500 samples result.
    int64_t declared = size == 0 || size == 0xFFFFFFFFu ? available : std::min<int64_t>(size, available);
    // Two bytes make a sample; an odd last byte is dropped.
    m_samples = declared / 2;
    return 1;
}

bool WaveInput::open(const std::string& path)
{
    m_error.clear();
    int state = openWave(path);
    if (state > 0)
        return true;
    if (state < 0)
        return false;
    media::PreparedAudio prepared = media::prepareAudio(path);
    if (!prepared.ready) {
        m_error = prepared.error.empty() ? "cannot read audio from " + path : prepared.error;
        return false;
    }
    state = openWave(prepared.wavPath);
    if (state > 0)
        return true;
    // openWave sets no message for state 0, so one is supplied here; for -1 its own message stays.
    if (state == 0)
        m_error = "no 16 kHz mono audio could be made from " + path;
    return false;
}

size_t WaveInput::read(int64_t offset, std::span<int16_t> out) const
{
    if (!m_fd || offset < 0 || offset >= m_samples)
        return 0;
    // Shortens the last piece: offset 900 of 1000 samples with room for 256 gives 100.
    size_t count = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(out.size()), m_samples - offset));
    if (!platform::readFullyAt(m_fd.get(), out.data(), count * 2, m_dataOffset + offset * 2))
        return 0;
    // WAV samples are little-endian, like every machine this builds for.
    return count;
}

} // namespace quillon::align
