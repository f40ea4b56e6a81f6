#include "wave_input.h"
#include "platform/fd_io.h"

#include "media/prepare_wav.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillon::align {
namespace {

uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

} // namespace

WaveInput::~WaveInput()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int WaveInput::openWave(const std::string& path)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) {
        m_error = "cannot open " + path + ": " + std::strerror(errno);
        return -1;
    }
    struct stat info;
    if (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        m_error = path + " is not a regular file";
        return -1;
    }
    const int64_t fileSize = info.st_size;
    unsigned char riff[12];
    if (fileSize < 12 || !platform::readFullyAt(m_fd, riff, 12, 0) || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        return 0; // not a WAV: let the media preparation try
    bool haveFormat = false, usable = false;
    int64_t at = 12;
    while (at + 8 <= fileSize) {
        unsigned char chunk[8];
        if (!platform::readFullyAt(m_fd, chunk, 8, at))
            break;
        uint32_t size = le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
            unsigned char fmt[40] = {};
            if (!platform::readFullyAt(m_fd, fmt, std::min<uint32_t>(size, sizeof fmt), at + 8))
                break;
            uint16_t tag = le16(fmt);
            if (tag == 0xFFFE && size >= 40)
                tag = le16(fmt + 24); // WAVE_FORMAT_EXTENSIBLE: the sub-format's tag
            usable = tag == 1 && le16(fmt + 2) == 1 && le32(fmt + 4) == 16000 && le16(fmt + 14) == 16;
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat || !usable)
                return 0;
            m_dataOffset = at + 8;
            // Streamed files leave the size open (0 or all ones): the rest of the file is data.
            int64_t available = fileSize - m_dataOffset;
            int64_t declared = size == 0 || size == 0xFFFFFFFFu ? available : std::min<int64_t>(size, available);
            m_samples = declared / 2;
            return 1;
        }
        at += 8 + int64_t(size) + (size & 1);
    }
    return 0;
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
    if (state == 0)
        m_error = "no 16 kHz mono audio could be made from " + path;
    return false;
}

size_t WaveInput::read(int64_t offset, std::span<int16_t> out) const
{
    if (m_fd < 0 || offset < 0 || offset >= m_samples)
        return 0;
    size_t count = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(out.size()), m_samples - offset));
    if (!platform::readFullyAt(m_fd, out.data(), count * 2, m_dataOffset + offset * 2))
        return 0;
    // WAV samples are little-endian, like every machine this builds for.
    return count;
}

} // namespace quillon::align
