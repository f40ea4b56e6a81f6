#include "media/prepare_wav.h"

#include "media/audio_extraction.h"
#include "media/wave_file.h"
#include "platform/native_path.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon::media {
namespace {

bool hasWavExtension(const std::string& path)
{
    size_t dot = path.rfind('.');
    return dot != std::string::npos && path.size() - dot == 4
           && ::strncasecmp(path.c_str() + dot, ".wav", 4) == 0;
}

// Whether a regular file is there that we may read: such a file from an earlier run is
// reused whatever it holds.
bool canOpenForReading(const std::string& nativePath)
{
    int fd = ::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular;
}

} // namespace

PreparedAudio prepareAudio(const std::string& mediaPath, std::stop_token stop)
{
    PreparedAudio result;
    if (mediaPath.find('\0') != std::string::npos) {
        result.wavPath = mediaPath + ".wav";
        result.error = "the path contains a NUL byte";
        return result;
    }
    if (hasWavExtension(mediaPath)) {
        WaveFile wave;
        if (wave.load(mediaPath) && wave.header().channels == 1 && wave.header().sampleRate == 16000) {
            result.wavPath = mediaPath;
            result.mediaIsWav = true;
            result.ready = true;
            return result;
        }
    }
    result.wavPath = mediaPath + ".wav";
    if (canOpenForReading(platform::toNativePath(result.wavPath))) {
        result.ready = true;
        return result;
    }
    ExtractionResult extraction = extractAudioFile(mediaPath, result.wavPath, std::move(stop));
    result.ready = extraction.produced;
    result.stopped = extraction.stopped;
    result.noTranscoder = extraction.noTranscoder;
    result.error = std::move(extraction.error);
    return result;
}

bool PrepareWav(const std::string& mediaPath)
{
    return prepareAudio(mediaPath).mediaIsWav;
}

} // namespace quillon::media
