#include "media/prepare_wav.h"

#include "media/audio_duration.h"
#include "media/audio_extraction.h"
#include "media/wave_chunks.h"
#include "media/wave_file.h"
#include "platform/cache_folder.h"
#include "platform/fd_io.h"
#include "platform/file_check.h"
#include "platform/user_dirs.h"
#include "platform/native_path.h"

#include <chrono>
#include <optional>
#include <strings.h>

namespace quillon::media {
namespace {

// WAVs made in our private folder (media whose own folder we may not write) are kept
// this long after their last use, for a job run again.
constexpr std::chrono::hours kPreparedKeptFor{24 * 14};

bool hasWavExtension(const std::string& path)
{
    size_t dot = path.rfind('.');
    return dot != std::string::npos && path.size() - dot == 4
           && ::strncasecmp(path.c_str() + dot, ".wav", 4) == 0;
}

std::string folderOf(const std::string& nativePath)
{
    size_t slash = nativePath.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : nativePath.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The seconds of sound a whole 16 kHz mono 16-bit WAV holds; nothing when the file is
// not one: another format, or a data chunk that does not run exactly to the end of the
// file (a stopped extraction leaves it short or unsized).
std::optional<double> wholeRecordingSeconds(const std::string& nativeWav)
{
    platform::OpenedFile file = platform::openReadableFile(nativeWav);
    if (!file.check.readable)
        return std::nullopt;
    const int fd = file.fd.get();
    const uint64_t size = static_cast<uint64_t>(file.check.size);
    WaveChunks chunks = walkWaveChunks(size, [fd](uint64_t offset, void* out, size_t count) {
        return platform::readFullyAt(fd, out, count, static_cast<int64_t>(offset));
    });
    if (!chunks.hasData || !chunks.isSixteenKilohertzMonoPcm()
        || chunks.dataOffset + chunks.declaredDataSize != size)
        return std::nullopt;
    return static_cast<double>(chunks.declaredDataSize) / 2 / 16000;
}

// The media file, asked once how long its sound lasts.
class MediaFile {
public:
    explicit MediaFile(std::string nativePath)
        : m_path(std::move(nativePath))
    {
    }
    const std::string& path() const { return m_path; }
    std::optional<double> duration()
    {
        if (!m_probed) {
            m_duration = probeAudioDuration(m_path);
            m_probed = true;
        }
        return m_duration;
    }

private:
    std::string m_path;
    std::optional<double> m_duration;
    bool m_probed = false;
};

// A WAV left by an earlier run is used again only when it was made after the media last
// changed, is a whole 16 kHz mono recording, and is as long as the media's sound (a
// media file replaced by another of the same age would otherwise get the old sound).
bool earlierWavFits(MediaFile& media, const std::string& nativeWav)
{
    std::optional<platform::FileTime> mediaTime = platform::fileModificationTime(media.path());
    std::optional<platform::FileTime> wavTime = platform::fileModificationTime(nativeWav);
    if (!mediaTime || !wavTime || *wavTime < *mediaTime)
        return false;
    std::optional<double> seconds = wholeRecordingSeconds(nativeWav);
    if (!seconds)
        return false;
    // A media file that states no duration cannot vouch for an old WAV: make it again.
    std::optional<double> expected = media.duration();
    return expected && durationsMatch(*seconds, *expected);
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
        // The header says it all: the samples are not read.
        std::optional<WaveFileLayout> wave = inspectWaveFile(platform::toNativePath(mediaPath));
        if (wave && wave->header.channels == 1 && wave->header.sampleRate == 16000) {
            result.wavPath = mediaPath;
            result.mediaIsWav = true;
            result.ready = true;
            return result;
        }
    }
    MediaFile media(platform::toNativePath(mediaPath));
    result.wavPath = mediaPath + ".wav";
    const std::string nativeBeside = platform::toNativePath(result.wavPath);
    if (earlierWavFits(media, nativeBeside)) {
        result.ready = true;
        return result;
    }
    // The WAV is made beside the media when we may write there and nothing but a regular
    // file (an earlier WAV) holds its name; otherwise in a private folder of our own, where
    // it can meet no file of the user's.
    const platform::PathKind besideKind = platform::pathKind(nativeBeside);
    const bool besideUsable = platform::isWritableFolder(folderOf(media.path()))
                              && (besideKind == platform::PathKind::Missing
                                  || besideKind == platform::PathKind::RegularFile);
    if (!besideUsable) {
        platform::sweepCacheArea("prepared", kPreparedKeptFor);
        const std::string folder = platform::privateCacheFolder("prepared", platform::absolutePath(media.path()));
        if (folder.empty()) {
            result.error = "cannot write " + nativeBeside + " and cannot make a private folder under "
                           + platform::userCacheDir();
            return result;
        }
        result.wavPath = platform::fromNativePath(folder) + "/" + nameOf(mediaPath) + ".wav";
        if (earlierWavFits(media, platform::toNativePath(result.wavPath))) {
            result.ready = true;
            return result;
        }
    }
    // A stale one is replaced only by a whole new one, in one rename: another run making
    // the same WAV at the same time, or reading it, sees one whole file or the other.
    ExtractionResult extraction = extractAudioFile(mediaPath, result.wavPath, std::move(stop), true);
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
