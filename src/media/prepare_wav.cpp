#include "media/prepare_wav.h"

#include "media/audio_extraction.h"
#include "media/wave_file.h"
#include "platform/file_check.h"
#include "platform/native_path.h"

#include <strings.h>

namespace quillon::media {
namespace {

bool hasWavExtension(const std::string& path)
{
    size_t dot = path.rfind('.');
    return dot != std::string::npos && path.size() - dot == 4
           && ::strncasecmp(path.c_str() + dot, ".wav", 4) == 0;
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
    // A regular file we may read from an earlier run is reused whatever it holds.
    if (platform::checkReadableFile(platform::toNativePath(result.wavPath)).readable) {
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
