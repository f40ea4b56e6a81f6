#include "media/prepare_wav.h"

#include "media/audio_extraction.h"
#include "media/wave_file.h"
#include "platform/native_path.h"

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


// A WAV left beside the media by an earlier run is used again only when it was made
// after the media last changed and is a whole 16 kHz mono recording: its data chunk
// runs exactly to the end of the file (a stopped extraction leaves it short or unsized).
bool earlierWavFits(const std::string& mediaPath, const std::string& wavPath)
{
    struct stat media {};
    struct stat wav {};
    const std::string nativeWav = platform::toNativePath(wavPath);
    if (::stat(platform::toNativePath(mediaPath).c_str(), &media) != 0 || ::stat(nativeWav.c_str(), &wav) != 0
        || !S_ISREG(wav.st_mode))
        return false;
    const bool newer = wav.st_mtim.tv_sec > media.st_mtim.tv_sec
                       || (wav.st_mtim.tv_sec == media.st_mtim.tv_sec && wav.st_mtim.tv_nsec >= media.st_mtim.tv_nsec);
    if (!newer)
        return false;
    WaveFile wave;
    return wave.loadNativePath(nativeWav) && wave.header().channels == 1 && wave.header().sampleRate == 16000
           && wave.header().bitsPerSample == 16 && wave.dataOffset() + wave.dataSize() == wave.fileLength();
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
    if (earlierWavFits(mediaPath, result.wavPath)) {
        result.ready = true;
        return result;
    }
    // A stale or broken one is made again: the extraction never replaces a file.
    struct stat earlier {};
    const std::string nativeWav = platform::toNativePath(result.wavPath);
    if (::lstat(nativeWav.c_str(), &earlier) == 0 && S_ISREG(earlier.st_mode))
        ::unlink(nativeWav.c_str());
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
