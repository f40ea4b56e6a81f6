#include "media/audio_duration.h"

#include "platform/file_check.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace quillon::media {

std::optional<double> probeAudioDuration(const std::string& nativePath)
{
    // A FIFO or a device could block or have effects: only regular files are opened.
    if (!platform::checkReadableFile(nativePath).readable)
        return std::nullopt;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* input = nullptr;
    // "file:" keeps a name with a colon from being taken for a protocol.
    const std::string url = "file:" + nativePath;
    int status = avformat_open_input(&input, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (status < 0)
        return std::nullopt;
    std::optional<double> seconds;
    if (avformat_find_stream_info(input, nullptr) >= 0) {
        // The extraction takes the first sound track; so does this.
        int track = -1;
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
                track = static_cast<int>(i);
                break;
            }
        }
        if (track >= 0) {
            const AVStream* stream = input->streams[track];
            if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
                seconds = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
            else if (input->duration != AV_NOPTS_VALUE && input->duration > 0)
                seconds = static_cast<double>(input->duration) / AV_TIME_BASE;
        }
    }
    avformat_close_input(&input);
    if (seconds && !(std::isfinite(*seconds) && *seconds >= 0))
        seconds.reset();
    return seconds;
}

bool durationsMatch(double recordingSeconds, double mediaSeconds)
{
    const double tolerance = std::max(1.0, mediaSeconds * 0.01);
    return std::fabs(recordingSeconds - mediaSeconds) <= tolerance;
}

} // namespace quillon::media
